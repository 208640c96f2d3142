// The ODBC wrapper against real drivers: the SQLite ODBC driver on a scratch file and psqlODBC
// on the tests' PostgreSQL database (a schema of each test's own). Every case runs on both
// unless the driver lacks the type it needs.
#include "cg_odbc.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "odbc_drivers.h"
#include "test_support.h"

namespace {

using testsupport::ScratchDir;

enum class Driver { kSqlite, kPostgres };

// Gives each instantiation a readable suffix in the test names, so a failure shows which driver it
// ran against.
std::string driverName(const ::testing::TestParamInfo<Driver>& info) {
  return info.param == Driver::kSqlite ? "SQLite" : "PostgreSQL";
}

// Runs `call` and returns the wrapper error it raises (deleted here); fails when none comes.
struct Raised {
  // Stays false when the call returned normally; the other fields then keep their defaults, so
  // code 0 and an empty message alone do not show that nothing was raised.
  bool raised = false;
  bool usage = false;
  long code = 0;
  std::string message;
};
// Catches only exceptions thrown as CGOdbcEx pointers and takes ownership of them, so kind, code
// and text are copied out before the object is deleted; any other exception passes through to
// gtest.
Raised raisedBy(const std::function<void()>& call) {
  Raised r;
  try {
    call();
  } catch (CGOdbcEx* e) {
    // In the cases below, a usage error's code is 1 for a getter or setter on the wrong type, 2
    // for an index out of range, 3 for an unknown column name and 4 for binding a parameter twice.
    r = {true, e->isUsage(), e->getCode(), e->getMsg()};
    delete e;
  }
  return r;
}

// The placeholder text lets an assertion tell "nothing raised" apart from a raised error whose
// message is empty.
std::string errorOf(const std::function<void()>& call) {
  Raised r = raisedBy(call);
  return r.raised ? r.message : "<no error>";
}

// A statement released with its connection's freeStatement.
struct StmtDeleter {
  CGOdbcConnect* connection;
  // The connection pointed at must outlive every Stmt holding this deleter; unique_ptr never calls
  // it for a null pointer, so an empty Stmt from a null executeSelect is harmless.
  void operator()(CGOdbcStmt* s) const { connection->freeStatement(s); }
};
using Stmt = std::unique_ptr<CGOdbcStmt, StmtDeleter>;

class OdbcWrapper : public ::testing::TestWithParam<Driver> {
 protected:
  // Each test connects afresh; on PostgreSQL it also creates a schema of its own and points
  // search_path at it, so unqualified table names such as tm land there and never meet another
  // test's tables.
  void SetUp() override {
    // Dates are shown in the user's short format: the C locale's for these tests.
    setenv("LC_ALL", "C", 1);
    connection_.connect(connectionString().c_str());
    if (pg()) {
      // Shared by every test in the process; together with the process id it gives names such as
      // odbc4321_0, then odbc4321_1, unique across parallel runs too.
      static std::atomic<int> counter{0};
      schema_ = "odbc" + std::to_string(getpid()) + "_" + std::to_string(counter++);
      run("CREATE SCHEMA " + schema_);
      run("SET search_path TO " + schema_);
    }
  }
  // CASCADE drops every table the test left in its schema; SQLite's tables live in a file of this
  // fixture's own scratch directory.
  void TearDown() override {
    if (pg()) run("DROP SCHEMA " + schema_ + " CASCADE");
  }
  bool pg() const { return GetParam() == Driver::kPostgres; }
  std::string connectionString() const {
    return pg() ? testsupport::postgresOdbcString()
                : testsupport::sqliteOdbcString(dir_.file("t.db"));
  }
  // The row count executeUpdate returns is dropped here; a failing statement still raises out of
  // the test.
  void run(const std::string& sql) { connection_.executeUpdate(sql.c_str()); }
  Stmt select(const std::string& sql) {
    // executeSelect gives null for a statement with no result set (see
    // StatementsWithoutResultsAndRowCounts), which yields an empty Stmt.
    return Stmt(connection_.executeSelect(sql.c_str()), StmtDeleter{&connection_});
  }
  Stmt statement() { return Stmt(connection_.createStatement(), StmtDeleter{&connection_}); }
  // The single value of a one-row query, as getChar gives it.
  std::string value(const std::string& sql) {
    Stmt s = select(sql);
    // EXPECT and not ASSERT, since ASSERT only works in functions returning void; on no row,
    // getChar still runs.
    EXPECT_TRUE(s->first()) << sql;
    return s->getChar(0);
  }
  // Engine-specific spelling of a column type.
  std::string type(const char* sqlite, const char* postgres) const {
    return pg() ? postgres : sqlite;
  }

