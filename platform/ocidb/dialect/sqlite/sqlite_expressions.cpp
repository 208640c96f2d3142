#include "ocidb/dialect/sqlite/sqlite_expressions.h"

#include <set>

#include "ocidb/session/sql_text.h"

namespace ocidb {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A significant token and where it stands in the text.
struct Tok {
  SqlToken::Type type;
  std::string_view text;
  std::size_t offset;
  std::string upper;  // words only
};

std::vector<Tok> significantTokens(std::string_view sql) {
  std::vector<Tok> out;
  std::size_t offset = 0;
  for (const SqlToken& t : tokenizeSql(sql)) {
    if (isSignificant(t)) {
      out.push_back({t.type, t.text, offset,
                     t.type == SqlToken::Type::Word ? upperName(t.text) : std::string()});
    }
    offset += t.text.size();
  }
  return out;
}

bool isWord(const Tok& t, std::string_view word) {
  return t.type == SqlToken::Type::Word && t.upper == word;
}

// Words after which "(" opens a list or a subquery, not a function's arguments.
bool isKeywordBeforeParenthesis(const Tok& t) {
  static const std::set<std::string, std::less<>> kKeywords = {
      "IN",   "VALUES", "AND", "OR",   "NOT",     "WHERE", "SELECT",   "ON",    "WHEN",   "THEN",
      "ELSE", "EXISTS", "AS",  "BY",   "SET",     "FROM",  "JOIN",     "UNION", "HAVING", "RETURN",
      "ALL",  "ANY",    "IS",  "LIKE", "BETWEEN", "INTO",  "DISTINCT", "CASE",  "USING",  "END"};
  return t.type == SqlToken::Type::Word && kKeywords.count(t.upper) > 0;
}

// Index of the token that closes the bracket or CASE opened at `at`; kNone when unbalanced.
std::size_t closingOf(const std::vector<Tok>& toks, std::size_t at, std::size_t end) {
  const bool isCase = isWord(toks[at], "CASE");
  int depth = 0;
  for (std::size_t k = at; k < end; ++k) {
    if (isCase ? isWord(toks[k], "CASE") : toks[k].text == "(") ++depth;
    if (isCase ? isWord(toks[k], "END") : toks[k].text == ")") {
      if (--depth == 0) return k;
    }
  }
  return kNone;
}

// Index of the token that opens the bracket or CASE closed at `at`; kNone when unbalanced.
std::size_t openingOf(const std::vector<Tok>& toks, std::size_t at) {
  const bool isEnd = isWord(toks[at], "END");
  int depth = 0;
  for (std::size_t k = at + 1; k-- > 0;) {
    if (isEnd ? isWord(toks[k], "END") : toks[k].text == ")") ++depth;
    if (isEnd ? isWord(toks[k], "CASE") : toks[k].text == "(") {
      if (--depth == 0) return k;
    }
  }
  return kNone;
}

bool isName(const Tok& t) {
  return t.type == SqlToken::Type::Word || t.type == SqlToken::Type::QuotedName;
}

// Index just past the factor that starts at `at` (a literal, a marker, a name, a call, a
// bracket, CASE ... END, with unary signs); kNone when none starts there.
std::size_t factorEnd(const std::vector<Tok>& toks, std::size_t at, std::size_t end) {
  while (at < end && (toks[at].text == "+" || toks[at].text == "-")) ++at;
  if (at >= end) return kNone;
  const Tok& t = toks[at];
  if (t.text == "(" || isWord(t, "CASE")) {
    std::size_t close = closingOf(toks, at, end);
    return close == kNone ? kNone : close + 1;
  }
  if (t.text == "?") {
    return at + 1 < end && toks[at + 1].type == SqlToken::Type::Number ? at + 2 : at + 1;
  }
  if (t.type == SqlToken::Type::Number || t.type == SqlToken::Type::String ||
      t.type == SqlToken::Type::Placeholder) {
    return at + 1;
  }
  if (!isName(t)) return kNone;
  std::size_t k = at + 1;
  while (k + 1 < end && toks[k].text == "." && isName(toks[k + 1])) k += 2;
  if (k < end && toks[k].text == "(") {
    std::size_t close = closingOf(toks, k, end);
    return close == kNone ? kNone : close + 1;
  }
  return k;
}

// Index of the first token of the factor whose last token is `last`; kNone when none ends there.
std::size_t factorStart(const std::vector<Tok>& toks, std::size_t last) {
  const Tok& t = toks[last];
  std::size_t start = last;
  if (t.text == ")" || isWord(t, "END")) {
    start = openingOf(toks, last);
    if (start == kNone) return kNone;
    if (t.text == ")" && start > 0 && isName(toks[start - 1]) &&
        !isKeywordBeforeParenthesis(toks[start - 1])) {
      --start;
    } else {
      return start;
    }
  } else if (t.type == SqlToken::Type::Number) {
    return last > 0 && toks[last - 1].text == "?" ? last - 1 : last;
  } else if (t.type == SqlToken::Type::String || t.text == "?") {
    return last;
  } else if (!isName(t) || isKeywordBeforeParenthesis(t)) {
    return kNone;
  }
  while (start >= 2 && toks[start - 1].text == "." && isName(toks[start - 2])) start -= 2;
  return start;
}

// Whether the token before `at` ends an operand, so that a sign at `at` is a binary operator.
bool endsOperand(const std::vector<Tok>& toks, std::size_t at, std::size_t begin) {
  if (at <= begin) return false;
  const Tok& p = toks[at - 1];
  if (p.text == ")" || isWord(p, "END")) return true;
  if (p.type == SqlToken::Type::Number || p.type == SqlToken::Type::String ||
      p.type == SqlToken::Type::QuotedName || p.type == SqlToken::Type::Placeholder) {
    return true;
  }
  return p.type == SqlToken::Type::Word && !isKeywordBeforeParenthesis(p);
}

bool isOperator(std::string_view text) {
  return text == "*" || text == "/" || text == "+" || text == "-" || text == "%" || text == "||";
}

class DateReader {
 public:
  DateReader(const std::vector<Tok>& toks, const DateColumnTest& isDateColumn)
      : toks_(toks), isDateColumn_(isDateColumn) {}

