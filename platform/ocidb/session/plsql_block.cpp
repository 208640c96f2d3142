/*
 * Turns the text of a BEGIN ... END block into a list of BlockStep values. parseBlock takes the
 * body between BEGIN and the last END, splits it at top-level ";" and refuses control structures.
 * It hands each remaining statement to parseStep, which sorts it by its leading tokens and builds
 * the SQL to run plus the upper-case placeholder names to fill. Token texts are views into the
 * input, so positions come from pointer differences against the input's data(). Anything outside
 * the subset throws kBlockUnsupported, with at most 60 characters of the offending text.
 */
#include "ocidb/session/plsql_block.h"

#include <cctype>

#include "ocidb/engine.h"
#include "ocidb/oracle_errors.h"
#include "ocidb/session/sql_text.h"

namespace ocidb {

namespace {

using ora::kBlockUnsupported;

// Cuts the quoted text to 60 characters and adds "..." so that a long block does not flood the
// message; the list of supported forms follows.
[[noreturn]] void unsupported(std::string_view what) {
  std::string shown(what.substr(0, 60));
  if (what.size() > 60) shown += "...";
  throw EngineError(kBlockUnsupported,
                    "PL/SQL block not supported: \"" + shown +
                        "\" (blocks may hold :name := expression, SELECT ... INTO :name, NULL, "
                        "dbms_output.enable/disable/put_line, dbms_utility.db_version and SQL "
                        "statements)");
}

// Keeps only the tokens isSignificant accepts. The views still point into `text`, which must
// outlive the result.
std::vector<SqlToken> significantTokens(std::string_view text) {
  std::vector<SqlToken> out;
  for (const SqlToken& t : tokenizeSql(text)) {
    if (isSignificant(t)) out.push_back(t);
  }
  return out;
}

// The text of the call's argument list: "dbms_output.put_line ( 'x' )" gives "'x'".
std::string_view callArguments(std::string_view step) {
  // `depth` counts parentheses and `open` is set once, just past the first "(" at depth 0. The
  // text up to its matching ")" is returned. Without parentheses, as in "dbms_output.enable", the
  // result is an empty view.
  int depth = 0;
  const char* open = nullptr;
  for (const SqlToken& t : significantTokens(step)) {
    if (t.text == "(" && depth++ == 0 && !open) open = t.text.data() + 1;
    if (t.text == ")" && --depth == 0 && open) {
      return step.substr(static_cast<std::size_t>(open - step.data()),
                         static_cast<std::size_t>(t.text.data() - open));
    }
  }
  return {};
}

// Needs at least one significant token, because front() is read at once; parseBlock only passes
// pieces that have one.
BlockStep parseStep(std::string_view step) {
  BlockStep out;
  std::vector<SqlToken> tokens = significantTokens(step);
  std::string first = upperName(tokens.front().text);
  if (tokens.size() == 1 && first == "NULL") return out;
  // ":x := 1 + 2" gives target "X" and sql "SELECT  1 + 2": at + 2 skips the two characters of
  // ":=". Requiring more than two tokens ensures an expression follows.
  if (tokens.front().type == SqlToken::Type::Placeholder && tokens.size() > 2 &&
      tokens[1].text == ":=") {
    out.kind = BlockStep::Kind::Assign;
    out.targets.push_back(upperName(tokens.front().text.substr(1)));
    std::size_t at = static_cast<std::size_t>(tokens[1].text.data() - step.data());
    out.sql = "SELECT " + std::string(step.substr(at + 2));
    return out;
  }
  // Qualified procedure names: dbms_output.put_line, sys.dbms_output.put_line, ...
  std::string qualified;
  // Joins the leading run of words and dots, upper-cased. "sys.dbms_output.put_line" becomes
  // "SYS.DBMS_OUTPUT.PUT_LINE", and the "SYS." prefix is then dropped.
  std::size_t k = 0;
  while (k < tokens.size() && (tokens[k].type == SqlToken::Type::Word || tokens[k].text == ".")) {
    qualified += upperName(tokens[k].text);
    ++k;
  }
  if (qualified.starts_with("SYS.")) qualified.erase(0, 4);
  if (qualified == "DBMS_OUTPUT.ENABLE") {
    out.kind = BlockStep::Kind::OutputEnable;
    return out;
  }
  if (qualified == "DBMS_OUTPUT.DISABLE") {
    out.kind = BlockStep::Kind::OutputDisable;
    return out;
  }
  // PUT and PUT_LINE both become PutLine. The argument list is turned into a select list:
  // "put_line('a' || :x)" gives "SELECT 'a' || :x".
  if (qualified == "DBMS_OUTPUT.PUT_LINE" || qualified == "DBMS_OUTPUT.PUT") {
    out.kind = BlockStep::Kind::PutLine;
    out.sql = "SELECT " + std::string(callArguments(step));
    return out;
  }
  if (qualified == "DBMS_UTILITY.DB_VERSION") {
    out.kind = BlockStep::Kind::DbVersion;
    // The arguments must be placeholders separated by commas, and exactly two of them, checked
    // below. A literal or an expression is refused.
    for (const SqlToken& t : significantTokens(callArguments(step))) {
      if (t.type == SqlToken::Type::Placeholder)
        out.targets.push_back(upperName(t.text.substr(1)));
      else if (t.text != ",")
        unsupported(step);
    }
    if (out.targets.size() != 2) unsupported(step);
    return out;
  }
  // Only a bare COMMIT or ROLLBACK, or one followed by WORK. Longer forms such as ROLLBACK TO
  // match nothing below and reach unsupported().
  if ((first == "COMMIT" || first == "ROLLBACK") &&
      (tokens.size() == 1 || (tokens.size() == 2 && upperName(tokens[1].text) == "WORK"))) {
    out.kind = first == "COMMIT" ? BlockStep::Kind::Commit : BlockStep::Kind::Rollback;
    return out;
  }
  if (first == "SELECT" || first == "WITH") {
    // SELECT list INTO :a, :b FROM ...: the INTO clause at the top level names the targets.
    std::size_t offset = 0, intoStart = std::string_view::npos, intoEnd = std::string_view::npos;
    // `offset` is the sum of the lengths of all tokens seen so far, blanks and comments included,
    // and is used as a byte position in `step`.
    int depth = 0;
    std::vector<SqlToken> all = tokenizeSql(step);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const SqlToken& t = all[i];
      if (t.text == "(") ++depth;
      if (t.text == ")") --depth;
      // At parenthesis depth 0, the first INTO marks the clause's start and the next top-level
      // word marks its end. For "SELECT a, b INTO :x, :y FROM t" the targets are X and Y, and the
      // sql is "SELECT a, b FROM t".
      if (depth == 0 && t.type == SqlToken::Type::Word) {
        std::string word = upperName(t.text);
        if (word == "INTO" && intoStart == std::string_view::npos) {
          intoStart = offset;
        } else if (intoStart != std::string_view::npos && intoEnd == std::string_view::npos) {
          intoEnd = offset;
        }
      }
      // Placeholders between INTO and the word that ends the clause are the targets. Placeholders
      // after that, such as those in a WHERE clause, stay in the query.
      if (intoStart != std::string_view::npos && intoEnd == std::string_view::npos &&
          offset > intoStart && t.type == SqlToken::Type::Placeholder) {
        out.targets.push_back(upperName(t.text.substr(1)));
      }
      offset += t.text.size();
    }
    if (intoStart == std::string_view::npos || out.targets.empty()) {
      throw EngineError(kBlockUnsupported,
                        "PL/SQL: an INTO clause is expected in this SELECT statement");
    }
    // With no word after INTO, the clause runs to the end: "SELECT sysdate INTO :d" leaves "SELECT
    // sysdate ".
    if (intoEnd == std::string_view::npos) intoEnd = step.size();
    out.kind = BlockStep::Kind::SelectInto;
    out.sql = std::string(step.substr(0, intoStart)) + std::string(step.substr(intoEnd));
    return out;
  }
  // These statements run unchanged. Any other first word, such as CREATE, falls through to
  // unsupported().
  static constexpr const char* kSql[] = {"INSERT", "UPDATE", "DELETE",
                                         "MERGE",  "LOCK",   "SAVEPOINT"};
  for (const char* keyword : kSql) {
    if (first == keyword) {
      out.kind = BlockStep::Kind::Sql;
      out.sql = std::string(step);
      return out;
    }
  }
  unsupported(step);
}

}  // namespace