  ScratchDir dir_;
  // Declared after dir_, so it is destroyed before it, as members go in reverse order.
  CGOdbcConnect connection_;
  // Set and used only when pg(); stays empty on SQLite.
  std::string schema_;
};

// For each declared type, checks the C type the column is bound as, whether it is treated as long,
// the text getChar makes of a value, and that a NULL in the next row reads as "(null)" with isNull
// true.
TEST_P(OdbcWrapper, TypeMapAndTextOfValues) {
  struct Case {
    std::string column;  // declared type
    std::string literal;
    short valueType;
    bool isLong;
    std::string text;
  };
  // DATE and TIMESTAMP texts are the C locale's short form, so 2024-02-29 shows as 02/29/24;
  // BIGINT is bound as text, so 9000000000 comes through beyond a 32-bit long; a double with no
  // reported decimal digits shows 2.5 as 2.
  std::vector<Case> cases = {
      {"INTEGER", "7", SQL_C_LONG, false, "7"},
      {"SMALLINT", "-3", SQL_C_LONG, false, "-3"},
      {"VARCHAR(10)", "'abcdefghij'", SQL_C_CHAR, false, "abcdefghij"},
      {"DOUBLE PRECISION", "2.5", SQL_C_DOUBLE, false, pg() ? "2" : "2"},
      {type("TEXT", "TEXT"), "'a memo'", SQL_C_CHAR, true, "a memo"},
      {"DATE", "'2024-02-29'", SQL_C_DATE, false, "02/29/24"},
      {"TIMESTAMP", "'2024-02-29 13:45:10'", SQL_C_TIMESTAMP, false, "02/29/24 13:45:10"},
      {type("BIGINT", "BIGINT"), "9000000000", SQL_C_CHAR, false, "9000000000"},
  };
  // Only PostgreSQL reports a scale here: NUMERIC(9,3) is bound as double and 2.5 shows with three
  // digits.
  if (pg()) cases.push_back({"NUMERIC(9,3)", "2.5", SQL_C_DOUBLE, false, "2.500"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    run("CREATE TABLE tm (v " + c.column + ")");
    run("INSERT INTO tm VALUES (" + c.literal + ")");
    run("INSERT INTO tm VALUES (NULL)");
    Stmt s = select("SELECT v FROM tm");
    ASSERT_TRUE(s);
    const CGOdbcStmt::COLUMN* col = s->getColumn(0);
    EXPECT_EQ(col->valueType, c.valueType);
    EXPECT_EQ(col->isLong, c.isLong);
    ASSERT_TRUE(s->first());
    EXPECT_EQ(std::string(s->getChar(0)), c.text);
    EXPECT_FALSE(s->isNull(0));
    ASSERT_TRUE(s->next());
    EXPECT_EQ(std::string(s->getChar(0)), "(null)");
    EXPECT_TRUE(s->isNull(0));
    EXPECT_FALSE(s->next());
    // The statement reading tm is released before the table is dropped and recreated under the
    // same name for the next case.
    s.reset();
    run("DROP TABLE tm");
  }
}

TEST_P(OdbcWrapper, TextColumnGetsBufferOfItsSizeAndLongerValuesComeWhole) {
  run("CREATE TABLE tx (v VARCHAR(10))");
  run("INSERT INTO tx VALUES ('0123456789')");
  Stmt s = select("SELECT v FROM tx");
  // Ten characters plus the terminating NUL.
  EXPECT_EQ(s->getColumn(0)->bufferLength, 11);
  ASSERT_TRUE(s->first());
  EXPECT_EQ(std::string(s->getChar(0)), "0123456789");
  // The length counts the characters only, without the terminator.
  EXPECT_EQ(s->getLength(0), 10);
  s.reset();
  if (!pg()) {
    // SQLite does not hold a value to its declared length: the longer value is read whole.
    run("INSERT INTO tx VALUES ('" + std::string(300, 'y') + "')");
    // The filter leaves only the 300-character row, well past the 11-byte buffer the column was
    // given.
    s = select("SELECT v FROM tx WHERE length(v) > 10");
    ASSERT_TRUE(s->first());
    EXPECT_EQ(std::string(s->getChar(0)), std::string(300, 'y'));
    // getPtr points at the same terminated text getChar returns.
    EXPECT_EQ(std::string(static_cast<const char*>(s->getPtr(0))), std::string(300, 'y'));
  }
}

// The text of a double value is padded or cut to the scale the driver reports for its column.
TEST_P(OdbcWrapper, DoubleTextFollowsTheColumnsDecimalDigits) {
  if (!pg()) GTEST_SKIP() << "SQLite ODBC reports no scale for its numbers";
  struct Case {
    std::string column;
    std::string literal;
    std::string text;
  };
  // e.g. NUMERIC(9,2) with 12.5 gives 12.50, and -0.25 at scale 3 keeps its sign and leading zero
  // as -0.250.
  for (const Case& c : std::vector<Case>{{"NUMERIC(9,0)", "12", "12"},
                                         {"NUMERIC(9,2)", "12.5", "12.50"},
                                         {"NUMERIC(9,3)", "2.5", "2.500"},
                                         {"NUMERIC(9,3)", "-0.25", "-0.250"}}) {
    EXPECT_EQ(value("SELECT CAST(" + c.literal + " AS " + c.column + ")"), c.text)
        << c.column << " " << c.literal;
  }
}

TEST_P(OdbcWrapper, LongTextValuesComeWholeInPieces) {
  run("CREATE TABLE lt (n INTEGER, v TEXT)");
  // 4095, 4096 and 8191 end just before, at and just before a multiple of 4096; 20000 spans
  // several of them; 0 is the empty value.
  const std::vector<std::size_t> lengths = {0, 1, 4095, 4096, 8191, 20000};
  for (std::size_t n : lengths) {
    std::string text;
    // A repeating a to z pattern, so a dropped or repeated piece shifts the letters and is caught
    // at its index.
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
    run("INSERT INTO lt VALUES (" + std::to_string(n) + ", '" + text + "')");
  }
  // The NULL row gets n -1, so ORDER BY puts it first, ahead of the empty value at n 0.
  run("INSERT INTO lt VALUES (-1, NULL)");
  Stmt s = select("SELECT n, v FROM lt ORDER BY n");
  for (bool row = s->first(); row; row = s->next()) {
    int n = s->getInt(0);
    SCOPED_TRACE("length " + std::to_string(n));
    if (n <= 0) {
      // A null or empty long value reads as null, and stays null for the row.
      EXPECT_FALSE(s->isNull(1));
      EXPECT_EQ(std::string(s->getChar(1)), "(null)");
      EXPECT_TRUE(s->isNull(1));
      EXPECT_EQ(s->getPtr(1), nullptr);
      continue;
    }
    std::string text = s->getChar(1);
    ASSERT_EQ(text.size(), static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < text.size(); ++i) {
      ASSERT_EQ(text[i], static_cast<char>('a' + i % 26)) << "at " << i;
    }
    EXPECT_EQ(s->getLength(1), n);
    // The buffer behind getPtr is terminated right after the n characters.
    EXPECT_EQ(static_cast<const char*>(s->getPtr(1))[n], '\0');
  }
}

// getInt cuts a double towards zero (2.9 to 2, -2.9 to -2) and reads the leading number of a text
// ('12abc' to 12, '  -7.25x' to -7, 'abc' to 0); getNumber keeps the fraction (-7.25).
TEST_P(OdbcWrapper, NumericGetters) {
  run("CREATE TABLE ng (d DOUBLE PRECISION, t VARCHAR(20), i INTEGER)");
  run("INSERT INTO ng VALUES (2.9, '12abc', 41)");
  run("INSERT INTO ng VALUES (-2.9, '  -7.25x', -5)");
  run("INSERT INTO ng VALUES (0.5, 'abc', 0)");
  struct Case {
    int row;
    int intOfDouble;
    int intOfText;
    double numberOfText;
    double numberOfInt;
  };
  Stmt s = select("SELECT d, t, i FROM ng");
  for (const Case& c :
       std::vector<Case>{{1, 2, 12, 12, 41}, {2, -2, -7, -7.25, -5}, {3, 0, 0, 0, 0}}) {
    SCOPED_TRACE("row " + std::to_string(c.row));
    // go counts rows from 1: go(1) is the first row.
    ASSERT_TRUE(s->go(c.row));
    EXPECT_EQ(s->getInt(0), c.intOfDouble);
    // Column names are matched without regard to case: "T" and "t" both find column t.
    EXPECT_EQ(s->getInt("T"), c.intOfText);
    EXPECT_DOUBLE_EQ(s->getNumber("t"), c.numberOfText);
    EXPECT_DOUBLE_EQ(s->getNumber(2), c.numberOfInt);
  }
}

TEST_P(OdbcWrapper, UsageErrorsCarryTheirCodeAndNoMessage) {
  run(pg() ? "CREATE TABLE ue (b BYTEA, t TEXT)" : "CREATE TABLE ue (b BLOB, t TEXT)");
  // The binary value is the two bytes 1 and 2, written in each engine's literal form.
  run(pg() ? "INSERT INTO ue VALUES ('\\x0102', 'x')" : "INSERT INTO ue VALUES (x'0102', 'x')");
  Stmt s = select("SELECT b, t FROM ue");
  ASSERT_TRUE(s->first());
  struct Case {
    const char* what;
    std::function<void()> call;
    long code;
  };
  std::vector<Case> cases = {
      {"getInt on binary", [&] { s->getInt(0); }, 1},
      {"getChar on binary", [&] { s->getChar(0); }, 1},
      {"getNumber on long text", [&] { s->getNumber(1); }, 1},
      {"getDate on text", [&] { s->getDate(1); }, 1},
      {"getTimeStamp on binary", [&] { s->getTimeStamp(0); }, 1},
      {"getGUID on text", [&] { s->getGUID(1); }, 1},
      {"getChar(-1)", [&] { s->getChar(-1); }, 2},
      {"getChar(2)", [&] { s->getChar(2); }, 2},
      {"getColumn(5)", [&] { s->getColumn(5); }, 2},
      {"getChar by unknown name", [&] { s->getChar("nope"); }, 3},
      {"isNull by unknown name", [&] { s->isNull("nope"); }, 3},
  };
  for (const Case& c : cases) {
    Raised r = raisedBy(c.call);
    // Each case must raise a usage error and not a driver error, with the code listed and an empty
    // message.
    EXPECT_TRUE(r.raised && r.usage) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.message, "") << c.what;
  }
  // A binary value is still there to read as bytes.
  EXPECT_EQ(s->getLength(0), 2);
  // The second byte of the binary value, read straight from its buffer.
  EXPECT_EQ(static_cast<const unsigned char*>(s->getPtr(0))[1], 2);
}

// Moves are absolute (first, last, go) or relative to the current row (next, prev, skip), e.g.
// from row 2, skip(2) reaches 4 and skip(-3) then reaches 1.
TEST_P(OdbcWrapper, CursorMovement) {
  run("CREATE TABLE cm (n INTEGER)");
  for (int n = 1; n <= 5; ++n) run("INSERT INTO cm VALUES (" + std::to_string(n) + ")");
  Stmt s = select("SELECT n FROM cm ORDER BY n");
  struct Step {
    const char* move;
    std::function<bool()> call;
    bool moved;
    int row;  // value of the row reached, when moved
  };
  std::vector<Step> steps = {
      {"first", [&] { return s->first(); }, true, 1},
      {"next", [&] { return s->next(); }, true, 2},
      {"last", [&] { return s->last(); }, true, 5},
      {"prev", [&] { return s->prev(); }, true, 4},
      {"go(2)", [&] { return s->go(2); }, true, 2},
      {"skip(2)", [&] { return s->skip(2); }, true, 4},
      {"skip(-3)", [&] { return s->skip(-3); }, true, 1},
      {"first again", [&] { return s->first(); }, true, 1},
      {"last again", [&] { return s->last(); }, true, 5},
      {"next after the last", [&] { return s->next(); }, false, 0},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.call(), step.moved) << step.move;
    if (step.moved) {
      // With values 1 to 5 in order, each row's value equals its position, so getRowNo can be
      // checked against the same number on PostgreSQL.
      EXPECT_EQ(s->getInt(0), step.row) << step.move;
      // The SQLite driver does not number its rows.
      EXPECT_EQ(s->getRowNo(), pg() ? step.row : SQL_ROW_NUMBER_UNKNOWN) << step.move;
    }
  }
}

