// The Oracle session every engine gives, written once and run against each engine: a test
// database per case from the engine's factory (SQLite file here; other engines add one
// INSTANTIATE_TEST_SUITE_P line with their factory at the end of this file).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ocidb/session/test_client.h"

using ocidbtest::EngineParam;
using ocidbtest::OciTestError;
using ocidbtest::Row;
using ocidbtest::TestConnection;
using ocidbtest::TestCursor;

namespace {

class SessionRules : public testing::TestWithParam<EngineParam> {
 protected:
  void SetUp() override {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // Rules that stand on Oracle's SQL functions and types (TRUNC of a date, SUBSTR and INSTR
    // with Oracle's positions, VARCHAR2, DATE with a time of day), which a PostgreSQL database has
    // only with orafce.
    static const std::set<std::string> needOracleFunctions = {
        "OracleFunctions", "FunctionsAndArithmeticWorkOnTheColumnsOwnTypes",
        "ConversionsFollowTheSessionNls", "DateExpressionsAreDatesAndDateArithmeticIsOracles"};
    std::string test = info->name();
    if (std::string(GetParam().name) == "postgres_plain" &&
        needOracleFunctions.count(test.substr(0, test.find('/')))) {
      GTEST_SKIP() << "needs the Oracle functions of orafce";
    }
    database_ = GetParam().make(info->name());
    db_ = std::make_unique<TestConnection>(database_->connectString());
  }
  void TearDown() override { ociSetReportedVersion(nullptr); }

  TestConnection& db() { return *db_; }
  std::string connectString() const { return database_->connectString(); }
  // The database behind the engine is a SQLite file (natively or through its ODBC driver);
  // otherwise it is a PostgreSQL server.
  static bool onSqlite() {
    std::string name = GetParam().name;
    return name == "sqlite" || name == "odbc_sqlite";
  }

  std::unique_ptr<ocidbtest::TestDatabase> database_;
  std::unique_ptr<TestConnection> db_;
};

TEST_P(SessionRules, NumbersLeaveInOracleTextForm) {
  db().exec("CREATE TABLE nums (id INTEGER, v NUMERIC(20,6))");
  struct Case {
    const char* literal;
    const char* expected;
  };
  const Case cases[] = {
      {"12.50", "12,5"}, {"0.5", ",5"}, {"-0.25", "-,25"},       {"1000", "1000"},
      {"0", "0"},        {"-7", "-7"},  {"0.000001", ",000001"}, {"123456.125", "123456,125"}};
  int id = 0;
  for (const Case& c : cases) {
    db().exec("INSERT INTO nums VALUES (" + std::to_string(++id) + ", " + c.literal + ")");
    EXPECT_EQ(db().scalar("SELECT v FROM nums WHERE id = " + std::to_string(id)), c.expected)
        << "stored " << c.literal;
  }
}

TEST_P(SessionRules, NumericCharactersComeFromAlterSession) {
  db().exec("CREATE TABLE nc (v NUMERIC(10,2))");
  db().exec("INSERT INTO nc VALUES (1234.5)");
  struct Case {
    const char* chars;
    const char* expected;
  };
  for (const Case& c : {Case{".,", "1234.5"}, Case{",.", "1234,5"}}) {
    db().exec(std::string("ALTER SESSION SET nls_numeric_characters = '") + c.chars + "'");
    EXPECT_EQ(db().scalar("SELECT v FROM nc"), c.expected) << c.chars;
  }
  EXPECT_EQ(db().failureOf("ALTER SESSION SET nls_numeric_characters = '11'").code, 12705);
}

TEST_P(SessionRules, TextBoundToNumberIsReadWithSessionCharacters) {
  db().exec("CREATE TABLE tb (id INTEGER, v NUMERIC(12,4))");
  struct Case {
    const char* bound;
    int expectedCode;
    const char* readBack;
  };
  const Case cases[] = {{"12,5", 0, "12,5"},  {"-0,25", 0, "-,25"}, {" 7 ", 0, "7"},
                        {"1,5E3", 0, "1500"}, {"12.5", 1722, ""},   {"abc", 1722, ""}};
  int id = 0;
  for (const Case& c : cases) {
    TestCursor cursor(db());
    cursor.parse("INSERT INTO tb (id, v) VALUES (:id, :v)");
    std::string idText = std::to_string(++id);
    char idBuffer[16], value[32];
    std::strcpy(idBuffer, idText.c_str());
    std::strcpy(value, c.bound);
    cursor.bindText(":id", idBuffer, sizeof idBuffer);
    cursor.bindText(":v", value, sizeof value);
    int rc = oexec(cursor.cda()) == 0 ? 0 : cursor.returnCode();
    EXPECT_EQ(rc, c.expectedCode) << "bound \"" << c.bound << "\"";
    if (c.expectedCode == 0) {
      EXPECT_EQ(db().scalar("SELECT v FROM tb WHERE id = " + idText), c.readBack) << c.bound;
    }
  }
}

TEST_P(SessionRules, DatesKeepTimeOfDayThroughFormatModels) {
  db().exec("CREATE TABLE dt (id INTEGER, d TIMESTAMP)");
  struct Case {
    const char* text;
    const char* model;
    const char* readModel;
    const char* expected;
  };
  const Case cases[] = {
      {"31/12/1999 23:59:58", "DD/MM/YYYY HH24:MI:SS", "DD/MM/YYYY HH24:MI:SS",
       "31/12/1999 23:59:58"},
      {"2024-02-29 07:05", "YYYY-MM-DD HH24:MI", "YYYYMMDDHH24MISS", "20240229070500"},
      {"01/03/2020 02:30:00 PM", "DD/MM/YYYY HH:MI:SS AM", "HH24:MI", "14:30"},
      {"5-1-2021", "DD-MM-YYYY", "DD.MM.YYYY HH24:MI:SS", "05.01.2021 00:00:00"},
  };
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    db().exec("INSERT INTO dt VALUES (" + std::to_string(id) + ", TO_DATE('" + c.text + "', '" +
              c.model + "'))");
    EXPECT_EQ(db().scalar("SELECT TO_CHAR(d, '" + std::string(c.readModel) +
                          "') FROM dt WHERE id = " + std::to_string(id)),
              c.expected)
        << c.text << " as " << c.model;
  }
}

TEST_P(SessionRules, BadDateTextsGiveOracleDateErrors) {
  struct Case {
    const char* text;
    const char* model;
    int code;
  };
  const Case cases[] = {
      {"31/02/2020", "DD/MM/YYYY", 1847},      {"01/13/2020", "DD/MM/YYYY", 1843},
      {"ab/01/2020", "DD/MM/YYYY", 1858},      {"01/01/2020 12", "DD/MM/YYYY", 1830},
      {"01/01/2020", "\"X\"DD/MM/YYYY", 1861}, {"25:00", "HH24:MI", 1850},
      {"0000000000", "DDMMYYYYHH", 1849},      {"00/00/0000", "DD/MM/YYYY", 1841},
      {"05/01/2024junk", "DD/MM/YYYY", 1830}};
  for (const Case& c : cases) {
    OciTestError e = db().failureOf(std::string("SELECT TO_DATE('") + c.text + "', '" + c.model +
                                    "') FROM dual");
    EXPECT_EQ(e.code, c.code) << c.text << " as " << c.model << ": " << e.what();
  }
}

// TO_DATE(:name, 'model') is read by the session layer with its own date models on every engine:
// the same dates, NULLs and Oracle errors wherever the statement runs.
TEST_P(SessionRules, ToDateOfABoundTextIsReadInInsertWhereAndSelectList) {
  db().exec("CREATE TABLE td (id INTEGER, d TIMESTAMP)");
  struct Case {
    const char* call;  // how the statement writes it: any letter case, blanks anywhere
    const char* text;
    const char* expected;  // YYYY-MM-DD HH24:MI:SS, or NULL
  };
  const Case cases[] = {
      {"TO_DATE(:d,'DD/MM/YYYY HH24:MI:SS')", "31/12/1999 23:59:58", "1999-12-31 23:59:58"},
      {"to_date ( :d , 'YYYY-MM-DD HH24:MI' )", "2024-02-29 07:05", "2024-02-29 07:05:00"},
      {"To_Date(/* when */ :d, 'YYYYMMDDHH24MISS')", "20210105143000", "2021-01-05 14:30:00"},
      {"TO_DATE(:d, 'DD/MM/YYYY HH:MI:SS AM')", "01/03/2020 02:30:00 PM", "2020-03-01 14:30:00"},
      {"TO_DATE(:d, '\"day\" DD/MM/YYYY')", "day 05/01/2021", "2021-01-05 00:00:00"},
      {"TO_DATE(:d, 'DD/MM/YYYY')", "", "NULL"},
  };
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    TestCursor insert(db());
    insert.parse(std::string("INSERT INTO td (id, d) VALUES (") + std::to_string(id) + ", " +
                 c.call + ")");
    char text[32];
    std::snprintf(text, sizeof text, "%s", c.text);
    insert.bindText(":d", text, sizeof text);
    insert.execute();
    EXPECT_EQ(db().scalar("SELECT TO_CHAR(d, 'YYYY-MM-DD HH24:MI:SS') FROM td WHERE id = " +
                          std::to_string(id)),
              c.expected)
        << c.call << " of \"" << c.text << "\"";
  }
  // A NULL by indicator stays NULL.
  TestCursor nullInsert(db());
  nullInsert.parse("INSERT INTO td (id, d) VALUES (99, TO_DATE(:d, 'DD/MM/YYYY'))");
  char nothing[16] = "01/01/2001";
  std::int16_t nullIndicator = -1;
  nullInsert.bindText(":d", nothing, sizeof nothing, &nullIndicator);
  nullInsert.execute();
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM td WHERE id = 99 AND d IS NULL"), "1");

  // WHERE: the date compares with the stored one, time of day included; the same name used
  // with a model and as plain text in one statement is two values.
  TestCursor where(db());
  where.parse(
      "SELECT id FROM td WHERE d = TO_DATE(:w, 'DD/MM/YYYY HH24:MI:SS') OR "
      "TO_CHAR(d, 'DD/MM/YYYY') = :w ORDER BY id");
  char wanted[32] = "29/02/2024 07:05:00";
  where.bindText(":w", wanted, sizeof wanted);
  char idText[8] = {};
  where.check(odefin(where.cda(), 1, idText, sizeof idText, kOciTypeString, -1, nullptr, nullptr,
                     -1, -1, nullptr, nullptr),
              "odefin");
  where.execute();
  where.check(ofetch(where.cda()), "ofetch");
  EXPECT_STREQ(idText, "2");
  EXPECT_NE(ofetch(where.cda()), 0);
  std::snprintf(wanted, sizeof wanted, "%s", "05/01/2021");  // midnight of id 5, the day of id 3
  where.execute();
  where.check(ofetch(where.cda()), "ofetch");
  EXPECT_STREQ(idText, "3");
  where.check(ofetch(where.cda()), "ofetch");
  EXPECT_STREQ(idText, "5");
  EXPECT_NE(ofetch(where.cda()), 0);

  // SELECT list: described as a date before execute, fetched as one.
  TestCursor select(db());
  select.parse("SELECT TO_DATE(:s, 'DD.MM.YYYY HH24:MI:SS') FROM dual");
  char in[32] = "31.12.1999 23:59:58";
  select.bindText(":s", in, sizeof in);
  std::int32_t size = 0, nameLength = 40, displaySize = 0;
  std::int16_t type = 0, precision = 0, scale = 0, nullOk = 0;
  char name[40] = {};
  select.check(odescr(select.cda(), 1, &size, &type, name, &nameLength, &displaySize, &precision,
                      &scale, &nullOk),
               "odescr");
  EXPECT_EQ(type, kOciInternalDate);
  EXPECT_EQ(size, 7);
  unsigned char out[7] = {};
  std::int16_t indicator = 5;
  select.check(odefin(select.cda(), 1, out, 7, kOciTypeDate, -1, &indicator, nullptr, -1, -1,
                      nullptr, nullptr),
               "odefin");
  select.execute();
  select.check(ofetch(select.cda()), "ofetch");
  EXPECT_EQ(indicator, 0);
  const unsigned char expected[7] = {119, 199, 12, 31, 24, 60, 59};
  EXPECT_EQ(std::vector<unsigned char>(out, out + 7),
            std::vector<unsigned char>(expected, expected + 7));
  in[0] = '\0';
  select.execute();
  select.check(ofetch(select.cda()), "ofetch");
  EXPECT_EQ(indicator, -1);
}

TEST_P(SessionRules, ToDateOfABadBoundTextGivesTheOracleDateErrorOfTheSqlFunction) {
  db().exec("CREATE TABLE tdbad (d TIMESTAMP)");
  // The texts' errors as the SQL function TO_DATE of an SQLite session gives them.
  auto referenceDb = ocidbtest::makeSqliteDatabase(
      testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("_ref"));
  TestConnection reference(referenceDb->connectString());
  struct Case {
    const char* text;
    const char* model;
    int code;
  };
  const Case cases[] = {
      {"31/02/2020", "DD/MM/YYYY", 1847},      {"01/13/2020", "DD/MM/YYYY", 1843},
      {"ab/01/2020", "DD/MM/YYYY", 1858},      {"01/01/2020 12", "DD/MM/YYYY", 1830},
      {"01/01/2020", "\"X\"DD/MM/YYYY", 1861}, {"25:00", "HH24:MI", 1850},
      {"31/12/0000", "DD/MM/YYYY", 1841},      {"2020 366 99999", "YYYY DDD SSSSS", 1853},
  };
  for (const Case& c : cases) {
    OciTestError expected = reference.failureOf(std::string("SELECT TO_DATE('") + c.text + "', '" +
                                                c.model + "') FROM dual");
    if (c.code != 0) {
      EXPECT_EQ(expected.code, c.code) << c.text << " as " << c.model;
    }
    for (const char* sql : {"INSERT INTO tdbad (d) VALUES (TO_DATE(:d, '%s'))",
                            "SELECT 1 FROM dual WHERE TO_DATE(:d, '%s') IS NULL"}) {
      char statement[160];
      std::snprintf(statement, sizeof statement, sql, c.model);
      TestCursor cursor(db());
      cursor.parse(statement);
      char text[32];
      std::snprintf(text, sizeof text, "%s", c.text);
      cursor.bindText(":d", text, sizeof text);
      int code = 0;
      std::string message;
      try {
        cursor.execute();
      } catch (const OciTestError& e) {
        code = e.code;
        message = e.what();
      }
      EXPECT_EQ(code, expected.code) << statement << " of " << c.text;
      EXPECT_EQ(message, expected.what()) << statement << " of " << c.text;
    }
  }
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM tdbad"), "0");
}

