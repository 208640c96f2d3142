// What is particular to the SQLite engine: files, Oracle type names, dates as ISO-8601 text,
// the DUAL table and TRUNCATE.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ocidb/dialect/sqlite/sqlite_expressions.h"
#include "ocidb/dialect/sqlite/sqlite_types.h"
#include "ocidb/session/test_client.h"
#include "test_support.h"

using ocidbtest::OciTestError;
using ocidbtest::TestConnection;
using ocidbtest::TestCursor;
using testsupport::ScratchDir;

namespace {

// tryLogon hands back the error rather than failing, and a code of 0 means the logon worked. The
// three failing strings are a prefixed path, a bare path with no sqlite: prefix, and mode=rwc into
// a folder that does not exist. The last still fails with 40014, because rwc makes the file but
// not its folders.
TEST(SqliteEngine, AMissingFileIsAnErrorUnlessCreationIsAsked) {
  ScratchDir dir;
  struct Case {
    std::string connect;
    int code;
  };
  // SQLite's own codes come offset by 40000 (14: cannot open, 26: not a database).
  const Case cases[] = {{"sqlite:" + dir.file("missing.db"), 40014},
                        {dir.file("missing.sqlite"), 40014},
                        {"sqlite:" + dir.file("no/such/folder/x.db") + "?mode=rwc", 40014}};
  for (const Case& c : cases) {
    OciTestError e = ocidbtest::tryLogon(c.connect);
    EXPECT_EQ(e.code, c.code) << c.connect << ": " << e.what();
    // Each message must contain the scratch directory, so the path that failed is reported back to
    // the caller.
    EXPECT_NE(std::string(e.what()).find(dir.path()), std::string::npos) << e.what();
  }
  // Shows that a failed open without rwc leaves no empty file behind.
  EXPECT_FALSE(testsupport::pathExists(dir.file("missing.db")));
  // Only mode=rwc creates the file. Once it exists, the bare path with no prefix and no mode opens
  // it too.
  EXPECT_EQ(ocidbtest::tryLogon("sqlite:" + dir.file("new.db") + "?mode=rwc").code, 0);
  EXPECT_TRUE(testsupport::pathExists(dir.file("new.db")));
  EXPECT_EQ(ocidbtest::tryLogon(dir.file("new.db")).code, 0);

  // The file exists but holds plain text, so logon fails with SQLite's code 26 plus the offset,
  // 40026, and carries SQLite's own wording.
  testsupport::writeFile(dir.file("text.db"), "this is not a database, just some text\n");
  OciTestError notDb = ocidbtest::tryLogon(dir.file("text.db"));
  EXPECT_EQ(notDb.code, 40026) << notDb.what();
  EXPECT_NE(std::string(notDb.what()).find("not a database"), std::string::npos) << notDb.what();
}

TEST(SqliteEngine, OracleTypeNamesAreDescribedAsOracleDoes) {
  ScratchDir dir;
  TestConnection db("sqlite:" + dir.file("t.db") + "?mode=rwc");
  db.exec(
      "CREATE TABLE typed (n NUMBER(10,2), v VARCHAR2(20), c CHAR(2), d DATE, ts DATETIME, "
      "l CLOB, b BLOB, r RAW(16), i INTEGER, t TEXT)");
  TestCursor cursor(db);
  // The statement is only parsed and the table is empty, so every description below comes from
  // declared types and from the expressions themselves, not from stored values.
  cursor.parse(
      "SELECT n, v, c, d, ts, l, b, r, i, t, COUNT(*) AS cnt, TO_DATE('01/01/2020', "
      "'DD/MM/YYYY') AS td, 'x' AS lit FROM typed");
  struct Expected {
    const char* name;
    std::int16_t type;
    std::int32_t size;
    std::int16_t precision;
    std::int16_t scale;
  };
  // NUMBER(10,2) keeps precision 10 and scale 2. INTEGER and COUNT(*) share N's type and size 22
  // but have no precision. TEXT and the literal 'x' report size 4000, while VARCHAR2(20) and
  // RAW(16) report their declared lengths. DATETIME and TO_DATE are described like DATE, with size
  // 7. Names come back in upper case although they were declared in lower case.
  const Expected expected[] = {{"N", 2, 22, 10, 2},   {"V", 1, 20, 0, 0},   {"C", 96, 2, 0, 0},
                               {"D", 12, 7, 0, 0},    {"TS", 12, 7, 0, 0},  {"L", 8, 0, 0, 0},
                               {"B", 24, 0, 0, 0},    {"R", 23, 16, 0, 0},  {"I", 2, 22, 0, 0},
                               {"T", 1, 4000, 0, 0},  {"CNT", 2, 22, 0, 0}, {"TD", 12, 7, 0, 0},
                               {"LIT", 1, 4000, 0, 0}};
  // odescr counts positions from 1, so the counter is raised before the first call.
  int position = 0;
  for (const Expected& e : expected) {
    ++position;
    // Size, precision and scale start at -1, which no expected entry holds, so a field odescr
    // leaves untouched fails the check. nameLength goes in as 31 against a 32-byte buffer. The
    // name is read by the length that comes back, not up to a terminator.
    std::int32_t size = -1, nameLength = 31, display = 0;
    std::int16_t type = 0, precision = -1, scale = -1, nullOk = 0;
    char name[32] = {};
    cursor.check(odescr(cursor.cda(), position, &size, &type, name, &nameLength, &display,
                        &precision, &scale, &nullOk),
                 "odescr");
    EXPECT_EQ(std::string(name, static_cast<std::size_t>(nameLength)), e.name);
    EXPECT_EQ(type, e.type) << e.name;
    EXPECT_EQ(size, e.size) << e.name;
    EXPECT_EQ(precision, e.precision) << e.name;
    EXPECT_EQ(scale, e.scale) << e.name;
  }
}

TEST(SqliteEngine, DatesAreStoredAsIsoText) {
  ScratchDir dir;
  TestConnection db("sqlite:" + dir.file("t.db") + "?mode=rwc");
  db.exec("CREATE TABLE dates (d DATE)");
  // TO_DATE's result is stored as text in the form 1999-12-31 23:59:58, and typeof confirms it is
  // text.
  db.exec("INSERT INTO dates VALUES (TO_DATE('31/12/1999 23:59:58', 'DD/MM/YYYY HH24:MI:SS'))");
  // A plain ISO string is stored as given. Having no time part, it reads back at 00:00.
  db.exec("INSERT INTO dates VALUES ('2001-02-03')");
  // Both WHERE clauses compare against the text '2000-01-01'. ISO text sorts in the same order as
  // the dates it spells, so each clause picks exactly one of the two rows.
  EXPECT_EQ(db.scalar("SELECT typeof(d) || ' ' || d FROM dates WHERE d < '2000-01-01'"),
            "text 1999-12-31 23:59:58");
  // TO_CHAR reads the stored '2001-02-03' back as a date and formats it as 03/02/2001 00:00.
  EXPECT_EQ(db.scalar("SELECT TO_CHAR(d, 'DD/MM/YYYY HH24:MI') FROM dates WHERE d > '2000-01-01'"),
            "03/02/2001 00:00");
}

TEST(SqliteEngine, DualAndTruncate) {
  ScratchDir dir;
  {
    // The connection lives only in this block, so it is closed before the same file is opened
    // again below.
    TestConnection db("sqlite:" + dir.file("own.db") + "?mode=rwc");
    // No table named dual exists yet, but the engine still answers with X.
    EXPECT_EQ(db.scalar("SELECT dummy FROM dual"), "X");
    // A real dual table may be created in the file. The reopened connection below returns its Y
    // rather than the built-in X.
    db.exec("CREATE TABLE dual (dummy VARCHAR(1))");
    db.exec("INSERT INTO dual VALUES ('Y')");
    db.exec("CREATE TABLE t (id INTEGER)");
    db.exec("INSERT INTO t VALUES (1)");
    // TRUNCATE TABLE removes every row, so the single inserted row leaves a count of 0.
    db.exec("TRUNCATE TABLE t");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t"), "0");
  }
  TestConnection again(dir.file("own.db"));
  EXPECT_EQ(again.scalar("SELECT dummy FROM dual"), "Y") << "the database's own DUAL is kept";
}

}  // namespace