  // [begin, end) gives a date: an additive chain read left to right. Nesting deeper than any
  // statement SQLite runs (its own limit is 1000) reads as no date.
  bool expression(std::size_t begin, std::size_t end) const {
    if (begin >= end || depth_ >= kMaxNesting) return false;
    ++depth_;
    bool date = chain(begin, end);
    --depth_;
    return date;
  }

 private:
  static constexpr int kMaxNesting = 1000;

  bool chain(std::size_t begin, std::size_t end) const {
    bool date = false;
    bool first = true;
    char op = '+';
    std::size_t termBegin = begin;
    int depth = 0;
    for (std::size_t k = begin; k <= end; ++k) {
      bool atEnd = k == end;
      if (!atEnd) {
        const Tok& t = toks_[k];
        if (t.text == "(" || isWord(t, "CASE")) ++depth;
        if (t.text == ")" || isWord(t, "END")) --depth;
        if (depth != 0 || (t.text != "+" && t.text != "-") || !endsOperand(toks_, k, begin) ||
            k == termBegin) {
          continue;
        }
      }
      bool termDate = term(termBegin, k);
      if (first) {
        date = termDate;
        first = false;
      } else if (op == '+') {
        date = date || termDate;
      } else {
        date = date && !termDate;
      }
      if (!atEnd) {
        op = toks_[k].text[0];
        termBegin = k + 1;
      }
    }
    return date;
  }

  bool term(std::size_t begin, std::size_t end) const {
    int depth = 0;
    for (std::size_t k = begin; k < end; ++k) {
      const Tok& t = toks_[k];
      if (t.text == "(" || isWord(t, "CASE")) ++depth;
      if (t.text == ")" || isWord(t, "END")) --depth;
      if (depth == 0 && k > begin && isOperator(t.text)) return false;
    }
    return factor(begin, end);
  }

  bool factor(std::size_t begin, std::size_t end) const {
    if (begin >= end) return false;  // an operator with nothing after it ("1 +")
    const Tok& t = toks_[begin];
    if (t.text == "(") {
      std::size_t close = closingOf(toks_, begin, end);
      if (close != end - 1) return false;
      if (begin + 1 < close && isWord(toks_[begin + 1], "SELECT")) {
        return expression(begin + 2, itemEnd(begin + 2, close));
      }
      return expression(begin + 1, close);
    }
    if (isWord(t, "CASE")) {
      std::size_t close = closingOf(toks_, begin, end);
      if (close == kNone) return false;
      int depth = 0;
      for (std::size_t k = begin + 1; k < close; ++k) {
        if (toks_[k].text == "(" || isWord(toks_[k], "CASE")) ++depth;
        if (toks_[k].text == ")" || isWord(toks_[k], "END")) --depth;
        if (depth == 0 && (isWord(toks_[k], "THEN") || isWord(toks_[k], "ELSE"))) {
          std::size_t resultEnd = k + 1;
          int inner = 0;
          while (resultEnd < close) {
            const Tok& r = toks_[resultEnd];
            if (r.text == "(" || isWord(r, "CASE")) ++inner;
            if (r.text == ")" || isWord(r, "END")) --inner;
            if (inner == 0 && (isWord(r, "WHEN") || isWord(r, "ELSE"))) break;
            ++resultEnd;
          }
          // NULL in one branch says nothing; the first branch with a value decides.
          if (resultEnd == k + 2 && isWord(toks_[k + 1], "NULL")) continue;
          return expression(k + 1, resultEnd);
        }
      }
      return false;
    }
    if (!isName(t)) return false;
    std::size_t k = begin + 1;
    std::string_view last = t.text;
    std::string lastUpper = t.upper;
    while (k + 1 < end && toks_[k].text == "." && isName(toks_[k + 1])) {
      last = toks_[k + 1].text;
      lastUpper = toks_[k + 1].upper;
      k += 2;
    }
    if (k < end && toks_[k].text == "(") {
      std::size_t close = closingOf(toks_, k, end);
      if (close != end - 1) return false;
      return call(lastUpper, k + 1, close);
    }
    if (k != end) return false;
    if (lastUpper == "SYSDATE" || lastUpper == "CURRENT_TIMESTAMP" || lastUpper == "CURRENT_DATE")
      return true;
    std::string column = toks_[k - 1].type == SqlToken::Type::QuotedName
                             ? upperName(last.substr(1, last.size() - 2))
                             : lastUpper;
    return isDateColumn_(column);
  }

