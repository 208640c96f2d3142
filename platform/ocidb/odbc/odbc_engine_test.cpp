// What the ODBC engine adds to the session rules (which run through it in the session suite):
// driver diagnostics read as Oracle numbers, logon failures that name the cause and never the
// password, and a round trip through both drivers the tests have (psqlODBC, SQLite's driver).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ocidb/connect/connect_string.h"
#include "ocidb/engine.h"
#include "ocidb/oci_calls.h"
#include "ocidb/odbc/odbc_errors.h"
#include "ocidb/session/test_client.h"
#include "odbc_drivers.h"

using ocidbtest::EngineParam;
using ocidbtest::TestConnection;

namespace {

TEST(OdbcDiagnostics, ReadAsOracleNumbers) {
  using ocidb::odbc::Dialect;
  struct Case {
    const char* sqlstate;
    int native;
    const char* text;
    Dialect dialect;
    int expected;
  };
  const Case cases[] = {
      {"23505", 1, "ERROR: duplicate key value", Dialect::Postgres, 1},
      {"42P01", 1, "ERROR: relation \"x\" does not exist", Dialect::Postgres, 942},
      {"22P02", 1, "ERROR: invalid input syntax for type numeric", Dialect::Postgres, 1722},
      {"3B001", 1, "ERROR: savepoint \"a\" does not exist", Dialect::Postgres, 1086},
      {"HY000", 1, "[SQLite]no such table: x (1)", Dialect::Sqlite, 942},
      {"HY000", 19, "[SQLite]NOT NULL constraint failed: t.v (19)", Dialect::Sqlite, 1400},
      {"HY000", 1, "[SQLite]ORA-01722: invalid number (1)", Dialect::Sqlite, 1722},
      {"42S02", 942, "[Oracle][ODBC][Ora]ORA-00942: table or view does not exist", Dialect::Oracle,
       942},
      {"HY000", 6550, "[Oracle][ODBC][Ora]ORA-06550: line 1", Dialect::Oracle, 6550},
      {"23000", 2627, "Violation of PRIMARY KEY constraint", Dialect::Other, 1},
      {"23000", 515, "Cannot insert the value NULL into column", Dialect::Other, 1400},
      {"22001", 0, "String data, right truncation", Dialect::Other, 12899},
      {"22018", 0, "Invalid character value for cast", Dialect::Other, 1722},
      {"42S22", 0, "Invalid column name", Dialect::Other, 904},
      {"28000", 0, "Login failed", Dialect::Other, 1017},
      {"08S01", 0, "Communication link failure", Dialect::Oracle, 3113},
      {"08003", 0, "Connection not open", Dialect::Postgres, 3114},
      {"HY000", 0, "something else", Dialect::Other, 28500},
  };
  for (const Case& c : cases) {
    ocidb::odbc::Diagnostic d{c.sqlstate, c.native, c.text};
    EXPECT_EQ(ocidb::odbc::oracleCodeFor(d, c.dialect), c.expected) << c.sqlstate << " " << c.text;
  }
}

TEST(OdbcLogon, FailuresNameTheCauseAndNeverThePassword) {
  const std::string secret = "Sg7-unlikely-pw";
  struct Case {
    std::string connect;
    int code;
  };
  const Case cases[] = {
      {"odbc:" + testsupport::postgresOdbcString(&secret), 1017},
      {"odbc:Driver=No Such Driver 42;UID=u;PWD=" + secret + ";", 12154},
  };
  for (const Case& c : cases) {
    ocidbtest::OciTestError e = ocidbtest::tryLogon(c.connect);
    EXPECT_EQ(e.code, c.code) << e.what();
    EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
  }
}

class OdbcEngine : public testing::TestWithParam<EngineParam> {
 protected:
  void SetUp() override {
    database_ = GetParam().make(testing::UnitTest::GetInstance()->current_test_info()->name());
    db_ = std::make_unique<TestConnection>(database_->connectString());
  }
  TestConnection& db() { return *db_; }
  std::unique_ptr<ocidbtest::TestDatabase> database_;
  std::unique_ptr<TestConnection> db_;
};

// Rows come in blocks of bound buffers: across block boundaries every row keeps its own values
// and NULLs, none shifted, repeated or dropped.
TEST_P(OdbcEngine, BlocksOfRowsKeepEveryRowsValues) {
  db().exec("CREATE TABLE bl (id INTEGER, v VARCHAR(8))");
  db().exec("INSERT INTO bl (id, v) VALUES (1, 'v1')");
  for (int i = 0; i < 11; ++i) {  // 2,048 rows, two blocks and more
    db().exec("INSERT INTO bl (id, v) SELECT id + (SELECT MAX(id) FROM bl), NULL FROM bl");
  }
  db().exec("UPDATE bl SET v = 'v' || id WHERE id % 3 = 0");
  auto rows = db().query("SELECT id, v FROM bl ORDER BY id");
  ASSERT_EQ(rows.size(), 2048u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::size_t id = i + 1;
    EXPECT_EQ(rows[i][0].value_or("NULL"), std::to_string(id));
    std::optional<std::string> expected;
    if (id == 1 || id % 3 == 0) expected = "v" + std::to_string(id);
    EXPECT_EQ(rows[i][1], expected) << "row " << id;
  }
}

// Dates and timestamps come through psqlODBC as the native engine reads them from the server:
// -infinity and years before Christ included, fractions of a second dropped, NULL kept.
// (psqlODBC itself reads infinity as 9999-12-31 23:59:59, in every form it offers.)
TEST(OdbcPostgresDates, ReadAsTheNativeEngineReadsThem) {
  const char* const values[] = {"'2024-01-05 10:11:12'",
                                "'9999-12-31 23:59:59'",
                                "'-infinity'",
                                "'infinity'",
                                "'0044-03-15 10:00:00 BC'",
                                "'4713-11-24 00:00:00 BC'",
                                "'0001-01-01 00:00:00'",
                                "'2024-02-29 08:00:00.75'",
                                "NULL"};
  std::unique_ptr<ocidbtest::TestDatabase> databases[] = {
      ocidbtest::makePostgresDatabase("OdbcDatesNative"),
      ocidbtest::makeOdbcPostgresDatabase("OdbcDatesOdbc")};
  std::vector<ocidbtest::Row> read[2];
  for (int side = 0; side < 2; ++side) {
    TestConnection db(databases[side]->connectString());
    db.exec("ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS'");
    db.exec(
        "CREATE TABLE dt (id INTEGER, t TIMESTAMP, d DATE, tz TIMESTAMPTZ, tm TIME, ttz TIMETZ)");
    int id = 0;
    for (const char* v : values) {
      std::string time = std::string(v) == "NULL" || std::string(v).find("inf") != std::string::npos
                             ? "NULL"
                             : std::string("CAST(") + v + " AS TIMESTAMP)";
      db.exec("INSERT INTO dt VALUES (" + std::to_string(++id) + ", " + v + ", CAST(" + v +
              " AS TIMESTAMP), " + v + ", CAST(" + time + " AS TIME), CAST(" + time +
              " AS TIME) AT TIME ZONE 'UTC')");
    }
    // A block of ordinary rows around them, so that they sit inside a bound block.
    db.exec(
        "INSERT INTO dt SELECT 100 + g, TIMESTAMP '2020-01-01 00:00:00' + g * INTERVAL "
        "'1 hour', NULL, NULL, NULL, NULL FROM generate_series(1, 50) g");
    read[side] = db.query("SELECT id, t, d, tz, tm, ttz FROM dt ORDER BY id");
  }
  ASSERT_EQ(read[1].size(), read[0].size());
  for (std::size_t i = 0; i < read[0].size(); ++i) {
    std::string value = i < std::size(values) ? values[i] : "generated row";
    EXPECT_EQ(read[1][i], read[0][i]) << value;
  }
}

// Columns are described through the drivers as the native engines describe them, from what the
// table declares: through psqlODBC a varchar's declared length as it is (the longest PostgreSQL
// allows too), one without a length and text as long text, CHAR(n) as CHAR of n, orafce's
// varchar2 and nvarchar2 with their lengths, an identity column as the integer it is, a numeric
// without precision as Oracle's NUMBER; through SQLite's driver a length of 255 as declared.
TEST(OdbcDescribe, ColumnsAsTheNativeEngineDescribesThem) {
  using Maker = std::unique_ptr<ocidbtest::TestDatabase> (*)(const std::string&);
  struct Case {
    const char* title;
    Maker native;
    Maker odbc;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {"psqlODBC",
       ocidbtest::makePostgresDatabase,
       ocidbtest::makeOdbcPostgresDatabase,
       {"varchar(20)", "varchar(255)", "varchar(300)", "varchar(10485760)", "varchar", "text",
        "char(500)", "oracle.varchar2(7)", "oracle.nvarchar2(9)",
        "integer GENERATED ALWAYS AS IDENTITY", "numeric", "numeric(12,3)", "oracle.date"}},
      {"SQLite's driver",
       ocidbtest::makeSqliteDatabase,
       ocidbtest::makeOdbcSqliteDatabase,
       {"VARCHAR2(255)", "VARCHAR2(10)", "VARCHAR2", "NUMBER(5,2)", "NUMBER", "TEXT", "DATE"}},
  };
  struct Described {
    std::int32_t size = 0;
    std::int16_t type = 0;
    std::int32_t display = 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::unique_ptr<ocidbtest::TestDatabase> databases[] = {c.native("OdbcDescribeNative"),
                                                            c.odbc("OdbcDescribeOdbc")};
    std::vector<Described> described[2];
    for (int side = 0; side < 2; ++side) {
      TestConnection db(databases[side]->connectString());
      std::string create = "CREATE TABLE tc (";
      for (std::size_t i = 0; i < c.columns.size(); ++i) {
        create += (i ? ", c" : "c") + std::to_string(i) + " " + c.columns[i];
      }
      db.exec(create + ")");
      ocidbtest::TestCursor cursor(db);
      cursor.parse("SELECT * FROM tc");
      for (std::size_t i = 0; i < c.columns.size(); ++i) {
        Described d;
        char name[64];
        std::int32_t nameLength = sizeof name;
        cursor.check(odescr(cursor.cda(), static_cast<int>(i + 1), &d.size, &d.type, name,
                            &nameLength, &d.display, nullptr, nullptr, nullptr),
                     "odescr");
        described[side].push_back(d);
      }
    }
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      EXPECT_EQ(described[1][i].type, described[0][i].type) << c.columns[i];
      EXPECT_EQ(described[1][i].size, described[0][i].size) << c.columns[i];
      EXPECT_EQ(described[1][i].display, described[0][i].display) << c.columns[i];
    }
  }
}

