// The Oracle session every engine gives, written once and run against each engine: a test
// database per case from the engine's factory (SQLite file here; other engines add one
// INSTANTIATE_TEST_SUITE_P line with their factory at the end of this file, which runs the rules
// of every session_rules*_test.cpp file).
#include "ocidb/session/session_rules.h"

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
using ocidbtest::SessionRules;
using ocidbtest::TestConnection;
using ocidbtest::TestCursor;

namespace {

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
  // Setting the two characters to ".," makes the period the decimal mark, and ",." brings back the
  // comma, so the same stored 1234.5 reads back first as "1234.5" and then as "1234,5". The loop
  // leaves the session on ",." for the rest of the test.
  for (const Case& c : {Case{".,", "1234.5"}, Case{",.", "1234,5"}}) {
    db().exec(std::string("ALTER SESSION SET nls_numeric_characters = '") + c.chars + "'");
    EXPECT_EQ(db().scalar("SELECT v FROM nc"), c.expected) << c.chars;
  }
  // A setting whose two characters are the same is refused with 12705 rather than taken.
  EXPECT_EQ(db().failureOf("ALTER SESSION SET nls_numeric_characters = '11'").code, 12705);
}

TEST_P(SessionRules, TextBoundToNumberIsReadWithSessionCharacters) {
  db().exec("CREATE TABLE tb (id INTEGER, v NUMERIC(12,4))");
  struct Case {
    const char* bound;
    int expectedCode;
    const char* readBack;
  };
  // Bound text is read with the session's decimal comma. "12,5" and "1,5E3" (1.5 times 10^3 =
  // 1500) are accepted, and the blanks around " 7 " are ignored. "12.5", written with a period,
  // and "abc" both fail with 1722. readBack is checked only when the insert was expected to
  // succeed.
  const Case cases[] = {{"12,5", 0, "12,5"},  {"-0,25", 0, "-,25"}, {" 7 ", 0, "7"},
                        {"1,5E3", 0, "1500"}, {"12.5", 1722, ""},   {"abc", 1722, ""}};
  int id = 0;
  for (const Case& c : cases) {
    // A fresh cursor for each case means no state from a failed execute reaches the next case.
    TestCursor cursor(db());
    cursor.parse("INSERT INTO tb (id, v) VALUES (:id, :v)");
    std::string idText = std::to_string(++id);
    // bindText is given buffers owned by the caller. They must stay alive until oexec runs, so the
    // case text is copied into them rather than bound from the literal.
    char idBuffer[16], value[32];
    std::strcpy(idBuffer, idText.c_str());
    std::strcpy(value, c.bound);
    cursor.bindText(":id", idBuffer, sizeof idBuffer);
    cursor.bindText(":v", value, sizeof value);
    // A nonzero oexec is turned into the cursor's Oracle return code, so success (0) and each
    // failure are compared with expectedCode in the same way.
    int rc = oexec(cursor.cda()) == 0 ? 0 : cursor.returnCode();
    EXPECT_EQ(rc, c.expectedCode) << "bound \"" << c.bound << "\"";
    if (c.expectedCode == 0) {
      // The read-back uses the session's comma form, so "-0,25" is stored and then read as "-,25".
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
  // The read model differs from the write model, so each check shows that every field was kept.
  // The 07:05 case reads back with seconds 00. The 02:30 PM case becomes 14:30 in 24-hour form.
  // "5-1-2021", written with one-digit day and month and no time, reads back as midnight with
  // zero-padded fields.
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
    // The text and the model are pasted into the SQL as literals, so this path tests TO_DATE as an
    // SQL function, not a bound value.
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
  // Each text breaks a different rule of its model, and the expected number is the Oracle error
  // for that break. Text left over after the model, as in "01/01/2020 12" or "05/01/2024junk",
  // gives the same code.
  const Case cases[] = {
      {"31/02/2020", "DD/MM/YYYY", 1847},      {"01/13/2020", "DD/MM/YYYY", 1843},
      {"ab/01/2020", "DD/MM/YYYY", 1858},      {"01/01/2020 12", "DD/MM/YYYY", 1830},
      {"01/01/2020", "\"X\"DD/MM/YYYY", 1861}, {"25:00", "HH24:MI", 1850},
      {"0000000000", "DDMMYYYYHH", 1849},      {"00/00/0000", "DD/MM/YYYY", 1841},
      {"05/01/2024junk", "DD/MM/YYYY", 1830}};
  for (const Case& c : cases) {
    // failureOf returns the error instead of throwing. The savepoint test below expects a code of
    // 0 for a statement that succeeds, so a 0 here means the text was accepted.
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
  // Each call is written differently: letter case, blanks, a comment between the parentheses, a
  // quoted literal inside the model. Empty bound text stores NULL instead of failing.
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
    // A new cursor is used for each case because the statement text, which holds the id, changes
    // every time.
    TestCursor insert(db());
    insert.parse(std::string("INSERT INTO td (id, d) VALUES (") + std::to_string(id) + ", " +
                 c.call + ")");
    char text[32];
    // snprintf copies the case text into the 32-byte buffer and always ends it with a terminator.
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
  // The buffer holds a valid date, so it is the indicator of -1, not the text, that makes the
  // stored value NULL.
  char nothing[16] = "01/01/2001";
  std::int16_t nullIndicator = -1;
  nullInsert.bindText(":d", nothing, sizeof nothing, &nullIndicator);
  nullInsert.execute();
  // Counting on id 99 and IS NULL together checks that the row went in and that it holds NULL.
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM td WHERE id = 99 AND d IS NULL"), "1");

  // WHERE: the date compares with the stored one, time of day included; the same name used
  // with a model and as plain text in one statement is two values.
  TestCursor where(db());
  where.parse(
      "SELECT id FROM td WHERE d = TO_DATE(:w, 'DD/MM/YYYY HH24:MI:SS') OR "
      "TO_CHAR(d, 'DD/MM/YYYY') = :w ORDER BY id");
  // As a date under the model, this text matches id 2's stored 2024-02-29 07:05:00 exactly. As
  // plain text it matches no row, because TO_CHAR(d, 'DD/MM/YYYY') gives the day only.
  char wanted[32] = "29/02/2024 07:05:00";
  where.bindText(":w", wanted, sizeof wanted);
  // odefin points column 1 at this buffer as a string before execute, and each ofetch writes the
  // next id into it.
  char idText[8] = {};
  where.check(odefin(where.cda(), 1, idText, sizeof idText, kOciTypeString, -1, nullptr, nullptr,
                     -1, -1, nullptr, nullptr),
              "odefin");
  where.execute();
  where.check(ofetch(where.cda()), "ofetch");
  EXPECT_STREQ(idText, "2");
  // A failing fetch after the one match shows that no second row came back.
  EXPECT_NE(ofetch(where.cda()), 0);
  // The bound buffer is rewritten and the statement executed again, so the new text is read. As a
  // date it is midnight and matches id 5. As plain text it equals id 3's day. ORDER BY id then
  // gives 3 and then 5.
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
  // nameLength goes in as the capacity of name and comes back as the length of the name.
  std::int32_t size = 0, nameLength = 40, displaySize = 0;
  std::int16_t type = 0, precision = 0, scale = 0, nullOk = 0;
  char name[40] = {};
  select.check(odescr(select.cda(), 1, &size, &type, name, &nameLength, &displaySize, &precision,
                      &scale, &nullOk),
               "odescr");
  // odescr runs before execute, so the session must know from the parse alone that the result is a
  // date. 7 is the length of the internal date form.
  EXPECT_EQ(type, kOciInternalDate);
  EXPECT_EQ(size, 7);
  unsigned char out[7] = {};
  // The indicator starts at 5, so only a write by the fetch can turn it into 0 for a value or -1
  // for NULL.
  std::int16_t indicator = 5;
  select.check(odefin(select.cda(), 1, out, 7, kOciTypeDate, -1, &indicator, nullptr, -1, -1,
                      nullptr, nullptr),
               "odefin");
  select.execute();
  select.check(ofetch(select.cda()), "ofetch");
  EXPECT_EQ(indicator, 0);
  // These are the same seven bytes that SevenByteDatesGoInAndOut binds for 1999-12-31 23:59:58.
  const unsigned char expected[7] = {119, 199, 12, 31, 24, 60, 59};
  EXPECT_EQ(std::vector<unsigned char>(out, out + 7),
            std::vector<unsigned char>(expected, expected + 7));
  // Emptying the bound text and executing again reads it as NULL, so the fetch sets the indicator
  // to -1.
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
  // The reference connection uses its own SQLite database, named after the current test plus
  // "_ref". Its TO_DATE of a literal gives the expected code and message whichever engine db()
  // runs on.
  TestConnection reference(referenceDb->connectString());
  struct Case {
    const char* text;
    const char* model;
    int code;
  };
  // These repeat BadDateTextsGiveOracleDateErrors cases and add two more: a year of 0000, and a
  // model with DDD and SSSSS whose seconds field is 99999.
  const Case cases[] = {
      {"31/02/2020", "DD/MM/YYYY", 1847},      {"01/13/2020", "DD/MM/YYYY", 1843},
      {"ab/01/2020", "DD/MM/YYYY", 1858},      {"01/01/2020 12", "DD/MM/YYYY", 1830},
      {"01/01/2020", "\"X\"DD/MM/YYYY", 1861}, {"25:00", "HH24:MI", 1850},
      {"31/12/0000", "DD/MM/YYYY", 1841},      {"2020 366 99999", "YYYY DDD SSSSS", 1853},
  };
  for (const Case& c : cases) {
    // The reference's error is checked against the table's code here. Below, its code and its full
    // text are both compared with each bound form.
    OciTestError expected = reference.failureOf(std::string("SELECT TO_DATE('") + c.text + "', '" +
                                                c.model + "') FROM dual");
    if (c.code != 0) {
      EXPECT_EQ(expected.code, c.code) << c.text << " as " << c.model;
    }
    // Each template takes the model through snprintf's %s. 160 bytes hold the longer template
    // together with the longest model used here.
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
      // An execute that succeeds leaves code 0 and an empty message, and both then differ from the
      // reference's error.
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
  // No failing INSERT of either form may have left a row behind.
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM tdbad"), "0");
}

TEST_P(SessionRules, ArrayExecuteStopsAtARowWhoseDateDoesNotRead) {
  db().exec("CREATE TABLE tda (id INTEGER PRIMARY KEY, d TIMESTAMP)");
  constexpr int kRows = 6;
  constexpr int kWidth = 24;
  // Each row of both arrays is kWidth bytes wide. Binding with kWidth as the element size lets
  // oexn step from row to row.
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
  // From offset 0, rows 0 and 1 go in (the empty one as NULL), and row 2's 31 February stops the
  // run with 1847 after 2 rows. From offset 3, row 3 goes in and row 4's hour 25 stops the run
  // with 1850. From offset 5, the last row succeeds on its own. rowsProcessed counts the rows of
  // that one call only.
  const Step steps[] = {{0, 1847, 2}, {3, 1850, 1}, {5, 0, 1}};
  for (const Step& s : steps) {
    // oexn is always given the full kRows, and the offset picks the first row to run.
    int rc = oexn(cursor.cda(), kRows, s.offset);
    EXPECT_EQ(rc == 0 ? 0 : cursor.returnCode(), s.code) << "from row " << s.offset;
    EXPECT_EQ(cursor.rowsProcessed(), s.rowsDone) << "from row " << s.offset;
  }
  std::vector<Row> rows =
      db().query("SELECT id, TO_CHAR(d, 'YYYY-MM-DD HH24:MI:SS') FROM tda ORDER BY id");
  // Rows 3 and 5 failed and are absent. The rows done before each failure are kept, and id 2 is
  // stored as NULL.
  const std::vector<Row> expected = {{"1", "2020-01-01 10:00:00"},
                                     {"2", std::nullopt},
                                     {"4", "2020-01-02 11:30:15"},
                                     {"6", "2020-01-03 23:59:59"}};
  EXPECT_EQ(rows, expected);
}

// A date bound in the seven-byte internal form must be stored as that instant and come back byte
// for byte when fetched in the same form.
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
  // These are Oracle's own type codes and sizes. VARCHAR(10) is type 1 with its declared 10, and
  // CHAR(3) is type 96 with 3. NUMERIC and INTEGER are both type 2 with 22. TIMESTAMP is type 12
  // with 7. Names come back in upper case although the table was created in lower case.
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
    // The name is cut at the length returned, not at a terminator.
    EXPECT_EQ(std::string(name, static_cast<std::size_t>(nameLength)), e.name) << position;
    EXPECT_EQ(type, e.type) << e.name;
    EXPECT_EQ(size, e.size) << e.name;
  }
  // Asking for a sixth column of a five-column query must fail and leave kOciDescribePastEnd as
  // the return code. The optional outputs may be null.
  std::int32_t size = 0, nameLength = 31;
  std::int16_t type = 0;
  char name[32];
  EXPECT_NE(
      odescr(cursor.cda(), 6, &size, &type, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
      0);
  EXPECT_EQ(cursor.returnCode(), kOciDescribePastEnd);
}

// An expression without an alias is named by its text as written, in upper case without
// blanks, on every engine; columns and aliases keep their names.
TEST_P(SessionRules, ExpressionsAreNamedAsOracleNamesThem) {
  db().exec("CREATE TABLE hd (id INTEGER, n NUMERIC(10,2), d TIMESTAMP)");
  struct Case {
    std::string sql;
    std::vector<std::string> names;
  };
  // Blanks are dropped and letters raised even inside string literals, so 'ab c' is named 'AB C'.
  // The aliases TOTAL and KEY replace the expression text. The qualified hd.id is named just ID.
  std::vector<Case> cases = {
      {"SELECT COUNT(*), 7 / 2, max(n) + 1, SUM(n) total, COUNT(id) AS key FROM hd",
       {"COUNT(*)", "7/2", "MAX(N)+1", "TOTAL", "KEY"}},
      {"SELECT hd.id, 'ab c', nvl(n, 0), CASE WHEN id > 1 THEN 'x' END, id * 2, n FROM hd",
       {"ID", "'AB C'", "NVL(N,0)", "CASEWHENID>1THEN'X'END", "ID*2", "N"}},
      {"SELECT DISTINCT id - 1 FROM hd", {"ID-1"}},
  };
  // Date arithmetic, which SQLite runs rewritten, is named as written.
  if (std::string(GetParam().name) != "postgres_plain")
    cases.push_back({"SELECT d + 1 FROM hd", {"D+1"}});
  for (const Case& c : cases) {
    TestCursor cursor(db());
    cursor.parse(c.sql);
    int position = 0;
    for (const std::string& name : c.names) {
      ++position;
      std::int32_t size = 0, nameLength = 64;
      std::int16_t type = 0;
      char got[64] = {};
      // A failed describe is recorded and ends the checks of that statement's columns, so one
      // failure gives one report.
      try {
        cursor.check(odescr(cursor.cda(), position, &size, &type, got, &nameLength, nullptr,
                            nullptr, nullptr, nullptr),
                     "odescr");
      } catch (const OciTestError& e) {
        ADD_FAILURE() << c.sql << ": " << e.what();
        break;
      }
      EXPECT_EQ(std::string(got, static_cast<std::size_t>(nameLength)), name)
          << c.sql << " column " << position;
    }
  }
}

TEST_P(SessionRules, PlaceholdersAreBoundByNameAndReadAtEveryExecute) {
  db().exec("CREATE TABLE ph (a VARCHAR(10), b VARCHAR(10))");
  TestCursor cursor(db());
  // :X and :x are one placeholder, so a single bindText of :x feeds both columns.
  cursor.parse("INSERT INTO ph (a, b) VALUES (:X, :x || '!')");
  char value[11] = "first";
  // The buffer is bound, not its content at bind time, so each change below is read at the next
  // execute.
  cursor.bindText(":x", value, sizeof value);
  cursor.execute();
  std::strcpy(value, "second");
  cursor.execute();
  value[0] = '\0';  // empty text is NULL
  cursor.execute();
  std::vector<Row> rows = db().query("SELECT a FROM ph ORDER BY a");
  // Three executes give three rows, one of them with a NULL in a.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM ph WHERE a IS NULL"), "1");
  // b is a || '!', and both come from the same bound value.
  EXPECT_EQ(db().scalar("SELECT b FROM ph WHERE a = 'second'"), "second!");
}

TEST_P(SessionRules, BindMistakesAreCleanErrorsAndTheCursorStaysUsable) {
  db().exec("CREATE TABLE bm (a VARCHAR(5))");
  TestCursor cursor(db());
  cursor.parse("INSERT INTO bm (a) VALUES (:a)");
  char value[16] = "ok";
  // Binding a name the statement does not have fails with 1036 and leaves the cursor usable.
  EXPECT_NE(obndrv(cursor.cda(), ":nothere", -1, value, sizeof value, kOciTypeString, -1, nullptr,
                   nullptr, -1, -1),
            0);
  EXPECT_EQ(cursor.returnCode(), 1036);
  EXPECT_NE(oexec(cursor.cda()), 0);  // :a not bound yet
  EXPECT_EQ(cursor.returnCode(), 1008);
  cursor.bindText(":a", value, sizeof value);
  // Seven characters into VARCHAR(5) fail with 12899, and the message for that code gives both
  // lengths.
  std::strcpy(value, "toolong");
  EXPECT_NE(oexec(cursor.cda()), 0);
  EXPECT_EQ(cursor.returnCode(), 12899);
  EXPECT_NE(db().message(12899).find("actual: 7, maximum: 5"), std::string::npos)
      << db().message(12899);
  // The same bound buffer, now four characters long, executes cleanly, so neither earlier failure
  // spoiled the cursor.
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
  // The cases cover a missing table, a missing column, a NULL into a NOT NULL column, and a
  // misspelled keyword.
  const Case cases[] = {{"SELECT * FROM missing_table", 942},
                        {"SELECT nosuchcolumn FROM se", 904},
                        {"INSERT INTO se (id, v) VALUES (1, NULL)", 1400},
                        {"SELEKT 1 FROM dual", 900}};
  for (const Case& c : cases) {
    OciTestError e = db().failureOf(c.sql);
    EXPECT_EQ(e.code, c.code) << c.sql << ": " << e.what();
    // The error names the statement and the step that failed, for the log line.
    std::string statement, step;
    // ociErrorContext reports the text of the failed statement and the step it had reached when it
    // failed.
    ASSERT_TRUE(ociErrorContext(db().lda(), statement, step)) << c.sql;
    EXPECT_EQ(statement, c.sql);
    EXPECT_TRUE(step == "parse" || step == "describe" || step == "execute")
        << c.sql << ": " << step;
    std::string text = db().message(c.code);
    // The message must start with "ORA-". A size above 11, the length of a prefix such as
    // "ORA-00942: ", means the engine's own text follows it.
    EXPECT_EQ(text.rfind("ORA-", 0), 0u) << text;
    EXPECT_GT(text.size(), 11u) << c.sql << " gives no engine text";
    // No failure may have inserted a row, and the connection must still answer a query after each
    // one.
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM se"), "0") << "after " << c.sql;
  }
}

TEST_P(SessionRules, TextLongerThanItsColumnIsRefusedWhereverItComesFrom) {
  db().exec("CREATE TABLE tl (id INTEGER, t VARCHAR(5))");
  db().exec("INSERT INTO tl VALUES (1, 'abcde')");
  // Each statement makes more than 5 characters by a different route: a literal of 6, the second
  // row of a multi-row insert, 'ab' || 'cdefg' of 7, 'abcde' || 'x' of 6, a literal of 7 set next
  // to another column, and t || t of 10 through INSERT ... SELECT.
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
  // A bound value of 8 characters in an UPDATE is refused in the same way.
  TestCursor update(db());
  update.parse("UPDATE tl SET t = :t WHERE id = 1");
  char value[16] = "abcdefgh";
  update.bindText(":t", value, sizeof value);
  EXPECT_NE(oexec(update.cda()), 0);
  EXPECT_EQ(update.returnCode(), 12899);
  // SUBSTR('abcde', 1, 2) || 'xyz' gives 'abxyz', exactly 5 characters, so it is accepted. The
  // same statement moves id 1 to 10.
  db().exec("UPDATE tl SET t = SUBSTR(t, 1, 2) || 'xyz', id = id * 10");
  EXPECT_EQ(db().scalar("SELECT t FROM tl WHERE id = 10"), "abxyz");
  // A table made again with another length is held to the new one.
  db().exec("DROP TABLE tl");
  // The length rule must follow the new definition. 8 characters now fit, also when copied by
  // INSERT ... SELECT, and 9 still fail.
  db().exec("CREATE TABLE tl (id INTEGER, t VARCHAR(8))");
  db().exec("INSERT INTO tl VALUES (4, 'abcdefgh')");
  db().exec("INSERT INTO tl SELECT 5, t FROM tl");
  EXPECT_EQ(db().failureOf("INSERT INTO tl VALUES (5, 'abcdefghi')").code, 12899);
  // The table holds rows 4 and 5, and the refused insert added none.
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
  // DESC order inserts 4 and then 3 before 1 collides with the existing key. The error is code 1
  // and the count stays 2, so the rows the statement had already written are undone.
  OciTestError e = db().failureOf("INSERT INTO sa SELECT id FROM src ORDER BY id DESC");
  EXPECT_EQ(e.code, 1) << e.what();
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM sa"), "2");
  // The session keeps working after the failure, and rows 1 and 2 from before it stay.
  db().exec("INSERT INTO sa VALUES (5)");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM sa"), "3");
}

TEST_P(SessionRules, AutoCommitIsOffAndLogoffCommits) {
  db().exec("CREATE TABLE tx (id INTEGER)");
  db().commit();
  db().exec("INSERT INTO tx VALUES (1)");
  {
    // The second connection lives only inside this block and sees committed rows only.
    TestConnection other(connectString());
    EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM tx"), "0") << "uncommitted row seen";
  }
  db().commit();
  db().exec("INSERT INTO tx VALUES (2)");
  // A ROLLBACK run as a statement undoes row 2 alone, because row 1 was already committed.
  db().exec("ROLLBACK");
  db().exec("INSERT INTO tx VALUES (3)");
  // logoff without a commit must still save row 3, so the new connection counts rows 1 and 3.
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
         // ocon turns auto-commit on and ocof turns it off again. The ASSERTs return from the
         // lambda only, not from the test.
         ASSERT_EQ(ocon(c.lda()), 0);
         c.exec("INSERT INTO ac VALUES (0)");
         ASSERT_EQ(ocof(c.lda()), 0);
       }},
  };
  int expected = 0;
  for (const Case& c : cases) {
    db().exec("INSERT INTO ac VALUES (1)");
    c.act(db());
    // Case 0 commits its one pending row, giving a count of 1. Case 1 commits its own row 0
    // together with the pending 1, adding 2 for a total of 3. Comparing the function pointers
    // picks out case 1.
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
  // This text does not fit the session's DD/MM/YYYY model, so execute fails with 1843, and the row
  // from the first execute stays.
  std::strcpy(value, "1999-12-31");
  EXPECT_NE(oexec(cursor.cda()), 0);
  EXPECT_EQ(cursor.returnCode(), 1843) << db().message(cursor.returnCode());
  EXPECT_EQ(db().scalar("SELECT TO_CHAR(d, 'YYYY-MM-DD HH24:MI:SS') FROM ad"),
            "1999-12-31 23:59:58");
  // An unknown element in nls_date_format is refused with 1821.
  EXPECT_EQ(db().failureOf("ALTER SESSION SET nls_date_format = 'DD/ZZ'").code, 1821);
}

TEST_P(SessionRules, ADyingProcessRollsBack) {
  db().exec("CREATE TABLE dying (id INTEGER)");
  db().commit();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child logs on with the raw calls and leaves through _exit, so no logoff, commit or
  // destructor runs. Exit codes 2 and 3 mark a failed logon and a failed insert.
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
  // Only an insert that succeeded makes the zero count below meaningful.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The uncommitted row of the dead session must be gone.
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM dying"), "0");
}

// A setting of the test process for the sessions opened while it lives.
class EnvSetting {
 public:
  // setenv overwrites any value already set. The destructor unsets the name rather than restoring
  // an earlier value. name_ points to the caller's string, which must outlive the object; the
  // string literals used in this file do.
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

// This runs during static initialization, before any test. A process started by writeInChild finds
// both variables, runs its one statement and leaves through _exit. In a normal run the variables
// are absent and it returns false.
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
    // A failure carrying code 0 must still not exit with 0, so it becomes 254. Codes above 255 do
    // not fit an exit status and are capped at 255.
    code = e.code == 0 ? 254 : e.code;
  } catch (...) {
    code = 254;
  }
  _exit(code > 255 ? 255 : code);
}();