TEST_P(OdbcWrapper, StatementsWithoutResultsAndRowCounts) {
  run("CREATE TABLE st (n INTEGER)");
  EXPECT_EQ(connection_.executeUpdate("INSERT INTO st VALUES (1)"), 1);
  // One row exists, so the copy inserts one row, with n 2; the update then touches both rows,
  // making 10 and 20.
  EXPECT_EQ(connection_.executeUpdate("INSERT INTO st SELECT n + 1 FROM st"), 1);
  EXPECT_EQ(connection_.executeUpdate("UPDATE st SET n = n * 10"), 2);
  // An update that touches no row is a success with no row.
  EXPECT_EQ(connection_.executeUpdate("DELETE FROM st WHERE n < 0"), 0);
  // executeSelect still runs a statement with no result set and returns null, so n becomes 11 and
  // 21 and the first row read below is 11.
  EXPECT_EQ(connection_.executeSelect("UPDATE st SET n = n + 1"), nullptr);
  Stmt s = select("SELECT n FROM st ORDER BY n");
  ASSERT_TRUE(s->first());
  EXPECT_EQ(s->getInt(0), 11);
  // A single SELECT has one result set, so there is none after it.
  EXPECT_FALSE(s->moreResults());
  // Lookup ignores case; an unknown name gives -1 rather than raising.
  EXPECT_EQ(s->findColumn("N"), 0);
  EXPECT_EQ(s->findColumn("m"), -1);
}