// Through SQLite's driver an expression the engine rewrites keeps the name and the type it
// has natively: date arithmetic is a date, a division the quotient as written.
TEST(OdbcSqlite, RewrittenExpressionsKeepTheirNamesAndTypes) {
  auto database = ocidbtest::makeOdbcSqliteDatabase("rewritten_names");
  TestConnection db(database->connectString());
  db.exec("CREATE TABLE ops (d DATE, n NUMBER(10,2))");
  ocidbtest::TestCursor cursor(db);
  cursor.parse("SELECT d + 1, d - d, n / 4, n / 4 AS quarter, d FROM ops");
  const std::vector<std::pair<std::string, int>> expected = {
      {"D + 1", 12}, {"D - D", 2}, {"N / 4", 2}, {"QUARTER", 2}, {"D", 12}};
  std::vector<std::pair<std::string, int>> described;
  for (const auto& column : cursor.describeAll()) described.emplace_back(column.name, column.type);
  EXPECT_EQ(described, expected);
}

// Through psqlODBC a query's next block is fetched while the caller reads the current one. The
// engine seam is used directly: these cases need a statement left open between calls.
class OdbcPostgresBlocks : public testing::Test {
 protected:
  void SetUp() override {
    database_ = ocidbtest::makeOdbcPostgresDatabase(
        testing::UnitTest::GetInstance()->current_test_info()->name());
    engine_ = ocidb::openEngine(ocidb::parseConnectString(database_->connectString(), "", ""), {});
  }
  void run(const std::string& sql) {
    auto statement = engine_->prepare(sql);
    statement->execute({});
  }
  // Reads up to `limit` rows, checking that each one's first column counts on from `next`.
  std::size_t readOn(ocidb::Statement& statement, std::int64_t& next,
                     std::size_t limit = SIZE_MAX) {
    std::vector<ocidb::Value> row;
    std::size_t read = 0;
    while (read < limit && statement.fetch(row)) {
      EXPECT_EQ(row[0].integer, next) << "row " << read;
      ++next;
      ++read;
    }
    return read;
  }
  std::unique_ptr<ocidbtest::TestDatabase> database_;
  std::unique_ptr<ocidb::Engine> engine_;
};

