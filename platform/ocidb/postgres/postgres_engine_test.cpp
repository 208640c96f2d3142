// The PostgreSQL engine against the tests' own PostgreSQL 15 server: connect string forms,
// logon errors, encodings, orafce, describe, values, error numbers, statement-level atomicity,
// streaming cursors and connection loss. Each test works in its own schema.
#include "ocidb/postgres/postgres_engine_test.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ocidb/connect/connect_string.h"
#include "ocidb/dialect/postgres/pg_nls_functions.h"
#include "ocidb/dialect/postgres/pg_types.h"
#include "ocidb/engine.h"
#include "test_support.h"

namespace ocidb {
namespace {

using namespace pgtest;

TEST_F(PostgresEngineTest, EachConnectStringFormLogsOn) {
  testsupport::ScratchDir dir;
  testsupport::writeFile(dir.file("pg_service.conf"), "[backoffice]\nhost=" + setting("host") +
                                                          "\nport=" + setting("port") +
                                                          "\ndbname=" + setting("dbname") + "\n");
  setenv("PGSERVICEFILE", dir.file("pg_service.conf").c_str(), 1);
  const std::string user = setting("user"), password = setting("password");
  const std::string uri = "postgresql://" + user + ":" + password + "@" + setting("host") + ":" +
                          setting("port") + "/" + setting("dbname");
  const std::string ora = testsupport::envOr("ORDALO_TEST_PG_ORA");
  struct Case {
    std::string connect;
  } cases[] = {
      {conninfo()},
      {uri},
      {ora},
      {user + "/" + password + "@" + setting("host") + "/" + setting("dbname")},  // default port
      {user + "/" + password + "@backoffice"},                                    // service name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    auto e = open(c.connect);
    EXPECT_EQ(scalar(*e, "SELECT current_user"), "text " + user);
    EXPECT_EQ(scalar(*e, "SELECT current_database()"), "text " + setting("dbname"));
    e->close(true);
  }
}

TEST_F(PostgresEngineTest, MalformedConnectStringsAreCleanErrorsThatHideThePassword) {
  const std::string host = setting("host");
  struct Case {
    std::string connect;
    int code;
  } cases[] = {
      {"scott/s3cret@" + host + ":99999/db", 12154},
      {"scott/s3cret@" + host + ":/db", 12154},
      {"scott/s3cret@" + host + "/", 12154},
      {"scott/s3cret@:5432/db", 12154},
      {"scott/s3cret@nosuchservice_alias", 12154},
      {"host=" + host + " password=s3cret s3cret", 12154},
      {"host=" + host + " bogus_option=s3cret", 12154},
      {"postgresql://scott:s3cret@" + host + ":port/db", 12154},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    std::string message;
    EXPECT_EQ(errorCode([&] { open(c.connect); }, &message), c.code) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_FALSE(message.empty());
  }
}

TEST_F(PostgresEngineTest, WrongPasswordIsLogonDeniedAndAnUnknownDatabaseIsNamed) {
  const std::string user = setting("user");
  const std::string where = setting("host") + ":" + setting("port");
  struct Case {
    std::string connect;
    int code;
    std::string inMessage;
  } cases[] = {
      {user + "/wrong_pw@" + where + "/" + setting("dbname"), 1017, "password authentication"},
      {conninfoWith("password", "wrong_pw"), 1017, "password authentication"},
      {user + "/" + setting("password") + "@" + where + "/no_such_db", 12514, "no_such_db"},
      {user + "/" + setting("password") + "@" + setting("host") + ":1/db", 12541, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    std::string message;
    EXPECT_EQ(errorCode([&] { open(c.connect); }, &message), c.code) << message;
    EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
    EXPECT_EQ(message.find("LOCATION"), std::string::npos) << message;
    EXPECT_EQ(message.find("wrong_pw"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  // A failed logon leaves nothing behind: the next one works.
  auto e = connect();
  EXPECT_EQ(scalar(*e, "SELECT 1"), "int 1");
}

TEST_F(PostgresEngineTest, ClientEncodingFollowsTheOracleCharacterSet) {
  struct Case {
    std::string charset, encoding;
  } cases[] = {
      {"", "UTF8"}, {"AL32UTF8", "UTF8"}, {"WE8MSWIN1252", "WIN1252"}, {"we8iso8859p1", "LATIN1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    auto e = connect(c.charset);
    EXPECT_EQ(scalar(*e, "SHOW client_encoding"), "text " + c.encoding);
  }
  EXPECT_EQ(errorCode([&] { connect("KLINGON8BIT"); }), 12705);

  // Bytes travel in the session's character set: è is one byte in Windows-1252, two in UTF-8.
  auto latin = connect("WE8MSWIN1252");
  exec(*latin, "CREATE TABLE words (w varchar(10))");
  exec(*latin, "INSERT INTO words VALUES ($1)", {text("caff\xe8")});
  EXPECT_EQ(scalar(*latin, "SELECT w FROM words"), "text caff\xe8");
  latin->close(true);
  auto utf8 = connect("AL32UTF8");
  EXPECT_EQ(scalar(*utf8, "SELECT w FROM words"), "text caff\xc3\xa8");
  EXPECT_EQ(scalar(*utf8, "SELECT length(w) FROM words"), "int 5");
}

TEST_F(PostgresEngineTest, OrafceComesBeforeTheBuiltInsWhenTheDatabaseHasIt) {
  auto with = connect();
  std::string path = scalar(*with, "SHOW search_path");
  EXPECT_NE(path.find(schema_ + ", oracle, pg_catalog"), std::string::npos) << path;
  EXPECT_EQ(
      scalar(*with, "SELECT to_date('31/12/1999 23:59:58','DD/MM/YYYY HH24:MI:SS') FROM dual"),
      "date 1999-12-31 23:59:58");
  EXPECT_EQ(scalar(*with, "SELECT nvl(NULL::text, 'x') FROM dual"), "text x");
  // Tables still go to the session's own schema, not to orafce's.
  exec(*with, "CREATE TABLE mine (d date)");
  EXPECT_EQ(scalar(*with,
                   "SELECT table_schema::text FROM information_schema.tables WHERE "
                   "table_name = 'mine'"),
            "text " + schema_);
  with->close(true);

  auto without = open(conninfoWith("dbname", setting("dbname") + "_plain"));
  EXPECT_EQ(scalar(*without, "SHOW search_path"), "text \"$user\", public");
  // PostgreSQL's own to_date would drop the time of day: TO_DATE keeps it, whole seconds,
  // wherever it stands (nested, in WHERE, beside a name that only begins with to_date), and
  // reads the text strictly, as Oracle does.
  struct Case {
    const char* sql;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT to_date('31/12/1999 23:59:58','DD/MM/YYYY HH24:MI:SS')", "date 1999-12-31 23:59:58"},
      {"SELECT TO_DATE ( '2024-02-29 07:05:09' , 'YYYY-MM-DD HH24:MI:SS' )",
       "date 2024-02-29 07:05:09"},
      {"SELECT to_date(to_char(to_date('05/01/2021 14:30','DD/MM/YYYY HH24:MI'), "
       "'YYYYMMDDHH24MISS'), 'YYYYMMDDHH24MISS')",
       "date 2021-01-05 14:30:00"},
      {"SELECT count(*) FROM (SELECT 1) AS x WHERE to_date('01/01/2020 10:00','DD/MM/YYYY "
       "HH24:MI') > '2020-01-01 09:00'",
       "int 1"},
      {"SELECT 'to_date(x, y)'", "text to_date(x, y)"},
  };
  for (const Case& c : cases) EXPECT_EQ(scalar(*without, c.sql), c.expected) << c.sql;
  EXPECT_EQ(errorCode([&] {
              scalar(*without, "SELECT TO_DATE('2024-02-29 07:05:09.7', 'YYYY-MM-DD HH24:MI:SS')");
            }),
            1830);
  // DUAL is Oracle's one-row table there too; a table of the name elsewhere is untouched.
  EXPECT_EQ(scalar(*without, "SELECT dummy FROM dual"), "text X");
  EXPECT_EQ(scalar(*without, "SELECT count(*) FROM (SELECT 1) x, dual WHERE 'dual' = 'dual'"),
            "int 1");
}

// Which calls go to the session's conversion functions: TO_CHAR, TO_NUMBER and TO_DATE of one or
// two arguments in queries and data changes, read by the one SQL reader (strings, comments,
// qualified names stay as they are).
TEST(PostgresConversionRouting, CallsOfQueriesAndDataChangesOnly) {
  struct Case {
    const char* sql;
    const char* routed;  // nullptr: the statement keeps the server's own functions
  };
  const Case cases[] = {
      {"SELECT TO_CHAR(n) FROM t", "SELECT pg_temp.to_char(n) FROM t"},
      {"select to_char(n, 'x'), To_Number(t) from t",
       "select pg_temp.to_char(n, 'x'), pg_temp.to_number(t) from t"},
      {"SELECT TO_CHAR /* (x) */ (TO_DATE(f(a, b), 'YY')) FROM t",
       "SELECT pg_temp.to_char /* (x) */ (pg_temp.to_date(f(a, b), 'YY')) FROM t"},
      {"SELECT TO_CHAR(a, b, c), TO_CHAR(), to_char FROM t",
       "SELECT TO_CHAR(a, b, c), TO_CHAR(), to_char FROM t"},
      {"SELECT oracle.to_char(n), 'TO_CHAR(n)', \"to_char\"(n) FROM t",
       "SELECT oracle.to_char(n), 'TO_CHAR(n)', \"to_char\"(n) FROM t"},
      {"INSERT INTO t SELECT TO_NUMBER(x) FROM s",
       "INSERT INTO t SELECT pg_temp.to_number(x) FROM s"},
      {"UPDATE t SET a = TO_DATE(b, c)", "UPDATE t SET a = pg_temp.to_date(b, c)"},
      {"(SELECT TO_CHAR(1))", "(SELECT pg_temp.to_char(1))"},
      {"CREATE VIEW v AS SELECT TO_CHAR(n) FROM t", nullptr},
      {"ALTER TABLE t ALTER c SET DEFAULT TO_CHAR(1)", nullptr},
      {"SELECT 1 FROM t", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ocidb::pg::hasRoutableConversions(c.sql), c.routed != nullptr) << c.sql;
    if (c.routed) {
      EXPECT_EQ(ocidb::pg::routeConversions(c.sql), c.routed) << c.sql;
    }
  }
}

// TO_CHAR, TO_NUMBER and TO_DATE run as the session's own functions but keep the names and
// types a result column takes from them, and a view defined with them keeps the server's own
// (it outlives the session).
TEST_F(PostgresEngineTest, ConversionsKeepTheirColumnNamesAndTypes) {
  auto e = connect();
  exec(*e, "CREATE TABLE cn (n numeric(10,2), t varchar(10), d timestamp)");
  struct Case {
    const char* expression;
    const char* name;
    OracleType type;
  };
  const Case cases[] = {
      {"TO_CHAR(n)", "TO_CHAR", OracleType::Long},
      {"to_number(t)", "TO_NUMBER", OracleType::Number},
      {"To_Date(t, 'DD/MM/YYYY')", "TO_DATE", OracleType::Date},
      {"TO_CHAR(d, 'YYYY') AS y", "Y", OracleType::Long},
  };
  for (const Case& c : cases) {
    auto st = e->prepare(std::string("SELECT ") + c.expression + " FROM cn");
    ASSERT_EQ(st->columns().size(), 1u) << c.expression;
    EXPECT_EQ(st->columns()[0].name, c.name) << c.expression;
    EXPECT_EQ(st->columns()[0].type, c.type) << c.expression;
  }
  exec(*e, "CREATE VIEW cv AS SELECT TO_CHAR(n, '990D00') AS v FROM cn");
  EXPECT_EQ(scalar(*e,
                   "SELECT count(*) FROM pg_views WHERE viewname = 'cv' AND definition LIKE "
                   "'%pg_temp%'"),
            "int 0");
}

TEST_F(PostgresEngineTest, DescribeGivesOracleTypesSizesAndNamesBeforeExecute) {
  auto e = connect();
  exec(*e,
       "CREATE TABLE t (v varchar(30), c char(4), n numeric(10,2), i integer, b bigint, "
       "f double precision, unbounded numeric, d date, ts timestamp, tx text, "
       "raw bytea, \"MixedCase\" integer, v2 varchar2(12), flag boolean, "
       "\"price_#attr\" integer)");
  auto st = e->prepare("SELECT * FROM t");
  struct Expect {
    std::string name;
    OracleType type;
    int size;
    int precision, scale;
  } expected[] = {
      {"V", OracleType::Varchar, 30, 0, 0},
      {"C", OracleType::Char, 4, 0, 0},
      {"N", OracleType::Number, 22, 10, 2},
      {"I", OracleType::Number, 22, 10, 0},
      {"B", OracleType::Number, 22, 19, 0},
      {"F", OracleType::Number, 22, 126, -127},
      {"UNBOUNDED", OracleType::Number, 22, 0, -127},
      {"D", OracleType::Date, 7, 0, 0},
      {"TS", OracleType::Date, 7, 0, 0},
      {"TX", OracleType::Long, 0, 0, 0},
      {"RAW", OracleType::LongRaw, 0, 0, 0},
      {"MixedCase", OracleType::Number, 22, 10, 0},
      {"V2", OracleType::Varchar, 12, 0, 0},
      {"FLAG", OracleType::Number, 22, 1, 0},
      {"PRICE_#ATTR", OracleType::Number, 22, 10, 0},
  };
  const auto& cols = st->columns();
  ASSERT_EQ(cols.size(), std::size(expected));
  for (std::size_t i = 0; i < cols.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(cols[i].name, expected[i].name);
    EXPECT_EQ(cols[i].type, expected[i].type);
    EXPECT_EQ(cols[i].size, expected[i].size);
    EXPECT_EQ(cols[i].precision, expected[i].precision);
    EXPECT_EQ(cols[i].scale, expected[i].scale);
  }
  EXPECT_TRUE(e->prepare("INSERT INTO t (i) VALUES (1)")->columns().empty());
  EXPECT_EQ(e->quoteIdentifier("PRICE_#ATTR"), "\"price_#attr\"");
  EXPECT_EQ(e->positionalMarker(3), "$3");
  EXPECT_EQ(e->versionText().substr(0, 3), "15.");
}

TEST_F(PostgresEngineTest, ValuesTravelInCanonicalForm) {
  auto e = connect();
  exec(*e,
       "CREATE TABLE v (n numeric, i bigint, f float8, d timestamp, t text, b bytea, "
       "flag boolean)");
  Value dec, dbl, date, blob, null;
  dec.setDecimal("-12.50");
  dbl.setDouble(0.1);
  date.setDate({1999, 12, 31, 23, 59, 58});
  blob.setBlob(std::string("\0\xab\x10", 3));
  exec(*e, "INSERT INTO v VALUES ($1, $2, $3, $4, $5, $6, $7)",
       {dec, integer(-9007199254740993LL), dbl, date, text("tab\there"), blob, integer(1)});
  exec(*e, "INSERT INTO v VALUES ($1, $2, $3, $4, $5, $6, $7)",
       {null, null, null, null, null, null, null});
  auto rows = query(*e, "SELECT * FROM v");
  ASSERT_EQ(rows.size(), 2u);
  const char* expected[] = {"decimal -12.5",
                            "int -9007199254740993",
                            "double 0.100000",
                            "date 1999-12-31 23:59:58",
                            "text tab\there",
                            "blob of 3",
                            "int 1"};
  for (std::size_t c = 0; c < rows[0].size(); ++c) {
    EXPECT_EQ(show(rows[0][c]), expected[c]) << "column " << c;
    EXPECT_EQ(rows[1][c].kind, ValueKind::Null) << "column " << c;
  }
  EXPECT_EQ(rows[0][5].text, std::string("\0\xab\x10", 3));
  EXPECT_EQ(rows[0][2].real, 0.1);
  struct Case {
    std::string expr, expected;
  } cases[] = {{"1000::numeric", "decimal 1000"},
               {"0.250::numeric", "decimal 0.25"},
               {"'NaN'::numeric", "double nan"},
               {"1e20::numeric", "decimal 100000000000000000000"},
               {"'infinity'::timestamp", "text infinity"},
               {"'294276-12-31 23:59:59'::timestamp", "text 294276-12-31 23:59:59"},
               {"'5874897-12-31'::pg_catalog.date", "text 5874897-12-31"},
               {"'0044-03-15 BC'::pg_catalog.date", "text 0044-03-15 BC"},
               {"date '2024-02-29'", "date 2024-02-29 00:00:00"},
               {"now()::timestamptz(0) IS NOT NULL", "int 1"}};
  for (const Case& c : cases) {
    EXPECT_EQ(scalar(*e, "SELECT " + c.expr), c.expected) << c.expr;
  }
  // A placeholder whose type the server cannot infer is taken as text.
  EXPECT_EQ(scalar(*e, "SELECT $1 FROM dual", {text("as bound")}), "text as bound");
}

// The server's years stop at 5874897, but a date's text is read without trusting that: a year of
// any length outside 1..9999 stays text instead of overflowing on its way to a date.
TEST(PostgresDateText, YearsOutsideOurDatesStayText) {
  struct Case {
    std::string text;
    bool isDate;
  } cases[] = {{"9999-12-31 23:59:59", true},
               {"0001-01-01", true},
               {"2024-01-05 10:11:12+01", true},
               {"0044-03-15 10:00:00+00:53:28 BC", false},
               {"0044-03-15 10:00:00 BC", false},
               {"10000-01-01", false},
               {"2147483648-01-01", false},
               {"99999999999-01-01 00:00:00", false},
               {std::string(40, '9') + "-01-01", false}};
  for (const Case& c : cases) {
    Value v;
    pg::decodeValue(pg::Decoder::Date, c.text.data(), static_cast<int>(c.text.size()), v);
    EXPECT_EQ(v.kind, c.isDate ? ValueKind::Date : ValueKind::Text) << c.text;
    if (!c.isDate) {
      EXPECT_EQ(v.text, c.text) << c.text;
    }
  }
}

TEST_F(PostgresEngineTest, ServerErrorsCarryOracleNumbersAndUndoOnlyThemselves) {
  auto e = connect();
  exec(*e, "CREATE TABLE t (id integer PRIMARY KEY, name varchar(3) NOT NULL, n numeric(3,1))");
  exec(*e, "INSERT INTO t VALUES (1, 'one', 1)");
  struct Case {
    std::string sql;
    Row params;
    int code;
  } cases[] = {
      {"SELECT * FROM no_such_table", {}, 942},
      {"SELECT no_such_column FROM t", {}, 904},
      {"INSERT INTO t VALUES (1, 'dup', 0)", {}, 1},
      {"INSERT INTO t VALUES (2, NULL, 0)", {}, 1400},
      {"INSERT INTO t VALUES ($1, 'x', 0)", {text("12abc")}, 1722},
      {"INSERT INTO t VALUES (3, $1, 0)", {text("four")}, 12899},
      {"INSERT INTO t VALUES (4, 'x', 1000)", {}, 1438},
      {"SELECT to_date('ab/01/2020', 'DD/MM/YYYY') FROM dual", {}, 1858},
      {"SELECT 1 / 0", {}, 1476},
      {"SELEC 1", {}, 900},
      {"SELECT sqrt(-1)", {}, 28500},  // no Oracle counterpart: the text carries the SQLSTATE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message;
    // Work done before the failing statement in the same transaction must survive it.
    exec(*e, "UPDATE t SET n = n + 1 WHERE id = 1");
    EXPECT_EQ(errorCode([&] { query(*e, c.sql, c.params); }, &message), c.code) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_NE(message.find("ERROR:"), std::string::npos) << message;
  }
  EXPECT_EQ(scalar(*e, "SELECT n FROM t WHERE id = 1"), "decimal 12");
  EXPECT_EQ(scalar(*e, "SELECT count(*) FROM t"), "int 1");
  // A statement that fails part-way undoes its own rows only.
  EXPECT_EQ(errorCode([&] {
              exec(*e,
                   "INSERT INTO t SELECT g, 'g', 0 FROM generate_series(5, 9) g "
                   "UNION ALL SELECT 1, 'dup', 0");
            }),
            1);
  EXPECT_EQ(scalar(*e, "SELECT count(*) FROM t"), "int 1");
  e->close(true);
  auto again = connect();
  EXPECT_EQ(scalar(*again, "SELECT n FROM t WHERE id = 1"), "decimal 12");
}

TEST_F(PostgresEngineTest, LogoffCommitsRollbackAndDeathUndo) {
  auto setup = connect();
  exec(*setup, "CREATE TABLE t (id integer)");
  setup->close(true);
  {
    auto e = connect();
    exec(*e, "INSERT INTO t VALUES (1)");
    e->close(true);  // a normal logoff commits
  }
  {
    auto e = connect();
    exec(*e, "INSERT INTO t VALUES (2)");
    e->close(false);
  }
  {
    auto e = connect();
    exec(*e, "INSERT INTO t VALUES (3)");
    e->rollback();
    exec(*e, "INSERT INTO t VALUES (4)");
    e->commit();
    exec(*e, "INSERT INTO t VALUES (5)");
    // Statements that control the transaction themselves are honoured.
    exec(*e, "COMMIT");
    exec(*e, "INSERT INTO t VALUES (6)");
    exec(*e, "ROLLBACK");
  }  // destroyed without logoff: rolled back
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto e = connect();
    exec(*e, "INSERT INTO t VALUES (7)");
    _exit(0);  // the process dies with its transaction open
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  auto check = connect();
  auto rows = query(*check, "SELECT id FROM t ORDER BY id");
  std::string ids;
  for (auto& r : rows) ids += show(r[0]) + ";";
  EXPECT_EQ(ids, "int 1;int 4;int 5;");
}

TEST_F(PostgresEngineTest, SavepointsOfTheSessionLayer) {
  auto e = connect();
  exec(*e, "CREATE TABLE t (id integer)");
  e->savepoint("blk");
  exec(*e, "INSERT INTO t VALUES (1)");
  e->rollbackToSavepoint("blk");
  e->releaseSavepoint("blk");
  e->savepoint("blk2");
  exec(*e, "INSERT INTO t VALUES (2)");
  e->releaseSavepoint("blk2");
  EXPECT_EQ(scalar(*e, "SELECT string_agg(id::text, ',') FROM t"), "text 2");
  EXPECT_EQ(errorCode([&] { e->rollbackToSavepoint("never"); }), 1086);
  EXPECT_EQ(errorCode([&] { e->savepoint("bad name; drop table t"); }), 1086);
  EXPECT_EQ(scalar(*e, "SELECT count(*) FROM t"), "int 1");
}

// ALTER SESSION is not transactional: a setting made before or after a savepoint is still the
// session's after any rollback, whichever undoes the server's copy of it.
TEST_F(PostgresEngineTest, SessionFormatsOutliveEveryRollback) {
  auto e = connect();
  exec(*e, "CREATE TABLE t (id integer CHECK (id < 100))");
  auto formats = [](const char* dateFormat) {
    SessionFormats f;
    f.dateFormat = dateFormat;
    return f;
  };
  auto array = e->prepare("INSERT INTO t (id) VALUES ($1)");
  std::vector<Row> rows{{integer(1)}, {integer(500)}, {integer(2)}};
  struct Step {
    const char* what;
    std::function<void()> run;
    const char* expected;  // the date format the server holds afterwards
  } steps[] = {
      {"set outside any savepoint", [&] { e->setSessionFormats(formats("YYYY")); }, "YYYY"},
      {"a failing statement", [&] { errorCode([&] { exec(*e, "INSERT INTO t VALUES (200)"); }); },
       "YYYY"},
      {"set after a savepoint, rolled back to it",
       [&] {
         e->savepoint("a");
         e->setSessionFormats(formats("MM"));
         e->rollbackToSavepoint("a");
       },
       "MM"},
      {"set before a savepoint, rolled back to it",
       [&] {
         e->setSessionFormats(formats("DD"));
         e->savepoint("b");
         exec(*e, "INSERT INTO t VALUES (3)");
         e->rollbackToSavepoint("b");
       },
       "DD"},
      {"an array execute with a refused row",
       [&] {
         std::vector<Statement::RowFailure> failures;
         std::uint64_t affected = 0;
         array->executeArrayAll(rows, failures, affected);
         EXPECT_EQ(failures.size(), 1u);
       },
       "DD"},
      {"set after a savepoint, failing statement, rolled back to it",
       [&] {
         e->savepoint("c");
         e->setSessionFormats(formats("HH24"));
         errorCode([&] { exec(*e, "INSERT INTO t VALUES (300)"); });
         e->rollbackToSavepoint("c");
       },
       "HH24"},
      {"the whole transaction rolled back", [&] { e->rollback(); }, "HH24"},
      {"set, then committed",
       [&] {
         e->setSessionFormats(formats("MI"));
         e->commit();
       },
       "MI"},
  };
  for (const Step& step : steps) {
    step.run();
    EXPECT_EQ(scalar(*e, "SELECT current_setting('ocidb.nls_date_format')"),
              std::string("text ") + step.expected)
        << step.what;
  }
}

TEST_F(PostgresEngineTest, QueriesStreamAcrossBatchBoundaries) {
  auto e = connect();
  for (int n : {0, 1, 1999, 2000, 2001, 4000, 4001}) {
    SCOPED_TRACE(n);
    auto st = e->prepare("SELECT g, 'row ' || g FROM generate_series(1, $1) g ORDER BY g");
    ASSERT_EQ(st->parameterCount(), 1);
    st->execute(Row{integer(n)});
    Row row;
    int seen = 0;
    bool ordered = true;
    while (st->fetch(row)) {
      ++seen;
      ordered = ordered && row[0].integer == seen && row[1].text == "row " + std::to_string(seen);
    }
    EXPECT_EQ(seen, n);
    EXPECT_TRUE(ordered);
    EXPECT_FALSE(st->fetch(row));  // stays at the end
  }
}

// Wide rows come in fetches sized by their bytes: every row arrives once and in order when the
// width changes along the query (narrow rows first, then rows of 3 MB that shrink the fetches to
// a few rows, then narrow again), and at every count around the shrunken batches.
TEST_F(PostgresEngineTest, WideRowsStreamInFetchesSizedByBytes) {
  auto e = connect();
  struct Case {
    int rows;
    std::string width;  // of row g, in bytes
  } cases[] = {
      {0, "3000000"},  {1, "3000000"},
      {2, "3000000"},  {3, "3000000"},
      {8, "3000000"},  {9, "3000000"},
      {17, "3000000"}, {2100, "CASE WHEN g BETWEEN 2001 AND 2010 THEN 3000000 ELSE 10 END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows of " + c.width);
    auto st = e->prepare("SELECT g, repeat('x', " + c.width +
                         ") FROM generate_series(1, $1) g ORDER BY g");
    st->execute(Row{integer(c.rows)});
    Row row;
    int seen = 0;
    bool whole = true;
    while (st->fetch(row)) {
      ++seen;
      auto g = static_cast<std::size_t>(seen);
      std::size_t width = c.width.size() < 10 || (g >= 2001 && g <= 2010) ? 3000000 : 10;
      whole = whole && row[0].integer == seen && row[1].text.size() == width;
    }
    EXPECT_EQ(seen, c.rows);
    EXPECT_TRUE(whole);
    EXPECT_FALSE(st->fetch(row));
  }
}

// A session that has only read holds no lock once its last query is done, so another
// session's TRUNCATE or ALTER goes through while it stays logged on; one that wrote, or whose
// query is still open, keeps its locks until its own commit or rollback.
TEST_F(PostgresEngineTest, AReadOnlySessionLetsOthersAlterOnceItsQueriesAreDone) {
  auto setup = connect();
  exec(*setup, "CREATE TABLE t (id integer)");
  exec(*setup, "INSERT INTO t SELECT g FROM generate_series(1, 5000) g");
  setup->close(true);
  std::unique_ptr<Statement> open;  // a query left open by the reader
  struct Case {
    std::string name;
    std::function<void(Engine&)> reader;
    std::string other;  // the other session's statement
    bool waits;         // it would wait for the reader's locks
  } cases[] = {
      {"query read to its end", [](Engine& e) { query(e, "SELECT id FROM t"); }, "TRUNCATE t",
       false},
      {"two queries read to their end",
       [](Engine& e) {
         auto a = e.prepare("SELECT id FROM t");
         auto b = e.prepare("SELECT count(*) FROM t");
         a->execute({});
         b->execute({});
         Row row;
         while (a->fetch(row)) {
         }
         while (b->fetch(row)) {
         }
       },
       "ALTER TABLE t ADD COLUMN c integer", false},
      {"query still open",
       [&open](Engine& e) {
         open = e.prepare("SELECT id FROM t");
         open->execute({});
         Row row;
         open->fetch(row);
       },
       "TRUNCATE t", true},
      {"insert, then a query read to its end",
       [](Engine& e) {
         exec(e, "INSERT INTO t VALUES (0)");
         query(e, "SELECT id FROM t");
       },
       "TRUNCATE t", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = connect();
    c.reader(*reader);
    auto other = connect();
    exec(*other, "SET lock_timeout = '1s'");
    std::string message;
    int code = errorCode([&] { exec(*other, c.other); }, &message);
    EXPECT_EQ(code != 0, c.waits) << message;
    other->rollback();
    if (c.name == "insert, then a query read to its end") {
      EXPECT_EQ(scalar(*reader, "SELECT count(*) FROM t WHERE id = 0"), "int 1");
    }
    open.reset();
    reader->rollback();
    EXPECT_EQ(scalar(*reader, "SELECT count(*) FROM t"), "int 5000");
  }
}

TEST_F(PostgresEngineTest, OtherStatementsAndCommitsRunWhileAQueryIsOpen) {
  auto e = connect();
  exec(*e, "CREATE TABLE src AS SELECT g AS id FROM generate_series(1, 5000) g");
  exec(*e, "CREATE TABLE dst (id integer PRIMARY KEY)");
  auto reader = e->prepare("SELECT id FROM src ORDER BY id");
  auto writer = e->prepare("INSERT INTO dst VALUES ($1)");
  reader->execute({});
  Row row;
  int rejected = 0;
  while (reader->fetch(row)) {
    writer->execute(Row{row[0]});
    if (row[0].integer % 1000 == 0) e->commit();  // the query survives the commit
    if (row[0].integer == 4500) {
      rejected += errorCode([&] { writer->execute(Row{row[0]}); }) == 1;
    }
  }
  EXPECT_EQ(rejected, 1);
  EXPECT_EQ(scalar(*e, "SELECT count(*) FROM dst"), "int 5000");
  e->rollback();
  EXPECT_EQ(scalar(*e, "SELECT count(*) FROM dst"), "int 5000");
}

// A script that runs statements while it reads a query (ordalo -R) and rolls back now and
// then: the query reads on past every rollback, far beyond what is fetched ahead, and each
// rollback undoes all that was written since the last commit. A query declared after a write
// of its transaction cannot be kept: its rollback ends it with an error, never with rows of
// another.
TEST_F(PostgresEngineTest, AQueryReadsOnPastRollbacks) {
  auto e = connect();
  exec(*e, "CREATE TABLE src AS SELECT g AS id FROM generate_series(1, 14000) g");
  exec(*e, "CREATE TABLE dst (id integer)");
  e->commit();
  auto insert = e->prepare("INSERT INTO dst VALUES ($1)");
  struct Case {
    std::string name;
    int rollbackEvery;
    int insertEvery;     // 0: the query's transaction only reads
    bool writeFirst;     // a row is written before the query is declared
    std::string counts;  // dst's rows and their lowest id at the end
  } cases[] = {
      {"writes between the rollbacks", 4000, 10, false, "int 200 int 12010"},
      {"nothing but the query", 3000, 0, false, "int 0 NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = e->prepare("SELECT id FROM src ORDER BY id");
    reader->execute({});
    Row row;
    std::int64_t next = 1;
    while (reader->fetch(row)) {
      ASSERT_EQ(row[0].integer, next++);
      if (row[0].integer % c.rollbackEvery == 0) {
        e->rollback();
      } else if (c.insertEvery && row[0].integer % c.insertEvery == 0) {
        insert->execute(Row{row[0]});
      }
    }
    EXPECT_EQ(next, 14001);
    e->commit();
    auto counts = query(*e, "SELECT count(*), min(id) FROM dst");
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(show(counts[0][0]) + " " + show(counts[0][1]), c.counts);
    exec(*e, "DELETE FROM dst");
    e->commit();
  }

  insert->execute(Row{integer(1)});
  auto late = e->prepare("SELECT id FROM src ORDER BY id");
  late->execute({});
  Row row;
  std::int64_t next = 1;
  e->rollback();
  int code = errorCode([&] {
    while (late->fetch(row)) ASSERT_EQ(row[0].integer, next++);
  });
  EXPECT_EQ(code, 1002) << "read " << next - 1 << " rows";
  EXPECT_LT(next, 14001);
  EXPECT_EQ(scalar(*e, "SELECT count(*) FROM dst"), "int 0");
}

TEST_F(PostgresEngineTest, TwoQueriesStreamSideBySide) {
  auto e = connect();
  auto a = e->prepare("SELECT g FROM generate_series(1, 7000) g ORDER BY g");
  auto b = e->prepare("SELECT -g FROM generate_series(1, 5000) g ORDER BY g");
  a->execute({});
  b->execute({});
  Row ra, rb;
  int na = 0, nb = 0;
  bool moreA = true, moreB = true;
  while (moreA || moreB) {
    // A takes three rows for every one of B, so their batches cross at different points.
    for (int i = 0; i < 3 && moreA; ++i) {
      moreA = a->fetch(ra);
      if (moreA) {
        EXPECT_EQ(ra[0].integer, ++na);
      }
    }
    if (moreB) {
      moreB = b->fetch(rb);
      if (moreB) {
        EXPECT_EQ(rb[0].integer, -++nb);
      }
    }
  }
  EXPECT_EQ(na, 7000);
  EXPECT_EQ(nb, 5000);
}

TEST_F(PostgresEngineTest, AnErrorInALaterBatchIsReportedAtFetchAndUndoesOnlyTheQuery) {
  auto e = connect();
  exec(*e, "CREATE TABLE t (id integer)");
  exec(*e, "INSERT INTO t VALUES (1)");
  auto st = e->prepare("SELECT 10 / (5000 - g) FROM generate_series(1, 6000) g");
  st->execute({});
  Row row;
  int seen = 0;
  std::string message;
  int code = errorCode(
      [&] {
        while (st->fetch(row)) ++seen;
      },
      &message);
  EXPECT_EQ(code, 1476) << message;
  EXPECT_GE(seen, 2000);
  EXPECT_LT(seen, 5000);
  EXPECT_FALSE(st->fetch(row));
  EXPECT_EQ(scalar(*e, "SELECT count(*) FROM t"), "int 1");  // the transaction goes on
}

// A TCP relay between the engine and the server that the test can cut, as when the server
// stops or the network goes away.
class Relay {
 public:
  Relay(const std::string& host, int port) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listener_, 4);
    thread_ = std::thread([this, host, port] { serve(host, port); });
  }
  ~Relay() {
    cut();
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  void cut() { stop_ = true; }

 private:
  void serve(const std::string& host, int port) {
    pollfd lp{listener_, POLLIN, 0};
    while (!stop_ && poll(&lp, 1, 50) <= 0) {
    }
    if (stop_) return;
    int client = accept(listener_, nullptr, nullptr);
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
    char buf[65536];
    while (!stop_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(fds, 2, 50) <= 0) continue;
      bool closed = false;
      for (int i = 0; i < 2; ++i) {
        if (!fds[i].revents) continue;
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0 || write(fds[1 - i].fd, buf, static_cast<size_t>(n)) != n) closed = true;
      }
      if (closed) break;
    }
    ::close(client);
    ::close(server);
  }
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(PostgresEngineTest, ConnectionLossGives3113ThenNotConnected) {
  auto setup = connect();
  exec(*setup, "CREATE TABLE t (id integer)");
  setup->close(true);
  auto killer = connect();
  auto terminate = [&](Engine& victim) {
    std::string pid = scalar(victim, "SELECT pg_backend_pid()").substr(4);
    EXPECT_EQ(scalar(*killer, "SELECT pg_terminate_backend(" + pid + ", 5000)"), "int 1");
  };

  // During a fetch: the next batch cannot come.
  auto fetching = connect();
  auto st = fetching->prepare("SELECT g FROM generate_series(1, 100000) g");
  st->execute({});
  Row row;
  ASSERT_TRUE(st->fetch(row));
  terminate(*fetching);
  std::string message;
  int code = errorCode(
      [&] {
        while (st->fetch(row)) {
        }
      },
      &message);
  EXPECT_EQ(code, 3113) << message;
  EXPECT_FALSE(fetching->alive());
  EXPECT_EQ(errorCode([&] { exec(*fetching, "SELECT 1"); }), 3114);
  EXPECT_EQ(errorCode([&] { fetching->commit(); }), 3114);

  // During an execute, a prepared statement and an array execute.
  auto executing = connect();
  auto insert = executing->prepare("INSERT INTO t VALUES ($1)");
  terminate(*executing);
  EXPECT_EQ(errorCode([&] { insert->execute(Row{integer(1)}); }), 3113);
  EXPECT_EQ(errorCode([&] { insert->execute(Row{integer(1)}); }), 3114);
  auto arrays = connect();
  auto arrayInsert = arrays->prepare("INSERT INTO t VALUES ($1)");
  terminate(*arrays);
  std::optional<EngineError> error;
  std::uint64_t affected = 0;
  std::vector<Row> rows(10, Row{integer(2)});
  EXPECT_EQ(arrayInsert->executeArray(rows, error, affected), 0u);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), 3113);

  // The server goes away under the session (the relay is cut): no hang, 3113, then 3114.
  Relay relay(setting("host"), std::atoi(setting("port").c_str()));
  auto relayed = open(conninfoWith("port", std::to_string(relay.port())) +
                      " options='-c search_path=" + schema_ + "'");
  auto q = relayed->prepare("SELECT g FROM generate_series(1, 100000) g");
  q->execute({});
  relay.cut();
  code = errorCode(
      [&] {
        while (q->fetch(row)) {
        }
      },
      &message);
  EXPECT_EQ(code, 3113) << message;
  EXPECT_EQ(errorCode([&] { relayed->commit(); }), 3114);
  // Work of the lost transaction is not reported as committed at logoff.
  EXPECT_EQ(errorCode([&] { relayed->close(true); }), 3114);
  EXPECT_EQ(scalar(*killer, "SELECT count(*) FROM t"), "int 0");
}

}  // namespace
}  // namespace ocidb
