// Session rules on every engine: numbers, division, bound number text, dates and the empty text,
// as Oracle has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ocidb/session/session_rules.h"
#include "ocidb/session/test_client.h"

using ocidbtest::EngineParam;
using ocidbtest::OciTestError;
using ocidbtest::Row;
using ocidbtest::SessionRules;
using ocidbtest::TestConnection;
using ocidbtest::TestCursor;

namespace {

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

// Decimal arithmetic gives Oracle's decimal results on every engine, stored or selected; a
// literal the engine cannot hold exactly is refused, never rounded.
TEST_P(SessionRules, DecimalArithmeticIsExactOrRefused) {
  db().exec("CREATE TABLE da (id INTEGER, n NUMERIC, s NUMERIC(20,6))");
  struct Case {
    const char* expression;
    const char* expected;
  };
  const Case cases[] = {{"0.1 + 0.2", ",3"},   {"1.1 * 3", "3,3"},
                        {"0.3 - 0.1", ",2"},   {"123456.78 * 100", "12345678"},
                        {"-0.1 - 0.2", "-,3"}, {"19.99 * 3 + 0.01", "59,98"}};
  int id = 0;
  for (const Case& c : cases) {
    std::string idText = std::to_string(++id);
    EXPECT_EQ(db().scalar(std::string("SELECT ") + c.expression + " FROM dual"), c.expected)
        << c.expression;
    EXPECT_EQ(db().scalar(std::string("SELECT TO_CHAR(") + c.expression + ") FROM dual"),
              c.expected)
        << "TO_CHAR(" << c.expression << ")";
    db().exec("INSERT INTO da (id, n, s) VALUES (" + idText + ", " + c.expression + ", " +
              c.expression + ")");
    EXPECT_EQ(db().scalar("SELECT n FROM da WHERE id = " + idText), c.expected)
        << "stored " << c.expression;
    EXPECT_EQ(db().scalar("SELECT s FROM da WHERE id = " + idText), c.expected)
        << "stored " << c.expression << " in NUMBER(20,6)";
  }
  // 38 digits: kept whole where the engine holds them, refused where it would round them.
  const std::string digits38 = "1234567890123456789012345678901234567,8";
  const std::string sql = "SELECT 1234567890123456789012345678901234567.8 FROM dual";
  if (onSqlite()) {
    OciTestError refused = db().failureOf(sql);
    EXPECT_EQ(refused.code, 1438) << refused.what();
    EXPECT_NE(std::string(refused.what()).find("keeps 15"), std::string::npos) << refused.what();
  } else {
    EXPECT_EQ(db().scalar(sql), digits38);
  }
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
      // One placeholder both as a selected value (the text as bound) and in a comparison.
      {"SELECT :x a, n FROM bn WHERE n >= :x", "12,5"},
      {"SELECT :x, id FROM bn WHERE n <= :x AND n = :x", "12,5"},
      {"SELECT id, :x FROM bn WHERE :x <= n ORDER BY :x", "1"},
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

}  // namespace