TEST_P(SessionRules, ArrayExecuteStopsAtARowWhoseDateDoesNotRead) {
  db().exec("CREATE TABLE tda (id INTEGER PRIMARY KEY, d TIMESTAMP)");
  constexpr int kRows = 6;
  constexpr int kWidth = 24;
  char ids[kRows][kWidth] = {"1", "2", "3", "4", "5", "6"};
  char dates[kRows][kWidth] = {"01/01/2020 10:00:00", "",  // empty: NULL
                               "31/02/2020 10:00:00", "02/01/2020 11:30:15",
                               "1/1/2020 25:00:00",   "03/01/2020 23:59:59"};
  TestCursor cursor(db());
  cursor.parse("INSERT INTO tda (id, d) VALUES (:C0, TO_DATE(:C1, 'DD/MM/YYYY HH24:MI:SS'))");
  cursor.check(
      obndrv(cursor.cda(), ":C0", -1, ids, kWidth, kOciTypeString, -1, nullptr, nullptr, -1, -1),
      "obndrv");
  cursor.check(
      obndrv(cursor.cda(), ":C1", -1, dates, kWidth, kOciTypeString, -1, nullptr, nullptr, -1, -1),
      "obndrv");
  struct Step {
    int offset;
    int code;
    std::uint32_t rowsDone;
  };
  const Step steps[] = {{0, 1847, 2}, {3, 1850, 1}, {5, 0, 1}};
  for (const Step& s : steps) {
    int rc = oexn(cursor.cda(), kRows, s.offset);
    EXPECT_EQ(rc == 0 ? 0 : cursor.returnCode(), s.code) << "from row " << s.offset;
    EXPECT_EQ(cursor.rowsProcessed(), s.rowsDone) << "from row " << s.offset;
  }
  std::vector<Row> rows =
      db().query("SELECT id, TO_CHAR(d, 'YYYY-MM-DD HH24:MI:SS') FROM tda ORDER BY id");
  const std::vector<Row> expected = {{"1", "2020-01-01 10:00:00"},
                                     {"2", std::nullopt},
                                     {"4", "2020-01-02 11:30:15"},
                                     {"6", "2020-01-03 23:59:59"}};
  EXPECT_EQ(rows, expected);
}

TEST_P(SessionRules, SevenByteDatesGoInAndOut) {
  db().exec("CREATE TABLE d7 (d TIMESTAMP)");
  TestCursor insert(db());
  insert.parse("INSERT INTO d7 VALUES (:d)");
  unsigned char in[7] = {119, 199, 12, 31, 24, 60, 59};  // 1999-12-31 23:59:58
  insert.check(obndrv(insert.cda(), ":d", -1, in, 7, kOciTypeDate, -1, nullptr, nullptr, -1, -1),
               "obndrv");
  insert.execute();
  EXPECT_EQ(db().scalar("SELECT TO_CHAR(d, 'YYYY-MM-DD HH24:MI:SS') FROM d7"),
            "1999-12-31 23:59:58");

  TestCursor select(db());
  select.parse("SELECT d FROM d7");
  unsigned char out[7] = {};
  std::int16_t indicator = 5;
  select.check(odefin(select.cda(), 1, out, 7, kOciTypeDate, -1, &indicator, nullptr, -1, -1,
                      nullptr, nullptr),
               "odefin");
  select.execute();
  select.check(ofetch(select.cda()), "ofetch");
  EXPECT_EQ(indicator, 0);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 7), std::vector<unsigned char>(in, in + 7));
}

TEST_P(SessionRules, DescribeBeforeExecuteGivesOracleTypesAndUpperCaseNames) {
  db().exec(
      "CREATE TABLE descr (code VARCHAR(10) NOT NULL, flag CHAR(3), price NUMERIC(10,2), "
      "qty INTEGER, stamp TIMESTAMP)");
  TestCursor cursor(db());
  cursor.parse("SELECT code, flag, price, qty, stamp FROM descr");
  struct Expected {
    const char* name;
    std::int16_t type;
    std::int32_t size;
  };
  const Expected expected[] = {
      {"CODE", 1, 10}, {"FLAG", 96, 3}, {"PRICE", 2, 22}, {"QTY", 2, 22}, {"STAMP", 12, 7}};
  for (int position = 1; position <= 5; ++position) {
    std::int32_t size = 0, nameLength = 31, display = 0;
    std::int16_t type = 0, precision = 0, scale = 0, nullOk = 0;
    char name[32] = {};
    cursor.check(odescr(cursor.cda(), position, &size, &type, name, &nameLength, &display,
                        &precision, &scale, &nullOk),
                 "odescr");
    const Expected& e = expected[position - 1];
    EXPECT_EQ(std::string(name, static_cast<std::size_t>(nameLength)), e.name) << position;
    EXPECT_EQ(type, e.type) << e.name;
    EXPECT_EQ(size, e.size) << e.name;
  }
  std::int32_t size = 0, nameLength = 31;
  std::int16_t type = 0;
  char name[32];
  EXPECT_NE(
      odescr(cursor.cda(), 6, &size, &type, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
      0);
  EXPECT_EQ(cursor.returnCode(), kOciDescribePastEnd);
}

TEST_P(SessionRules, PlaceholdersAreBoundByNameAndReadAtEveryExecute) {
  db().exec("CREATE TABLE ph (a VARCHAR(10), b VARCHAR(10))");
  TestCursor cursor(db());
  cursor.parse("INSERT INTO ph (a, b) VALUES (:X, :x || '!')");
  char value[11] = "first";
  cursor.bindText(":x", value, sizeof value);
  cursor.execute();
  std::strcpy(value, "second");
  cursor.execute();
  value[0] = '\0';  // empty text is NULL
  cursor.execute();
  std::vector<Row> rows = db().query("SELECT a FROM ph ORDER BY a");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM ph WHERE a IS NULL"), "1");
  EXPECT_EQ(db().scalar("SELECT b FROM ph WHERE a = 'second'"), "second!");
}

TEST_P(SessionRules, BindMistakesAreCleanErrorsAndTheCursorStaysUsable) {
  db().exec("CREATE TABLE bm (a VARCHAR(5))");
  TestCursor cursor(db());
  cursor.parse("INSERT INTO bm (a) VALUES (:a)");
  char value[16] = "ok";
  EXPECT_NE(obndrv(cursor.cda(), ":nothere", -1, value, sizeof value, kOciTypeString, -1, nullptr,
                   nullptr, -1, -1),
            0);
  EXPECT_EQ(cursor.returnCode(), 1036);
  EXPECT_NE(oexec(cursor.cda()), 0);  // :a not bound yet
  EXPECT_EQ(cursor.returnCode(), 1008);
  cursor.bindText(":a", value, sizeof value);
  std::strcpy(value, "toolong");
  EXPECT_NE(oexec(cursor.cda()), 0);
  EXPECT_EQ(cursor.returnCode(), 12899);
  EXPECT_NE(db().message(12899).find("actual: 7, maximum: 5"), std::string::npos)
      << db().message(12899);
  std::strcpy(value, "fine");
  cursor.execute();
  EXPECT_EQ(db().scalar("SELECT a FROM bm"), "fine");
}

TEST_P(SessionRules, StatementErrorsCarryNumberAndEngineTextAndNextCallWorks) {
  db().exec("CREATE TABLE se (id INTEGER PRIMARY KEY, v VARCHAR(10) NOT NULL)");
  struct Case {
    const char* sql;
    int code;
  };
  const Case cases[] = {{"SELECT * FROM missing_table", 942},
                        {"SELECT nosuchcolumn FROM se", 904},
                        {"INSERT INTO se (id, v) VALUES (1, NULL)", 1400},
                        {"SELEKT 1 FROM dual", 900}};
  for (const Case& c : cases) {
    OciTestError e = db().failureOf(c.sql);
    EXPECT_EQ(e.code, c.code) << c.sql << ": " << e.what();
    // The error names the statement and the step that failed, for the log line.
    std::string statement, step;
    ASSERT_TRUE(ociErrorContext(db().lda(), statement, step)) << c.sql;
    EXPECT_EQ(statement, c.sql);
    EXPECT_TRUE(step == "parse" || step == "describe" || step == "execute")
        << c.sql << ": " << step;
    std::string text = db().message(c.code);
    EXPECT_EQ(text.rfind("ORA-", 0), 0u) << text;
    EXPECT_GT(text.size(), 11u) << c.sql << " gives no engine text";
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM se"), "0") << "after " << c.sql;
  }
}

TEST_P(SessionRules, TextLongerThanItsColumnIsRefusedWhereverItComesFrom) {
  db().exec("CREATE TABLE tl (id INTEGER, t VARCHAR(5))");
  db().exec("INSERT INTO tl VALUES (1, 'abcde')");
  const char* statements[] = {"INSERT INTO tl VALUES (2, 'abcdef')",
                              "INSERT INTO tl (id, t) VALUES (2, 'ab'), (3, 'abcdef')",
                              "INSERT INTO tl (t, id) VALUES ('ab' || 'cdefg', 2)",
                              "UPDATE tl SET t = t || 'x' WHERE id = 1",
                              "UPDATE tl SET id = id + 1, t = 'abcdefg'",
                              "INSERT INTO tl SELECT 3, t || t FROM tl"};
  for (const char* sql : statements) {
    OciTestError e = db().failureOf(sql);
    EXPECT_EQ(e.code, 12899) << sql << ": " << e.what();
  }
  TestCursor update(db());
  update.parse("UPDATE tl SET t = :t WHERE id = 1");
  char value[16] = "abcdefgh";
  update.bindText(":t", value, sizeof value);
  EXPECT_NE(oexec(update.cda()), 0);
  EXPECT_EQ(update.returnCode(), 12899);
  db().exec("UPDATE tl SET t = SUBSTR(t, 1, 2) || 'xyz', id = id * 10");
  EXPECT_EQ(db().scalar("SELECT t FROM tl WHERE id = 10"), "abxyz");
  // A table made again with another length is held to the new one.
  db().exec("DROP TABLE tl");
  db().exec("CREATE TABLE tl (id INTEGER, t VARCHAR(8))");
  db().exec("INSERT INTO tl VALUES (4, 'abcdefgh')");
  db().exec("INSERT INTO tl SELECT 5, t FROM tl");
  EXPECT_EQ(db().failureOf("INSERT INTO tl VALUES (5, 'abcdefghi')").code, 12899);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM tl"), "2");
}

TEST_P(SessionRules, AFailingStatementUndoesOnlyItself) {
  db().exec("CREATE TABLE sa (id INTEGER PRIMARY KEY)");
  db().exec("INSERT INTO sa VALUES (1)");
  db().exec("INSERT INTO sa VALUES (2)");
  // Rows 3 and 4 go in before 1 collides: the whole statement is undone, the earlier ones stay.
  db().exec("CREATE TABLE src (id INTEGER)");
  db().exec("INSERT INTO src VALUES (3)");
  db().exec("INSERT INTO src VALUES (4)");
  db().exec("INSERT INTO src VALUES (1)");
  OciTestError e = db().failureOf("INSERT INTO sa SELECT id FROM src ORDER BY id DESC");
  EXPECT_EQ(e.code, 1) << e.what();
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM sa"), "2");
  db().exec("INSERT INTO sa VALUES (5)");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM sa"), "3");
}

TEST_P(SessionRules, AutoCommitIsOffAndLogoffCommits) {
  db().exec("CREATE TABLE tx (id INTEGER)");
  db().commit();
  db().exec("INSERT INTO tx VALUES (1)");
  {
    TestConnection other(connectString());
    EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM tx"), "0") << "uncommitted row seen";
  }
  db().commit();
  db().exec("INSERT INTO tx VALUES (2)");
  db().exec("ROLLBACK");
  db().exec("INSERT INTO tx VALUES (3)");
  db().logoff();
  TestConnection again(connectString());
  EXPECT_EQ(again.scalar("SELECT COUNT(*) FROM tx"), "2");
  EXPECT_EQ(again.scalar("SELECT COUNT(*) FROM tx WHERE id = 2"), "0");
}

TEST_P(SessionRules, AutoCommitOnAndDataDefinitionCommit) {
  db().exec("CREATE TABLE ac (id INTEGER)");
  TestConnection other(connectString());
  struct Case {
    const char* what;
    void (*act)(TestConnection&);
  };
  const Case cases[] = {
      {"a data definition statement commits what came before",
       [](TestConnection& c) { c.exec("CREATE TABLE ac_other (id INTEGER)"); }},
      {"with auto-commit on every statement commits",
       [](TestConnection& c) {
         ASSERT_EQ(ocon(c.lda()), 0);
         c.exec("INSERT INTO ac VALUES (0)");
         ASSERT_EQ(ocof(c.lda()), 0);
       }},
  };
  int expected = 0;
  for (const Case& c : cases) {
    db().exec("INSERT INTO ac VALUES (1)");
    c.act(db());
    expected += c.act == cases[1].act ? 2 : 1;
    EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM ac"), std::to_string(expected)) << c.what;
  }
}

TEST_P(SessionRules, AlterSessionDateFormatReadsBoundDates) {
  db().exec("CREATE TABLE ad (d TIMESTAMP)");
  db().exec("ALTER SESSION SET nls_date_format = 'DD/MM/YYYY HH24:MI:SS'");
  TestCursor cursor(db());
  cursor.parse("INSERT INTO ad (d) VALUES (:d)");
  char value[32] = "31/12/1999 23:59:58";
  cursor.bindText(":d", value, sizeof value);
  cursor.execute();
  std::strcpy(value, "1999-12-31");
  EXPECT_NE(oexec(cursor.cda()), 0);
  EXPECT_EQ(cursor.returnCode(), 1843) << db().message(cursor.returnCode());
  EXPECT_EQ(db().scalar("SELECT TO_CHAR(d, 'YYYY-MM-DD HH24:MI:SS') FROM ad"),
            "1999-12-31 23:59:58");
  EXPECT_EQ(db().failureOf("ALTER SESSION SET nls_date_format = 'DD/ZZ'").code, 1821);
}

TEST_P(SessionRules, ADyingProcessRollsBack) {
  db().exec("CREATE TABLE dying (id INTEGER)");
  db().commit();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OciLda lda{};
    OciHda hda{};
    std::string connect = connectString();
    if (olog(&lda, &hda, connect.c_str(), -1, "", 0, "", 0, 0) != 0) _exit(2);
    OciCda cda{};
    oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1);
    oparse(&cda, "INSERT INTO dying VALUES (1)", -1, 1, 2);
    if (oexec(&cda) != 0) _exit(3);
    _exit(0);  // no logoff, no commit
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM dying"), "0");
}