  // A function call's result from its name and arguments [begin, end).
  bool call(const std::string& name, std::size_t begin, std::size_t end) const {
    static const std::set<std::string, std::less<>> kDates = {
        "TO_DATE",    "OCIDB_DATE", "OCIDB_DATE_PLUS", "OCIDB_DATE_MINUS", "SYSDATE",
        "ADD_MONTHS", "LAST_DAY",   "NEXT_DAY",        "DATETIME",         "TO_TIMESTAMP"};
    static const std::set<std::string, std::less<>> kLikeFirst = {
        "TRUNC", "ROUND", "NVL", "COALESCE", "IFNULL", "MAX", "MIN", "GREATEST", "LEAST"};
    if (kDates.count(name)) return true;
    std::size_t wanted = kLikeFirst.count(name) ? 0
                         : name == "NVL2"       ? 1
                         : name == "DECODE"     ? 2
                                                : kNone;
    if (wanted == kNone) return false;
    std::size_t index = 0, argBegin = begin;
    int depth = 0;
    for (std::size_t k = begin; k <= end; ++k) {
      if (k < end) {
        if (toks_[k].text == "(" || isWord(toks_[k], "CASE")) ++depth;
        if (toks_[k].text == ")" || isWord(toks_[k], "END")) --depth;
        if (depth != 0 || toks_[k].text != ",") continue;
      }
      if (index == wanted) return expression(argBegin, k);
      ++index;
      argBegin = k + 1;
    }
    return false;
  }

  // The end of the first select-list item that starts at `begin` (a "," or FROM at its level).
  std::size_t itemEnd(std::size_t begin, std::size_t end) const {
    int depth = 0;
    for (std::size_t k = begin; k < end; ++k) {
      if (toks_[k].text == "(" || isWord(toks_[k], "CASE")) ++depth;
      if (toks_[k].text == ")" || isWord(toks_[k], "END")) --depth;
      if (depth == 0 && (toks_[k].text == "," || isWord(toks_[k], "FROM"))) return k;
    }
    return end;
  }

  const std::vector<Tok>& toks_;
  const DateColumnTest& isDateColumn_;
  mutable int depth_ = 0;
};

}  // namespace

std::vector<std::string> tablesNamed(std::string_view sql) {
  std::vector<Tok> toks = significantTokens(sql);
  std::vector<std::string> tables;
  bool inFrom = false;
  for (std::size_t k = 0; k + 1 < toks.size(); ++k) {
    const Tok& t = toks[k];
    if (isWord(t, "FROM") || isWord(t, "JOIN") || isWord(t, "UPDATE") || isWord(t, "INTO")) {
      inFrom = isWord(t, "FROM");
    } else if (!(inFrom && t.text == ",")) {
      if (isWord(t, "WHERE") || t.text == "(" || t.text == ")") inFrom = false;
      continue;
    }
    const Tok& next = toks[k + 1];
    if (!isName(next)) continue;
    std::size_t at = k + 1;
    if (at + 2 < toks.size() && toks[at + 1].text == "." && isName(toks[at + 2])) at += 2;
    std::string_view name = toks[at].text;
    if (toks[at].type == SqlToken::Type::QuotedName) name = name.substr(1, name.size() - 2);
    tables.emplace_back(name);
  }
  return tables;
}