// Only the child reaches setenv and execl, so the parent's environment stays as it was. The child
// inherits the parent's other variables, such as an ORDALO_LOCK_WAIT set by EnvSetting. On Linux
// /proc/self/exe is the running program, and an exit of 253 means the exec failed.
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
  // A child killed by a signal gives 128 plus the signal number, so a crash never reads as
  // success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A second writer waits for the first to commit, as an Oracle session waits for a row lock;
// ORDALO_LOCK_WAIT bounds the wait, and a wait that runs out is 54 with nothing done.
TEST_P(SessionRules, ASecondWriterWaitsForTheFirstToCommit) {
  db().exec("CREATE TABLE lk (id INTEGER PRIMARY KEY, v VARCHAR(10))");
  db().exec("INSERT INTO lk VALUES (1, '0')");
  db().commit();

  db().exec("UPDATE lk SET v = 'A' WHERE id = 1");
  // The first session still holds an uncommitted update of row 1 when the child tries to update
  // the same row.
  pid_t waiting = writeInChild(connectString(), "UPDATE lk SET v = 'B' WHERE id = 1");
  // After 1.5 seconds the child must still be running. WNOHANG makes waitpid return 0 instead of
  // blocking.
  usleep(1500 * 1000);
  int status = 0;
  EXPECT_EQ(waitpid(waiting, &status, WNOHANG), 0) << "the second writer did not wait";
  // The commit releases the row, so the child's update runs after it and its value B is the last
  // one written.
  db().commit();
  EXPECT_EQ(exitCodeOf(waiting), 0);
  EXPECT_EQ(db().scalar("SELECT v FROM lk"), "B");

  db().exec("UPDATE lk SET v = 'C' WHERE id = 1");
  {
    // With the wait bounded to 0.3 seconds, the child gives up on the row still held by the 'C'
    // update and exits with 54. The setting lasts only as long as this block.
    EnvSetting shortWait("ORDALO_LOCK_WAIT", "0.3");
    EXPECT_EQ(exitCodeOf(writeInChild(connectString(), "UPDATE lk SET v = 'D' WHERE id = 1")), 54);
  }
  // Rolling back 'C' and finding B shows that the child changed nothing.
  db().exec("ROLLBACK");
  EXPECT_EQ(db().scalar("SELECT v FROM lk"), "B");
}

