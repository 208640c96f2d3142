#include "ocidb/dialect/postgres/pg_dialect.h"

#include <vector>

#include "ocidb/dialect/postgres/pg_nls_functions.h"
#include "ocidb/session/sql_text.h"

namespace ocidb::pg {

namespace {

// PostgreSQL's own to_date drops the time of day; without orafce, TO_DATE(x, model) is read
// with to_timestamp and cut to whole seconds, as an Oracle date keeps them.
std::string toDateKeepingTime(std::string_view sql) {
  std::vector<SqlToken> tokens = tokenizeSql(sql);
  auto significant = [&](std::size_t k) {
    return tokens[k].type != SqlToken::Type::Space && tokens[k].type != SqlToken::Type::Comment;
  };
  std::string out;
  out.reserve(sql.size() + 32);
  const SqlToken* previous = nullptr;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const SqlToken& t = tokens[k];
    if (significant(k)) {
      bool afterDot = previous && previous->text == ".";
      previous = &t;
      if (t.type == SqlToken::Type::Word && !afterDot && upperName(t.text) == "TO_DATE") {
        std::size_t open = k + 1;
        while (open < tokens.size() && !significant(open)) ++open;
        int depth = 0, commas = 0;
        std::size_t close = open;
        for (; open < tokens.size() && tokens[open].text == "(" && close < tokens.size(); ++close) {
          const std::string_view text = tokens[close].text;
          if (text == "(") ++depth;
          if (text == ")" && --depth == 0) break;
          if (text == "," && depth == 1) ++commas;
        }
        if (open < tokens.size() && close < tokens.size() && depth == 0 && commas == 1) {
          std::string arguments;
          for (std::size_t j = open; j <= close; ++j) arguments.append(tokens[j].text);
          out += "(to_timestamp";
          out += toDateKeepingTime(arguments);
          out += "::timestamp(0))";
          previous = &tokens[close];
          k = close;
          continue;
        }
      }
    }
    out.append(t.text);
  }
  return out;
}

// NVL, NVL2 and DECODE in standard SQL, which types its arguments the way Oracle does
// (orafce's overloads cannot choose between NVL(varchar2, 'x') and others, know no
// DECODE(numeric, integer, ...), and are absent from a database without orafce): NVL(a, b) is
// COALESCE(a, b), NVL2(a, b, c) and DECODE(e, s1, r1, ..., d) are CASE expressions, and DECODE
// matches NULL with NULL as Oracle's does.
std::string standardOracleCalls(std::string_view sql) {
  return rewriteCalls(
      sql,
      [](const std::string& upper) {
        return upper == "NVL" || upper == "NVL2" || upper == "DECODE";
      },
      [](const std::vector<SqlToken>& tokens, const std::string& name, const SqlCall& call,
         std::string& out) {
        // The arguments, each rewritten in its turn.
        std::vector<std::string> arguments;
        for (const auto& [first, last] : call.arguments) {
          arguments.push_back(standardOracleCalls(tokenText(tokens, first, last)));
        }
        bool fits = (name == "NVL" && arguments.size() == 2) ||
                    (name == "NVL2" && arguments.size() == 3) ||
                    (name == "DECODE" && arguments.size() >= 3);
        if (!fits) return CallRewrite::None;
        if (name == "NVL") {
          out += "COALESCE(" + arguments[0] + ", " + arguments[1] + ")";
        } else if (name == "NVL2") {
          out += "(CASE WHEN (" + arguments[0] + ") IS NOT NULL THEN " + arguments[1] + " ELSE " +
                 arguments[2] + " END)";
        } else {
          out += "(CASE";
          std::size_t i = 1;
          for (; i + 1 < arguments.size(); i += 2) {
            out += " WHEN (" + arguments[0] + ") IS NOT DISTINCT FROM (" + arguments[i] +
                   ") THEN " + arguments[i + 1];
          }
          if (i < arguments.size()) out += " ELSE " + arguments[i];
          out += " END)";
        }
        return CallRewrite::Whole;
      });
}

// Oracle's one-row table DUAL, for a database without orafce (which has its own): FROM dual
// reads from a one-row subquery of that name.
std::string withDual(std::string_view sql) {
  std::vector<SqlToken> tokens = tokenizeSql(sql);
  std::string out;
  out.reserve(sql.size() + 48);
  const SqlToken* previous = nullptr;
  for (const SqlToken& t : tokens) {
    if (isSignificant(t)) {
      bool afterFrom = previous && (upperName(previous->text) == "FROM" || previous->text == ",");
      previous = &t;
      if (t.type == SqlToken::Type::Word && afterFrom && upperName(t.text) == "DUAL") {
        out += "(SELECT CAST('X' AS varchar(1)) AS dummy) dual";
        continue;
      }
    }
    out.append(t.text);
  }
  return out;
}

// Oracle's SYSDATE, for a database without orafce (which has its own): the session layer writes
// it SYSDATE(), which becomes the time the statement started, whole seconds, as Oracle's is one
// value for the whole statement.
std::string withSysdate(std::string_view sql) {
  return rewriteCalls(
      sql, [](const std::string& upper) { return upper == "SYSDATE"; },
      [](const std::vector<SqlToken>&, const std::string&, const SqlCall& call, std::string& out) {
        if (!call.arguments.empty()) return CallRewrite::None;
        out += "pg_catalog.date_trunc('second', pg_catalog.statement_timestamp()::timestamp)";
        return CallRewrite::Whole;
      });
}

// A quick test before a statement is tokenized: whether `upperWord` occurs anywhere in it.
bool containsWord(std::string_view sql, std::string_view upperWord) {
  for (std::size_t at = 0; at + upperWord.size() <= sql.size(); ++at) {
    if (upperName(sql.substr(at, upperWord.size())) == upperWord) return true;
  }
  return false;
}

bool containsToDate(std::string_view sql) {
  return containsWord(sql, "TO_DATE");
}

}  // namespace