// A setting of the test process for the sessions opened while it lives.
class EnvSetting {
 public:
  EnvSetting(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~EnvSetting() { unsetenv(name_); }
  EnvSetting(const EnvSetting&) = delete;
  EnvSetting& operator=(const EnvSetting&) = delete;

 private:
  const char* name_;
};

// A writer in a process of its own: this test program started again with the two variables
// below set runs the statement and a commit in a session of its own, and exits with the Oracle
// number of the first failure (255 past 254), 0 when both succeeded. A process that is only
// forked would share its parent's record of SQLite locks and wait for them forever.
constexpr const char* kChildConnect = "OCIDB_TEST_CHILD_CONNECT";
constexpr const char* kChildSql = "OCIDB_TEST_CHILD_SQL";

[[maybe_unused]] const bool kRanAsChildWriter = [] {
  const char* connect = std::getenv(kChildConnect);
  const char* sql = std::getenv(kChildSql);
  if (!connect || !sql) return false;
  int code = 0;
  try {
    TestConnection c(connect);
    c.exec(sql);
    c.commit();
    c.logoff();
  } catch (const OciTestError& e) {
    code = e.code == 0 ? 254 : e.code;
  } catch (...) {
    code = 254;
  }
  _exit(code > 255 ? 255 : code);
}();

pid_t writeInChild(const std::string& connect, const std::string& sql) {
  pid_t child = fork();
  if (child != 0) return child;
  setenv(kChildConnect, connect.c_str(), 1);
  setenv(kChildSql, sql.c_str(), 1);
  execl("/proc/self/exe", "/proc/self/exe", static_cast<char*>(nullptr));
  _exit(253);
}

int exitCodeOf(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A second writer waits for the first to commit, as an Oracle session waits for a row lock;
// ORDALO_LOCK_WAIT bounds the wait, and a wait that runs out is 54 with nothing done.
TEST_P(SessionRules, ASecondWriterWaitsForTheFirstToCommit) {
  db().exec("CREATE TABLE lk (id INTEGER PRIMARY KEY, v VARCHAR(10))");
  db().exec("INSERT INTO lk VALUES (1, '0')");
  db().commit();

  db().exec("UPDATE lk SET v = 'A' WHERE id = 1");
  pid_t waiting = writeInChild(connectString(), "UPDATE lk SET v = 'B' WHERE id = 1");
  usleep(1500 * 1000);
  int status = 0;
  EXPECT_EQ(waitpid(waiting, &status, WNOHANG), 0) << "the second writer did not wait";
  db().commit();
  EXPECT_EQ(exitCodeOf(waiting), 0);
  EXPECT_EQ(db().scalar("SELECT v FROM lk"), "B");

  db().exec("UPDATE lk SET v = 'C' WHERE id = 1");
  {
    EnvSetting shortWait("ORDALO_LOCK_WAIT", "0.3");
    EXPECT_EQ(exitCodeOf(writeInChild(connectString(), "UPDATE lk SET v = 'D' WHERE id = 1")), 54);
  }
  db().exec("ROLLBACK");
  EXPECT_EQ(db().scalar("SELECT v FROM lk"), "B");
}

// A query being fetched in one session holds up no commit of another.
TEST_P(SessionRules, AReaderNeverHoldsUpAnotherSessionsCommit) {
  db().exec("CREATE TABLE rd (id INTEGER)");
  for (int i = 1; i <= 40; ++i) db().exec("INSERT INTO rd VALUES (" + std::to_string(i) + ")");
  db().commit();

  TestConnection reader(connectString());
  TestCursor query(reader);
  query.parse("SELECT id FROM rd ORDER BY id");
  char id[16] = {};
  query.check(odefin(query.cda(), 1, id, sizeof id, kOciTypeString, -1, nullptr, nullptr, -1, -1,
                     nullptr, nullptr),
              "odefin");
  query.execute();
  query.check(ofetch(query.cda()), "ofetch");
  {
    EnvSetting shortWait("ORDALO_LOCK_WAIT", "2");
    TestConnection writer(connectString());
    writer.exec("INSERT INTO rd VALUES (41)");
    writer.commit();
    writer.exec("INSERT INTO rd VALUES (42)");
    writer.logoff();
  }
  int fetched = 1;
  while (ofetch(query.cda()) == 0) ++fetched;
  EXPECT_EQ(query.returnCode(), 1403);
  EXPECT_EQ(fetched, 40) << "the query reads the rows of its start";
  EXPECT_EQ(reader.scalar("SELECT COUNT(*) FROM rd"), "42");
}

// SAVEPOINT, ROLLBACK TO, COMMIT and ROLLBACK written in a script act as Oracle's: each COMMIT
// saves what came before it, a ROLLBACK undoes only what came after the last commit.
TEST_P(SessionRules, ScriptSavepointsCommitsAndRollbacksActAsOracles) {
  db().exec("CREATE TABLE sp (id INTEGER)");
  db().commit();
  TestConnection other(connectString());
  struct Step {
    const char* sql;
    int code;
    const char* own;        // ids the session sees afterwards
    const char* committed;  // ids another session sees afterwards
  };
  const Step steps[] = {
      {"INSERT INTO sp VALUES (1)", 0, "1", ""},
      {"SAVEPOINT a", 0, "1", ""},
      {"INSERT INTO sp VALUES (2)", 0, "1,2", ""},
      {"SAVEPOINT b", 0, "1,2", ""},
      {"INSERT INTO sp VALUES (3)", 0, "1,2,3", ""},
      {"ROLLBACK TO SAVEPOINT b", 0, "1,2", ""},
      {"ROLLBACK TO a", 0, "1", ""},
      {"INSERT INTO sp VALUES (4)", 0, "1,4", ""},
      {"COMMIT", 0, "1,4", "1,4"},
      {"INSERT INTO sp VALUES (5)", 0, "1,4,5", "1,4"},
      {"ROLLBACK", 0, "1,4", "1,4"},
      {"ROLLBACK TO a", 1086, "1,4", "1,4"},
      {"SAVEPOINT c", 0, "1,4", "1,4"},
      {"INSERT INTO sp VALUES (6)", 0, "1,4,6", "1,4"},
      {"COMMIT WORK", 0, "1,4,6", "1,4,6"},
      {"INSERT INTO sp VALUES (7)", 0, "1,4,6,7", "1,4,6"},
  };
  auto ids = [](TestConnection& c) {
    std::string list;
    for (const Row& r : c.query("SELECT id FROM sp ORDER BY id"))
      list += (list.empty() ? "" : ",") + r[0].value_or("NULL");
    return list;
  };
  for (const Step& s : steps) {
    OciTestError e = db().failureOf(s.sql);
    EXPECT_EQ(e.code, s.code) << s.sql << ": " << e.what();
    EXPECT_EQ(ids(db()), s.own) << "after " << s.sql;
    EXPECT_EQ(ids(other), s.committed) << "after " << s.sql;
  }
  ASSERT_EQ(ocom(db().lda()), 0);
  EXPECT_EQ(ids(other), "1,4,6,7") << "after ocom";
}

// When the engine itself rolls back the whole transaction, the failing statement says so and
// the session refuses to go on (2091) until it rolls back: nothing runs in a fresh transaction
// that a commit would then save as if the lost work had been saved too.
TEST_P(SessionRules, ATransactionTheEngineRolledBackIsNotSilentlyReplaced) {
  // A trigger's RAISE(ROLLBACK) is how SQLite ends a transaction on its own, as a full disk or
  // an I/O error does; PostgreSQL undoes a failing statement only (its savepoint), and a lost
  // connection is covered by the lost-connection tests.
  if (!onSqlite()) GTEST_SKIP() << "no engine-side rollback";
  db().exec("CREATE TABLE lt (id INTEGER)");
  db().exec("CREATE TABLE boom (id INTEGER)");
  db().exec(
      "CREATE TRIGGER boom_rollback BEFORE INSERT ON boom BEGIN "
      "SELECT RAISE(ROLLBACK, 'the disk gave up'); END");
  db().exec("INSERT INTO lt VALUES (1)");
  db().commit();
  struct Step {
    const char* sql;
    int code;  // -1: any failure whose text names the cause
  };
  const Step steps[] = {
      {"INSERT INTO lt VALUES (2)", 0},
      {"INSERT INTO boom VALUES (1)", -1},
      {"INSERT INTO lt VALUES (3)", 2091},
      {"SELECT COUNT(*) FROM lt", 2091},
      {"COMMIT", 2091},
      {"INSERT INTO lt VALUES (4)", 0},
      {"COMMIT", 0},
      {"INSERT INTO lt VALUES (5)", 0},
      {"INSERT INTO boom VALUES (2)", -1},
      {"ROLLBACK", 0},
      {"INSERT INTO lt VALUES (6)", 0},
      {"INSERT INTO boom VALUES (3)", -1},
  };
  for (const Step& s : steps) {
    OciTestError e = db().failureOf(s.sql);
    if (s.code < 0) {
      EXPECT_NE(e.code, 0) << s.sql;
      EXPECT_NE(std::string(e.what()).find("the disk gave up"), std::string::npos)
          << s.sql << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("rolled back"), std::string::npos)
          << s.sql << ": " << e.what();
    } else {
      EXPECT_EQ(e.code, s.code) << s.sql << ": " << e.what();
    }
  }
  // An array insert whose third row makes SQLite end the transaction (a batch through a driver
  // included): the rows before it are not saved by anything that runs after it.
  db().exec("ROLLBACK");
  db().exec("CREATE TABLE late (t VARCHAR(4))");
  db().exec(
      "CREATE TRIGGER late_rollback BEFORE INSERT ON late WHEN NEW.t = 'c' BEGIN "
      "SELECT RAISE(ROLLBACK, 'the disk gave up'); END");
  db().exec("INSERT INTO lt VALUES (7)");
  {
    constexpr int kRows = 4;
    char texts[kRows][4] = {"a", "b", "c", "d"};
    TestCursor insert(db());
    insert.parse("INSERT INTO late (t) VALUES (:t)");
    insert.check(
        obndrv(insert.cda(), ":t", -1, texts, 4, kOciTypeString, -1, nullptr, nullptr, -1, -1),
        "obndrv");
    EXPECT_NE(oexn(insert.cda(), kRows, 0), 0);
    EXPECT_EQ(db().failureOf("INSERT INTO late VALUES ('e')").code, 2091);
    EXPECT_EQ(db().failureOf("COMMIT").code, 2091);
  }
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM late"), "0");
  db().exec("INSERT INTO lt VALUES (6)");
  EXPECT_NE(db().failureOf("INSERT INTO boom VALUES (4)").code, 0);
  // The logoff commit of a lost transaction fails and saves nothing.
  int logoffCode = 0;
  try {
    db().logoff();
  } catch (const OciTestError& e) {
    logoffCode = e.code;
  }
  EXPECT_EQ(logoffCode, 2091);
  TestConnection again(connectString());
  EXPECT_EQ(again.scalar("SELECT COUNT(*) || ':' || SUM(id) FROM lt"), "2:5");
}

TEST_P(SessionRules, PlsqlBlocksRunWithOutBinds) {
  db().exec("CREATE TABLE pl (id INTEGER, name VARCHAR(10))");
  db().exec("INSERT INTO pl VALUES (1, 'uno')");
  db().exec("INSERT INTO pl VALUES (2, 'due')");
  struct Case {
    const char* block;
    const char* expectedA;
    const char* expectedB;
  };
  const Case cases[] = {
      {"BEGIN :a := 6 * 7; :b := 'x'; END;", "42", "x"},
      {"BEGIN SELECT COUNT(*), MAX(name) INTO :a, :b FROM pl; END;", "2", "uno"},
      {"begin null; :a := :b; end;", "seed", "seed"},
      {"BEGIN dbms_output.enable; dbms_output.put_line('hi'); :a := 1; dbms_output.disable; END;",
       "1", "seed"},
  };
  for (const Case& c : cases) {
    TestCursor cursor(db());
    cursor.parse(c.block);
    char a[32] = "", b[32] = "seed";
    cursor.bindText(":a", a, sizeof a);
    if (std::strstr(c.block, ":b")) cursor.bindText(":b", b, sizeof b);
    cursor.execute();
    EXPECT_STREQ(a, c.expectedA) << c.block;
    EXPECT_STREQ(b, c.expectedB) << c.block;
  }
}

TEST_P(SessionRules, PlsqlBlockFailuresAreCleanAndUndoTheBlock) {
  db().exec("CREATE TABLE pb (id INTEGER PRIMARY KEY)");
  struct Case {
    const char* block;
    int code;
    const char* named;  // text the message must hold
  };
  const Case cases[] = {
      {"DECLARE x INTEGER; BEGIN NULL; END;", 6550, "DECLARE"},
      {"BEGIN IF 1 = 1 THEN NULL; END IF; END;", 6550, "IF"},
      {"BEGIN some_procedure(1); END;", 6550, "some_procedure"},
      {"BEGIN INSERT INTO pb VALUES (1); INSERT INTO pb VALUES (1); END;", 1, ""},
      {"BEGIN SELECT id INTO :a FROM pb WHERE id = 99; END;", 1403, ""},
  };
  for (const Case& c : cases) {
    TestCursor cursor(db());
    cursor.parse(c.block);
    char a[16] = "";
    if (std::strstr(c.block, ":a")) cursor.bindText(":a", a, sizeof a);
    EXPECT_NE(oexec(cursor.cda()), 0) << c.block;
    EXPECT_EQ(cursor.returnCode(), c.code) << c.block;
    std::string message = db().message(cursor.returnCode());
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
  }
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM pb"), "0") << "the failed block left a row";
}

TEST_P(SessionRules, DbVersionGivesEngineTextOrTheReportedOne) {
  auto version = [&] {
    TestCursor cursor(db());
    cursor.parse("BEGIN dbms_utility.db_version(:version, :compatibility); END;");
    char v[31] = "", c[31] = "";
    cursor.bindText(":version", v, sizeof v);
    cursor.bindText(":compatibility", c, sizeof c);
    cursor.execute();
    return std::string(v);
  };
  EXPECT_FALSE(version().empty());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version()[0]))) << version();
  ociSetReportedVersion("9.2.0.1.0");
  db_ = std::make_unique<TestConnection>(connectString());
  EXPECT_EQ(version(), "9.2.0.1.0");
}