// A query's cursor outlives a ROLLBACK as it outlives a COMMIT: the query is read far past the
// rows fetched ahead while statements write and roll back, and each rollback still undoes all
// that was written since the last commit.
TEST_P(SessionRules, AQueryReadsOnPastRollbacksOfWhatWasWrittenWhileItWasRead) {
  db().exec("CREATE TABLE rb (id INTEGER)");
  db().exec("INSERT INTO rb VALUES (1)");
  // Each INSERT ... SELECT doubles the table, adding step to every id: 1, then 1..2, then 1..4.
  // After the pass with step 16384 the ids run from 1 to 32768.
  for (int step = 1; step < 32768; step *= 2) {
    db().exec("INSERT INTO rb SELECT id + " + std::to_string(step) + " FROM rb");
  }
  db().exec("CREATE TABLE kept (id INTEGER)");
  db().commit();

  TestCursor query(db());
  query.parse("SELECT id FROM rb ORDER BY id");
  char id[16] = {};
  query.check(odefin(query.cda(), 1, id, sizeof id, kOciTypeString, -1, nullptr, nullptr, -1, -1,
                     nullptr, nullptr),
              "odefin");
  query.execute();
  int fetched = 0;
  // Every hundredth id is written to kept, and every ten-thousandth fetch rolls back while the
  // query goes on. Ids must keep arriving in order with none skipped.
  while (ofetch(query.cda()) == 0) {
    ASSERT_EQ(std::string(id), std::to_string(++fetched));
    if (fetched % 10000 == 0) {
      db().exec("ROLLBACK");
    } else if (fetched % 100 == 0) {
      db().exec(std::string("INSERT INTO kept VALUES (") + id + ")");
    }
  }
  // 1403 is the end-of-fetch code, so the loop ended at the last row and not on an error.
  EXPECT_EQ(query.returnCode(), 1403);
  EXPECT_EQ(fetched, 32768);
  db().commit();
  // The rollbacks at 10000, 20000 and 30000 undo the rows written before each of them. Only 30100
  // to 32700 in steps of 100 remain: (32700 - 30100) / 100 + 1 = 27 rows, the smallest being
  // 30100.
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM kept"), "27");
  EXPECT_EQ(db().scalar("SELECT MIN(id) FROM kept"), "30100");
}