// Values longer than their bound buffer sit anywhere in the blocks, at their ends too, and
// blocks whose long values outgrow what is read ahead at once: each is read whole, in its row.
TEST_F(OdbcPostgresBlocks, LongValuesAreReadWholeInEveryBlock) {
  struct Case {
    std::int64_t id;
    std::size_t length;
  };
  const Case cases[] = {{1, 5000},       {999, 70000},    {1000, 4096},    {1001, 4097},
                        {1995, 1500000}, {1996, 1500000}, {1997, 1500000}, {1998, 1500000},
                        {1999, 100000},  {2000, 3000000}, {2001, 8000},    {3500, 250000}};
  run("CREATE TABLE lv (id integer, t text)");
  run("INSERT INTO lv SELECT g, 'v' || g FROM generate_series(1, 3500) g");
  for (const Case& c : cases) {
    run("UPDATE lv SET t = pg_catalog.rpad(id || ':', " + std::to_string(c.length) +
        ", 'abc') WHERE id = " + std::to_string(c.id));
  }
  auto statement = engine_->prepare("SELECT id, t FROM lv ORDER BY id");
  statement->execute({});
  std::vector<ocidb::Value> row;
  std::size_t next = 0;
  for (std::int64_t id = 1; statement->fetch(row); ++id) {
    ASSERT_EQ(row[0].integer, id);
    std::string expected = "v" + std::to_string(id);
    if (next < std::size(cases) && cases[next].id == id) {
      std::string head = std::to_string(id) + ":";
      expected = head;
      while (expected.size() < cases[next].length) expected += "abc";
      expected.resize(cases[next].length);
      ++next;
    }
    EXPECT_EQ(row[1].text.size(), expected.size()) << "id " << id;
    EXPECT_TRUE(row[1].text == expected) << "id " << id;
  }
  EXPECT_EQ(next, std::size(cases));
}