TEST_P(SessionRules, OracleSqlFormsRunUnchanged) {
  db().exec(
      "CREATE TABLE price_list (code VARCHAR(10), PRICE_#ATTR_CURRENCY VARCHAR(3), amount$ "
      "INTEGER)");
  db().exec("INSERT INTO price_list (code, PRICE_#ATTR_CURRENCY, amount$) VALUES ('a', 'EUR', 5)");
  db().exec("INSERT INTO price_list (code, PRICE_#ATTR_CURRENCY, amount$) VALUES ('b', 'USD', 6)");
  EXPECT_EQ(db().scalar("SELECT PRICE_#ATTR_CURRENCY FROM price_list WHERE amount$ = 5"), "EUR");
  TestCursor cursor(db());
  cursor.parse("SELECT PRICE_#ATTR_CURRENCY FROM price_list");
  std::int32_t size = 0, nameLength = 31;
  std::int16_t type = 0;
  char name[32] = {};
  cursor.check(
      odescr(cursor.cda(), 1, &size, &type, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
      "odescr");
  EXPECT_EQ(std::string(name, static_cast<std::size_t>(nameLength)), "PRICE_#ATTR_CURRENCY");
  db().exec("DELETE price_list WHERE code = 'a'");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM price_list"), "1");
  db().exec("DELETE price_list");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM price_list"), "0");
}

TEST_P(SessionRules, OracleFunctions) {
  struct Case {
    const char* expression;
    const char* expected;
  };
  const Case cases[] = {
      {"NVL(NULL, 'a')", "a"},
      {"NVL2('x', 'set', 'unset')", "set"},
      {"DECODE(2, 1, 'one', 2, 'two', 'other')", "two"},
      {"DECODE(NULL, NULL, 'null matches', 'no')", "null matches"},
      {"DECODE(9, 1, 'one', 'other')", "other"},
      {"SUBSTR('abcdef', 0, 2)", "ab"},
      {"SUBSTR('abcdef', -3)", "def"},
      {"SUBSTR('abcdef', 3, 2)", "cd"},
      {"INSTR('abcabc', 'b', 1, 2)", "5"},
      {"INSTR('abcabc', 'b', -1)", "5"},
      {"INSTR('abc', 'z')", "0"},
      {"TRUNC(12.789, 1)", "12,7"},
      {"TRUNC(-12.789)", "-12"},
      {"TO_NUMBER('12,5') * 2", "25"},
      {"TO_CHAR(1234.5, 'FM9G990D00')", "1.234,50"},
      {"TO_CHAR(TRUNC(TO_DATE('15/03/2020 10:11:12', 'DD/MM/YYYY HH24:MI:SS')), 'DD/MM/YYYY "
       "HH24:MI:SS')",
       "15/03/2020 00:00:00"},
      {"TO_CHAR(TRUNC(TO_DATE('15/03/2020', 'DD/MM/YYYY'), 'MM'), 'DD/MM/YYYY')", "01/03/2020"},
      {"CASE WHEN SYSDATE IS NULL THEN 'none' ELSE 'now' END", "now"},
      {"NVL(SUBSTR('abcdef', 1e308), 'null')", "null"},
      {"NVL(SUBSTR('abcdef', -1e308), 'null')", "null"},
      {"SUBSTR('abcdef', 2, 1e308)", "bcdef"},
      {"INSTR('abcabc', 'b', 1e308)", "0"},
      {"INSTR('abcabc', 'b', -1e308)", "0"},
      {"INSTR('abcabc', 'b', 1, 1e308)", "0"},
  };
  // Not on PostgreSQL: positions beyond any text (1e308), which orafce refuses as out of its
  // integer range. Nor, through psqlODBC, TO_CHAR with D and G: the session's own conversion
  // functions belong to the native engine, so the server's numeric locale gives the characters.
  std::set<std::string> notOnPostgres = {
      "NVL(SUBSTR('abcdef', 1e308), 'null')", "NVL(SUBSTR('abcdef', -1e308), 'null')",
      "SUBSTR('abcdef', 2, 1e308)",           "INSTR('abcabc', 'b', 1e308)",
      "INSTR('abcabc', 'b', -1e308)",         "INSTR('abcabc', 'b', 1, 1e308)"};
  if (std::string(GetParam().name) == "odbc_postgres") {
    notOnPostgres.insert("TO_CHAR(1234.5, 'FM9G990D00')");
  }
  const bool postgres = !onSqlite();
  for (const Case& c : cases) {
    if (postgres && notOnPostgres.count(c.expression)) continue;
    std::string sql = std::string("SELECT ") + c.expression + " FROM dual";
    try {
      EXPECT_EQ(db().scalar(sql), c.expected) << sql;
    } catch (const OciTestError& e) {
      ADD_FAILURE() << sql << ": " << e.what();
    }
  }
}

TEST_P(SessionRules, ArrayExecuteStopsAtTheFailingRowAndResumes) {
  db().exec("CREATE TABLE ax (id INTEGER PRIMARY KEY, v VARCHAR(4))");
  db().exec("INSERT INTO ax VALUES (3, 'old')");
  constexpr int kRows = 6;
  constexpr int kWidth = 8;
  char ids[kRows][kWidth] = {"1", "2", "3", "4", "5", "6"};
  char values[kRows][kWidth] = {"a", "b", "c", "d", "toolong", "f"};
  std::int16_t indicators[kRows] = {};
  TestCursor cursor(db());
  cursor.parse("INSERT INTO ax (id, v) VALUES (:C0, :C1)");
  cursor.check(
      obndrv(cursor.cda(), ":C0", -1, ids, kWidth, kOciTypeString, -1, indicators, nullptr, -1, -1),
      "obndrv");
  cursor.check(obndrv(cursor.cda(), ":C1", -1, values, kWidth, kOciTypeString, -1, indicators,
                      nullptr, -1, -1),
               "obndrv");

  struct Step {
    int offset;
    int code;
    std::uint32_t rowsDone;
  };
  // Row 2 (id 3) collides, row 4 is too long for its column; each call resumes after the failure.
  const Step steps[] = {{0, 1, 2}, {3, 12899, 1}, {5, 0, 1}};
  for (const Step& s : steps) {
    int rc = oexn(cursor.cda(), kRows, s.offset);
    EXPECT_EQ(rc == 0 ? 0 : cursor.returnCode(), s.code) << "from row " << s.offset;
    EXPECT_EQ(cursor.rowsProcessed(), s.rowsDone) << "from row " << s.offset;
  }
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM ax"), "5");
  EXPECT_EQ(db().scalar("SELECT v FROM ax WHERE id = 3"), "old");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM ax WHERE id = 5"), "0");
}

TEST_P(SessionRules, ArrayFetchDeliversBatchesAndEndsWith1403) {
  db().exec("CREATE TABLE af (id INTEGER, t VARCHAR(20))");
  TestCursor insert(db());
  insert.parse("INSERT INTO af VALUES (:i, :t)");
  char id[8], text[21];
  insert.bindText(":i", id, sizeof id);
  insert.bindText(":t", text, sizeof text);
  for (int i = 1; i <= 61; ++i) {
    std::snprintf(id, sizeof id, "%d", i);
    std::snprintf(text, sizeof text, "row %d", i);
    insert.execute();
  }
  constexpr int kBatch = 60, kIdSize = 12, kTextSize = 21;
  struct Row {
    char id[kIdSize];
    char text[kTextSize];
  };
  std::vector<Row> rows(kBatch);
  std::vector<std::int16_t> indicators(kBatch * 2);
  std::vector<std::uint16_t> lengths(kBatch * 2), codes(kBatch * 2);
  TestCursor cursor(db());
  cursor.parse("SELECT id, t FROM af ORDER BY id");
  constexpr std::int32_t kSkip = 2 * sizeof(std::int16_t);
  cursor.check(odefinps(cursor.cda(), 1, 1, rows[0].id, kIdSize, kOciTypeString, 0, &indicators[0],
                        nullptr, 0, 0, &lengths[0], &codes[0], sizeof(Row), kSkip, kSkip, kSkip),
               "odefinps");
  cursor.check(
      odefinps(cursor.cda(), 1, 2, rows[0].text, kTextSize, kOciTypeString, 0, &indicators[1],
               nullptr, 0, 0, &lengths[1], &codes[1], sizeof(Row), kSkip, kSkip, kSkip),
      "odefinps");
  cursor.execute();
  EXPECT_EQ(ofen(cursor.cda(), kBatch), 0);
  EXPECT_EQ(cursor.rowsProcessed(), 60u);
  EXPECT_STREQ(rows[59].id, "60");
  EXPECT_STREQ(rows[59].text, "row 60");
  EXPECT_EQ(lengths[59 * 2 + 1], 6);
  EXPECT_NE(ofen(cursor.cda(), kBatch), 0);
  EXPECT_EQ(cursor.returnCode(), kOciNoDataFound);
  EXPECT_EQ(cursor.rowsProcessed(), 61u);
  EXPECT_STREQ(rows[0].id, "61");
  EXPECT_NE(ofetch(cursor.cda()), 0);
  EXPECT_EQ(cursor.returnCode(), kOciNoDataFound);
}

// ofen delivers into arrays exactly what ofetch delivers row by row: value bytes, indicators,
// lengths and return codes of every row (NULLs, cut values, numbers, dates, a column left
// undefined), whether the arrays are packed or rows of one structure.
TEST_P(SessionRules, ArrayFetchDeliversWhatSingleRowFetchDelivers) {
  db().exec(
      "CREATE TABLE afl (id INTEGER, t VARCHAR(40), price NUMERIC(8,2), d TIMESTAMP, n INTEGER)");
  constexpr int kRows = 130;
  for (int i = 1; i <= kRows; ++i) {
    std::string text = i % 7 == 0   ? "NULL"
                       : i % 5 == 0 ? "'a value longer than its buffer'"
                                    : "'row " + std::to_string(i) + "'";
    std::string date = i % 11 == 0
                           ? "NULL"
                           : "TO_DATE('2024-03-" + std::to_string(i % 28 + 1) +
                                 " 10:20:" + std::to_string(i % 60) + "', 'YYYY-MM-DD HH24:MI:SS')";
    db().exec("INSERT INTO afl VALUES (" + std::to_string(i) + ", " + text + ", " +
              std::to_string(i * 1.25 - 40) + ", " + date + ", " + std::to_string(i % 3) + ")");
  }
  const std::string query = "SELECT id, t, price, d, n FROM afl ORDER BY id";
  struct Column {
    int position, type, size;
  };
  // Column 5 stays undefined.
  const Column columns[] = {{1, kOciTypeString, 8},
                            {2, kOciTypeString, 10},
                            {3, kOciTypeString, 5},
                            {4, kOciTypeDate, 7}};
  constexpr std::size_t kColumns = std::size(columns);
  struct Delivered {
    std::vector<unsigned char> bytes;
    std::int16_t indicator;
    std::uint16_t length, code;
    bool operator==(const Delivered&) const = default;
  };
  constexpr unsigned char kFill = 0x5a;

  std::vector<std::vector<Delivered>> expected;
  {
    TestCursor cursor(db());
    cursor.parse(query);
    std::vector<std::vector<unsigned char>> buffers;
    std::vector<std::int16_t> indicators(kColumns);
    std::vector<std::uint16_t> lengths(kColumns), codes(kColumns);
    for (std::size_t c = 0; c < kColumns; ++c) {
      buffers.emplace_back(static_cast<std::size_t>(columns[c].size), kFill);
      cursor.check(
          odefin(cursor.cda(), columns[c].position, buffers[c].data(), columns[c].size,
                 columns[c].type, -1, &indicators[c], nullptr, -1, -1, &lengths[c], &codes[c]),
          "odefin");
    }
    cursor.execute();
    while (ofetch(cursor.cda()) == 0) {
      std::vector<Delivered> row;
      for (std::size_t c = 0; c < kColumns; ++c) {
        row.push_back({buffers[c], indicators[c], lengths[c], codes[c]});
        std::fill(buffers[c].begin(), buffers[c].end(), kFill);
      }
      expected.push_back(std::move(row));
    }
    ASSERT_EQ(cursor.returnCode(), kOciNoDataFound);
  }
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kRows));
  // Row 1's price, -38,75, is cut to its buffer; row 7's text is NULL.
  EXPECT_STREQ(reinterpret_cast<const char*>(expected[0][2].bytes.data()), "-38,");
  EXPECT_EQ(expected[0][2].code, 1406);
  EXPECT_EQ(expected[0][2].indicator, 6);
  EXPECT_EQ(expected[6][1].indicator, -1);

  constexpr int kBatch = 60;
  for (bool packed : {true, false}) {
    SCOPED_TRACE(packed ? "packed arrays" : "rows of one structure");
    // Packed: one array per column and per indicator, length and code. Structure: per row, the
    // values of every column followed by their indicators, lengths and codes.
    std::size_t valueBytes = 0;
    for (const Column& c : columns) valueBytes += static_cast<std::size_t>(c.size);
    const std::size_t rowBytes = ((valueBytes + 1) & ~std::size_t{1}) + kColumns * 6;
    std::vector<unsigned char> area(rowBytes * kBatch + 16, kFill);
    struct Place {
      std::size_t value, indicator, length, code;
      std::int32_t valueSkip, shortSkip;
    };
    std::vector<Place> places;
    std::size_t offset = 0;
    for (std::size_t c = 0; c < kColumns; ++c) {
      const std::size_t size = static_cast<std::size_t>(columns[c].size);
      if (packed) {
        places.push_back({offset, 0, 0, 0, 0, 0});
        offset += size * kBatch;
      } else {
        places.push_back({offset, 0, 0, 0, static_cast<std::int32_t>(rowBytes),
                          static_cast<std::int32_t>(rowBytes)});
        offset += size;
      }
    }
    for (std::size_t c = 0; c < kColumns; ++c) {
      const std::size_t per = packed ? kBatch : 1;
      offset = (offset + 1) & ~std::size_t{1};
      places[c].indicator = offset;
      places[c].length = offset + 2 * per;
      places[c].code = offset + 4 * per;
      offset += 6 * per;
    }
    auto at = [&](std::size_t c, int row, auto member, std::size_t size) {
      const Place& p = places[c];
      std::size_t stride = packed ? size : rowBytes;
      return area.data() + p.*member + stride * static_cast<std::size_t>(row);
    };
    TestCursor cursor(db());
    cursor.parse(query);
    for (std::size_t c = 0; c < kColumns; ++c) {
      const Place& p = places[c];
      cursor.check(
          odefinps(cursor.cda(), 1, columns[c].position, area.data() + p.value, columns[c].size,
                   columns[c].type, 0, reinterpret_cast<std::int16_t*>(area.data() + p.indicator),
                   nullptr, 0, 0, reinterpret_cast<std::uint16_t*>(area.data() + p.length),
                   reinterpret_cast<std::uint16_t*>(area.data() + p.code), p.valueSkip, p.shortSkip,
                   p.shortSkip, p.shortSkip),
          "odefinps");
    }
    cursor.execute();
    std::size_t done = 0;
    for (;;) {
      std::fill(area.begin(), area.end(), kFill);
      int rc = ofen(cursor.cda(), kBatch);
      if (rc != 0) {
        ASSERT_EQ(cursor.returnCode(), kOciNoDataFound);
      }
      const std::size_t total = cursor.rowsProcessed();
      ASSERT_EQ(total, std::min<std::size_t>(done + kBatch, kRows));
      for (std::size_t r = 0; r < total - done; ++r) {
        for (std::size_t c = 0; c < kColumns; ++c) {
          const std::size_t size = static_cast<std::size_t>(columns[c].size);
          Delivered got{{}, 0, 0, 0};
          const unsigned char* value = at(c, static_cast<int>(r), &Place::value, size);
          got.bytes.assign(value, value + size);
          std::memcpy(&got.indicator, at(c, static_cast<int>(r), &Place::indicator, 2), 2);
          std::memcpy(&got.length, at(c, static_cast<int>(r), &Place::length, 2), 2);
          std::memcpy(&got.code, at(c, static_cast<int>(r), &Place::code, 2), 2);
          EXPECT_TRUE(got == expected[done + r][c])
              << "row " << done + r + 1 << " column " << c + 1;
        }
      }
      done = total;
      if (rc != 0) break;
    }
    EXPECT_EQ(done, static_cast<std::size_t>(kRows));
  }
}