// A query being fetched in one session holds up no commit of another.
TEST_P(SessionRules, AReaderNeverHoldsUpAnotherSessionsCommit) {
  db().exec("CREATE TABLE rd (id INTEGER)");
  // The 40 rows are committed before the reader opens its query.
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
  // One row is fetched before the writer starts, so the reader's query is open while the other
  // session commits.
  query.check(ofetch(query.cda()), "ofetch");
  {
    // The writer's lock wait is capped at 2 seconds, so a writer held up by the reader fails
    // instead of waiting without end.
    EnvSetting shortWait("ORDALO_LOCK_WAIT", "2");
    TestConnection writer(connectString());
    writer.exec("INSERT INTO rd VALUES (41)");
    writer.commit();
    // Row 42 is left uncommitted, and logoff saves it.
    writer.exec("INSERT INTO rd VALUES (42)");
    writer.logoff();
  }
  int fetched = 1;
  while (ofetch(query.cda()) == 0) ++fetched;
  EXPECT_EQ(query.returnCode(), 1403);
  // The open query sees only the 40 rows that existed when it ran. A new query in the same session
  // sees both rows the writer saved.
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
  // Each step gives the expected code and the ids seen by this session and by another one.
  // Savepoint a was set before the COMMIT, so ROLLBACK TO a fails with 1086 later on.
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
  // The ids are joined with commas into one string, "" when there are none, so each step compares
  // a single value.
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
  // ocom, the call-level commit, also saves row 7, which the script left uncommitted.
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
  // Any insert into boom fires this trigger, and its RAISE(ROLLBACK) makes SQLite end the whole
  // transaction with the given text.
  db().exec(
      "CREATE TRIGGER boom_rollback BEFORE INSERT ON boom BEGIN "
      "SELECT RAISE(ROLLBACK, 'the disk gave up'); END");
  db().exec("INSERT INTO lt VALUES (1)");
  db().commit();
  struct Step {
    const char* sql;
    int code;  // -1: any failure whose text names the cause
  };
  // After the transaction is lost, every statement fails with 2091, queries and COMMIT included.
  // The refused COMMIT ends that state, so insert 4 runs and commits. The next loss is cleared by
  // ROLLBACK instead. The last one is still in place when the loop ends.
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
      // The failure text must give both the trigger's cause and the fact that the transaction was
      // rolled back.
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
    // Four rows of 4 bytes each; the trigger fires on the third row, "c".
    char texts[kRows][4] = {"a", "b", "c", "d"};
    TestCursor insert(db());
    insert.parse("INSERT INTO late (t) VALUES (:t)");
    insert.check(
        obndrv(insert.cda(), ":t", -1, texts, 4, kOciTypeString, -1, nullptr, nullptr, -1, -1),
        "obndrv");
    // The array execute fails, and afterwards another insert and a COMMIT are both refused with
    // 2091. So rows a and b, and row 7 of lt, are not saved.
    EXPECT_NE(oexn(insert.cda(), kRows, 0), 0);
    EXPECT_EQ(db().failureOf("INSERT INTO late VALUES ('e')").code, 2091);
    EXPECT_EQ(db().failureOf("COMMIT").code, 2091);
  }
  // The count is 0 because a and b went with the lost transaction.
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM late"), "0");
  // Row 6 is written and then lost again through boom, leaving the session in the lost state when
  // it logs off.
  db().exec("INSERT INTO lt VALUES (6)");
  EXPECT_NE(db().failureOf("INSERT INTO boom VALUES (4)").code, 0);
  // The logoff commit of a lost transaction fails and saves nothing.
  int logoffCode = 0;
  try {
    db().logoff();
  } catch (const OciTestError& e) {
    logoffCode = e.code;
  }
  // logoff's commit of the lost transaction is refused with 2091 and throws.
  EXPECT_EQ(logoffCode, 2091);
  TestConnection again(connectString());
  // Only rows 1 and 4 were ever committed: 2 rows whose ids sum to 5.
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
  // The second block selects into both binds. The third copies b's seed into a. The fourth shows
  // that the dbms_output calls are accepted; it has no :b, so b keeps its seed.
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
    // :b is bound only when the block names it, and otherwise b keeps "seed".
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
  // The first three blocks use forms the session does not run; they fail with 6550 and the message
  // names the construct. The fourth fails on the duplicate insert with 1, and the whole block is
  // undone. A SELECT INTO that finds no row gives 1403.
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
    // find of an empty string always gives 0, so a case with an empty named passes on its code
    // alone.
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
  }
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM pb"), "0") << "the failed block left a row";
}