// A fetch that fails ahead of the caller fails at its row: the rows before it come whole and in
// order, then the server's error; the session goes on after a rollback.
TEST_F(OdbcPostgresBlocks, AFetchFailingAheadFailsAtItsRow) {
  auto statement = engine_->prepare("SELECT g, 10 / (g - 4500) FROM generate_series(1, 6000) g");
  statement->execute({});
  std::int64_t next = 1;
  try {
    readOn(*statement, next);
    FAIL() << "no error after row " << next - 1;
  } catch (const ocidb::EngineError& e) {
    EXPECT_EQ(e.code(), 1476) << e.what();
  }
  EXPECT_GT(next, 1001) << "the error came before any block was fetched ahead";
  EXPECT_LE(next, 4500);
  std::vector<ocidb::Value> row;
  EXPECT_FALSE(statement->fetch(row));
  engine_->rollback();
  auto again = engine_->prepare("SELECT g FROM generate_series(1, 3000) g");
  again->execute({});
  next = 1;
  EXPECT_EQ(readOn(*again, next), 3000u);
}

// A statement executed again, closed or freed while a block is fetched ahead: nothing of the
// old cursor leaks into the new one, and the session goes on.
TEST_F(OdbcPostgresBlocks, AStatementEndedWithABlockInFlight) {
  auto statement = engine_->prepare("SELECT g FROM generate_series(1, 5000) g");
  statement->execute({});
  std::int64_t next = 1;
  ASSERT_EQ(readOn(*statement, next, 1001), 1001u);
  statement->execute({});
  next = 1;
  EXPECT_EQ(readOn(*statement, next), 5000u);
  statement->execute({});
  next = 1;
  ASSERT_EQ(readOn(*statement, next, 2500), 2500u);
  statement.reset();
  auto other = engine_->prepare("SELECT g FROM generate_series(1, 1500) g");
  other->execute({});
  next = 1;
  EXPECT_EQ(readOn(*other, next), 1500u);
}