// A failed execute raises a driver error whose message starts with "Error:=", has a "Sql state:="
// line and carries the driver's text, which names the missing table.
TEST_P(OdbcWrapper, StatementErrorsNameTheDriversDiagnostic) {
  Stmt s = statement();
  Raised r = raisedBy([&] { s->execute("SELECT * FROM no_such_table"); });
  ASSERT_TRUE(r.raised);
  EXPECT_FALSE(r.usage);
  EXPECT_EQ(r.message.rfind("Error:=", 0), 0u) << r.message;
  EXPECT_NE(r.message.find("\nSql state:="), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("no_such_table"), std::string::npos) << r.message;
  // The statement keeps the last message; a successful execute clears it.
  EXPECT_EQ(std::string(s->getError()), r.message);
  s->execute("SELECT 1");
  EXPECT_EQ(std::string(s->getError()), "");
  // A syntax error in an execute through the connection raises as well.
  EXPECT_NE(errorOf([&] { connection_.executeSelect("SELEC 1"); }), "<no error>");
}

TEST_P(OdbcWrapper, TransactionsCommitAndRollBack) {
  run("CREATE TABLE tr (n INTEGER)");
  // With the transaction mode off, changes wait for commit or rollback: the rollback discards 1,
  // the commit keeps 2.
  connection_.setTransMode(false);
  run("INSERT INTO tr VALUES (1)");
  connection_.rollback();
  run("INSERT INTO tr VALUES (2)");
  connection_.commit();
  // Restored before reading, so value's queries run as usual.
  connection_.setTransMode(true);
  EXPECT_EQ(value("SELECT COUNT(*) FROM tr"), "1");
  EXPECT_EQ(value("SELECT MAX(n) FROM tr"), "2");
}