TEST_P(SessionRules, DbVersionGivesEngineTextOrTheReportedOne) {
  // Each call runs dbms_utility.db_version on a fresh cursor of the current db() and returns the
  // version out bind.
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
  // db_ is replaced by a new connection before the version is asked for again.
  db_ = std::make_unique<TestConnection>(connectString());
  EXPECT_EQ(version(), "9.2.0.1.0");
}

TEST_P(SessionRules, OracleSqlFormsRunUnchanged) {
  // Names holding # and $ must work in DDL, in INSERT and in WHERE, and come back unchanged from
  // describe.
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
  // DELETE without FROM, in its Oracle form, both with and without a WHERE.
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
  // SUBSTR treats a start of 0 as 1, and a negative start counts from the end, so 'abcdef', -3
  // gives 'def'. INSTR's fourth argument picks the second 'b', at 5, and a negative start searches
  // back from the end. TRUNC cuts instead of rounding, so 12.789 becomes 12,7. TO_NUMBER reads
  // '12,5' with the session comma, so times 2 is 25. Positions of 1e308 give NULL or 0 rather than
  // an error.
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
  // Every engine other than SQLite counts as PostgreSQL here.
  const bool postgres = !onSqlite();
  for (const Case& c : cases) {
    if (postgres && notOnPostgres.count(c.expression)) continue;
    std::string sql = std::string("SELECT ") + c.expression + " FROM dual";
    // An error is recorded as a failure, and the loop moves on to the next expression.
    try {
      EXPECT_EQ(db().scalar(sql), c.expected) << sql;
    } catch (const OciTestError& e) {
      ADD_FAILURE() << sql << ": " << e.what();
    }
  }
}

// Each instantiation runs every SessionRules test on one engine. The lambda names the instance
// after the engine, and tests compare that same name through GetParam().name to skip cases.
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