// The session's other calls while a query's block is fetched ahead (another statement's
// writes, a savepoint, a commit) leave the query's rows whole and in order.
TEST_F(OdbcPostgresBlocks, OtherCallsOfTheSessionBetweenBlocks) {
  run("CREATE TABLE seen (n integer)");
  auto query = engine_->prepare("SELECT g FROM generate_series(1, 5000) g");
  query->execute({});
  auto insert = engine_->prepare("INSERT INTO seen VALUES (1)");
  std::int64_t next = 1;
  ASSERT_EQ(readOn(*query, next, 1001), 1001u);
  insert->execute({});
  engine_->savepoint("sp");
  ASSERT_EQ(readOn(*query, next, 1500), 1500u);
  insert->execute({});
  engine_->commit();
  EXPECT_EQ(readOn(*query, next), 2499u);
  auto count = engine_->prepare("SELECT count(*) FROM seen");
  count->execute({});
  std::vector<ocidb::Value> row;
  ASSERT_TRUE(count->fetch(row));
  EXPECT_EQ(row[0].integer, 2);
}

// A query is read from a cursor of the statement's own. Those the server will not take as such
// a cursor (a lock of the rows read; a closing semicolon, which the cursor's query cannot
// enclose) run as they are, at the start of a transaction and inside one, whose earlier work
// they leave in place. A closing line comment ends inside the cursor's query.
TEST_F(OdbcPostgresBlocks, QueriesTheStatementsCursorCannotTake) {
  run("CREATE TABLE fc (id integer, d timestamp)");
  run("CREATE TABLE marks (n integer)");
  run("INSERT INTO fc SELECT g, timestamp '2024-01-01' + g * interval '1 minute' "
      "FROM generate_series(1, 2500) g");
  engine_->commit();
  const char* const queries[] = {"SELECT id, d FROM fc ORDER BY id;",
                                 "SELECT id, d FROM fc ORDER BY id FOR UPDATE",
                                 "SELECT id, d FROM fc ORDER BY id -- the last line"};
  int marks = 0;
  for (const char* query : queries) {
    for (bool inTransaction : {false, true}) {
      SCOPED_TRACE(std::string(query) + (inTransaction ? ", inside a transaction" : ""));
      auto statement = engine_->prepare(query);
      if (inTransaction) {
        run("INSERT INTO marks VALUES (1)");
        ++marks;
      } else {
        engine_->commit();  // the prepare's describe opened one
      }
      for (int pass = 0; pass < 2; ++pass) {
        statement->execute({});
        std::vector<ocidb::Value> row;
        ASSERT_TRUE(statement->fetch(row));
        ASSERT_EQ(row[1].kind, ocidb::ValueKind::Date);
        EXPECT_EQ(row[1].date.minute, 1);
        std::int64_t next = 2;
        EXPECT_EQ(readOn(*statement, next), 2499u);
      }
      engine_->commit();
      auto count = engine_->prepare("SELECT count(*) FROM marks");
      count->execute({});
      std::vector<ocidb::Value> row;
      ASSERT_TRUE(count->fetch(row));
      EXPECT_EQ(row[0].integer, marks);
    }
  }
}

// The cursor's query takes the statement's bound values, again at each execute.
TEST_F(OdbcPostgresBlocks, TheCursorTakesBoundValues) {
  auto statement = engine_->prepare(
      "SELECT g, CAST(?1 AS timestamp), ?2 FROM generate_series(1, CAST(?3 AS integer)) g "
      "WHERE g > CAST(?3 AS integer) - 4000");
  for (std::int64_t last : {2100, 5000}) {
    std::vector<ocidb::Value> params(3);
    ocidb::DateTime when;
    when.year = 2024;
    when.month = 2;
    when.day = 29;
    when.hour = 23;
    params[0].setDate(when);
    params[1].setText("it's " + std::to_string(last));
    params[2].setInteger(last);
    statement->execute(params);
    std::vector<ocidb::Value> row;
    std::int64_t next = std::max<std::int64_t>(1, last - 3999);
    std::size_t read = 0;
    while (statement->fetch(row)) {
      ASSERT_EQ(row[0].integer, next++);
      EXPECT_EQ(row[1].date.day, 29);
      EXPECT_EQ(row[1].date.hour, 23);
      EXPECT_EQ(row[2].text, "it's " + std::to_string(last));
      ++read;
    }
    EXPECT_EQ(read, static_cast<std::size_t>(std::min<std::int64_t>(last, 4000)));
  }
}