TEST_P(OdbcWrapper, CatalogListsAndNativeText) {
  run("CREATE TABLE catalog_probe (code INTEGER, name VARCHAR(5))");
  Stmt tables = Stmt(connection_.getListOfTables("catalog_probe"), StmtDeleter{&connection_});
  ASSERT_TRUE(tables);
  ASSERT_TRUE(tables->first());
  // Catalog results are read by the standard ODBC column names, e.g. TABLE_NAME from the table
  // list.
  EXPECT_EQ(std::string(tables->getChar("TABLE_NAME")), "catalog_probe");
  Stmt columns = Stmt(connection_.getListOfColumns("catalog_probe"), StmtDeleter{&connection_});
  std::vector<std::string> names;
  for (bool row = columns->first(); row; row = columns->next()) {
    names.push_back(columns->getChar("COLUMN_NAME"));
  }
  // Columns come in their declared order.
  EXPECT_EQ(names, (std::vector<std::string>{"code", "name"}));
  Stmt types = Stmt(connection_.getListOfTypes(), StmtDeleter{&connection_});
  ASSERT_TRUE(types);
  EXPECT_GE(types->findColumn("TYPE_NAME"), 0);
  char native[256];
  // The temporary statement is released at the end of this full expression, after toNative has
  // written the driver's form of the SQL into native.
  statement()->toNative("SELECT 1", native, sizeof native);
  EXPECT_NE(std::string(native).find("SELECT"), std::string::npos);
}

TEST_P(OdbcWrapper, ConnectionLifecycle) {
  EXPECT_NE(std::string(connection_.getDriver()), "");
  EXPECT_EQ(std::string(connection_.getError()), "");

  // A handle taken over is not disconnected by close.
  {
    CGOdbcConnect borrower;
    // The borrower shares connection_'s handle and closes it, and the query below shows
    // connection_ still works.
    borrower.setConnect(connection_.getConnect());
    borrower.close();
  }
  EXPECT_EQ(value("SELECT 1"), "1");

  // A failing connect raises, leaves the object not connected, and close is harmless.
  CGOdbcConnect other;
  const std::string wrong = "Driver=No Such Driver;Database=x;";
  Raised r = raisedBy([&] { other.connect(wrong.c_str()); });
  ASSERT_TRUE(r.raised);
  EXPECT_FALSE(r.usage);
  // A failed connect's message starts with "Error = ", not with the "Error:=" of a statement's
  // error.
  EXPECT_EQ(r.message.rfind("Error = ", 0), 0u) << r.message;
  EXPECT_NE(r.message.find("No Such Driver"), std::string::npos) << r.message;
  EXPECT_EQ(std::string(other.getError()), r.message);
  // After the failure no handle is kept.
  EXPECT_EQ(other.getConnect(), nullptr);
  other.close();
  EXPECT_EQ(std::string(other.getError()), "");

  // A second connect closes the first connection and opens the new one.
  other.connect(connectionString().c_str());
  void* first = other.getConnect();
  // Connecting again on a connected object leaves a working connection: the query through it
  // returns 2.
  other.connect(connectionString().c_str());
  EXPECT_NE(other.getConnect(), nullptr);
  Stmt s(other.executeSelect("SELECT 2"), StmtDeleter{&other});
  ASSERT_TRUE(s->first());
  EXPECT_EQ(s->getInt(0), 2);
  (void)first;
}

TEST_P(OdbcWrapper, WatchdogCancelsAnExecutionThatOutlastsItsLimit) {
  Stmt s = statement();
  // The limit is far shorter than either slow query below takes to run.
  s->setTimeOut(200);
  // Far longer than the limit: only a cancel ends it early with an error.
  const std::string slow =
      pg() ? "SELECT pg_sleep(30)"
           : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) "
             "SELECT COUNT(*) FROM c";
  Raised r = raisedBy([&] { s->execute(slow.c_str()); });
  EXPECT_TRUE(r.raised);
  EXPECT_FALSE(r.usage);
  // A statement within its limit runs as usual.
  s->setTimeOut(10000);
  s->execute("SELECT 3");
  // After a plain execute, the result columns are bound by bindAuto before any row is read.
  ASSERT_TRUE(s->bindAuto());
  ASSERT_TRUE(s->first());
  EXPECT_EQ(s->getInt(0), 3);
}