std::string rewriteArithmetic(std::string_view sql, const DateColumnTest& isDateColumn) {
  // Quick exit for the statements without an operator to rewrite (most of an import's).
  if (sql.find_first_of("+-") == std::string_view::npos) return std::string(sql);
  std::vector<Tok> toks = significantTokens(sql);
  const std::size_t n = toks.size();
  DateReader dates(toks, isDateColumn);
  // One pass over the operators, left to right; each rewrite is text put before a token (the
  // call's name), in place of the operator (", ") and after a token (")"). Types are read from
  // the statement as written, which says the same as the rewritten one.
  std::vector<std::string> before(n), after(n);
  std::vector<bool> comma(n, false);
  // groupStart[k]: where the rewritten call whose last token is k starts (a chain d + 1 - 2
  // takes the call before it as its left operand); kNone where none ends.
  std::vector<std::size_t> groupStart(n, kNone);
  bool any = false;
  for (std::size_t k = 1; k < n; ++k) {
    const std::string_view op = toks[k].text;
    if ((op != "+" && op != "-") || toks[k].type != SqlToken::Type::Symbol ||
        !endsOperand(toks, k, 0)) {
      continue;
    }
    std::size_t start = groupStart[k - 1] != kNone ? groupStart[k - 1] : factorStart(toks, k - 1);
    if (start == kNone) continue;
    // The left operand is a chain (a - d + 1) or a product: not a date on its own.
    if (start > 0 && isOperator(toks[start - 1].text)) continue;
    if (!dates.expression(start, k)) continue;
    std::size_t end = factorEnd(toks, k + 1, n);
    while (end != kNone && end + 1 < n &&
           (toks[end].text == "*" || toks[end].text == "/" || toks[end].text == "%")) {
      end = factorEnd(toks, end + 1, n);
    }
    if (end == kNone) continue;
    bool rightDate = dates.expression(k + 1, end);
    const char* function = op == "+"   ? "OCIDB_DATE_PLUS("
                           : rightDate ? "OCIDB_DATE_DIFF("
                                       : "OCIDB_DATE_MINUS(";
    // An outer call opens before and closes after an inner one at the same token.
    before[start].insert(0, function);
    comma[k] = true;
    after[end - 1].insert(0, ")");
    groupStart[end - 1] = start;
    any = true;
  }
  if (!any) return std::string(sql);
  std::string out;
  out.reserve(sql.size() + 64);
  std::size_t copied = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (before[k].empty() && !comma[k] && after[k].empty()) continue;
    out.append(sql.substr(copied, toks[k].offset - copied));
    out += before[k];
    out += comma[k] ? std::string_view(",") : toks[k].text;
    out += after[k];
    copied = toks[k].offset + toks[k].text.size();
  }
  out.append(sql.substr(copied));
  return out;
}

bool isDateExpression(std::string_view expression, const DateColumnTest& isDateColumn) {
  std::vector<Tok> toks = significantTokens(expression);
  // A trailing alias ("MAX(d) last_day", "d + 1 AS next") is not part of the value.
  std::size_t end = toks.size();
  if (end >= 2 && isName(toks[end - 1]) && !isWord(toks[end - 1], "END")) {
    if (end >= 3 && isWord(toks[end - 2], "AS")) {
      end -= 2;
    } else if (toks[end - 2].text == ")" || isName(toks[end - 2]) || isWord(toks[end - 2], "END") ||
               toks[end - 2].type == SqlToken::Type::Number ||
               toks[end - 2].type == SqlToken::Type::String) {
      if (toks[end - 2].text != ".") end -= 1;
    }
  }
  return DateReader(toks, isDateColumn).expression(0, end);
}

std::string withoutCallsOf(std::string_view expression, std::string_view function) {
  std::string text(expression);
  for (;;) {
    std::vector<Tok> toks = significantTokens(text);
    std::size_t k = 0;
    while (k + 1 < toks.size() && !(isWord(toks[k], function) && toks[k + 1].text == "(")) ++k;
    if (k + 1 >= toks.size()) return text;
    std::size_t close = closingOf(toks, k + 1, toks.size());
    if (close == kNone) return text;
    std::size_t from = toks[k].offset;
    std::size_t innerFrom = toks[k + 1].offset + 1;
    std::string inner = text.substr(innerFrom, toks[close].offset - innerFrom);
    text.replace(from, toks[close].offset + 1 - from, inner);
  }
}

bool isArithmeticExpression(std::string_view expression) {
  std::vector<Tok> toks = significantTokens(expression);
  int depth = 0;
  for (std::size_t k = 0; k < toks.size(); ++k) {
    const Tok& t = toks[k];
    if (t.text == "(" || isWord(t, "CASE")) ++depth;
    if (t.text == ")" || isWord(t, "END")) --depth;
    if (depth != 0 || t.type != SqlToken::Type::Symbol) continue;
    if (t.text == "*" || t.text == "/" || t.text == "%") return true;
    if ((t.text == "+" || t.text == "-") && (k == 0 || endsOperand(toks, k, 0))) return true;
  }
  return false;
}

}  // namespace ocidb