// Two queries read by turns, each with its FETCHes running ahead on the one connection, and a
// rollback in the middle of one: the other's rows stay whole and in order, the rolled-back
// one's cursor is gone with its transaction (an error, not rows of another), and the session
// goes on.
TEST_F(OdbcPostgresBlocks, TwoQueriesByTurnsAndARollbackBetween) {
  auto first = engine_->prepare("SELECT g FROM generate_series(1, 7000) g");
  // Far more rows than are fetched ahead: some FETCH comes after the rollback.
  auto second = engine_->prepare("SELECT g FROM generate_series(1, 30000) g");
  first->execute({});
  second->execute({});
  std::int64_t nextFirst = 1, nextSecond = 1;
  for (int turn = 0; turn < 4; ++turn) {
    ASSERT_EQ(readOn(*first, nextFirst, 1300), 1300u);
    ASSERT_EQ(readOn(*second, nextSecond, 900), 900u);
  }
  EXPECT_EQ(readOn(*first, nextFirst), 1800u);
  engine_->rollback();
  try {
    readOn(*second, nextSecond);
    FAIL() << "rows after the rollback up to " << nextSecond - 1;
  } catch (const ocidb::EngineError& e) {
    EXPECT_LE(nextSecond, 20000) << e.what();
  }
  engine_->rollback();
  second.reset();
  run("CREATE TABLE after_rollback (n integer)");
  run("INSERT INTO after_rollback VALUES (1)");
  engine_->commit();
  first->execute({});
  nextFirst = 1;
  EXPECT_EQ(readOn(*first, nextFirst), 7000u);
}

// A script that runs statements while it reads a query (ordalo -R) and rolls back now and
// then: the query reads on past every rollback, far beyond what is fetched ahead, and only the
// work after the last rollback is left for the commit.
TEST_F(OdbcPostgresBlocks, AQueryReadsOnPastRollbacks) {
  run("CREATE TABLE src (id integer)");
  run("INSERT INTO src SELECT g FROM generate_series(1, 14000) g");
  run("CREATE TABLE dst (id integer)");
  engine_->commit();
  auto query = engine_->prepare("SELECT id FROM src ORDER BY id");
  auto insert = engine_->prepare("INSERT INTO dst VALUES (?1)");
  query->execute({});
  std::vector<ocidb::Value> row;
  std::int64_t next = 1;
  while (query->fetch(row)) {
    ASSERT_EQ(row[0].integer, next++);
    if (row[0].integer % 4000 == 0) {
      engine_->rollback();
    } else if (row[0].integer % 10 == 0) {
      insert->execute(row);
    }
  }
  EXPECT_EQ(next, 14001);
  engine_->commit();
  auto count = engine_->prepare("SELECT count(*), min(id) FROM dst");
  count->execute({});
  ASSERT_TRUE(count->fetch(row));
  EXPECT_EQ(row[0].integer, 200);
  EXPECT_EQ(row[1].integer, 12010);
}