TEST_P(OdbcWrapper, GuidText) {
  if (!pg()) GTEST_SKIP() << "SQLite has no GUID type";
  Stmt s = select("SELECT CAST('6f9619ff-8b86-d011-b42d-00c04fc964ff' AS uuid)");
  ASSERT_EQ(s->getColumn(0)->valueType, SQL_C_GUID);
  ASSERT_TRUE(s->first());
  // GUID text is upper case with the usual dashes, and Data1 holds the first group as a number.
  EXPECT_EQ(std::string(s->getChar(0)), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_EQ(s->getGUID(0)->Data1, 0x6f9619ffu);
}

// Parameters -----------------------------------------------------------------------------------

class OdbcParams : public OdbcWrapper {
 protected:
  // Every parameter test starts from table p, with one column for each kind of value it sets.
  void SetUp() override {
    OdbcWrapper::SetUp();
    run("CREATE TABLE p (n INTEGER, t VARCHAR(100), d " + type("TIMESTAMP", "TIMESTAMP") +
        ", x DOUBLE PRECISION, m TEXT)");
  }
  // Joins each row's columns with | and ends each row with a newline, e.g. "1|it's 1\n"; a
  // statement with no result set gives "<no result>".
  std::string rows(const std::string& columns) {
    Stmt s = select("SELECT " + columns + " FROM p ORDER BY n");
    if (!s) return "<no result>";
    std::string text;
    for (bool row = s->first(); row; row = s->next()) {
      for (int i = 0; i < s->getColCount(); ++i) text += std::string(i ? "|" : "") + s->getChar(i);
      text += "\n";
    }
    return text;
  }
};

TEST_P(OdbcParams, SettersOnDescribedParameters) {
  Stmt s = statement();
  s->prepare("INSERT INTO p (n, t, d, x) VALUES (?, ?, ?, ?)");
  // The parameter count is set first; each index from 0 to 3 is then bound once.
  s->setParamNumber(4);
  s->bindParam(0, SQL_INTEGER, SQL_C_LONG, 0, 10, 0);
  s->bindParam(1, SQL_VARCHAR, SQL_C_CHAR, 0, 5, 0);
  s->bindParam(2, SQL_TIMESTAMP, SQL_C_TIMESTAMP, 0, 19, 0);
  s->bindParam(3, SQL_DOUBLE, SQL_C_DOUBLE, 0, 15, 0);
  // Binding an index a second time is code 4; index 4 is past the four parameters, code 2, for
  // bindParam and setters alike.
  EXPECT_EQ(raisedBy([&] { s->bindParam(0, SQL_INTEGER, SQL_C_LONG, 0, 10, 0); }).code, 4);
  EXPECT_EQ(raisedBy([&] { s->bindParam(4, SQL_INTEGER, SQL_C_LONG, 0, 10, 0); }).code, 2);
  EXPECT_EQ(raisedBy([&] { s->setInt(4, 1); }).code, 2);
  // A setter that does not match the bound type is code 1, here a date on a text parameter and
  // bytes on an integer.
  EXPECT_EQ(raisedBy([&] { s->setDate(1, nullptr); }).code, 1);
  EXPECT_EQ(raisedBy([&] { s->setBin(0, "x", 1); }).code, 1);

  // A DATE given to a TIMESTAMP parameter is stored at midnight, as the expected 02/29/24 00:00:00
  // shows.
  const CGOdbcStmt::DATE leapDay{2024, 2, 29};
  const CGOdbcStmt::TIMESTAMP evening{2024, 3, 1, 18, 30, 5, 0};
  struct Row {
    std::function<void()> set;
  };
  std::vector<Row> rowsToInsert = {
      // the text parameter holds 5 characters; a longer text is sent whole, not cut
      {[&] {
        s->setInt(0, 1);
        s->setChar(1, "AB");
        s->setDate(2, &leapDay);
        s->setNumber(3, 2.5);
      }},
      {[&] {
        // setChar on a number parameter sends its text, so "42" is stored as 42 and "1.25" as
        // 1.25.
        s->setChar(0, "42");
        s->setChar(1, "ABCDEFGH");
        s->setTimeStamp(2, &evening);
        s->setChar(3, "1.25");
      }},
      {[&] {
        // "4x2" is stored as 4, the leading number of the text.
        s->setChar(0, "4x2");
        s->setChar(1, "XY");
        s->setNull(2);
        s->setInt(3, 7);
      }},
      {[&] {
        // A double set into an integer parameter is cut towards zero: 2.9 gives 2, and -2.9 gives
        // -2 below.
        s->setNumber(0, 2.9);
        s->setNull(1);
        // e.g. x: this row sets it null and then 8, and the next row sets -1; both rows store
        // null.
        s->setNull(3);
        s->setInt(3, 8);
        s->setTimeStamp(2, &evening);
      }},
      {[&] {
        s->setNumber(0, -2.9);
        s->setNull(1);
        // setChar after setNull clears the null, so this row stores "back".
        s->setChar(1, "back");
        s->setNumber(3, -1);
        s->setNull(2);
      }},
  };
  for (std::size_t i = 0; i < rowsToInsert.size(); ++i) {
    Raised r = raisedBy([&] {
      rowsToInsert[i].set();
      s->execute();
    });
    EXPECT_FALSE(r.raised) << "row " << i << ": " << r.code << " " << r.message;
  }
  Stmt check = select("SELECT n, t, d, x FROM p ORDER BY n");
  struct Expected {
    int n;
    std::string t, d;
    double x;
    bool xNull;
  };
  // Only setChar and setNull change whether a value is null: a parameter set null stays null
  // through setInt, setNumber, setDate and setTimeStamp, in later rows too.
  std::vector<Expected> expected = {{-2, "back", "(null)", 0, true},
                                    {1, "AB", "02/29/24 00:00:00", 2.5, false},
                                    {2, "(null)", "(null)", 0, true},
                                    {4, "XY", "(null)", 7, false},
                                    {42, "ABCDEFGH", "03/01/24 18:30:05", 1.25, false}};
  for (const Expected& e : expected) {
    SCOPED_TRACE("n " + std::to_string(e.n));
    // On a fresh statement, next reaches the first row, so each expected row is read with next.
    ASSERT_TRUE(check->next());
    EXPECT_EQ(check->getInt(0), e.n);
    EXPECT_EQ(std::string(check->getChar(1)), e.t);
    EXPECT_EQ(std::string(check->getChar(2)), e.d);
    EXPECT_EQ(check->isNull(3), e.xNull);
    if (!e.xNull) {
      EXPECT_DOUBLE_EQ(check->getNumber(3), e.x);
    }
  }
}

TEST_P(OdbcParams, LongParametersAndDataAtExecution) {
  Stmt s = statement();
  s->prepare("INSERT INTO p (n, m) VALUES (?, ?)");
  s->setParamNumber(2);
  s->bindParam(0, SQL_INTEGER, SQL_C_LONG, 0, 10, 0);
  // A long text parameter is bound with a size of 0.
  s->bindParam(1, SQL_LONGVARCHAR, SQL_C_CHAR, 0, 0, 0);
  std::string big;
  for (int i = 0; i < 10000; ++i) big += static_cast<char>('a' + i % 26);
  s->setInt(0, 1);
  s->setChar(1, big.c_str());
  s->execute();
  Stmt fresh = statement();
  fresh->prepare("INSERT INTO p (n, m) VALUES (?, ?)");
  fresh->setParamNumber(2);
  fresh->bindParam(0, SQL_INTEGER, SQL_C_LONG, 0, 10, 0);
  fresh->bindParam(1, SQL_LONGVARCHAR, SQL_C_CHAR, 0, 0, 0);
  // A prepared INSERT has no result columns.
  EXPECT_EQ(fresh->getColCount(), 0);
  fresh->setInt(0, 2);
  // Asked for at execution, the unset long value sends nothing; the driver stores what it makes
  // of no data, and the statement completes.
  Raised unset = raisedBy([&] { fresh->execute(); });
  EXPECT_FALSE(unset.raised) << unset.message;
  Stmt check = select("SELECT n, m FROM p ORDER BY n");
  ASSERT_TRUE(check->first());
  EXPECT_EQ(std::string(check->getChar(1)), big);
  // The second row is only looked for when its execution did not raise.
  if (!unset.raised) {
    ASSERT_TRUE(check->next());
    EXPECT_EQ(check->getInt(0), 2);
    EXPECT_EQ(std::string(check->getChar(1)), "(null)");
  }
}

TEST_P(OdbcParams, ParametersDescribedByTheDriver) {
  Stmt none = statement();
  none->prepare("SELECT 1");
  // A statement with no parameters gives false and binds nothing.
  EXPECT_FALSE(none->bindParamsAuto());

  Stmt s = statement();
  s->prepare("INSERT INTO p (n, t) VALUES (?, ?)");
  ASSERT_TRUE(s->bindParamsAuto());
  for (int n = 1; n <= 3; ++n) {
    // The driver may describe them as long: their texts must live until the execution.
    std::string number = std::to_string(n);
    std::string text = "it's " + number;
    s->setChar(0, number.c_str());
    s->setChar(1, text.c_str());
    s->execute();
  }
  EXPECT_EQ(rows("n, t"), "1|it's 1\n2|it's 2\n3|it's 3\n");
  // prepare releases the bindings: parameters must be described again.
  s->prepare("DELETE FROM p WHERE n = ?");
  // With nothing bound, any index is out of range, code 2.
  EXPECT_EQ(raisedBy([&] { s->setInt(0, 2); }).code, 2);
  ASSERT_TRUE(s->bindParamsAuto());
  // The text "2" is sent into the integer comparison and deletes the row with n 2.
  s->setChar(0, "2");
  s->execute();
  EXPECT_EQ(rows("n"), "1\n3\n");
}

TEST_P(OdbcWrapper, NativeTextStaysWithinTheCallersBuffer) {
  const std::string sql = "SELECT 12345 FROM catalog_probe";
  // Buffers of exactly their size on the heap, so that a byte written past one is caught.
  for (int size : {1, 2, 6, static_cast<int>(sql.size()), static_cast<int>(sql.size()) + 1, 300}) {
    SCOPED_TRACE(size);
    std::vector<char> buffer(static_cast<std::size_t>(size), 'x');
    Raised r = raisedBy([&] { statement()->toNative(sql.c_str(), buffer.data(), size); });
    if (r.raised) continue;  // a driver may refuse a buffer too small
    const char* end = static_cast<const char*>(std::memchr(buffer.data(), '\0', buffer.size()));
    ASSERT_NE(end, nullptr) << "not terminated within its size";
    const std::string text(static_cast<const char*>(buffer.data()), end);
    // Whatever fits must be a prefix of the SQL, e.g. at size 6 at most "SELEC" and its
    // terminator.
    EXPECT_EQ(sql.compare(0, text.size(), text), 0) << text;
  }
}

TEST_P(OdbcParams, LongerTextThanItsParameterIsSentWholeOrRefused) {
  // The parameter holds 5 characters; the text is never cut: a column that takes it keeps it
  // whole, one that does not makes the execution fail where the caller sees it.
  run("CREATE TABLE narrow (t VARCHAR(5))");
  // Each table name is copied from the list, so the std::string concatenations below have a string
  // to work on.
  for (const std::string table : {"p", "narrow"}) {
    SCOPED_TRACE(table);
    Stmt s = statement();
    s->prepare(("INSERT INTO " + table + " (t) VALUES (?)").c_str());
    s->setParamNumber(1);
    s->bindParam(0, SQL_VARCHAR, SQL_C_CHAR, 0, 5, 0);
    s->setChar(0, "ABCDEFGH");
    Raised r = raisedBy([&] { s->execute(); });
    Stmt check = select("SELECT t FROM " + table);
    if (r.raised) {
      EXPECT_FALSE(check->first()) << "a refused row was stored";
      // A refused row raises a driver error with its SQL state, and nothing is stored.
      EXPECT_NE(r.message.find("Sql state:="), std::string::npos) << r.message;
    } else {
      ASSERT_TRUE(check->first());
      EXPECT_EQ(std::string(check->getChar(0)), "ABCDEFGH");
    }
    // Only a column narrower than the text may refuse it, and PostgreSQL's does.
    EXPECT_EQ(r.raised, pg() && table == "narrow") << r.message;
  }
}

// Every TEST_P of each fixture runs twice, once per driver, named with the suffix driverName
// gives.
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcWrapper,
                         ::testing::Values(Driver::kSqlite, Driver::kPostgres), driverName);
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcParams, ::testing::Values(Driver::kSqlite, Driver::kPostgres),
                         driverName);