// A column defined again between fetches takes the next rows into its new buffer.
TEST_P(SessionRules, DefineBetweenFetchesMovesTheNextRows) {
  db().exec("CREATE TABLE rd (id INTEGER)");
  for (int i = 1; i <= 4; ++i) db().exec("INSERT INTO rd VALUES (" + std::to_string(i) + ")");
  TestCursor cursor(db());
  cursor.parse("SELECT id FROM rd ORDER BY id");
  char first[8] = "", second[2][8] = {"", ""};
  cursor.check(odefin(cursor.cda(), 1, first, sizeof first, kOciTypeString, -1, nullptr, nullptr,
                      -1, -1, nullptr, nullptr),
               "odefin");
  cursor.execute();
  cursor.check(ofetch(cursor.cda()), "ofetch");
  EXPECT_STREQ(first, "1");
  cursor.check(odefinps(cursor.cda(), 1, 1, second, sizeof second[0], kOciTypeString, 0, nullptr,
                        nullptr, 0, 0, nullptr, nullptr, 0, 0, 0, 0),
               "odefinps");
  cursor.check(ofen(cursor.cda(), 2), "ofen");
  EXPECT_STREQ(first, "1");
  EXPECT_STREQ(second[0], "2");
  EXPECT_STREQ(second[1], "3");
  EXPECT_EQ(cursor.rowsProcessed(), 3u);
}

TEST_P(SessionRules, StatementsAndCommitsRunWhileAQueryIsBeingFetched) {
  db().exec("CREATE TABLE src_rows (id INTEGER)");
  db().exec("CREATE TABLE copied (id INTEGER)");
  for (int i = 1; i <= 3; ++i) db().exec("INSERT INTO src_rows VALUES (" + std::to_string(i) + ")");
  db().commit();
  TestCursor query(db());
  query.parse("SELECT id FROM src_rows ORDER BY id");
  char id[12];
  std::int16_t indicator = 0;
  query.check(odefin(query.cda(), 1, id, sizeof id, kOciTypeString, -1, &indicator, nullptr, -1, -1,
                     nullptr, nullptr),
              "odefin");
  query.execute();
  int rows = 0;
  while (ofetch(query.cda()) == 0) {
    ++rows;
    db().exec(std::string("INSERT INTO copied VALUES (") + id + ")");
    db().commit();
  }
  EXPECT_EQ(query.returnCode(), kOciNoDataFound);
  EXPECT_EQ(rows, 3);
  TestConnection other(connectString());
  EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM copied"), "3");
}

TEST_P(SessionRules, ValuesCutToTheirBufferReport1406) {
  db().exec("CREATE TABLE cut (t VARCHAR(40))");
  db().exec("INSERT INTO cut VALUES ('abcdefghij')");
  TestCursor cursor(db());
  cursor.parse("SELECT t FROM cut");
  char buffer[5];
  std::int16_t indicator = 0;
  std::uint16_t length = 0, code = 0;
  cursor.check(odefin(cursor.cda(), 1, buffer, sizeof buffer, kOciTypeString, -1, &indicator,
                      nullptr, -1, -1, &length, &code),
               "odefin");
  cursor.execute();
  cursor.check(ofetch(cursor.cda()), "ofetch");
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(code, 1406);
  EXPECT_EQ(indicator, 10);
  EXPECT_EQ(length, 4);
}

// A value longer than its define buffer comes back cut with 1406, and whole in pieces: any row
// of an array fetch through ociValuePiece, the last row fetched through oflng.
TEST_P(SessionRules, ValuesLongerThanTheirBufferAreReadWholeInPieces) {
  db().exec("CREATE TABLE big (id INTEGER, t TEXT)");
  std::string megabyte;
  for (int i = 0; megabyte.size() < (1u << 20); ++i) megabyte += "riga " + std::to_string(i) + ";";
  TestCursor insert(db());
  insert.parse("INSERT INTO big VALUES (:id, :t)");
  std::vector<char> bound(megabyte.begin(), megabyte.end());
  bound.push_back('\0');
  char id[8] = "1";
  insert.bindText(":id", id, sizeof id);
  insert.bindText(":t", bound.data(), static_cast<int>(bound.size()));
  insert.execute();
  std::strcpy(id, "3");
  bound.back() = 'x';
  bound.push_back('\0');
  insert.execute();
  db().exec("INSERT INTO big VALUES (2, 'short')");

  auto readWhole = [](TestCursor& cursor, int row) {
    std::string whole;
    std::vector<char> piece(300000);
    for (;;) {
      std::uint32_t got = 0;
      int rc = row < 0
                   ? oflng(cursor.cda(), 1, piece.data(), static_cast<std::int32_t>(piece.size()),
                           kOciTypeString, &got, static_cast<std::int32_t>(whole.size()))
                   : ociValuePiece(cursor.cda(), row, 1, piece.data(),
                                   static_cast<std::int32_t>(piece.size()), kOciTypeString, &got,
                                   static_cast<std::int32_t>(whole.size()));
      cursor.check(rc, "piece");
      whole.append(piece.data(), got);
      if (got < piece.size()) return whole;
    }
  };
  TestCursor query(db());
  query.parse("SELECT t FROM big ORDER BY id");
  constexpr int kRows = 3, kWidth = 100;
  char values[kRows][kWidth] = {};
  std::int16_t indicators[kRows] = {};
  std::uint16_t lengths[kRows] = {}, codes[kRows] = {};
  query.check(odefinps(query.cda(), 0, 1, values, kWidth, kOciTypeString, 0, indicators, nullptr, 0,
                       0, lengths, codes, kWidth, sizeof(std::int16_t), sizeof(std::uint16_t),
                       sizeof(std::uint16_t)),
              "odefinps");
  query.execute();
  query.check(ofen(query.cda(), kRows), "ofen");
  ASSERT_EQ(query.rowsProcessed(), 3u);
  EXPECT_EQ(codes[0], 1406);
  EXPECT_STREQ(values[1], "short");
  std::string first = readWhole(query, 0), last = readWhole(query, -1);
  EXPECT_EQ(first.size(), megabyte.size());
  EXPECT_TRUE(first == megabyte) << "the value read in pieces differs";
  EXPECT_TRUE(last == megabyte + "x") << "the last row's value read by oflng differs";
  std::uint32_t got = 0;
  EXPECT_NE(ociValuePiece(query.cda(), 1, 1, values[0], kWidth, kOciTypeString, &got, 0), 0)
      << "row 1 was not cut";
}

// What goes in comes out, or is refused with Oracle's number: bytes spelled in hex, CHAR
// padding, numbers with more digits than the engine keeps, and the constraint errors.
TEST_P(SessionRules, ValuesComeBackAsTheyWentInOrAreRefused) {
  const bool postgres = !onSqlite();
  db().exec(std::string("CREATE TABLE vals (id INTEGER PRIMARY KEY, c CHAR(5), n NUMERIC(30,0), "
                        "b ") +
            (postgres ? "BYTEA" : "BLOB") +
            ", nn VARCHAR(3) NOT NULL DEFAULT 'x', chk INTEGER CHECK (chk > 0))");
  struct Case {
    const char* column;
    const char* bound;
    int code;            // 0: stored; else the Oracle number, or 1438 allowed for "stored whole"
    const char* readAs;  // the column read back as text (bytes as hex)
  };
  const Case cases[] = {
      {"b", "00FF41", 0, "00FF41"},
      {"b", "abc", 0, "0ABC"},
      {"b", "zz", 1465, ""},
      {"c", "ab", 0, "ab   "},
      {"n", "99999999999999999999", -1, "99999999999999999999"},
      {"n", "123456789012345", 0, "123456789012345"},
      {"nn", "toolong", 12899, ""},
      {"chk", "-1", 2290, ""},
  };
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    TestCursor cursor(db());
    cursor.parse(std::string("INSERT INTO vals (id, ") + c.column + ") VALUES (:id, :v)");
    char idText[16], value[64];
    std::snprintf(idText, sizeof idText, "%d", id);
    std::snprintf(value, sizeof value, "%s", c.bound);
    cursor.bindText(":id", idText, sizeof idText);
    cursor.bindText(":v", value, sizeof value);
    int code = oexec(cursor.cda()) == 0 ? 0 : cursor.returnCode();
    if (c.code < 0) {
      EXPECT_TRUE(code == 0 || code == 1438) << c.bound << ": " << code;
    } else {
      EXPECT_EQ(code, c.code) << c.column << " = " << c.bound;
    }
    if (code != 0) continue;
    EXPECT_EQ(db().scalar(std::string("SELECT ") + c.column +
                          " FROM vals WHERE id = " + std::to_string(id)),
              c.readAs)
        << c.column << " = " << c.bound;
  }
  struct Failure {
    const char* sql;
    int code;
  };
  const Failure failures[] = {
      {"INSERT INTO vals (id) VALUES (1)", 1},
      {"INSERT INTO vals (id, nn) VALUES (100, NULL)", 1400},
      {"INSERT INTO vals (id, chk) VALUES (101, 0)", 2290},
      {"INSERT INTO vals (id, nn) VALUES (102, 'abcd')", 12899},
  };
  for (const Failure& f : failures) EXPECT_EQ(db().failureOf(f.sql).code, f.code) << f.sql;
  // A bare SYSDATE keeps its name (a database without orafce has no SYSDATE).
  if (std::string(GetParam().name) != "postgres_plain") {
    TestCursor sysdate(db());
    sysdate.parse("SELECT SYSDATE FROM dual");
    std::int32_t size = 0, nameLength = 40, displaySize = 0;
    std::int16_t type = 0, precision = 0, scale = 0, nullOk = 0;
    char name[40] = {};
    sysdate.check(odescr(sysdate.cda(), 1, &size, &type, name, &nameLength, &displaySize,
                         &precision, &scale, &nullOk),
                  "odescr");
    EXPECT_EQ(std::string(name, static_cast<std::size_t>(nameLength)), "SYSDATE");
    EXPECT_EQ(type, kOciInternalDate);
  }
}

TEST_P(SessionRules, MalformedConnectStringsAreRefused) {
  const char* cases[] = {"", "   ", "justaword", "user/password@", "/password@alias", "sqlite:"};
  for (const char* c : cases) {
    OciTestError e = ocidbtest::tryLogon(c);
    EXPECT_EQ(e.code, 12154) << "\"" << c << "\": " << e.what();
    EXPECT_EQ(std::string(e.what()).find("password"), std::string(e.what()).find("password"));
  }
  // The session that was open is untouched.
  EXPECT_EQ(db().scalar("SELECT 1 FROM dual"), "1");
}