// DECLARE counts as a block here, but parseBlock then refuses it, because the first token must be
// BEGIN.
bool isBlock(std::string_view sql) {
  std::string first = firstKeyword(sql);
  return first == "BEGIN" || first == "DECLARE";
}

std::vector<BlockStep> parseBlock(std::string_view block) {
  std::vector<SqlToken> tokens = significantTokens(block);
  if (tokens.empty() || upperName(tokens.front().text) != "BEGIN") {
    unsupported(block);
  }
  // The body runs from after BEGIN to the last END; nested blocks are not part of the subset.
  std::size_t bodyStart = static_cast<std::size_t>(tokens.front().text.data() - block.data()) + 5;
  std::size_t endAt = std::string_view::npos;
  // Scans back from the last token and stops before index 0, so the opening BEGIN is never taken
  // for END. Only ";" or "/" may follow the END found.
  for (std::size_t i = tokens.size(); i-- > 1;) {
    if (upperName(tokens[i].text) == "END") {
      endAt = static_cast<std::size_t>(tokens[i].text.data() - block.data());
      for (std::size_t j = i + 1; j < tokens.size(); ++j) {
        if (tokens[j].text != ";" && tokens[j].text != "/") {
          throw EngineError(kBlockUnsupported, "PL/SQL: text after END of the block: \"" +
                                                   std::string(tokens[j].text) + "\"");
        }
      }
      break;
    }
  }
  if (endAt == std::string_view::npos) {
    throw EngineError(kBlockUnsupported, "PL/SQL: the block has no END");
  }
  std::vector<BlockStep> steps;
  // "BEGIN NULL; END;" has the body " NULL; ", which splits into " NULL" and " ". The blank last
  // piece is the normal tail. A non-blank last piece lacks its ";".
  std::vector<std::string_view> pieces =
      splitTopLevel(block.substr(bodyStart, endAt - bodyStart), ';');
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    // Blank pieces in the middle, as from ";;", are skipped.
    if (significantTokens(piece).empty()) {  // nothing, or only comments
      if (i + 1 == pieces.size()) break;     // after the last ";"
      continue;
    }
    if (i + 1 == pieces.size()) {
      throw EngineError(kBlockUnsupported,
                        "PL/SQL: \";\" expected after \"" + std::string(piece) + "\"");
    }
    std::string first = firstKeyword(piece);
    // Control structures, nested blocks and an END inside the body are not part of the subset.
    if (first == "BEGIN" || first == "DECLARE" || first == "IF" || first == "LOOP" ||
        first == "FOR" || first == "WHILE" || first == "EXCEPTION" || first == "CASE" ||
        first == "END") {
      unsupported(piece);
    }
    steps.push_back(parseStep(piece));
  }
  return steps;
}

}  // namespace ocidb
