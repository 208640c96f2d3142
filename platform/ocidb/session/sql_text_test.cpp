// The session layer's one reader of SQL text: the tokens it cuts, the literal values it reads,
// the engine SQL it writes and the PL/SQL steps it finds, as tables of cases.
#include "ocidb/session/sql_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocidb/engine.h"
#include "ocidb/session/plsql_block.h"

namespace ocidb {
namespace {

// "W:select S: ..." shorthand of a token list: type letter, colon, text; spaces dropped.
std::string describeTokens(std::string_view sql) {
  // The result joins one "letter:text" entry per non-blank token with single spaces, so "x := 1"
  // becomes "W:x Y::= N:1". A token's own text may hold blanks or colons, as in "C:-- note :x 'q",
  // so the shorthand is only compared with expected strings, never parsed back.
  std::string out;
  for (const SqlToken& t : tokenizeSql(sql)) {
    // '?' survives only for a type the switch does not name. All eight enumerators of
    // SqlToken::Type are listed now, so a type added later would show up as '?' in the shorthand.
    char letter = '?';
    switch (t.type) {
      case SqlToken::Type::Word:
        letter = 'W';
        break;
      case SqlToken::Type::QuotedName:
        letter = 'Q';
        break;
      case SqlToken::Type::String:
        letter = 'S';
        break;
      case SqlToken::Type::Number:
        letter = 'N';
        break;
      case SqlToken::Type::Placeholder:
        letter = 'P';
        break;
      case SqlToken::Type::Symbol:
        letter = 'Y';
        break;
      case SqlToken::Type::Comment:
        letter = 'C';
        break;
      case SqlToken::Type::Space:
        // Skipping here also skips the separator below, so blanks leave no trace: "a  b" and "a b"
        // describe alike.
        continue;
    }
    // The separator goes before every entry but the first, so the shorthand has no leading or
    // trailing space.
    if (!out.empty()) out += ' ';
    out += letter;
    out += ':';
    out.append(t.text);
  }
  return out;
}

// Each case pairs SQL with its expected shorthand. For example, "$1" is a Symbol "$" then a
// Number, while "$$a ' b$$" is one String. A $ or # inside a word stays part of the Word, and a
// colon-led name is one Placeholder while ":=" and "::" are Symbols.
TEST(SqlTokenizer, CutsEveryFormOfText) {
  struct Case {
    const char* sql;
    const char* tokens;
  };
  const Case cases[] = {
      {"SELECT a FROM t", "W:SELECT W:a W:FROM W:t"},
      {"'it''s'", "S:'it''s'"},
      {"'unterminated", "S:'unterminated"},
      {"\"Mixed \"\"Name\"\"\"", "Q:\"Mixed \"\"Name\"\"\""},
      {"a -- note :x 'q\nb", "W:a C:-- note :x 'q W:b"},
      {"a /* :x ; ' */ b", "W:a C:/* :x ; ' */ W:b"},
      {"/* open", "C:/* open"},
      {":name, :n2", "P::name Y:, P::n2"},
      {"x := 1", "W:x Y::= N:1"},
      {"v::int", "W:v Y::: W:int"},
      {"N'abc' n'x'", "S:N'abc' S:n'x'"},
      {"q'[it's]' Q'{a}b}'", "S:q'[it's]' S:Q'{a}b}'"},
      {"q'!x'y!' nq'<z>'", "S:q'!x'y!' S:nq'<z>'"},
      {"$$a ' b$$ $tag$ $$ $tag$", "S:$$a ' b$$ S:$tag$ $$ $tag$"},
      {"$1 + $2", "Y:$ N:1 Y:+ Y:$ N:2"},
      {"amount$ PRICE_#ATTR", "W:amount$ W:PRICE_#ATTR"},
      {"1.5e-3 .5 12", "N:1.5e-3 N:.5 N:12"},
      {"a<>b||c", "W:a Y:<> W:b Y:|| W:c"},
      {"nvl(q, 'x')", "W:nvl Y:( W:q Y:, S:'x' Y:)"},
  };
  // Streaming the SQL after the check makes a failing case name its input.
  for (const Case& c : cases) EXPECT_EQ(describeTokens(c.sql), c.tokens) << c.sql;
}

// Checks the tokenizer's invariant that the token texts, put back together, are the input. This
// includes unterminated strings and comments, and a text made only of blanks.
TEST(SqlTokenizer, TokensPutTogetherGiveTheText) {
  const char* cases[] = {"SELECT 'a' /* b */ -- c\n FROM \"t\" WHERE x = :y",
                         "q'[x]' N'y' $$z$$ 'open", "/* open", "  "};
  for (const char* sql : cases) {
    std::string joined;
    // Token texts are views into the string literal, which lives for the whole program, so
    // appending them here is valid.
    for (const SqlToken& t : tokenizeSql(sql)) joined.append(t.text);
    EXPECT_EQ(joined, sql);
  }
}

// What an engine that walks its SQL by hand skips: the tokenizer's own quoted runs.
TEST(SqlTokenizer, EndOfQuotedRunIsTheTokenizersReading) {
  struct Case {
    const char* sql;
    std::size_t at;
    std::size_t end;
  };
  // "freq'[a]'" at 3 gives 3 because a q inside a word starts no q-quote. "a$1" at 1 gives 1
  // because "$1" opens no dollar tag. "'open" at 0 gives 5, the end of the text, because an
  // unterminated string runs to the end.
  const Case cases[] = {{"x 'a''b' y", 2, 8}, {"x \"n\" y", 2, 5}, {"-- c\nx", 0, 4},
                        {"/* c */x", 0, 7},   {"q'[a]' x", 0, 6},  {"freq'[a]'", 3, 3},
                        {"$$ ' $$ x", 0, 7},  {"a$1", 1, 1},       {"x", 0, 0},
                        {"N'a' x", 0, 4},     {"'open", 0, 5}};
  for (const Case& c : cases)
    EXPECT_EQ(endOfQuotedRun(c.sql, c.at), c.end) << c.sql << " at " << c.at;
}

TEST(SqlTokenizer, StringLiteralValues) {
  struct Case {
    const char* token;
    const char* value;
  };
  // An unterminated "'open" reads as the text after its opening quote. "$t$f$t$" gives "f" because
  // the tag is removed on both sides. A q-quote's delimiters are removed without any doubling
  // rule.
  const Case cases[] = {{"'abc'", "abc"},   {"'it''s'", "it's"}, {"''", ""},
                        {"N'x''y'", "x'y"}, {"q'[a'b]'", "a'b"}, {"Nq'(c)'", "c"},
                        {"$$d'e$$", "d'e"}, {"$t$f$t$", "f"},    {"'open", "open"}};
  for (const Case& c : cases) EXPECT_EQ(stringLiteralValue(c.token), c.value) << c.token;
  // The reverse direction: the value's quote is doubled and the whole is wrapped in plain quotes.
  EXPECT_EQ(quotedLiteral("it's"), "'it''s'");
}

// An engine as far as the rewrite asks it: markers, quoting and the date and number markers.
class RewriteEngine final : public Engine {
 public:
  // The engine answers only what rewriteForEngine asks. Preparing yields nullptr and the
  // transaction calls do nothing. Its markers differ by kind, "$n" plain, "Dn" date and "Nn"
  // number, so each expected text shows which kind each place got.
  std::unique_ptr<Statement> prepare(std::string_view) override { return nullptr; }
  void commit() override {}
  void rollback() override {}
  void savepoint(std::string_view) override {}
  void rollbackToSavepoint(std::string_view) override {}
  void releaseSavepoint(std::string_view) override {}
  // Marker numbers count from 1 across all kinds together, so in "D1, D2, $3" the plain marker is
  // the third.
  std::string positionalMarker(int index) const override { return "$" + std::to_string(index); }
  std::string quoteIdentifier(std::string_view name) const override {
    return "\"" + std::string(name) + "\"";
  }
  // Returning a marker rather than nullopt makes this an engine with date and number markers,
  // which the TO_DATE and TO_NUMBER cases rely on.
  std::optional<std::string> dateMarker(int index) const override {
    return "D" + std::to_string(index);
  }
  std::optional<std::string> numberMarker(int index) const override {
    return "N" + std::to_string(index);
  }
  // Distinct wrapper texts let each expected string show exactly which divisors and || operands
  // the rewrite wrapped.
  std::pair<std::string, std::string> divisorWrapping() const override { return {"DIV(", ")"}; }
  std::pair<std::string, std::string> concatOperandWrapping() const override {
    return {"CAT(", ")"};
  }
  std::string versionText() override { return "1"; }
  bool alive() override { return true; }
  void close(bool) override {}
};

TEST(SqlRewrite, WritesTheEnginesSqlAndSaysWhatEachMarkerReads) {
  using Read = MarkerSource::Read;
  struct Case {
    const char* oracle;
    const char* engine;
    std::vector<MarkerSource> markers;
  };
  // "TO_DATE(:d, '')" stays a call because its model '' becomes NULL and is no literal model.
  // TO_NUMBER(x) of a column and the qualified t.TO_DATE stay as written. TO_DATE of SYSDATE
  // collapses to SYSDATE().
  const Case cases[] = {
      // A name used twice has a marker in each place: the engine may type each its own way.
      {"SELECT :a, :b, :a FROM t;",
       "SELECT $1, $2, $3 FROM t",
       {{"A", "", Read::AsBound, ""}, {"B", "", Read::AsBound, ""}, {"A", "", Read::AsBound, ""}}},
      {"DELETE t WHERE x = ':no' -- :no", "DELETE FROM t WHERE x = ':no'", {}},
      {"SELECT amount$ FROM t", "SELECT \"amount$\" FROM t", {}},
      {"SELECT SYSDATE, x.sysdate FROM t x", "SELECT SYSDATE(), x.sysdate FROM t x", {}},
      {"SELECT q'[it's]', N'n', $$d$$ FROM dual", "SELECT 'it''s', 'n', 'd' FROM dual", {}},
      {"INSERT INTO t VALUES (TO_DATE(:d, 'DD/MM/YYYY'), to_date ( :d ), :d)",
       "INSERT INTO t VALUES (D1, D2, $3)",
       {{"D", "", Read::Date, "DD/MM/YYYY"},
        {"D", "", Read::Date, ""},
        {"D", "", Read::AsBound, ""}}},
      {"SELECT TO_DATE('05/01/2024', 'DD/MM/YYYY'), TO_NUMBER('1,5') FROM dual",
       "SELECT D1, N2 FROM dual",
       {{"", "05/01/2024", Read::Date, "DD/MM/YYYY"}, {"", "1,5", Read::Number, ""}}},
      {"SELECT TO_NUMBER(:n), TO_NUMBER(x), TO_DATE(x, 'YYYY'), t.TO_DATE(:d) FROM t",
       "SELECT N1, TO_NUMBER(x), TO_DATE(x, 'YYYY'), t.TO_DATE($2) FROM t",
       {{"N", "", Read::Number, ""}, {"D", "", Read::AsBound, ""}}},
      {"INSERT INTO t VALUES (TO_DATE(SYSDATE,'DD/MM/YYYY HH24:MI:SS'), TO_DATE( sysdate ))",
       "INSERT INTO t VALUES (SYSDATE(), SYSDATE())",
       {}},
      {"SELECT TO_DATE(:d, '') FROM dual",
       "SELECT TO_DATE($1, NULL) FROM dual",
       {{"D", "", Read::AsBound, ""}}},
      // The empty text is NULL, as in Oracle, in every string form; beside || it stays empty.
      {"SELECT NVL('', 'x'), N'', q'[]', 'a' || '' || 'b' FROM t WHERE c = '' /* '' */ OR 1=1",
       "SELECT NVL(NULL, 'x'), NULL, NULL, CAT('a') || CAT('') || CAT('b') FROM t WHERE c = NULL "
       "/* '' */ OR 1=1",
       {}},
      {"SELECT 'it''s', '''', \"''\" FROM t", "SELECT 'it''s', '''', \"''\" FROM t", {}},
      // Where Oracle reads a bound text as a number, the session reads it so.
      {"SELECT :x * 2, 1 - :y, NVL(:z, 0), NVL(:w, 'a'), :x FROM t",
       "SELECT N1 * 2, 1 - N2, NVL(N3, 0), NVL($4, 'a'), $5 FROM t",
       {{"X", "", Read::Number, ""},
        {"Y", "", Read::Number, ""},
        {"Z", "", Read::Number, ""},
        {"W", "", Read::AsBound, ""},
        {"X", "", Read::AsBound, ""}}},
      // Every divisor is wrapped by the engine's texts, whatever form the factor takes.
      {"SELECT a / b, a/-b, x / (c + d) / 2, 10 / f(x, y), n / CASE WHEN 1=1 THEN 0 END, "
       "'1/0', t.a / t.b, a /* c */ / /* d */ b, a / TO_NUMBER('2') FROM t",
       "SELECT a / DIV(b), a/DIV(-b), x / DIV((c + d)) / DIV(2), 10 / DIV(f(x, y)), "
       "n / DIV(CASE WHEN 1=1 THEN 0 END), '1/0', t.a / DIV(t.b), a /* c */ / /* d */ DIV(b), "
       "a / DIV(N1) FROM t",
       {{"", "2", Read::Number, ""}}},
      {"SELECT a / :x FROM t", "SELECT a / DIV(N1) FROM t", {{"X", "", Read::Number, ""}}},
      // Every operand of || is wrapped once: a product or quotient whole; an operand of + or -
      // and a CASE stay as written.
      {"SELECT t.a || f(x) || (b) || :p, 2 * 3 || c / d, a + b || c, "
       "CASE WHEN 1=1 THEN 'a' END || x FROM t",
       "SELECT CAT(t.a) || CAT(f(x)) || CAT((b)) || CAT($1), CAT(2 * 3) || CAT(c / DIV(d)), "
       "a + b || CAT(c), CASE WHEN 1=1 THEN 'a' END || CAT(x) FROM t",
       {{"P", "", Read::AsBound, ""}}},
      // A data definition keeps its divisions and concatenations as written.
      {"CREATE VIEW v AS SELECT a / b, a || b FROM t",
       "CREATE VIEW v AS SELECT a / b, a || b FROM t",
       {}},
  };
  // boundDates is left empty, so no placeholder is read as a date because of its bound form.
  RewriteEngine engine;
  for (const Case& c : cases) {
    EngineSql out = rewriteForEngine(c.oracle, engine);
    EXPECT_EQ(out.text, c.engine) << c.oracle;
    // The defaulted operator== compares name, literal, read and dateModel, so every field of each
    // marker must match.
    EXPECT_EQ(out.markers, c.markers) << c.oracle;
  }
}

// The parts of a plain INSERT ... VALUES as the engines' batched forms read them:
// "table|col,col|value,value" (empty when it is no such statement).
TEST(SqlInsertReader, FindsTableColumnsAndValuesOfAPlainInsert) {
  // Statements with RETURNING, several tuples, an alias, a SELECT source or an unclosed tuple must
  // all yield nullopt, shown as the empty expected text.
  struct Case {
    std::string sql, expected;
  } cases[] = {
      {"INSERT INTO t (a, b) VALUES ($1, $2::timestamp(0))", "t|a,b|$1,$2::timestamp(0)"},
      {"insert into s.\"Odd Name\" (\"x,y\", b) values (f($1, 2), 'a,)')",
       "s.\"Odd Name\"|\"x,y\",b|f($1, 2),'a,)'"},
      {"INSERT /* c */ INTO t VALUES ($1) ;", "t||$1"},
      {"INSERT INTO t (a) VALUES ($1) RETURNING a", ""},
      {"INSERT INTO t (a) VALUES ($1), ($2)", ""},
      {"INSERT INTO t AS x (a) VALUES ($1)", ""},
      {"INSERT INTO t (a) SELECT $1", ""},
      {"INSERT INTO t (a) VALUES ($1", ""},
      {"UPDATE t SET a = $1", ""},
  };
  for (const Case& c : cases) {
    std::optional<InsertValues> shape = readInsertValues(c.sql);
    std::string got;
    if (shape) {
      // Quoted parts and the schema stay in the table text, and commas inside quoted names or
      // strings do not split items.
      got = std::string(shape->table) + "|";
      for (std::size_t k = 0; k < shape->columns.size(); ++k)
        got += (k ? "," : "") + std::string(shape->columns[k]);
      got += "|";
      for (std::size_t k = 0; k < shape->values.size(); ++k)
        got += (k ? "," : "") + std::string(shape->values[k]);
      EXPECT_EQ(c.sql.substr(shape->valuesAt, 6).size(), 6u);
      // tupleAt must point at the tuple's "(" and tupleEnd just past its ")", even with a trailing
      // " ;" after it.
      EXPECT_EQ(c.sql[shape->tupleAt], '(') << c.sql;
      EXPECT_EQ(c.sql[shape->tupleEnd - 1], ')') << c.sql;
    }
    EXPECT_EQ(got, c.expected) << c.sql;
  }
}

// "$0" gives 0, as marker numbers start at 1. A bare number, a keyword, a string or any text
// beyond the marker and cast also gives 0.
TEST(SqlInsertReader, MarkerItems) {
  struct Case {
    std::string item;
    int number;
    std::string cast;
  } cases[] = {
      {"$3", 3, ""},     {"?12", 12, ""},  {"$2::timestamp(0)", 2, "::timestamp(0)"},
      {"$1 + 1", 0, ""}, {"f($1)", 0, ""}, {"'$1'", 0, ""},
      {"$0", 0, ""},     {"3", 0, ""},     {"DEFAULT", 0, ""},
  };
  for (const Case& c : cases) {
    // A fresh view per case, so an empty expected cast shows markerItem left it untouched or
    // cleared it.
    std::string_view cast;
    EXPECT_EQ(markerItem(c.item, cast), c.number) << c.item;
    EXPECT_EQ(std::string(cast), c.cast) << c.item;
  }
}

TEST(PlsqlReader, FindsTheStepsBetweenComments) {
  using Kind = BlockStep::Kind;
  struct Case {
    const char* block;
    std::vector<Kind> kinds;
    const char* firstSql;  // the first step's SQL
  };
  // A comment-only statement before ";" yields no step. An assignment's SQL is SELECT followed by
  // the text after :=, its blank kept, hence two spaces. SELECT INTO drops the INTO clause but
  // keeps comments. Quoted ";" and ")" do not end a step.
  const Case cases[] = {
      {"BEGIN /* only a comment */; :a := 1; END;", {Kind::Assign}, "SELECT  1"},
      {"BEGIN :a := 1; -- done\nEND;", {Kind::Assign}, "SELECT  1"},
      {"BEGIN /* b := 2 */ :a := 3; END;", {Kind::Assign}, "SELECT  3"},
      {"BEGIN :a := ':=' || ';'; END;", {Kind::Assign}, "SELECT  ':=' || ';'"},
      {"BEGIN SELECT 1 /* INTO :x */ INTO :a FROM dual; NULL; END;",
       {Kind::SelectInto, Kind::Null},
       "SELECT 1 /* INTO :x */ FROM dual"},
      {"BEGIN dbms_output.put_line('a)' /* ) */); END; -- after",
       {Kind::PutLine},
       "SELECT 'a)' /* ) */"},
      {"BEGIN INSERT INTO t VALUES (q'[;]'); END;", {Kind::Sql}, "INSERT INTO t VALUES (q'[;]')"},
  };
  for (const Case& c : cases) {
    std::vector<BlockStep> steps;
    // parseBlock throws EngineError on a block it refuses. Catching it records a failure with its
    // code and message and lets the other cases run.
    try {
      steps = parseBlock(c.block);
    } catch (const EngineError& e) {
      ADD_FAILURE() << c.block << ": " << e.code() << " " << e.what();
      continue;
    }
    std::vector<Kind> kinds;
    for (const BlockStep& s : steps) kinds.push_back(s.kind);
    EXPECT_EQ(kinds, c.kinds) << c.block;
    // front() needs a step; a wrong empty result is already reported by the kinds check.
    if (!steps.empty()) {
      EXPECT_EQ(steps.front().sql, c.firstSql) << c.block;
    }
  }
}

// Each block breaks a rule the reader keeps: a missing ";", an IF, text after END, a DECLARE
// section, no END, or a call that is no known step. Each must be refused with EngineError code
// 6550.
TEST(PlsqlReader, RefusesWhatItCannotRunWith6550) {
  const char* cases[] = {"BEGIN :a := 1 END;",       "BEGIN IF 1 = 1 THEN NULL; END IF; END;",
                         "BEGIN NULL; END; x",       "DECLARE v NUMBER; BEGIN NULL; END;",
                         "BEGIN /* no end */ NULL;", "BEGIN foo(1); END;"};
  for (const char* block : cases) {
    try {
      parseBlock(block);
      // This is reached only when parseBlock returned without throwing.
      ADD_FAILURE() << block << " was accepted";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), 6550) << block << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace ocidb