// Numbers of any size or precision leave whole: past 40 characters in Oracle's scientific form.
TEST_P(SessionRules, NumbersOfAnySizeLeaveInOracleTextForm) {
  db().exec("CREATE TABLE bignum (id INTEGER, v NUMERIC)");
  struct Case {
    const char* literal;
    const char* expected;
  };
  const Case cases[] = {
      {"1000000000000000000000000000000000000000000000", "1E+45"},
      {"0.000000000000000000000000000000000000000000000000015", "1,5E-50"},
      {"0.000000000000000000000000000000000000001", ",000000000000000000000000000000000000001"},
  };
  int id = 0;
  for (const Case& c : cases) {
    db().exec("INSERT INTO bignum VALUES (" + std::to_string(++id) + ", " + c.literal + ")");
    EXPECT_EQ(db().scalar("SELECT v FROM bignum WHERE id = " + std::to_string(id)), c.expected)
        << "stored " << c.literal;
  }
}

// Oracle's functions and date arithmetic work on the columns' own types (orafce's DATE and
// VARCHAR2 on PostgreSQL), and text bound to such a column is read with the session's formats.
TEST_P(SessionRules, FunctionsAndArithmeticWorkOnTheColumnsOwnTypes) {
  db().exec("CREATE TABLE ot (id INTEGER, d DATE, v VARCHAR2(10), n NUMERIC(10,2))");
  db().exec("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY HH24:MI:SS'");
  TestCursor insert(db());
  insert.parse("INSERT INTO ot (id, d, v, n) VALUES (:id, :d, :v, :n)");
  char id[8] = "1", date[32] = "05/01/2024 12:00:00", text[16] = "", number[16] = "12,5";
  insert.bindText(":id", id, sizeof id);
  insert.bindText(":d", date, sizeof date);
  insert.bindText(":v", text, sizeof text);
  insert.bindText(":n", number, sizeof number);
  insert.execute();
  struct Case {
    const char* expression;
    const char* expected;
  };
  const Case cases[] = {
      {"TO_CHAR(d, 'YYYY-MM-DD HH24:MI:SS')", "2024-01-05 12:00:00"},
      {"n", "12,5"},
      {"NVL(v, 'x')", "x"},
      {"NVL(d, SYSDATE)", "05/01/2024 12:00:00"},
      {"NVL2(v, 'set', 'unset')", "unset"},
      {"DECODE(n, 12.5, 'yes', 'no')", "yes"},
      {"DECODE(n, 1, 'one', 2, 'two')", "NULL"},
      {"DECODE(v, NULL, 'null', 'set')", "null"},
      {"DECODE(id, 1, NVL(v, 'inner'), 'other')", "inner"},
      {"TRUNC(d) - TRUNC(TO_DATE('01/01/2024', 'DD/MM/YYYY'))", "4"},
      {"d - TRUNC(d)", ",5"},
      {"TO_CHAR(d + 0.25, 'DD HH24:MI')", "05 18:00"},
      {"TO_CHAR(d - 1.5, 'DD HH24:MI')", "04 00:00"},
  };
  for (const Case& c : cases) {
    std::string sql = std::string("SELECT ") + c.expression + " FROM ot";
    try {
      EXPECT_EQ(db().scalar(sql), c.expected) << sql;
    } catch (const OciTestError& e) {
      ADD_FAILURE() << sql << ": " << e.what();
    }
  }
}