// A session that has only read holds no lock once its last query is done, so that another
// session's TRUNCATE goes through while it stays logged on; one that wrote, or whose query is
// still open, keeps its locks until its own commit or rollback.
TEST_F(OdbcPostgresBlocks, AReadOnlySessionLetsOthersTruncateOnceItsQueriesAreDone) {
  run("CREATE TABLE t (id integer)");
  run("INSERT INTO t SELECT g FROM generate_series(1, 5000) g");
  engine_->commit();
  std::unique_ptr<ocidb::Statement> open;  // a query left open
  auto readAll = [](ocidb::Statement& s) {
    s.execute({});
    std::vector<ocidb::Value> row;
    while (s.fetch(row)) {
    }
  };
  struct Case {
    std::string name;
    std::function<void()> reader;
    bool waits;  // the other session's TRUNCATE waits for the reader's locks
  } cases[] = {
      {"query read to its end", [&] { readAll(*engine_->prepare("SELECT id FROM t")); }, false},
      {"two queries by turns, both read to their end",
       [&] {
         auto a = engine_->prepare("SELECT id FROM t");
         auto b = engine_->prepare("SELECT count(*) FROM t");
         a->execute({});
         b->execute({});
         std::vector<ocidb::Value> row;
         a->fetch(row);
         while (b->fetch(row)) {
         }
         while (a->fetch(row)) {
         }
       },
       false},
      {"query still open",
       [&] {
         open = engine_->prepare("SELECT id FROM t");
         open->execute({});
         std::vector<ocidb::Value> row;
         open->fetch(row);
       },
       true},
      {"insert, then a query read to its end",
       [&] {
         run("INSERT INTO t VALUES (0)");
         readAll(*engine_->prepare("SELECT id FROM t"));
       },
       true},
      {"savepoint, then a query read to its end",
       [&] {
         engine_->savepoint("before");
         readAll(*engine_->prepare("SELECT id FROM t"));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.reader();
    auto other =
        ocidb::openEngine(ocidb::parseConnectString(database_->connectString(), "", ""), {});
    auto timeout = other->prepare("SET lock_timeout = '1s'");
    timeout->execute({});
    auto truncate = other->prepare("TRUNCATE t");
    std::string refusal;
    try {
      truncate->execute({});
    } catch (const ocidb::EngineError& e) {
      refusal = e.what();
    }
    EXPECT_EQ(!refusal.empty(), c.waits) << refusal;
    other->rollback();
    open.reset();
    engine_->rollback();
    auto count = engine_->prepare("SELECT count(*) FROM t");
    std::vector<ocidb::Value> row;
    count->execute({});
    ASSERT_TRUE(count->fetch(row));
    EXPECT_EQ(row[0].integer, 5000);
  }
}

// Statements that begin as a query and write run as the native engine runs them: SELECT ...
// INTO makes its table, a WITH that inserts gives its RETURNING rows, each once.
TEST_F(OdbcPostgresBlocks, QueriesThatWriteRunAsPlainStatements) {
  run("CREATE TABLE src (id integer)");
  run("INSERT INTO src SELECT g FROM generate_series(1, 3000) g");
  run("SELECT id, id * 2 AS twice INTO copied FROM src WHERE id <= 2500");
  auto inserted = engine_->prepare(
      "WITH moved AS (INSERT INTO src SELECT id + 3000 FROM copied RETURNING id) "
      "SELECT id FROM moved ORDER BY id");
  inserted->execute({});
  std::int64_t next = 3001;
  EXPECT_EQ(readOn(*inserted, next), 2500u);
  engine_->commit();
  auto count = engine_->prepare("SELECT count(*), CAST(sum(twice) AS integer) FROM copied");
  count->execute({});
  std::vector<ocidb::Value> row;
  ASSERT_TRUE(count->fetch(row));
  EXPECT_EQ(row[0].integer, 2500);
  EXPECT_EQ(row[1].integer, 6252500);
  auto all = engine_->prepare("SELECT count(*) FROM src");
  all->execute({});
  ASSERT_TRUE(all->fetch(row));
  EXPECT_EQ(row[0].integer, 5500);
}

// A server's refusal reads as the server's message, at the prepare, the execute and a fetch
// ahead of the caller alike, with nothing of the driver's own after it.
TEST_F(OdbcPostgresBlocks, ErrorsGiveTheServersMessage) {
  struct Case {
    std::string sql;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"SELECT * FROM no_such_table", 942, "ERROR: relation \"no_such_table\" does not exist"},
      {"SELECT 1 / 0", 1476, "ERROR: division by zero"},
      {"SELECT g, 10 / (g - 4500) FROM generate_series(1, 6000) g", 1476,
       "ERROR: division by zero"},
  };
  for (const Case& c : cases) {
    std::string message;
    int code = 0;
    try {
      auto statement = engine_->prepare(c.sql);
      statement->execute({});
      std::vector<ocidb::Value> row;
      while (statement->fetch(row)) {
      }
    } catch (const ocidb::EngineError& e) {
      code = e.code();
      message = e.what();
    }
    EXPECT_EQ(code, c.code) << c.sql;
    EXPECT_TRUE(message.starts_with(c.message)) << c.sql << ": " << message;
    EXPECT_EQ(message.find("handle"), std::string::npos) << c.sql << ": " << message;
    engine_->rollback();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, OdbcEngine,
    testing::Values(EngineParam{"odbc_postgres", ocidbtest::makeOdbcPostgresDatabase},
                    EngineParam{"odbc_sqlite", ocidbtest::makeOdbcSqliteDatabase}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
