#include "ocidb/session/sql_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

#include "ocidb/engine.h"

namespace ocidb {

namespace {

bool isNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// TO_DATE ( x [, 'model'] ) or TO_NUMBER ( x ) from tokens[at] (the function's name), where x
// is a placeholder or a string literal: what its marker reads and the index of the closing
// parenthesis. A model must be a literal that is not empty ('' is NULL, left to the engine).
bool matchConversion(const std::vector<SqlToken>& tokens, std::size_t at, bool date,
                     std::size_t& end, MarkerSource& source) {
  using Type = SqlToken::Type;
  const SqlToken* parts[5] = {};
  std::size_t found = 0;
  std::size_t k = at + 1;
  while (found < 5 && k < tokens.size()) {
    if (isSignificant(tokens[k])) {
      parts[found++] = &tokens[k];
      if (found == 3 && parts[2]->text == ")") break;
    }
    ++k;
  }
  auto terminated = [](std::string_view quoted) {
    return quoted.size() >= 2 && (quoted.back() == '\'' || quoted.back() == '$');
  };
  if (found < 3 || parts[0]->text != "(") return false;
  const SqlToken& argument = *parts[1];
  if (argument.type == Type::Placeholder) {
    source.name = upperName(argument.text.substr(1));
  } else if (argument.type == Type::String && terminated(argument.text)) {
    source.name.clear();
    source.literal = stringLiteralValue(argument.text);
  } else {
    return false;
  }
  source.read = date ? MarkerSource::Read::Date : MarkerSource::Read::Number;
  source.dateModel.clear();
  if (parts[2]->text == ")") {
    end = k;
    return true;
  }
  if (!date || found < 5 || parts[2]->text != "," || parts[3]->type != Type::String ||
      !terminated(parts[3]->text) || parts[4]->text != ")") {
    return false;
  }
  source.dateModel = stringLiteralValue(parts[3]->text);
  end = k - 1;
  return !source.dateModel.empty();
}

// TO_DATE ( SYSDATE [, 'model'] ) from tokens[at]: a date read as a date is itself, so the
// import's column variable SET=DT=SYSDATE loads the current date and time.
bool matchDateOfSysdate(const std::vector<SqlToken>& tokens, std::size_t at, std::size_t& end) {
  std::vector<std::size_t> parts;
  for (std::size_t k = at + 1; k < tokens.size() && parts.size() < 5; ++k) {
    if (!isSignificant(tokens[k])) continue;
    parts.push_back(k);
    if (parts.size() == 3 && tokens[k].text == ")") break;
  }
  auto text = [&](std::size_t i) { return tokens[parts[i]].text; };
  if (parts.size() < 3 || text(0) != "(" || upperName(text(1)) != "SYSDATE") return false;
  if (text(2) == ")") {
    end = parts[2];
    return true;
  }
  if (parts.size() == 5 && text(2) == "," && tokens[parts[3]].type == SqlToken::Type::String &&
      text(4) == ")") {
    end = parts[4];
    return true;
  }
  return false;
}

// '', N'', q'[]', $$$$: the empty text, in any of the string forms.
bool isEmptyLiteral(std::string_view token) {
  return token.size() >= 2 && (token.back() == '\'' || token.back() == '$') &&
         stringLiteralValue(token).empty();
}

bool isArithmeticSymbol(const SqlToken* t) {
  return t && t->type == SqlToken::Type::Symbol &&
         (t->text == "*" || t->text == "/" || t->text == "+" || t->text == "-" || t->text == "%");
}

// Whether the placeholder at tokens[at] stands where Oracle reads a number: beside an arithmetic
// operator, or a whole argument of NVL, COALESCE, GREATEST, LEAST or NULLIF whose other
// arguments include a number literal.
bool inNumberContext(const std::vector<SqlToken>& tokens, std::size_t at, const SqlToken* previous,
                     const SqlToken* next) {
  if (isArithmeticSymbol(previous) || isArithmeticSymbol(next)) return true;
  if (!previous || !next || (previous->text != "(" && previous->text != ",") ||
      (next->text != ")" && next->text != ",")) {
    return false;
  }
  int depth = 0;
  std::size_t open = at;
  while (open-- > 0) {
    if (tokens[open].text == ")") ++depth;
    if (tokens[open].text == "(" && depth-- == 0) break;
  }
  if (open == static_cast<std::size_t>(-1)) return false;
  std::size_t name = open;
  while (name-- > 0 && !isSignificant(tokens[name])) {
  }
  if (name == static_cast<std::size_t>(-1) || tokens[name].type != SqlToken::Type::Word)
    return false;
  static constexpr std::string_view kFunctions[] = {"NVL",      "COALESCE", "IFNULL",
                                                    "GREATEST", "LEAST",    "NULLIF"};
  std::string function = upperName(tokens[name].text);
  if (std::find(std::begin(kFunctions), std::end(kFunctions), function) == std::end(kFunctions))
    return false;
  // An argument that is a number literal, with or without a sign.
  depth = 0;
  std::vector<const SqlToken*> argument;
  for (std::size_t k = open + 1; k < tokens.size(); ++k) {
    if (!isSignificant(tokens[k])) continue;
    const SqlToken& t = tokens[k];
    if (t.text == "(") ++depth;
    if (t.text == ")" && depth-- == 0) {
      depth = -1;
    }
    if (depth <= 0 && (t.text == "," || depth < 0)) {
      if ((argument.size() == 1 && argument[0]->type == SqlToken::Type::Number) ||
          (argument.size() == 2 && (argument[0]->text == "-" || argument[0]->text == "+") &&
           argument[1]->type == SqlToken::Type::Number)) {
        return true;
      }
      argument.clear();
      if (depth < 0) break;
      continue;
    }
    argument.push_back(&t);
  }
  return false;
}

// The next significant token at or after `at`; tokens.size() when none.
std::size_t nextSignificant(const std::vector<SqlToken>& tokens, std::size_t at) {
  while (at < tokens.size() && !isSignificant(tokens[at])) ++at;
  return at;
}

// Index of the token that closes the bracket or CASE opened at `at`; tokens.size() when none.
std::size_t closingOf(const std::vector<SqlToken>& tokens, std::size_t at) {
  const bool isCase = upperName(tokens[at].text) == "CASE";
  int depth = 0;
  for (std::size_t k = at; k < tokens.size(); ++k) {
    if (!isSignificant(tokens[k])) continue;
    std::string_view t = tokens[k].text;
    if (isCase ? tokens[k].type == SqlToken::Type::Word && upperName(t) == "CASE" : t == "(")
      ++depth;
    if (isCase ? tokens[k].type == SqlToken::Type::Word && upperName(t) == "END" : t == ")") {
      if (--depth == 0) return k;
    }
  }
  return tokens.size();
}

// Index of the last token of the factor (a literal, a placeholder, a name, a call, a bracket,
// CASE ... END, with unary signs) whose first significant token is at or after `at`;
// tokens.size() when no factor starts there.
std::size_t factorLast(const std::vector<SqlToken>& tokens, std::size_t at) {
  const std::size_t n = tokens.size();
  at = nextSignificant(tokens, at);
  while (at < n && (tokens[at].text == "+" || tokens[at].text == "-")) {
    at = nextSignificant(tokens, at + 1);
  }
  if (at >= n) return n;
  const SqlToken& t = tokens[at];
  if (t.text == "(" || (t.type == SqlToken::Type::Word && upperName(t.text) == "CASE")) {
    return closingOf(tokens, at);
  }
  if (t.type == SqlToken::Type::Number || t.type == SqlToken::Type::String ||
      t.type == SqlToken::Type::Placeholder) {
    return at;
  }
  if (t.type != SqlToken::Type::Word && t.type != SqlToken::Type::QuotedName) return n;
  std::size_t last = at;
  for (;;) {
    std::size_t dot = nextSignificant(tokens, last + 1);
    if (dot >= n || tokens[dot].text != ".") break;
    std::size_t name = nextSignificant(tokens, dot + 1);
    if (name >= n || (tokens[name].type != SqlToken::Type::Word &&
                      tokens[name].type != SqlToken::Type::QuotedName)) {
      break;
    }
    last = name;
  }
  std::size_t open = nextSignificant(tokens, last + 1);
  if (open < n && tokens[open].text == "(") return closingOf(tokens, open);
  return last;
}

// The first token of the operand that ends at token `last` (significant), for the left side of
// "||": a literal, a placeholder, a (dotted) name, a call, a parenthesised expression. The size
// of the tokens when it is something else (CASE ... END, an operand of + or -), which is then
// left as written. A product or quotient (a * b / c) is one operand.
std::size_t operandFirst(const std::vector<SqlToken>& tokens, std::size_t last) {
  const std::size_t n = tokens.size();
  auto previousSignificant = [&](std::size_t at) -> std::size_t {
    while (at-- > 0) {
      if (isSignificant(tokens[at])) return at;
    }
    return n;
  };
  const SqlToken& t = tokens[last];
  std::size_t first = last;
  auto isName = [&](std::size_t at) {
    return at < n && (tokens[at].type == SqlToken::Type::Word ||
                      tokens[at].type == SqlToken::Type::QuotedName);
  };
  if (t.text == ")") {
    int depth = 0;
    std::size_t at = last;
    for (;; --at) {
      if (tokens[at].text == ")") ++depth;
      if (tokens[at].text == "(" && --depth == 0) break;
      if (at == 0) return n;
    }
    first = at;
    std::size_t name = previousSignificant(at);
    if (isName(name)) {
      static const char* const kNotCalls[] = {
          "SELECT", "WHERE", "AND",  "OR", "NOT", "IN",     "EXISTS", "ON",   "VALUES", "FROM",
          "THEN",   "ELSE",  "WHEN", "AS", "BY",  "HAVING", "SET",    "INTO", "CASE"};
      std::string upper = upperName(tokens[name].text);
      if (std::find(std::begin(kNotCalls), std::end(kNotCalls), upper) == std::end(kNotCalls))
        first = name;
    }
  } else if (t.type == SqlToken::Type::Number || t.type == SqlToken::Type::String ||
             t.type == SqlToken::Type::Placeholder) {
    first = last;
  } else if (isName(last) && upperName(t.text) != "END") {
    first = last;
  } else {
    return n;
  }
  // A dotted prefix (schema.table.column, package.function).
  for (;;) {
    std::size_t dot = previousSignificant(first);
    if (dot >= n || tokens[dot].text != ".") break;
    std::size_t name = previousSignificant(dot);
    if (!isName(name)) break;
    first = name;
  }
  std::size_t before = previousSignificant(first);
  // A product or quotient is the operand whole: Oracle multiplies before it concatenates.
  if (before < n && (tokens[before].text == "*" || tokens[before].text == "/")) {
    std::size_t factorEnd = previousSignificant(before);
    return factorEnd < n ? operandFirst(tokens, factorEnd) : n;
  }
  if (before < n && (tokens[before].text == "+" || tokens[before].text == "-")) return n;
  return first;
}

}  // namespace

namespace {

// Index past a quoted run that opens at `at` with `quote` and ends at its next single `quote`
// (a doubled one stands for itself); the end of the text when it is unterminated.
std::size_t endOfQuoted(std::string_view sql, std::size_t at, char quote) {
  for (std::size_t i = at + 1; i < sql.size(); ++i) {
    if (sql[i] != quote) continue;
    if (i + 1 < sql.size() && sql[i + 1] == quote) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return sql.size();
}

// Oracle's q'Xtext X' at `at` (the q): the closing character pairs with an opening bracket,
// else it is the opening character itself. npos when no q-quote starts there.
std::size_t endOfQQuote(std::string_view sql, std::size_t at) {
  if (at + 2 >= sql.size() || sql[at + 1] != '\'') return std::string_view::npos;
  char open = sql[at + 2];
  if (std::isspace(static_cast<unsigned char>(open))) return std::string_view::npos;
  char close = open == '[' ? ']' : open == '(' ? ')' : open == '{' ? '}' : open == '<' ? '>' : open;
  for (std::size_t i = at + 3; i + 1 < sql.size(); ++i) {
    if (sql[i] == close && sql[i + 1] == '\'') return i + 2;
  }
  return sql.size();
}

// PostgreSQL's $tag$text$tag$ at `at` (the first $): npos when no dollar quote starts there.
std::size_t endOfDollarQuote(std::string_view sql, std::size_t at) {
  std::size_t j = at + 1;
  if (j < sql.size() && !isNameStart(sql[j]) && sql[j] != '$') return std::string_view::npos;
  while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) ++j;
  if (j >= sql.size() || sql[j] != '$') return std::string_view::npos;
  std::string_view tag = sql.substr(at, j - at + 1);
  std::size_t end = sql.find(tag, j + 1);
  return end == std::string_view::npos ? sql.size() : end + tag.size();
}

// The end of a comment, string (any form) or quoted name that starts at `at`, and its type;
// `at` itself when none starts there. The prefixed forms (N'', q'', $$) start only where no
// name runs into them.
std::size_t quotedRunAt(std::string_view sql, std::size_t at, SqlToken::Type& type) {
  const std::size_t n = sql.size();
  if (at >= n) return at;
  char c = sql[at];
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool wordBoundary = at == 0 || !isNameChar(sql[at - 1]);
  if (c == '-' && at + 1 < n && sql[at + 1] == '-') {
    type = SqlToken::Type::Comment;
    std::size_t end = sql.find('\n', at);
    return end == std::string_view::npos ? n : end;
  }
  if (c == '/' && at + 1 < n && sql[at + 1] == '*') {
    type = SqlToken::Type::Comment;
    std::size_t end = sql.find("*/", at + 2);
    return end == std::string_view::npos ? n : end + 2;
  }
  if (c == '\'' || c == '"') {
    type = c == '\'' ? SqlToken::Type::String : SqlToken::Type::QuotedName;
    return endOfQuoted(sql, at, c);
  }
  type = SqlToken::Type::String;
  if (!wordBoundary) return at;
  if (upper == 'N' && at + 1 < n && sql[at + 1] == '\'') return endOfQuoted(sql, at + 1, '\'');
  if (upper == 'N' && at + 1 < n && (sql[at + 1] == 'q' || sql[at + 1] == 'Q') &&
      endOfQQuote(sql, at + 1) != std::string_view::npos) {
    return endOfQQuote(sql, at + 1);
  }
  if (upper == 'Q' && endOfQQuote(sql, at) != std::string_view::npos) return endOfQQuote(sql, at);
  if (c == '$' && endOfDollarQuote(sql, at) != std::string_view::npos) {
    return endOfDollarQuote(sql, at);
  }
  return at;
}

}  // namespace

std::size_t endOfQuotedRun(std::string_view sql, std::size_t at) {
  SqlToken::Type type = SqlToken::Type::Space;
  return quotedRunAt(sql, at, type);
}

std::vector<SqlToken> tokenizeSql(std::string_view sql) {
  std::vector<SqlToken> tokens;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  auto push = [&](SqlToken::Type type, std::size_t start) {
    tokens.push_back({type, sql.substr(start, i - start)});
  };
  while (i < n) {
    std::size_t start = i;
    char c = sql[i];
    SqlToken::Type quotedType = SqlToken::Type::Space;
    if (std::isspace(static_cast<unsigned char>(c))) {
      while (i < n && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
      push(SqlToken::Type::Space, start);
    } else if (std::size_t end = quotedRunAt(sql, i, quotedType); end != i) {
      i = end;
      push(quotedType, start);
    } else if (c == ':' && i + 1 < n && (isNameChar(sql[i + 1])) && sql[i + 1] != '$' &&
               sql[i + 1] != '#' && (tokens.empty() || tokens.back().text != ":")) {
      ++i;
      while (i < n && isNameChar(sql[i])) ++i;
      push(SqlToken::Type::Placeholder, start);
    } else if (isNameStart(c) || static_cast<unsigned char>(c) >= 0x80) {
      while (i < n && isNameChar(sql[i])) ++i;
      push(SqlToken::Type::Word, start);
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
      while (i < n && (std::isdigit(static_cast<unsigned char>(sql[i])) || sql[i] == '.')) ++i;
      if (i < n && (sql[i] == 'e' || sql[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (sql[j] == '+' || sql[j] == '-')) ++j;
        if (j < n && std::isdigit(static_cast<unsigned char>(sql[j]))) {
          i = j;
          while (i < n && std::isdigit(static_cast<unsigned char>(sql[i]))) ++i;
        }
      }
      push(SqlToken::Type::Number, start);
    } else {
      // Two-character operators stay together so that ":=" and "::" are never placeholders.
      static constexpr std::string_view kPairs[] = {":=", "::", "<=", ">=", "<>", "!=", "||", "=>"};
      ++i;
      for (std::string_view pair : kPairs) {
        if (sql.substr(start, 2) == pair) {
          i = start + 2;
          break;
        }
      }
      push(SqlToken::Type::Symbol, start);
    }
  }
  return tokens;
}

std::string stringLiteralValue(std::string_view token) {
  if (!token.empty() && (token[0] == 'N' || token[0] == 'n')) token.remove_prefix(1);
  if (!token.empty() && (token[0] == 'q' || token[0] == 'Q')) {
    // q'Xtext X': the text between the delimiters, quotes and all, as written.
    if (token.size() < 3) return {};
    std::size_t end = token.size() >= 5 && token.back() == '\'' ? token.size() - 2 : token.size();
    return std::string(token.substr(3, end > 3 ? end - 3 : 0));
  }
  if (!token.empty() && token[0] == '$') {
    std::size_t tagEnd = token.find('$', 1);
    std::size_t tagLength = tagEnd + 1;
    if (token.size() < 2 * tagLength) return std::string(token.substr(tagLength));
    return std::string(token.substr(tagLength, token.size() - 2 * tagLength));
  }
  std::string value;
  if (token.empty() || token[0] != '\'') return value;
  std::size_t end = token.size() >= 2 && token.back() == '\'' ? token.size() - 1 : token.size();
  for (std::size_t i = 1; i < end; ++i) {
    value += token[i];
    if (token[i] == '\'' && i + 1 < end) ++i;  // a doubled quote stands for one
  }
  return value;
}

std::string quotedLiteral(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::string upperName(std::string_view text) {
  std::string r(text);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string firstKeyword(std::string_view sql) {
  for (const SqlToken& t : tokenizeSql(sql)) {
    if (!isSignificant(t)) continue;
    if (t.type == SqlToken::Type::Word) return upperName(t.text);
    if (t.text == "(") continue;  // "(SELECT ...) UNION ..."
    return {};
  }
  return {};
}

EngineSql rewriteForEngine(std::string_view oracleSql, const Engine& engine,
                           const std::vector<std::string>& boundDates) {
  std::vector<SqlToken> tokens = tokenizeSql(trim(oracleSql));
  // A trailing ";" ends a statement in a script; the engines want none.
  while (!tokens.empty() && (!isSignificant(tokens.back()) || tokens.back().text == ";")) {
    bool semicolon = tokens.back().text == ";";
    tokens.pop_back();
    if (semicolon) break;
  }
  EngineSql out;
  out.text.reserve(oracleSql.size() + 16);
  // The marker index of a source: one marker per distinct placeholder and reading.
  auto markerIndex = [&out](MarkerSource source) {
    for (std::size_t i = 0; i < out.markers.size(); ++i) {
      if (out.markers[i] == source) return static_cast<int>(i) + 1;
    }
    out.markers.push_back(std::move(source));
    return static_cast<int>(out.markers.size());
  };
  int significantIndex = 0;
  bool firstIsDelete = false;
  const SqlToken* previous = nullptr;
  // The engine's wrapping of divisors: opened before a divisor's first token, closed after its
  // last (by token index).
  // Not in data definitions: a view or constraint keeps the division as written, so that the
  // schema holds no function of the session's own that other programs lack.
  const std::string statementKind = firstKeyword(oracleSql);
  const auto [divisorOpen, divisorClose] = statementKind == "CREATE" || statementKind == "ALTER"
                                               ? std::pair<std::string, std::string>()
                                               : engine.divisorWrapping();
  std::vector<std::size_t> divisorStarts, divisorEnds;
  // The engine's wrapping of the operands of "||", by token index as for divisors; `outAt`
  // holds where each token starts in the output, so that a left operand is wrapped once its
  // "||" is met.
  const auto [concatOpen, concatClose] = statementKind == "CREATE" || statementKind == "ALTER"
                                             ? std::pair<std::string, std::string>()
                                             : engine.concatOperandWrapping();
  std::vector<std::size_t> concatStarts, concatEnds, concatWrapped;
  std::vector<std::size_t> outAt(concatOpen.empty() ? 0 : tokens.size());
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const SqlToken& t = tokens[k];
    if (!isSignificant(t)) {
      out.text.append(t.text);
      continue;
    }
    if (!outAt.empty()) outAt[k] = out.text.size();
    for (std::size_t start : concatStarts) {
      if (start == k) out.text += concatOpen;
    }
    for (std::size_t start : divisorStarts) {
      if (start == k) out.text += divisorOpen;
    }
    const SqlToken* next = nullptr;
    for (std::size_t j = k + 1; j < tokens.size(); ++j) {
      if (isSignificant(tokens[j])) {
        next = &tokens[j];
        break;
      }
    }
    switch (t.type) {
      case SqlToken::Type::Placeholder: {
        MarkerSource source;
        source.name = upperName(t.text.substr(1));
        // Where Oracle reads a bound text as a number (an operand of arithmetic, NVL(:x, 0)),
        // the session reads it with its decimal character, as TO_NUMBER(:x).
        if (inNumberContext(tokens, k, previous, next)) {
          if (std::find(boundDates.begin(), boundDates.end(), source.name) != boundDates.end()) {
            int index = static_cast<int>(out.markers.size()) + 1;
            if (std::optional<std::string> marker = engine.dateMarker(index)) {
              int found = markerIndex(std::move(source));
              if (found != index) marker = engine.dateMarker(found);
              out.text += *marker;
              break;
            }
          }
          source.read = MarkerSource::Read::Number;
          int index = static_cast<int>(out.markers.size()) + 1;
          if (std::optional<std::string> marker = engine.numberMarker(index)) {
            int found = markerIndex(std::move(source));
            if (found != index) marker = engine.numberMarker(found);
            out.text += *marker;
            break;
          }
          source.read = MarkerSource::Read::AsBound;
        }
        // A value as bound gets a marker for each place it stands in: an engine that gives a
        // marker one type (PostgreSQL) takes it as text in a select list and as a number in a
        // comparison with a number column, as Oracle reads the bound text in each place.
        out.markers.push_back(std::move(source));
        out.text += engine.positionalMarker(static_cast<int>(out.markers.size()));
        break;
      }
      case SqlToken::Type::Word: {
        std::string upper = upperName(t.text);
        bool afterDot = previous && previous->text == ".";
        std::size_t end = 0;
        MarkerSource source;
        bool date = upper == "TO_DATE";
        if (date && !afterDot && matchDateOfSysdate(tokens, k, end)) {
          out.text += "SYSDATE()";
          k = end;
          break;
        }
        if ((date || upper == "TO_NUMBER") && !afterDot &&
            matchConversion(tokens, k, date, end, source)) {
          auto markerFor = [&](int index) {
            return date ? engine.dateMarker(index) : engine.numberMarker(index);
          };
          int index = static_cast<int>(out.markers.size()) + 1;
          if (std::optional<std::string> marker = markerFor(index)) {
            int found = markerIndex(std::move(source));
            if (found != index) marker = markerFor(found);
            out.text += *marker;
            k = end;
            break;
          }
        }
        if (significantIndex == 0 && upper == "DELETE") firstIsDelete = true;
        if (significantIndex == 1 && firstIsDelete && upper != "FROM") out.text += "FROM ";
        if (t.text.find_first_of("$#") != std::string_view::npos) {
          out.text += engine.quoteIdentifier(t.text);
        } else if (upper == "SYSDATE" && !afterDot && !(next && next->text == "(")) {
          out.text += "SYSDATE()";
        } else {
          out.text.append(t.text);
        }
        break;
      }
      case SqlToken::Type::String:
        if (significantIndex == 1 && firstIsDelete) out.text += "FROM ";
        if (isEmptyLiteral(t.text) && !(previous && previous->text == "||") &&
            !(next && next->text == "||")) {
          // Oracle has no empty text: '' is NULL (c = '' is never true, NVL('', 'x') is 'x').
          // Beside || it stays, where Oracle's NULL reads as an empty text and the engines'
          // would make the whole concatenation NULL.
          out.text += "NULL";
        } else if (t.text.front() == '\'') {
          out.text.append(t.text);
        } else {
          out.text += quotedLiteral(stringLiteralValue(t.text));
        }
        break;
      default:
        if (significantIndex == 1 && firstIsDelete) out.text += "FROM ";
        if (t.type == SqlToken::Type::Symbol && t.text == "||" && !concatOpen.empty() && previous) {
          std::size_t left = static_cast<std::size_t>(previous - tokens.data());
          std::size_t first = operandFirst(tokens, left);
          if (first < tokens.size() &&
              std::find(concatWrapped.begin(), concatWrapped.end(), left) == concatWrapped.end() &&
              std::none_of(divisorEnds.begin(), divisorEnds.end(),
                           [&](std::size_t end) { return end >= first && end <= left; })) {
            out.text.insert(outAt[first], concatOpen);
            for (std::size_t j = first; j < k; ++j) outAt[j] += concatOpen.size();
            std::size_t end = out.text.size();
            while (end > outAt[left] && std::isspace(static_cast<unsigned char>(out.text[end - 1])))
              --end;
            out.text.insert(end, concatClose);
          }
          // The right operand: a factor, or a product or quotient of factors whole, which the
          // wrapping also keeps together where the engine's "||" binds tighter than "*".
          std::size_t start = nextSignificant(tokens, k + 1);
          std::size_t last = factorLast(tokens, k + 1);
          std::size_t after = last < tokens.size() ? nextSignificant(tokens, last + 1) : last;
          while (after < tokens.size() &&
                 (tokens[after].text == "*" || tokens[after].text == "/")) {
            last = factorLast(tokens, after + 1);
            after = last < tokens.size() ? nextSignificant(tokens, last + 1) : last;
          }
          bool termGoesOn =
              after < tokens.size() && (tokens[after].text == "+" || tokens[after].text == "-");
          if (last < tokens.size() && start <= last && !termGoesOn) {
            concatStarts.push_back(start);
            concatEnds.push_back(last);
            concatWrapped.push_back(last);
          }
        }
        out.text.append(t.text);
        if (t.type == SqlToken::Type::Symbol && t.text == "/" && !divisorOpen.empty() && previous &&
            (previous->text == ")" || previous->type == SqlToken::Type::Word ||
             previous->type == SqlToken::Type::Number || previous->type == SqlToken::Type::String ||
             previous->type == SqlToken::Type::QuotedName ||
             previous->type == SqlToken::Type::Placeholder)) {
          std::size_t last = factorLast(tokens, k + 1);
          if (last < tokens.size()) {
            divisorStarts.push_back(nextSignificant(tokens, k + 1));
            divisorEnds.push_back(last);
          }
        }
    }
    // Divisors whose last token is behind (a conversion may have taken several tokens).
    for (std::size_t i = divisorEnds.size(); i-- > 0;) {
      if (divisorEnds[i] <= k) {
        out.text += divisorClose;
        divisorEnds.erase(divisorEnds.begin() + static_cast<std::ptrdiff_t>(i));
        divisorStarts.erase(divisorStarts.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    for (std::size_t i = concatEnds.size(); i-- > 0;) {
      if (concatEnds[i] <= k) {
        out.text += concatClose;
        concatEnds.erase(concatEnds.begin() + static_cast<std::ptrdiff_t>(i));
        concatStarts.erase(concatStarts.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    previous = &t;
    ++significantIndex;
  }
  return out;
}

std::vector<std::optional<std::string>> expressionHeadings(std::string_view sql) {
  std::vector<std::optional<std::string>> out;
  std::vector<SqlToken> tokens;
  for (const SqlToken& t : tokenizeSql(sql)) {
    if (isSignificant(t)) tokens.push_back(t);
  }
  if (tokens.empty() || upperName(tokens[0].text) != "SELECT") return {};
  std::size_t k = 1;
  if (k < tokens.size()) {
    std::string word = upperName(tokens[k].text);
    if (tokens[k].type == SqlToken::Type::Word &&
        (word == "DISTINCT" || word == "UNIQUE" || word == "ALL"))
      ++k;
  }
  auto endsOperand = [](const SqlToken& t) {
    return t.type == SqlToken::Type::Word || t.type == SqlToken::Type::QuotedName ||
           t.type == SqlToken::Type::Number || t.type == SqlToken::Type::String || t.text == ")";
  };
  auto itemHeading = [&](std::size_t first, std::size_t last) -> std::optional<std::string> {
    std::size_t n = last - first;
    if (n == 0) return std::nullopt;
    const SqlToken& end = tokens[last - 1];
    bool endsWithName = end.type == SqlToken::Type::Word || end.type == SqlToken::Type::QuotedName;
    // A column, qualified or not: t.c, "c", s.t.c.
    bool column = endsWithName;
    for (std::size_t i = first; i < last && column; ++i) {
      bool name =
          tokens[i].type == SqlToken::Type::Word || tokens[i].type == SqlToken::Type::QuotedName;
      column = (i - first) % 2 == 0 ? name : tokens[i].text == ".";
    }
    if (column) return std::nullopt;
    // An alias: "expr AS a" or "expr a".
    if (endsWithName && n >= 2) {
      const SqlToken& before = tokens[last - 2];
      if (upperName(before.text) == "AS" ||
          (endsOperand(before) && before.text != "." && upperName(end.text) != "END")) {
        return std::nullopt;
      }
    }
    std::string heading;
    for (std::size_t i = first; i < last; ++i) {
      if (tokens[i].type == SqlToken::Type::QuotedName) {
        heading.append(tokens[i].text);
      } else {
        heading += upperName(tokens[i].text);
      }
    }
    return heading;
  };
  int depth = 0;
  std::size_t itemStart = k;
  for (; k < tokens.size(); ++k) {
    const std::string_view text = tokens[k].text;
    if (text == "(") ++depth;
    if (text == ")") --depth;
    if (depth > 0) continue;
    if (text == "*") {
      const bool multiplies = k > itemStart && endsOperand(tokens[k - 1]) &&
                              k + 1 < tokens.size() && tokens[k + 1].text != "," &&
                              upperName(tokens[k + 1].text) != "FROM";
      if (!multiplies) return {};
    }
    if (text == "," || (tokens[k].type == SqlToken::Type::Word && upperName(text) == "FROM")) {
      out.push_back(itemHeading(itemStart, k));
      itemStart = k + 1;
      if (text != ",") return out;
    }
  }
  out.push_back(itemHeading(itemStart, tokens.size()));
  return out;
}

std::vector<std::string_view> splitTopLevel(std::string_view sql, char separator) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  std::size_t pieceStart = 0;
  std::size_t offset = 0;
  for (const SqlToken& t : tokenizeSql(sql)) {
    if (t.type == SqlToken::Type::Symbol) {
      if (t.text == "(") ++depth;
      if (t.text == ")") --depth;
      if (depth == 0 && t.text.size() == 1 && t.text[0] == separator) {
        pieces.push_back(trim(sql.substr(pieceStart, offset - pieceStart)));
        pieceStart = offset + 1;
      }
    }
    offset += t.text.size();
  }
  pieces.push_back(trim(sql.substr(pieceStart)));
  return pieces;
}

std::optional<InsertValues> readInsertValues(std::string_view sql) {
  std::vector<SqlToken> tokens = tokenizeSql(sql);
  std::vector<std::size_t> at;  // significant tokens: their indexes and offsets
  std::vector<std::size_t> offsets;
  std::size_t offset = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (isSignificant(tokens[k])) {
      at.push_back(k);
      offsets.push_back(offset);
    }
    offset += tokens[k].text.size();
  }
  std::size_t i = 0;
  auto token = [&](std::size_t j) -> const SqlToken* {
    return j < at.size() ? &tokens[at[j]] : nullptr;
  };
  auto isWord = [&](std::size_t j, std::string_view word) {
    const SqlToken* t = token(j);
    return t && t->type == SqlToken::Type::Word && upperName(t->text) == word;
  };
  auto isSymbol = [&](std::size_t j, std::string_view symbol) {
    const SqlToken* t = token(j);
    return t && t->type == SqlToken::Type::Symbol && t->text == symbol;
  };
  // Index just past the parenthesis that closes the one at j; 0 when it is not closed.
  auto closing = [&](std::size_t j) -> std::size_t {
    int depth = 0;
    for (; j < at.size(); ++j) {
      if (isSymbol(j, "(")) ++depth;
      if (isSymbol(j, ")") && --depth == 0) return j + 1;
    }
    return 0;
  };
  if (!isWord(0, "INSERT") || !isWord(1, "INTO")) return std::nullopt;
  i = 2;
  InsertValues out;
  auto isName = [&](std::size_t j) {
    const SqlToken* t = token(j);
    return t && (t->type == SqlToken::Type::Word || t->type == SqlToken::Type::QuotedName);
  };
  const std::size_t tableStart = i;
  if (!isName(i)) return std::nullopt;
  ++i;
  while (isSymbol(i, ".") && isName(i + 1)) i += 2;
  out.table = sql.substr(offsets[tableStart],
                         offsets[i - 1] + token(i - 1)->text.size() - offsets[tableStart]);
  if (isSymbol(i, "(")) {
    std::size_t end = closing(i);
    if (end == 0) return std::nullopt;
    std::size_t open = offsets[i] + 1;
    out.columns = splitTopLevel(sql.substr(open, offsets[end - 1] - open), ',');
    i = end;
  }
  if (!isWord(i, "VALUES") || !isSymbol(i + 1, "(")) return std::nullopt;
  out.valuesAt = offsets[i];
  std::size_t end = closing(i + 1);
  if (end == 0) return std::nullopt;
  out.tupleAt = offsets[i + 1];
  out.tupleEnd = offsets[end - 1] + 1;
  out.values = splitTopLevel(sql.substr(out.tupleAt + 1, out.tupleEnd - out.tupleAt - 2), ',');
  for (std::size_t j = end; j < at.size(); ++j) {
    if (!isSymbol(j, ";")) return std::nullopt;
  }
  return out;
}

int markerItem(std::string_view item, std::string_view& cast) {
  cast = {};
  std::vector<SqlToken> tokens = tokenizeSql(item);
  if (tokens.size() < 2 || tokens[0].type != SqlToken::Type::Symbol ||
      (tokens[0].text != "$" && tokens[0].text != "?") ||
      tokens[1].type != SqlToken::Type::Number) {
    return 0;
  }
  int number = 0;
  std::string_view digits = tokens[1].text;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size() || number < 1) return 0;
  if (tokens.size() > 2) {
    if (tokens[2].text != "::") return 0;
    cast = item.substr(tokens[0].text.size() + digits.size());
  }
  return number;
}

}  // namespace ocidb