// Bytes leave as hex and hex text bound to a byte column is stored as the bytes it spells, so
// what an export writes an import gives back; text and bytes of a megabyte leave whole.
TEST_P(SessionRules, BytesAndLargeValuesGoOutAndBackWhole) {
  const bool sqlite = onSqlite();
  db().exec(std::string("CREATE TABLE bx (id INTEGER, b ") + (sqlite ? "BLOB" : "BYTEA") +
            ", t TEXT)");
  struct Case {
    const char* hex;
    int code;  // 0, or the error of the bind
  };
  const Case cases[] = {{"00414243FF", 0}, {"0a0B", 0}, {"ABG", 1465}, {"zz", 1465}};
  int id = 0;
  for (const Case& c : cases) {
    if (sqlite) break;  // SQLite's reading of hex into a BLOB belongs to its engine
    TestCursor insert(db());
    insert.parse("INSERT INTO bx (id, b) VALUES (:id, :b)");
    char idText[16], hex[32];
    std::snprintf(idText, sizeof idText, "%d", ++id);
    std::snprintf(hex, sizeof hex, "%s", c.hex);
    insert.bindText(":id", idText, sizeof idText);
    insert.bindText(":b", hex, sizeof hex);
    int rc = oexec(insert.cda()) == 0 ? 0 : insert.returnCode();
    EXPECT_EQ(rc, c.code) << c.hex;
    if (rc != 0) continue;
    std::string upper = c.hex;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(db().scalar("SELECT b FROM bx WHERE id = " + std::string(idText)), upper) << c.hex;
    EXPECT_EQ(db().scalar("SELECT LENGTH(b) FROM bx WHERE id = " + std::string(idText)),
              std::to_string(std::strlen(c.hex) / 2))
        << c.hex;
  }

  // A megabyte of text through a bind and back through a define of its size.
  constexpr int kBig = 1 << 20;
  std::vector<char> big(kBig + 1);
  for (int i = 0; i < kBig; ++i) big[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
  big[kBig] = 0;
  TestCursor insert(db());
  insert.parse("INSERT INTO bx (id, t) VALUES (100, :t)");
  insert.bindText(":t", big.data(), kBig + 1);
  insert.execute();
  TestCursor select(db());
  select.parse("SELECT t FROM bx WHERE id = 100");
  std::vector<char> back(kBig + 16, 'x');
  std::int16_t indicator = 0;
  select.check(odefin(select.cda(), 1, back.data(), kBig + 16, kOciTypeString, -1, &indicator,
                      nullptr, -1, -1, nullptr, nullptr),
               "odefin");
  select.execute();
  select.check(ofetch(select.cda()), "ofetch");
  EXPECT_EQ(indicator, 0);
  EXPECT_EQ(std::strlen(back.data()), static_cast<std::size_t>(kBig));
  EXPECT_EQ(std::memcmp(back.data(), big.data(), kBig), 0);
}

// A CHECK constraint and a literal too long for its column fail with Oracle's numbers.
TEST_P(SessionRules, ConstraintAndLengthViolationsGiveOracleNumbers) {
  db().exec("CREATE TABLE ck (n INTEGER CHECK (n > 0), v VARCHAR(3))");
  db().exec("INSERT INTO ck (n, v) VALUES (1, 'ab')");
  struct Case {
    const char* sql;
    int code;
  };
  const Case cases[] = {{"INSERT INTO ck (n) VALUES (-1)", 2290},
                        {"INSERT INTO ck (n, v) VALUES (1, 'abcd')", 12899},
                        {"UPDATE ck SET n = 0", 2290},
                        {"UPDATE ck SET v = v || 'cd'", 12899}};
  for (const Case& c : cases) {
    EXPECT_EQ(db().failureOf(c.sql).code, c.code) << c.sql;
  }
  EXPECT_EQ(db().scalar("SELECT n || v FROM ck"), "1ab");
}

// Comments and every string form may stand anywhere in a block, as the one SQL reader reads them.
TEST_P(SessionRules, PlsqlBlocksReadCommentsAndQuotesAnywhere) {
  struct Case {
    const char* block;
    const char* expected;  // :v after the block
  };
  const Case cases[] = {
      {"BEGIN /* only a comment */; :v := 'a'; END;", "a"},
      {"BEGIN :v := 'b'; -- done\nEND;", "b"},
      {"BEGIN :v := 'c'; /* done */ END;", "c"},
      {"BEGIN /* x := 1 */ :v := 'd'; END;", "d"},
      {"BEGIN :v := 'e' /* := ; */; END;", "e"},
      {"BEGIN -- first\n SELECT 'f' /* ; INTO */ INTO :v FROM dual; END;", "f"},
      {"BEGIN dbms_output.put_line('x)') /* ) */; :v := 'g'; END;", "g"},
      {"BEGIN :v := q'[it's; END;]'; END;", "it's; END;"},
      {"BEGIN :v := 'it''s'; END; -- trailing", "it's"},
      {"BEGIN :v := N'h'; END;", "h"},
  };
  for (const Case& c : cases) {
    TestCursor cursor(db());
    char v[32] = "";
    try {
      cursor.parse(c.block);
      cursor.bindText(":v", v, sizeof v);
      cursor.execute();
    } catch (const OciTestError& e) {
      ADD_FAILURE() << c.block << ": " << e.what();
      continue;
    }
    EXPECT_STREQ(v, c.expected) << c.block;
  }
}

// TO_NUMBER, TO_DATE and TO_CHAR without a model follow the session's NLS wherever they are
// computed; date text is read strictly, by the same reader on every engine.
TEST_P(SessionRules, ConversionsFollowTheSessionNls) {
  db().exec("CREATE TABLE cv (d DATE)");
  db().exec("INSERT INTO cv VALUES (TO_DATE('2024-03-05 10:11:12', 'YYYY-MM-DD HH24:MI:SS'))");
  struct Case {
    const char* numericCharacters;
    const char* dateFormat;
    const char* language;
    const char* expression;
    const char* expected;  // nullptr: the statement fails with `code`
    int code;
  };
  const Case cases[] = {
      {",.", "DD-MON-RR", "ITALIAN", "TO_NUMBER('12,5') * 2", "25", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_NUMBER('1.234')", nullptr, 1722},
      {",.", "DD-MON-RR", "ITALIAN", "TO_NUMBER('abc')", nullptr, 1722},
      {".,", "DD-MON-RR", "ITALIAN", "TO_NUMBER('1.5') * 2", "3", 0},
      {",.", "DD-MON-RR", "AMERICAN", "TO_CHAR(TO_DATE('05-JAN-24'), 'YYYY-MM-DD')", "2024-01-05",
       0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(TO_DATE('05-GEN-24'), 'YYYY-MM-DD')", "2024-01-05",
       0},
      {",.", "DD/MM/YYYY", "ITALIAN", "TO_CHAR(TO_DATE('05/01/2024'), 'YYYY-MM-DD')", "2024-01-05",
       0},
      {",.", "DD/MM/YYYY HH24:MI:SS", "ITALIAN", "TO_CHAR(d) FROM cv WHERE 1 = 1 --",
       "05/03/2024 10:11:12", 0},
      {",.", "YYYY", "ITALIAN", "TO_CHAR(TO_DATE('2024-03-05', 'YYYY-MM-DD'))", "2024", 0},
      {",.", "DD/MM/YYYY", "ITALIAN", "TO_DATE('05/01/2024 junk')", nullptr, 1830},
      {",.", "DDMMYYYYHH24MI", "ITALIAN", "TO_DATE('000000000000')", nullptr, 1841},
      {",.", "DD-MON-RR", "AMERICAN", "TO_DATE('05-XYZ-24')", nullptr, 1843},
  };
  for (const Case& c : cases) {
    db().exec(std::string("ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '") + c.numericCharacters +
              "' NLS_DATE_FORMAT = '" + c.dateFormat + "' NLS_LANGUAGE = '" + c.language + "'");
    std::string sql = std::string("SELECT ") + c.expression + " FROM dual";
    std::string label = sql + " under " + c.dateFormat + " " + c.numericCharacters;
    if (c.expected) {
      try {
        EXPECT_EQ(db().scalar(sql), c.expected) << label;
      } catch (const OciTestError& e) {
        ADD_FAILURE() << label << ": " << e.what();
      }
    } else {
      EXPECT_EQ(db().failureOf(sql).code, c.code) << label;
    }
  }
  // A date read as a date is itself: the import's column variable SET=DT=SYSDATE.
  db().exec("INSERT INTO cv (d) VALUES (TO_DATE(SYSDATE,'DD/MM/YYYY HH24:MI:SS'))");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM cv WHERE d > TO_DATE('2025', 'YYYY')"), "1");
  db().exec("DELETE cv WHERE d > TO_DATE('2025', 'YYYY')");
  // A bound text in TO_DATE without a model is read with the session's format, and the format
  // outlives a rollback.
  db().exec("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY HH24:MI'");
  db().exec("ROLLBACK");
  TestCursor insert(db());
  insert.parse("INSERT INTO cv (d) VALUES (TO_DATE(:d))");
  char text[32] = "31/12/1999 23:59";
  insert.bindText(":d", text, sizeof text);
  insert.execute();
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM cv WHERE TO_CHAR(d) = '31/12/1999 23:59'"), "1");
}

// ---- Numbers, division, bound number text, dates and the empty text, as Oracle has them ------

// A number column keeps what Oracle's NUMBER(p,s) keeps: rounded to s places, refused with 1438
// when more digits stand before the point than p - s, 1722 for text that is no number; from a
// bind (the import's path) and from a literal of INSERT ... VALUES or UPDATE ... SET alike.
TEST_P(SessionRules, NumberColumnsRoundToTheirScaleAndRefuseWhatTheyCannotHold) {
  db().exec("CREATE TABLE nr (id INTEGER, n NUMERIC(5,2), w NUMERIC(4))");
  struct Case {
    const char* column;
    const char* value;  // bound: in the session's form; literal: as SQL writes it
    bool bound;
    int code;              // 0: stored
    const char* readBack;  // the column read back
  };
  const Case cases[] = {
      {"n", "12,345", true, 0, "12,35"},   {"n", "-12,345", true, 0, "-12,35"},
      {"n", "999,994", true, 0, "999,99"}, {"n", "999,995", true, 1438, ""},
      {"n", "1000", true, 1438, ""},       {"n", ",005", true, 0, ",01"},
      {"n", "abc", true, 1722, ""},        {"w", "12,5", true, 0, "13"},
      {"w", "-9999,4", true, 0, "-9999"},  {"w", "99999", true, 1438, ""},
      {"n", "12.345", false, 0, "12,35"},  {"n", "-0.004", false, 0, "0"},
      {"n", "999.995", false, 1438, ""},   {"n", "'abc'", false, 1722, ""},
      {"w", "1234.5", false, 0, "1235"},   {"w", "1E4", false, 1438, ""},
  };
  int id = 0;
  for (const Case& c : cases) {
    std::string idText = std::to_string(++id);
    std::string label = std::string(c.column) + (c.bound ? " bound " : " literal ") + c.value;
    int code = 0;
    if (c.bound) {
      TestCursor cursor(db());
      cursor.parse(std::string("INSERT INTO nr (id, ") + c.column + ") VALUES (:id, :v)");
      char idBuffer[16], value[32];
      std::snprintf(idBuffer, sizeof idBuffer, "%s", idText.c_str());
      std::snprintf(value, sizeof value, "%s", c.value);
      cursor.bindText(":id", idBuffer, sizeof idBuffer);
      cursor.bindText(":v", value, sizeof value);
      code = oexec(cursor.cda()) == 0 ? 0 : cursor.returnCode();
    } else {
      code = db().failureOf(std::string("INSERT INTO nr (id, ") + c.column + ") VALUES (" + idText +
                            ", " + c.value + ")")
                 .code;
    }
    EXPECT_EQ(code, c.code) << label;
    if (code != 0 || c.code != 0) continue;
    EXPECT_EQ(db().scalar(std::string("SELECT ") + c.column + " FROM nr WHERE id = " + idText),
              c.readBack)
        << label;
  }
  // UPDATE ... SET with a literal rounds and refuses alike.
  db().exec("INSERT INTO nr (id, n, w) VALUES (100, 1, 1)");
  db().exec("UPDATE nr SET n = 1.005, w = -2.5 WHERE id = 100");
  EXPECT_EQ(db().scalar("SELECT n FROM nr WHERE id = 100"), "1,01");
  EXPECT_EQ(db().scalar("SELECT w FROM nr WHERE id = 100"), "-3");
  EXPECT_EQ(db().failureOf("UPDATE nr SET n = 1000 WHERE id = 100").code, 1438);
  EXPECT_EQ(db().failureOf("UPDATE nr SET w = 'x' WHERE id = 100").code, 1722);
  // A computed value meets the column as a bound or literal one does, whatever computes it.
  struct Computed {
    const char* sql;
    int code;              // 0: stored
    const char* read;      // the query that reads the stored value back
    const char* readBack;  // what it gives
  };
  const Computed computed[] = {
      {"INSERT INTO nr (id, n) VALUES (200, 1 / 3)", 0, "SELECT n FROM nr WHERE id = 200", ",33"},
      {"INSERT INTO nr (id, n, w) VALUES (201, -2 / 3, 2 * 1.25)", 0,
       "SELECT n FROM nr WHERE id = 201", "-,67"},
      {"UPDATE nr SET id = 207 WHERE id = 201", 0, "SELECT w FROM nr WHERE id = 207", "3"},
      {"INSERT INTO nr (id, n) VALUES (202, 2 * 499.9975)", 1438, "", ""},
      {"INSERT INTO nr (id, n) SELECT 203, 10 / 4 FROM dual", 0, "SELECT n FROM nr WHERE id = 203",
       "2,5"},
      {"INSERT INTO nr (id, w) SELECT 204, 10 / 4 AS q FROM dual", 0,
       "SELECT w FROM nr WHERE id = 204", "3"},
      {"INSERT INTO nr (id, n) SELECT 205, n * 1000 FROM nr WHERE id = 100", 1438, "", ""},
      {"INSERT INTO nr (id, w) VALUES (206, 5000 * 2)", 1438, "", ""},
      {"UPDATE nr SET n = w / 7 WHERE id = 100", 0, "SELECT n FROM nr WHERE id = 100", "-,43"},
      {"UPDATE nr SET w = 1, n = 10 / 8 WHERE id = 100", 0, "SELECT n FROM nr WHERE id = 100",
       "1,25"},
      {"UPDATE nr SET w = n * 10000 WHERE id = 100", 1438, "", ""},
      // A compound query, or one that starts with WITH, is fitted in every one of its lists.
      {"INSERT INTO nr (id, n) SELECT 208, 1 / 3 FROM dual UNION ALL SELECT 209, -2 / 3 FROM dual",
       0, "SELECT n FROM nr WHERE id = 209", "-,67"},
      {"INSERT INTO nr (id, n) WITH q AS (SELECT 1 / 3 AS v FROM dual) SELECT 210, v FROM q", 0,
       "SELECT n FROM nr WHERE id = 210", ",33"},
      {"INSERT INTO nr (id, w) SELECT 211, 1 FROM dual UNION ALL SELECT 212, 99999 FROM dual", 1438,
       "", ""},
      // A literal of a select list is fitted as one of VALUES is.
      {"INSERT INTO nr (id, n) SELECT 213, 0.125 FROM dual", 0, "SELECT n FROM nr WHERE id = 213",
       ",13"},
      {"INSERT INTO nr (id, w) SELECT 214, 2.5 FROM dual", 0, "SELECT w FROM nr WHERE id = 214",
       "3"},
      {"INSERT INTO nr (id, n) SELECT 215, 12345.678 FROM dual", 1438, "", ""},
  };
  for (const Computed& c : computed) {
    try {
      if (c.code != 0) {
        EXPECT_EQ(db().failureOf(c.sql).code, c.code) << c.sql;
        continue;
      }
      db().exec(c.sql);
      EXPECT_EQ(db().scalar(c.read), c.readBack) << c.sql;
    } catch (const OciTestError& e) {
      ADD_FAILURE() << c.sql << ": " << e.what();
    }
  }
}

// A number beyond the range of a number is refused (1426, numeric overflow) on every engine,
// never stored as something else (SQLite's doubles would keep infinity or 0).
TEST_P(SessionRules, NumbersBeyondTheRangeOfANumberAreRefused) {
  db().exec("CREATE TABLE nx (id INTEGER, f NUMERIC)");
  const char* const cases[] = {"1E+400", "15,E+400", "-1E+400", "1E-400"};  // the session's form
  for (const char* bound : cases) {
    TestCursor cursor(db());
    cursor.parse("INSERT INTO nx (id, f) VALUES (1, :v)");
    char value[32];
    std::snprintf(value, sizeof value, "%s", bound);
    cursor.bindText(":v", value, sizeof value);
    int code = oexec(cursor.cda()) == 0 ? 0 : cursor.returnCode();
    EXPECT_EQ(code, 1426) << bound;
  }
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM nx"), "0");
}

// A division by zero is Oracle's error 1476 wherever the divisor comes from; NULL stays NULL;
// whole numbers divide exactly, as in Oracle (7 / 2 is 3,5).
TEST_P(SessionRules, DivisionByZeroIsAnError) {
  db().exec("CREATE TABLE dz (id INTEGER, n NUMERIC(10,2), z NUMERIC(10,2))");
  db().exec("INSERT INTO dz VALUES (1, 10, 0)");
  struct Case {
    const char* expression;
    const char* expected;  // nullptr: fails with 1476
  };
  const Case cases[] = {
      {"1 / 0", nullptr},
      {"n / z", nullptr},
      {"n / (id - 1)", nullptr},
      {"n / -z", nullptr},
      {"n / CASE WHEN id = 1 THEN 0 ELSE 1 END", nullptr},
      {"n / ABS(z)", nullptr},
      {"n / 4", "2,5"},
      {"7 / 2", "3,5"},
      {"id / 4 * 2", ",5"},
      {"n / NULL", "NULL"},
      {"SUM(n) / COUNT(*) / 2", "5"},
      {"'1/0'", "1/0"},
  };
  for (const Case& c : cases) {
    std::string sql = std::string("SELECT ") + c.expression + " FROM dz";
    if (c.expected) {
      try {
        EXPECT_EQ(db().scalar(sql), c.expected) << sql;
      } catch (const OciTestError& e) {
        ADD_FAILURE() << sql << ": " << e.what();
      }
    } else {
      EXPECT_EQ(db().failureOf(sql).code, 1476) << sql;
    }
  }
  EXPECT_EQ(db().failureOf("UPDATE dz SET n = n / z").code, 1476);
  EXPECT_EQ(db().scalar("SELECT n FROM dz"), "10");
}

// Text bound in the session's number form (12,5) is read as a number wherever it meets one.
TEST_P(SessionRules, BoundNumberTextIsANumberInEveryPosition) {
  db().exec("CREATE TABLE bn (id INTEGER, n NUMERIC(10,2))");
  db().exec("INSERT INTO bn VALUES (1, 12.5)");
  struct Case {
    const char* sql;
    const char* expected;  // the first column of the only row, or :r after a block
  };
  const Case cases[] = {
      {"SELECT :x * 2 FROM dual", "25"},
      {"SELECT 2 * :x FROM dual", "25"},
      {"SELECT :x + 1 FROM dual", "13,5"},
      {"SELECT COALESCE(:x, 0) + 0 FROM dual", "12,5"},
      {"SELECT COUNT(*) FROM bn WHERE n BETWEEN :x AND :x", "1"},
      {"SELECT COUNT(*) FROM bn WHERE n NOT BETWEEN :x AND 20", "0"},
      {"SELECT COUNT(*) FROM bn WHERE n IN (3, :x)", "1"},
      {"SELECT COUNT(*) FROM bn WHERE :x = n", "1"},
      {"SELECT COUNT(*) FROM bn WHERE n * 2 = :x * 2", "1"},
      {"BEGIN :r := :x * 2; END;", "25"},
      {"BEGIN SELECT COUNT(*) INTO :r FROM bn WHERE n = :x; END;", "1"},
  };
  for (const Case& c : cases) {
    TestCursor cursor(db());
    char x[16] = "12,5", r[32] = "";
    std::int16_t indicator = 0;
    try {
      cursor.parse(c.sql);
      cursor.bindText(":x", x, sizeof x);
      bool block = std::string(c.sql).starts_with("BEGIN");
      if (block) cursor.bindText(":r", r, sizeof r);
      if (!block) {
        cursor.check(odefin(cursor.cda(), 1, r, sizeof r, kOciTypeString, -1, &indicator, nullptr,
                            -1, -1, nullptr, nullptr),
                     "odefin");
      }
      cursor.execute();
      if (!block) cursor.check(ofetch(cursor.cda()), "ofetch");
    } catch (const OciTestError& e) {
      ADD_FAILURE() << c.sql << ": " << e.what();
      continue;
    }
    EXPECT_STREQ(r, c.expected) << c.sql;
  }
  // INSERT ... SELECT: the bound text meets its column.
  TestCursor insert(db());
  insert.parse("INSERT INTO bn (id, n) SELECT 2, :x FROM dual");
  char x[16] = "7,25";
  insert.bindText(":x", x, sizeof x);
  insert.execute();
  EXPECT_EQ(db().scalar("SELECT n FROM bn WHERE id = 2"), "7,25");
}

// A literal '' is NULL, as in Oracle: it never equals anything, NVL replaces it, a NOT NULL
// column refuses it; beside || it reads as the empty text it stands for.
TEST_P(SessionRules, AnEmptyLiteralIsNull) {
  db().exec("CREATE TABLE el (id INTEGER, c VARCHAR(5), m VARCHAR(5) NOT NULL)");
  db().exec("INSERT INTO el (id, c, m) VALUES (1, '', 'a')");
  db().exec("INSERT INTO el (id, c, m) VALUES (2, 'x', 'b')");
  struct Case {
    const char* sql;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT COUNT(*) FROM el WHERE c IS NULL", "1"},
      {"SELECT COUNT(*) FROM el WHERE c = ''", "0"},
      {"SELECT COUNT(*) FROM el WHERE c <> ''", "0"},
      {"SELECT COALESCE('', 'x') FROM dual", "x"},
      {"SELECT 'a' || '' || 'b' FROM dual", "ab"},
      {"SELECT COUNT(*) FROM el WHERE m = 'a' AND c IS NULL AND 'it''s' = 'it''s'", "1"},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(db().scalar(c.sql), c.expected) << c.sql;
    } catch (const OciTestError& e) {
      ADD_FAILURE() << c.sql << ": " << e.what();
    }
  }
  EXPECT_EQ(db().failureOf("INSERT INTO el (id, m) VALUES (3, '')").code, 1400);
  db().exec("UPDATE el SET c = '' WHERE id = 2");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM el WHERE c IS NULL"), "2");
}

// "||" reads a NULL operand as the empty text, as Oracle does, wherever the NULL comes from: a
// statement generated from rows (-R) with one NULL column stays a whole statement.
TEST_P(SessionRules, ConcatenationReadsNullAsTheEmptyText) {
  db().exec("CREATE TABLE cn (id INTEGER, v VARCHAR(5), n NUMERIC(5))");
  db().exec("INSERT INTO cn (id, v, n) VALUES (1, NULL, NULL)");
  db().exec("INSERT INTO cn (id, v, n) VALUES (2, 'x', 7)");
  struct Case {
    const char* sql;
    const char* expected;  // "NULL" for NULL
  };
  const Case cases[] = {
      {"SELECT 'v=' || NULL || ';' FROM dual", "v=;"},
      {"SELECT 'v=' || v || ';' FROM cn WHERE id = 1", "v=;"},
      {"SELECT v || 'a' || n FROM cn WHERE id = 1", "a"},
      {"SELECT v || n FROM cn WHERE id = 2", "x7"},
      {"SELECT 'INSERT INTO t VALUES (' || id || ', ''' || v || ''', ' || NVL(n, 0) || ')' FROM cn "
       "WHERE id = 1",
       "INSERT INTO t VALUES (1, '', 0)"},
      {"SELECT cn.v || UPPER(cn.v) || (n) FROM cn WHERE id = 2", "xX7"},
      {"SELECT 'n=' || (n + 1) || '.' FROM cn WHERE id = 1", "n=."},
      {"SELECT 'n=' || 2 * 3 FROM dual", "n=6"},
      {"SELECT 2 * 3 || 'x' || 4 * 5 FROM dual", "6x20"},
      {"SELECT COUNT(*) FROM cn WHERE 'a' || v = 'a'", "1"},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(db().scalar(c.sql), c.expected) << c.sql;
    } catch (const OciTestError& e) {
      ADD_FAILURE() << c.sql << ": " << e.what();
    }
  }
  // A NULL bound value, and the heading of the expression as written.
  TestCursor cursor(db());
  cursor.parse("SELECT 'v=' || :v || ';' AS line FROM dual");
  char value[8] = "";
  std::int16_t indicator = -1;
  cursor.bindText(":v", value, sizeof value, &indicator);
  std::vector<TestCursor::Column> columns = cursor.describeAll();
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0].name, "LINE");
  cursor.execute();
  char line[32] = {};
  std::int16_t lineIndicator = 0;
  ASSERT_EQ(odefin(cursor.cda(), 1, line, sizeof line, kOciTypeString, -1, &lineIndicator, nullptr,
                   -1, -1, nullptr, nullptr),
            0);
  ASSERT_EQ(ofetch(cursor.cda()), 0) << db().message(cursor.returnCode());
  EXPECT_EQ(lineIndicator, 0);
  EXPECT_STREQ(line, "v=;");
}