namespace {

// Oracle's operators the engine rewrites for SQLite (date arithmetic, division) leave the
// expressions named as Oracle names what was written, and described by what they give.
TEST(SqliteEngine, RewrittenExpressionsKeepTheirNamesAndTypes) {
  ScratchDir dir;
  TestConnection db("sqlite:" + dir.file("t.db") + "?mode=rwc");
  db.exec("CREATE TABLE ops (d DATE, n NUMBER(10,2))");
  TestCursor cursor(db);
  // d + 1 is described with the same type code as a DATE column, while d - d and n / 4 get
  // NUMBER's code. An unaliased expression is named by its written text in upper case; the alias
  // QUARTER replaces that text.
  cursor.parse("SELECT d + 1, d - d, n / 4, n / 4 AS quarter FROM ops");
  const std::vector<std::pair<std::string, int>> expected = {
      {"D+1", 12}, {"D-D", 2}, {"N/4", 2}, {"QUARTER", 2}};
  std::vector<std::pair<std::string, int>> described;
  // describeAll gives the name and type of every select-list column, in order.
  for (const auto& column : cursor.describeAll()) described.emplace_back(column.name, column.type);
  EXPECT_EQ(described, expected);
  // A view keeps its expressions as written: the file's schema names no function of ours.
  db.exec("CREATE VIEW later AS SELECT d + 1 AS next_day, n / 2 AS half FROM ops");
  // SQLite's LIKE ignores ASCII case, so NOT LIKE '%OCIDB%' also rules out lower-case spellings
  // such as ocidb_date_plus.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'later' AND "
                      "sql LIKE '%d + 1%' AND sql LIKE '%n / 2%' AND sql NOT LIKE '%OCIDB%'"),
            "1");
}

}  // namespace