bool containsConversion(std::string_view sql) {
  return containsWord(sql, "TO_CHAR") || containsWord(sql, "TO_NUMBER") || containsToDate(sql);
}

namespace {

bool containsOracleCall(std::string_view sql) {
  return containsWord(sql, "NVL") || containsWord(sql, "DECODE");
}

// An Oracle date model as PostgreSQL's to_char reads it: RR and RRRR, which it does not know,
// become YY and YYYY (the same digits on output); quoted text stays as it is.
}  // namespace

std::string postgresDateModel(std::string_view model) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < model.size(); ++i) {
    char c = model[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == 'R' || c == 'r') && i + 1 < model.size() &&
        (model[i + 1] == 'R' || model[i + 1] == 'r')) {
      out += c == 'R' ? "YY" : "yy";
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}

std::string withStandardOracleCalls(std::string_view sql) {
  if (!containsOracleCall(sql)) return std::string(sql);
  return standardOracleCalls(sql);
}

std::string withoutOrafce(std::string_view sql) {
  std::string text(sql);
  if (containsToDate(text)) text = toDateKeepingTime(text);
  if (containsWord(text, "DUAL")) text = withDual(text);
  if (containsWord(text, "SYSDATE")) text = withSysdate(text);
  return text;
}

std::string postgresSql(std::string_view sql, bool orafce) {
  std::string text = withStandardOracleCalls(sql);
  return orafce ? text : withoutOrafce(text);
}

std::string postgresSql(std::string_view sql, bool orafce,
                        const std::function<bool()>& nlsFunctionsReady) {
  std::string text = withStandardOracleCalls(sql);
  if (containsConversion(text) && hasRoutableConversions(text) && nlsFunctionsReady()) {
    text = routeConversions(text);
  }
  return orafce ? text : withoutOrafce(text);
}

std::string tokenText(const std::vector<SqlToken>& tokens, std::size_t first, std::size_t last) {
  std::string text;
  for (std::size_t j = first; j < last; ++j) text.append(tokens[j].text);
  return text;
}

std::string rewriteCalls(
    std::string_view sql, const std::function<bool(const std::string& upper)>& wanted,
    const std::function<CallRewrite(const std::vector<SqlToken>& tokens, const std::string& upper,
                                    const SqlCall& call, std::string& out)>& rewrite) {
  std::vector<SqlToken> tokens = tokenizeSql(sql);
  std::string out;
  out.reserve(sql.size() + 32);
  const SqlToken* previous = nullptr;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const SqlToken& t = tokens[k];
    if (!isSignificant(t)) {
      out.append(t.text);
      continue;
    }
    bool afterDot = previous && previous->text == ".";
    previous = &t;
    std::string upper = t.type == SqlToken::Type::Word && !afterDot ? upperName(t.text) : "";
    if (upper.empty() || !wanted(upper)) {
      out.append(t.text);
      continue;
    }
    SqlCall call;
    call.name = k;
    call.open = k + 1;
    while (call.open < tokens.size() && !isSignificant(tokens[call.open])) ++call.open;
    if (call.open >= tokens.size() || tokens[call.open].text != "(") {
      out.append(t.text);
      continue;
    }
    int depth = 0;
    bool any = false;  // a significant token inside the parentheses
    std::size_t argumentStart = call.open + 1;
    for (call.close = call.open; call.close < tokens.size(); ++call.close) {
      const SqlToken& c = tokens[call.close];
      if (call.close > call.open && isSignificant(c) && !(depth == 1 && c.text == ")")) {
        any = true;
      }
      if (c.type != SqlToken::Type::Symbol) continue;
      if (c.text == "(") ++depth;
      if (depth == 1 && (c.text == "," || c.text == ")") && (any || c.text == ",")) {
        call.arguments.emplace_back(argumentStart, call.close);
        argumentStart = call.close + 1;
      }
      if (c.text == ")" && --depth == 0) break;
    }
    if (call.close >= tokens.size()) {
      out.append(t.text);
      continue;
    }
    switch (rewrite(tokens, upper, call, out)) {
      case CallRewrite::None:
        out.append(t.text);
        break;
      case CallRewrite::Name:
        break;
      case CallRewrite::Whole:
        previous = &tokens[call.close];
        k = call.close;
        break;
    }
  }
  return out;
}

std::string foldedQuotedName(std::string_view oracleName) {
  std::string out = "\"";
  for (char c : oracleName) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace ocidb::pg