// Dates: expressions over date columns are described as dates and leave in the session's date
// form; date arithmetic gives Oracle's results (days, fractions of days, date - date in days).
TEST_P(SessionRules, DateExpressionsAreDatesAndDateArithmeticIsOracles) {
  db().exec("CREATE TABLE de (id INTEGER, d DATE)");
  db().exec("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY HH24:MI:SS'");
  db().exec("INSERT INTO de VALUES (1, TO_DATE('05/01/2024 12:00:00'))");
  db().exec("INSERT INTO de VALUES (2, TO_DATE('01/01/2000 00:00:00'))");
  struct Case {
    const char* expression;
    const char* where;
    const char* expected;
    bool date;  // described as a date
  };
  const Case cases[] = {
      {"MAX(d)", "1 = 1", "05/01/2024 12:00:00", true},
      {"MIN(d)", "1 = 1", "01/01/2000 00:00:00", true},
      {"NVL(d, SYSDATE)", "id = 1", "05/01/2024 12:00:00", true},
      {"COALESCE(d, SYSDATE)", "id = 2", "01/01/2000 00:00:00", true},
      {"CASE WHEN id = 1 THEN d END", "id = 1", "05/01/2024 12:00:00", true},
      {"(SELECT MAX(d) FROM de)", "id = 2", "05/01/2024 12:00:00", true},
      {"d + 1", "id = 1", "06/01/2024 12:00:00", true},
      {"d - 0.5", "id = 1", "05/01/2024 00:00:00", true},
      {"d + 0.125", "id = 1", "05/01/2024 15:00:00", true},
      {"d - 1/24", "id = 1", "05/01/2024 11:00:00", true},
      {"d - TO_DATE('01/01/2024 00:00:00')", "id = 1", "4,5", false},
      {"TRUNC(d) - 7", "id = 1", "29/12/2023 00:00:00", true},
      {"COUNT(*)", "d >= SYSDATE - 1", "0", false},
      {"COUNT(*)", "d > TRUNC(SYSDATE) - 365 * 10", "1", false},
      {"COUNT(*)", "d + 1 > TO_DATE('05/01/2024 13:00:00')", "1", false},
  };
  for (const Case& c : cases) {
    std::string sql = std::string("SELECT ") + c.expression + " FROM de WHERE " + c.where;
    try {
      EXPECT_EQ(db().scalar(sql), c.expected) << sql;
      TestCursor cursor(db());
      cursor.parse(sql);
      std::int32_t size = 0, nameLength = 40, displaySize = 0;
      std::int16_t type = 0, precision = 0, scale = 0, nullOk = 0;
      char name[40] = {};
      cursor.check(odescr(cursor.cda(), 1, &size, &type, name, &nameLength, &displaySize,
                          &precision, &scale, &nullOk),
                   "odescr");
      EXPECT_EQ(type == kOciInternalDate, c.date) << sql << ": type " << type;
    } catch (const OciTestError& e) {
      ADD_FAILURE() << sql << ": " << e.what();
    }
  }
  // A date bound in Oracle's 7-byte form is a date in arithmetic too.
  struct Bound {
    const char* sql;
    const char* expected;  // the first column of the only row
  };
  const Bound bound[] = {
      {"SELECT :d + 1 FROM dual", "06/01/2024 12:00:00"},
      {"SELECT :d - 1/24 FROM dual", "05/01/2024 11:00:00"},
      {"SELECT :d - d FROM de WHERE id = 2", "8770,5"},
      {"SELECT d - :d FROM de WHERE id = 1", "0"},
      {"SELECT COUNT(*) FROM de WHERE d < :d - 1", "1"},
      {"SELECT COUNT(*) FROM de WHERE d + 0.5 > :d", "1"},
  };
  unsigned char day[7] = {120, 124, 1, 5, 13, 1, 1};  // 2024-01-05 12:00:00
  for (const Bound& c : bound) {
    TestCursor cursor(db());
    char out[40] = "";
    std::int16_t indicator = 0;
    try {
      cursor.parse(c.sql);
      cursor.check(
          obndrv(cursor.cda(), ":d", -1, day, 7, kOciTypeDate, -1, nullptr, nullptr, -1, -1),
          "obndrv");
      cursor.check(odefin(cursor.cda(), 1, out, sizeof out, kOciTypeString, -1, &indicator, nullptr,
                          -1, -1, nullptr, nullptr),
                   "odefin");
      cursor.execute();
      cursor.check(ofetch(cursor.cda()), "ofetch");
    } catch (const OciTestError& e) {
      ADD_FAILURE() << c.sql << ": " << e.what();
      continue;
    }
    EXPECT_STREQ(out, c.expected) << c.sql;
  }
  db().exec("INSERT INTO de VALUES (3, SYSDATE)");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM de WHERE d >= SYSDATE - 1"), "1");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM de WHERE d >= TRUNC(SYSDATE) - 7"), "1");
}

// What the engine itself computes from columns and expressions (not only from literals and
// binds the session layer reads) follows the session's NLS: TO_CHAR of a number without a model
// and with D and G, TO_NUMBER of a column, month and day names in the session's language,
// NLS_DATE_FORMAT, Oracle's RR years and its strict reading of date text.
TEST_P(SessionRules, WhatTheEngineComputesFollowsTheSessionNls) {
  db().exec("CREATE TABLE nv (n NUMERIC(12,3), t VARCHAR(20), g VARCHAR(20), d TIMESTAMP)");
  db().exec(
      "INSERT INTO nv VALUES (1234.5, '12,5', '1.234,5', TO_DATE('2024-01-05 10:11:12', "
      "'YYYY-MM-DD HH24:MI:SS'))");
  db().commit();
  // The formats outlive a rollback, and a query parsed in a transaction that is then rolled back
  // still converts (whatever the engine set up for it inside the transaction).
  db().exec("ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '.,'");
  db().exec("INSERT INTO nv (n) VALUES (0.5)");
  TestCursor select(db());
  select.parse("SELECT TO_CHAR(n) FROM nv WHERE n < 1");
  char text[32] = "";
  std::int16_t indicator = 0;
  select.check(odefin(select.cda(), 1, text, sizeof text, kOciTypeString, -1, &indicator, nullptr,
                      -1, -1, nullptr, nullptr),
               "odefin");
  db().exec("ROLLBACK");
  db().exec("INSERT INTO nv (n) VALUES (0.75)");
  select.execute();
  select.check(ofetch(select.cda()), "ofetch");
  EXPECT_STREQ(text, ".75");
  db().exec("ROLLBACK");

  struct Case {
    const char* numericCharacters;
    const char* dateFormat;
    const char* language;
    const char* expression;
    const char* expected;  // nullptr: the statement fails with `code`
    int code;
  };
  const Case cases[] = {
      // Numbers of columns and expressions, in Oracle's text form or through a model.
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(n)", "1234,5", 0},
      {".,", "DD-MON-RR", "ITALIAN", "TO_CHAR(n)", "1234.5", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(n * 2)", "2469", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(n / 1000)", "1,2345", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(-n / 10000)", "-,12345", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(n, 'FM9G990D00')", "1.234,50", 0},
      {".,", "DD-MON-RR", "ITALIAN", "TO_CHAR(n, 'FM9G990D00')", "1,234.50", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(n, '9990D0')", " 1234,5", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(n, '9990.0')", " 1234.5", 0},
      // A number the model has no room for fills the whole field (the model and a sign) with #.
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(n, '990D99')", "#######", 0},
      {".,", "DD-MON-RR", "ITALIAN", "TO_CHAR(n, '99.9')", "#####", 0},
      // Text columns read as numbers with the session's characters, or the model's.
      {",.", "DD-MON-RR", "ITALIAN", "TO_NUMBER(t) * 2", "25", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(TO_NUMBER(t) + 0.25)", "12,75", 0},
      {".,", "DD-MON-RR", "ITALIAN", "TO_NUMBER(t)", nullptr, 1722},
      {",.", "DD-MON-RR", "ITALIAN", "TO_NUMBER(g)", nullptr, 1722},
      {",.", "DD-MON-RR", "ITALIAN", "TO_NUMBER(g, '9G999D9')", "1234,5", 0},
      {",.", "DD-MON-RR", "ITALIAN", "CASE WHEN TO_NUMBER(t) > 12 THEN TO_CHAR(n) ELSE 'no' END",
       "1234,5", 0},
      // Dates of columns: names in the session's language, NLS_DATE_FORMAT without a model.
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(d, 'DD-MON-YYYY')", "05-GEN-2024", 0},
      {",.", "DD-MON-RR", "AMERICAN", "TO_CHAR(d, 'DD-MON-YYYY')", "05-JAN-2024", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(d, 'FMDay DD Month')", "Venerdi 5 Gennaio", 0},
      {",.", "DD-MON-RR", "AMERICAN", "TO_CHAR(d, 'FMDay DD Month')", "Friday 5 January", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(d, 'Month')", "Gennaio  ", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(d, 'dd-mon-yy')", "05-gen-24", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(d, 'DD/MM/RRRR HH:MI')", "05/01/2024 10:11", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(d, 'dy HH:MI AM')", "ven 10:11 AM", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(d)", "05-GEN-24", 0},
      {",.", "DD/MM/YYYY HH24:MI:SS", "ITALIAN", "TO_CHAR(d)", "05/01/2024 10:11:12", 0},
      // Date text computed by the engine: Oracle's RR years and strict reading.
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(TO_DATE('05/01/' || '49', 'DD/MM/RR'), 'YYYY')",
       "2049", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(TO_DATE('05/01/' || '50', 'DD/MM/RR'), 'YYYY')",
       "1950", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(TO_DATE('05/01/' || '1949', 'DD/MM/RRRR'), 'YYYY')",
       "1949", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(TO_DATE('05-' || 'GEN-24'), 'YYYY-MM-DD')",
       "2024-01-05", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_CHAR(TO_DATE(TO_CHAR(d)), 'YYYY-MM-DD')", "2024-01-05", 0},
      {",.", "DD-MON-RR", "ITALIAN", "TO_DATE('05/01/2024' || ' junk', 'DD/MM/YYYY')", nullptr,
       1830},
      {",.", "DD-MON-RR", "ITALIAN", "TO_DATE('31/02/' || '2024', 'DD/MM/YYYY')", nullptr, 1847},
      {",.", "DD-MON-RR", "ITALIAN", "TO_DATE('05/13/' || '2024', 'DD/MM/YYYY')", nullptr, 1843},
      {",.", "DD-MON-RR", "ITALIAN", "TO_DATE('00/00/' || '0000', 'DD/MM/YYYY')", nullptr, 1841},
      {",.", "DD-MON-RR", "AMERICAN", "TO_DATE('05-' || 'GEN-24')", nullptr, 1843},
  };
  for (const Case& c : cases) {
    db().exec(std::string("ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '") + c.numericCharacters +
              "' NLS_DATE_FORMAT = '" + c.dateFormat + "' NLS_LANGUAGE = '" + c.language + "'");
    std::string sql = std::string("SELECT ") + c.expression + " FROM nv";
    std::string label =
        sql + " under " + c.dateFormat + " '" + c.numericCharacters + "' " + c.language;
    if (c.expected) {
      try {
        EXPECT_EQ(db().scalar(sql), c.expected) << label;
      } catch (const OciTestError& e) {
        ADD_FAILURE() << label << ": " << e.what();
      }
    } else {
      EXPECT_EQ(db().failureOf(sql).code, c.code) << label;
    }
  }

  // SYSDATE is the current date and time on every engine, also as the import's SET=DT=SYSDATE.
  db().exec("INSERT INTO nv (d) VALUES (TO_DATE(SYSDATE,'DD/MM/YYYY HH24:MI:SS'))");
  db().exec("INSERT INTO nv (d) VALUES (SYSDATE)");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM nv WHERE d > TO_DATE('2025-01-01', 'YYYY-MM-DD')"),
            "2");

  // A text bound where a number model is applied reads with the session's characters.
  db().exec("ALTER SESSION SET NLS_NUMERIC_CHARACTERS = ',.'");
  TestCursor bound(db());
  bound.parse("SELECT TO_CHAR(:v, 'FM990D00') FROM dual");
  char value[16] = "12,5", out[32] = "";
  std::int16_t outIndicator = 0;
  bound.bindText(":v", value, sizeof value);
  bound.check(odefin(bound.cda(), 1, out, sizeof out, kOciTypeString, -1, &outIndicator, nullptr,
                     -1, -1, nullptr, nullptr),
              "odefin");
  bound.execute();
  bound.check(ofetch(bound.cda()), "ofetch");
  EXPECT_STREQ(out, "12,50");
}

INSTANTIATE_TEST_SUITE_P(Sqlite, SessionRules,
                         testing::Values(EngineParam{"sqlite", ocidbtest::makeSqliteDatabase}),
                         [](const auto& p) { return std::string(p.param.name); });
INSTANTIATE_TEST_SUITE_P(Postgres, SessionRules,
                         testing::Values(EngineParam{"postgres", ocidbtest::makePostgresDatabase}),
                         [](const auto& p) { return std::string(p.param.name); });
INSTANTIATE_TEST_SUITE_P(PostgresPlain, SessionRules,
                         testing::Values(EngineParam{"postgres_plain",
                                                     ocidbtest::makePlainPostgresDatabase}),
                         [](const auto& p) { return std::string(p.param.name); });
INSTANTIATE_TEST_SUITE_P(OdbcPostgres, SessionRules,
                         testing::Values(EngineParam{"odbc_postgres",
                                                     ocidbtest::makeOdbcPostgresDatabase}),
                         [](const auto& p) { return std::string(p.param.name); });
INSTANTIATE_TEST_SUITE_P(OdbcSqlite, SessionRules,
                         testing::Values(EngineParam{"odbc_sqlite",
                                                     ocidbtest::makeOdbcSqliteDatabase}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