namespace {

// Date arithmetic is written as calls of the engine's date functions exactly where an operand
// gives a date; strings, numbers and products are left as they are.
TEST(SqliteEngine, DateArithmeticIsRewrittenWhereAnOperandIsADate) {
  // Since d, the quoted "d" and e.d are all treated as dates, rewriteArithmetic must pass this
  // test the bare name in upper case, without its qualifier. SYSDATE(), TRUNC(d) and a CASE
  // yielding d count as dates without it.
  const ocidb::DateColumnTest dateColumnD = [](std::string_view name) { return name == "D"; };
  struct Case {
    const char* sql;
    const char* expected;
  };
  // Date minus date becomes DATE_DIFF, date minus number DATE_MINUS, and date plus number
  // DATE_PLUS. d - 1 - 2 groups from the left, so the inner MINUS is built first. In d + 1 * 2 the
  // product stays whole as the second argument. 2 * d + 1 and -d + 1 are left alone, because the
  // left operand of + is a product or a negation. n + 1 and the string 'd + 1' are untouched.
  const Case cases[] = {
      {"SELECT d + 1 FROM t", "SELECT OCIDB_DATE_PLUS(d , 1) FROM t"},
      {"SELECT d - 1 - 2 FROM t", "SELECT OCIDB_DATE_MINUS(OCIDB_DATE_MINUS(d , 1) , 2) FROM t"},
      {"SELECT d - e.d FROM t e", "SELECT OCIDB_DATE_DIFF(d , e.d) FROM t e"},
      {"SELECT n + 1, 'd + 1', \"d\" - 1 FROM t",
       "SELECT n + 1, 'd + 1', OCIDB_DATE_MINUS(\"d\" , 1) FROM t"},
      {"SELECT 1 FROM t WHERE d >= SYSDATE() - 1",
       "SELECT 1 FROM t WHERE d >= OCIDB_DATE_MINUS(SYSDATE() , 1)"},
      {"SELECT d + 1 * 2, 2 * d + 1, -d + 1 FROM t",
       "SELECT OCIDB_DATE_PLUS(d , 1 * 2), 2 * d + 1, -d + 1 FROM t"},
      {"SELECT TRUNC(d) - (d + 1) FROM t",
       "SELECT OCIDB_DATE_DIFF(TRUNC(d) , (OCIDB_DATE_PLUS(d , 1))) FROM t"},
      {"SELECT CASE WHEN x = 1 THEN d END + 1 FROM t",
       "SELECT OCIDB_DATE_PLUS(CASE WHEN x = 1 THEN d END , 1) FROM t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ocidb::rewriteArithmetic(c.sql, dateColumnD), c.expected) << c.sql;
  }
}

// Which values a statement writes into a NUMBER(p,s) or INTEGER column are wrapped in the
// fitting, and where the wrapping starts and ends (an alias, a compound query, a row value).
TEST(SqliteEngine, ValuesWrittenIntoNumberColumnsAreFitted) {
  // Only table t has declared types; any other table gets the empty map, so UPDATE other passes
  // through unchanged. The column order is also written out, and an INSERT without a column list
  // uses it to match values to columns, so -1 meets ID.
  const std::map<std::string, std::string> columns = {
      {"ID", "INTEGER"}, {"N", "NUMBER(5,2)"}, {"T", "VARCHAR2(10)"}, {"R", "REAL"}};
  const std::vector<std::string> order = {"ID", "N", "T", "R"};
  const std::map<std::string, std::string> none;
  ocidb::SqliteTableColumns tableColumns =
      [&](const std::string& table,
          std::vector<std::string>* ordered) -> const std::map<std::string, std::string>& {
    if (ordered) *ordered = order;
    return table == "t" ? columns : none;
  };
  // These are the closing arguments of each OCIDB_NUMBER_FIT call: precision and scale (5, 2 for
  // NUMBER(5,2); 0, 0 for INTEGER), then the quoted table and column.
  const std::string n = ", 5, 2, '\"T\".\"N\"')";
  const std::string id = ", 0, 0, '\"T\".\"ID\"')";
  struct Case {
    std::string sql;
    std::string computed;  // FitWritten::Computed
    std::string all;       // FitWritten::All
  };
  // Under Computed, 1 / 3 is wrapped, but the marker ?1 and the literal -1 in VALUES are wrapped
  // only under All. VARCHAR2, REAL and NULL values are never wrapped. An alias, as in AS v or x v,
  // stays outside the wrap. SELECT * with UNION, a row-valued SET and a plain SELECT are all left
  // as written.
  const Case cases[] = {
      {"INSERT INTO t (n) VALUES (1 / 3)",
       "INSERT INTO t (n) VALUES (OCIDB_NUMBER_FIT(1 / 3" + n + ")",
       "INSERT INTO t (n) VALUES (OCIDB_NUMBER_FIT(1 / 3" + n + ")"},
      {"INSERT INTO t (n, t) VALUES (?1, 'x')", "INSERT INTO t (n, t) VALUES (?1, 'x')",
       "INSERT INTO t (n, t) VALUES (OCIDB_NUMBER_FIT(?1" + n + ", 'x')"},
      {"INSERT INTO t VALUES (-1, NULL, 'a', 2 * 2)", "INSERT INTO t VALUES (-1, NULL, 'a', 2 * 2)",
       "INSERT INTO t VALUES (OCIDB_NUMBER_FIT(-1" + id + ", NULL, 'a', 2 * 2)"},
      // The engine fits literals and markers of VALUES and SET itself, not those of a SELECT.
      {"INSERT INTO t (id, n) SELECT 1, f(x, y) AS v FROM s",
       "INSERT INTO t (id, n) SELECT OCIDB_NUMBER_FIT(1" + id + ", OCIDB_NUMBER_FIT(f(x, y)" + n +
           " AS v FROM s",
       "INSERT INTO t (id, n) SELECT OCIDB_NUMBER_FIT(1" + id + ", OCIDB_NUMBER_FIT(f(x, y)" + n +
           " AS v FROM s"},
      {"INSERT INTO t (n) SELECT x v FROM s",
       "INSERT INTO t (n) SELECT OCIDB_NUMBER_FIT(x" + n + " v FROM s",
       "INSERT INTO t (n) SELECT OCIDB_NUMBER_FIT(x" + n + " v FROM s"},
      // A compound query or one that starts with WITH is read through a named subquery; one
      // with markers is left as it is, so that each marker still meets its column.
      {"INSERT INTO t (n) SELECT x FROM s UNION SELECT y FROM r",
       "INSERT INTO t (n) WITH ocidb_rows (\"N\") AS (SELECT x FROM s UNION SELECT y FROM r) "
       "SELECT OCIDB_NUMBER_FIT(\"N\"" +
           n + " FROM ocidb_rows",
       "INSERT INTO t (n) WITH ocidb_rows (\"N\") AS (SELECT x FROM s UNION SELECT y FROM r) "
       "SELECT OCIDB_NUMBER_FIT(\"N\"" +
           n + " FROM ocidb_rows"},
      {"INSERT INTO t (id, n) WITH q AS (SELECT 1 AS v) SELECT 2, v FROM q;",
       "INSERT INTO t (id, n) WITH ocidb_rows (\"ID\", \"N\") AS (WITH q AS (SELECT 1 AS v) "
       "SELECT 2, v FROM q) SELECT OCIDB_NUMBER_FIT(\"ID\"" +
           id + ", OCIDB_NUMBER_FIT(\"N\"" + n + " FROM ocidb_rows;",
       "INSERT INTO t (id, n) WITH ocidb_rows (\"ID\", \"N\") AS (WITH q AS (SELECT 1 AS v) "
       "SELECT 2, v FROM q) SELECT OCIDB_NUMBER_FIT(\"ID\"" +
           id + ", OCIDB_NUMBER_FIT(\"N\"" + n + " FROM ocidb_rows;"},
      {"INSERT INTO t (n) SELECT ?1 FROM s UNION SELECT y FROM r",
       "INSERT INTO t (n) SELECT ?1 FROM s UNION SELECT y FROM r",
       "INSERT INTO t (n) SELECT ?1 FROM s UNION SELECT y FROM r"},
      {"INSERT INTO t (n) SELECT * FROM s UNION SELECT y FROM r",
       "INSERT INTO t (n) SELECT * FROM s UNION SELECT y FROM r",
       "INSERT INTO t (n) SELECT * FROM s UNION SELECT y FROM r"},
      {"UPDATE t SET n = n * 2, t = 'a', id = (SELECT MAX(id) FROM s) WHERE n > 1",
       "UPDATE t SET n = OCIDB_NUMBER_FIT(n * 2" + n +
           ", t = 'a', id = OCIDB_NUMBER_FIT((SELECT MAX(id) FROM s)" + id + " WHERE n > 1",
       "UPDATE t SET n = OCIDB_NUMBER_FIT(n * 2" + n +
           ", t = 'a', id = OCIDB_NUMBER_FIT((SELECT MAX(id) FROM s)" + id + " WHERE n > 1"},
      {"UPDATE t SET (n, id) = (1, 2)", "UPDATE t SET (n, id) = (1, 2)",
       "UPDATE t SET (n, id) = (1, 2)"},
      {"UPDATE other SET n = n * 2", "UPDATE other SET n = n * 2", "UPDATE other SET n = n * 2"},
      {"SELECT n * 2 FROM t", "SELECT n * 2 FROM t", "SELECT n * 2 FROM t"},
  };
  // Every statement runs through both modes. Most cases expect the same text from each, and they
  // differ only for markers and literals in VALUES.
  for (const Case& c : cases) {
    EXPECT_EQ(ocidb::sqliteFitWrittenNumbers(c.sql, tableColumns, ocidb::FitWritten::Computed),
              c.computed)
        << c.sql;
    EXPECT_EQ(ocidb::sqliteFitWrittenNumbers(c.sql, tableColumns, ocidb::FitWritten::All), c.all)
        << c.sql;
  }
}

}  // namespace