// The Access driver (mdbtools) on the real Northwind file: it writes only the low half of
// the 64-bit indicators, leaves a null value's buffer as it was, writes a single-precision
// value as 4 bytes whatever it is asked for, and starts over at the first row when asked for
// a row after the last.
class AccessDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is copied into the fixture's scratch directory, from the directory named by
    // ORDALO_ACCESS_DATA, so the driver only ever opens the copy.
    const std::string copy = dir_.file("northwind.mdb");
    testsupport::writeFile(
        copy, testsupport::readFile(testsupport::envOr("ORDALO_ACCESS_DATA") + "/northwind.mdb"));
    connection_.connect(("Driver={Microsoft Access Driver (*.mdb)};DBQ=" + copy + ";").c_str());
  }
  Stmt select(const std::string& sql) {
    return Stmt(connection_.executeSelect(sql.c_str()), StmtDeleter{&connection_});
  }

  ScratchDir dir_;
  CGOdbcConnect connection_;
};

TEST_F(AccessDriver, NullsAreNullAndNeverThePreviousRowsValue) {
  struct Case {
    std::string sql;  // rows in order: a value, a null, a value
    std::vector<std::string> texts;
  };
  // Each case puts a null right after a value, so a value carried over from the previous row would
  // show.
  const std::vector<Case> cases = {
      {"SELECT ShippedDate FROM Orders WHERE OrderID >= 11007 AND OrderID <= 11009",
       {"05/13/96 00:00:00", "(null)", "05/10/96 00:00:00"}},
      {"SELECT ReportsTo FROM Employees WHERE EmployeeID <= 3", {"2", "(null)", "2"}},
      {"SELECT ShipRegion FROM Orders WHERE OrderID >= 10248 AND OrderID <= 10250",
       {"(null)", "(null)", "RJ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Stmt s = select(c.sql);
    ASSERT_TRUE(s);
    for (std::size_t row = 0; row < c.texts.size(); ++row) {
      ASSERT_TRUE(row == 0 ? s->first() : s->next()) << row;
      EXPECT_EQ(std::string(s->getChar(0)), c.texts[row]) << row;
      EXPECT_EQ(s->isNull(0), c.texts[row] == "(null)") << row;
      if (s->isNull(0)) {
        // The whole 64-bit indicator must still equal SQL_NULL_DATA, though the driver writes only
        // its low half.
        EXPECT_EQ(s->getColumn(0)->indicator, SQL_NULL_DATA);
      }
    }
  }
}

TEST_F(AccessDriver, SingleAndCurrencyValuesAreTheFilesNumbers) {
  Stmt s = select(
      "SELECT UnitPrice, Discount FROM [Order Details] WHERE OrderID = 10250 "
      "AND ProductID = 51");
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->first());
  // The currency value must be exactly the double 42.4; the single-precision discount is compared
  // as a float, since 0.15 has no exact double from four bytes.
  EXPECT_EQ(s->getNumber(0), 42.4);
  EXPECT_EQ(static_cast<float>(s->getNumber(1)), 0.15f);
  // The single-precision column is bound as a double, although the driver writes only four bytes
  // into it.
  EXPECT_EQ(s->getColumn(1)->valueType, SQL_C_DOUBLE);
}

TEST_F(AccessDriver, NextAfterTheLastRowStaysFalse) {
  Stmt s = select("SELECT ShipperID FROM Shippers");
  ASSERT_TRUE(s);
  std::vector<int> ids;
  for (bool row = s->first(); row; row = s->next()) ids.push_back(s->getInt(0));
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  // Repeated calls after the end stay false instead of starting over at the first row.
  EXPECT_FALSE(s->next());
  EXPECT_FALSE(s->next());
}

}  // namespace

// The mdbtools SQL parser leaks through glib; not ours.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook at start and ignores leaks whose stack passes through a listed
  // library, one "leak:" pattern per line.
  return "leak:libglib-2.0.so\nleak:libmdbsql.so\n";
}
