// Cursors, buffered cursors and auto cursors against real engines, in single-row and array
// fetch mode: batches, wide rows, conversions of fetched values, named binds, usage errors.
#include "oci7/cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_fixture.h"
#include "oci7/auto_cursor.h"
#include "oci7/basic_exception.h"
#include "oci7/buffered_cursor.h"
#include "oci7/connect.h"
#include "oci7/exception.h"
#include "oci7/field.h"

namespace {

using oci7test::EngineCase;
using oci7test::EngineKind;
using oci7test::EngineTest;
using oci7test::usageErrorOf;

// At most 60 rows per batch and a row buffer of at most 32768 bytes for every AutoCursor here.
constexpr int kMaxRows = 60;
constexpr int kMaxBufferBytes = 32768;

// Every row of an auto cursor's result, each value through toString ("NULL" for null).
std::vector<std::vector<std::string>> fetchAll(Oci7::AutoCursor& cursor,
                                               const char* dateFormat = "%Y-%m-%d %H:%M:%S") {
  std::vector<std::vector<std::string>> rows;
  std::string text;
  while (cursor.fetch()) {
    std::vector<std::string> row;
    for (int i = 0; i < cursor.getFieldCount(); ++i) {
      // Each value is read after the fetch, so the text reflects the current row; nulls become
      // "NULL".
      cursor.getField(i)->toString(text, "NULL", dateFormat);
      row.push_back(text);
    }
    rows.push_back(row);
  }
  return rows;
}

std::string padded(int number, std::size_t width) {
  // Example: padded(7, 5) is "r7xxx", while padded(12, 2) cuts the text to "r1".
  std::string text = "r" + std::to_string(number);
  text.resize(width, 'x');
  return text;
}

// Reaches the row copy that fetch does, to show its guard.
class RowCopyProbe : public Oci7::AutoCursor {
 public:
  using AutoCursor::AutoCursor;
  // Exposes the protected copyRow so a test can call it before any batch has been fetched.
  void copyCurrentRow() { copyRow(currentRow); }
};

class CursorTest : public EngineTest {
 protected:
  // A table with `count` rows: ID 1..count and a text of `width` characters.
  std::string makeRows(const std::string& stem, int count, int width) {
    const std::string name = table(stem);
    setUpData(
        {"CREATE TABLE " + name + " (id INTEGER, txt VARCHAR(" + std::to_string(width) + "))"});
    // The rows are inserted over a separate logon and committed, so the test's own connection sees
    // them.
    Oci7::Connect loader;
    open(loader);
    Oci7::AutoCursor insert(&loader, kMaxRows, kMaxBufferBytes, true);
    insert.open();
    insert.parse("INSERT INTO " + name + " (id, txt) VALUES (:id, :txt)");
    for (int i = 1; i <= count; ++i) {
      const std::string id = std::to_string(i);
      const std::string txt = padded(i, static_cast<std::size_t>(width));
      // Each call rebinds the placeholder for this row before the insert runs.
      insert.bindValue(":id", id.c_str());
      insert.bindValue(":txt", txt.c_str());
      insert.execute();
    }
    loader.commit();
    return name;
  }
};

TEST_P(CursorTest, FetchModeFollowsTheVersionText) {
  Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
  cursor.open();
  // Whether array mode is expected depends on the case's version text; the message shows the text
  // the connection reports.
  EXPECT_EQ(cursor.isArrayMode(), arrayModeExpected()) << db.getVersion();
  if (GetParam().reportedVersion != nullptr) {
    EXPECT_EQ(db.getVersion(), GetParam().reportedVersion);
  }
}

TEST_P(CursorTest, BatchBoundaries) {
  // No rows, one row, exactly one batch, one more than a batch, two batches and one, a short
  // second batch.
  for (int rows : {0, 1, 60, 61, 121, 150}) {
    const std::string name = makeRows("b" + std::to_string(rows), rows, 20);
    Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
    cursor.open();
    cursor.parse("SELECT id, txt FROM " + name + " ORDER BY id");
    cursor.execute();
    if (arrayModeExpected()) {
      // Rows of an id and a 20-character text are narrow, so maxRows (60) limits the batch rather
      // than the buffer size.
      EXPECT_EQ(cursor.getRowsPerFetch(), 60);
    }
    const auto got = fetchAll(cursor);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(rows)) << rows << " rows";
    for (int i = 0; i < rows; ++i) {
      EXPECT_EQ(got[i][0], std::to_string(i + 1)) << rows << " rows, row " << i;
      EXPECT_EQ(got[i][1], padded(i + 1, 20)) << rows << " rows, row " << i;
    }
    // The end stays the end.
    EXPECT_FALSE(cursor.fetch()) << rows << " rows";
    EXPECT_FALSE(cursor.fetch()) << rows << " rows";
    // After the end is reached, the processed count equals the number of rows in the table.
    EXPECT_EQ(cursor.getRowsProcessed(), static_cast<std::uint32_t>(rows)) << rows << " rows";
  }
}

TEST_P(CursorTest, RowWidthDecidesRowsPerFetch) {
  struct Case {
    const char* columns;  // select list over the table
    int declaredWidth;
    int rowBytes;
    int rowsPerFetch;
  };
  // The cases follow rowsPerFetch = 32768 / rowBytes capped at 60 and never below 1. 546 bytes
  // gives 60 and 547 gives 59; with id, its 42 bytes plus 505 also give 547. 1001 gives 32, and
  // 40001 exceeds the buffer and still gives 1.
  const std::vector<Case> cases = {
      {"txt", 545, 546, 60},     {"txt", 546, 547, 59},   {"id, txt", 504, 547, 59},
      {"id, txt", 503, 546, 60}, {"txt", 1000, 1001, 32}, {"txt", 40000, 40001, 1},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.columns) + " width " + std::to_string(c.declaredWidth);
    // Each width gets its own table of 125 rows, which spans several batches in every case.
    const std::string name = makeRows("w" + std::to_string(c.declaredWidth), 125, c.declaredWidth);
    Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
    cursor.open();
    cursor.parse("SELECT " + std::string(c.columns) + " FROM " + name + " ORDER BY id");
    cursor.execute();
    if (arrayModeExpected()) {
      EXPECT_EQ(cursor.getRowSize(), c.rowBytes) << label;
      EXPECT_EQ(cursor.getRowsPerFetch(), c.rowsPerFetch) << label;
    }
    const auto got = fetchAll(cursor);
    ASSERT_EQ(got.size(), 125u) << label;
    for (int i = 0; i < 125; ++i) {
      EXPECT_EQ(got[i].back(), padded(i + 1, static_cast<std::size_t>(c.declaredWidth)))
          << label << ", row " << i;
    }
  }
}

TEST_P(CursorTest, FetchedValuesAsText) {
  const std::string name = table("vals");
  // Each engine has its own raw column type and hex literal syntax; both store the bytes 00 AB 10.
  const std::string rawType = isPostgres() ? "BYTEA" : "BLOB";
  const std::string rawValue = isPostgres() ? "decode('00ab10', 'hex')" : "X'00AB10'";
  setUpData({"CREATE TABLE " + name + " (id INTEGER, num NUMERIC(12,2), plain NUMERIC, " +
                 "txt VARCHAR(20), d TIMESTAMP, r " + rawType + ")",
             "INSERT INTO " + name + " VALUES (1, 12.50, 1000, 'caffè', TO_DATE('1999-12-31 " +
                 "23:59:58', 'YYYY-MM-DD HH24:MI:SS'), " + rawValue + ")",
             "INSERT INTO " + name + " VALUES (2, 0.5, -0.25, '12abc', TO_DATE('2024-02-29', " +
                 "'YYYY-MM-DD'), NULL)",
             "INSERT INTO " + name + " VALUES (3, NULL, NULL, NULL, NULL, NULL)"});
  Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
  cursor.open();
  cursor.parse("SELECT id, num, plain, txt, d, r FROM " + name + " ORDER BY id");

  struct Column {
    const char* name;
    std::int32_t type;
    std::int16_t kind;
    std::int32_t size;  // -1: not checked
  };
  // Sizes follow externalForm: 42 for each numeric column and 21 for VARCHAR(20). The raw column's
  // kind and size are not checked.
  const std::vector<Column> columns = {
      {"ID", 5, 3, 42},  {"NUM", 5, 3, 42}, {"PLAIN", 5, 3, 42},
      {"TXT", 5, 0, 21}, {"D", 12, 0, 7},   {"R", 24, -1, -1},
  };
  ASSERT_EQ(cursor.getFieldCount(), static_cast<int>(columns.size()));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Oci7::Field* field = cursor.getField(static_cast<int>(i));
    EXPECT_STREQ(field->getName(), columns[i].name);
    EXPECT_EQ(field->getType(), columns[i].type) << columns[i].name;
    if (columns[i].kind >= 0) {
      EXPECT_EQ(field->getKind(), columns[i].kind) << columns[i].name;
    }
    if (columns[i].size >= 0) {
      EXPECT_EQ(field->getSize(), columns[i].size) << columns[i].name;
    }
  }
  cursor.execute();
  // Numeric text uses a comma as decimal separator and drops the leading zero (0.5 gives ",5").
  // Dates follow the strftime format passed to fetchAll, and raw bytes appear as upper-case hex.
  const std::vector<std::vector<std::string>> expected = {
      {"1", "12,5", "1000", "caffè", "31/12/1999 23:59:58", "00AB10"},
      {"2", ",5", "-,25", "12abc", "29/02/2024 00:00:00", "NULL"},
      {"3", "NULL", "NULL", "NULL", "NULL", "NULL"},
  };
  EXPECT_EQ(fetchAll(cursor, "%d/%m/%Y %H:%M:%S"), expected);
}

TEST_P(CursorTest, NullsAndNumbersThroughAsStringAndAsLong) {
  const std::string name = table("conv");
  setUpData({"CREATE TABLE " + name + " (id INTEGER, txt VARCHAR(10), num NUMERIC(8,2))",
             "INSERT INTO " + name + " VALUES (1, '12abc', 42.75)",
             "INSERT INTO " + name + " VALUES (2, 'abc', -7)",
             "INSERT INTO " + name + " VALUES (3, NULL, NULL)"});
  struct Row {
    std::string txt;
    std::int32_t txtLong;
    std::string num;
    std::int32_t numLong;
    bool null;
  };
  // asLong reads leading digits ("12abc" gives 12, "abc" gives 0) and cuts 42.75 to 42. A null
  // reads as "" and 0.
  const std::vector<Row> expected = {
      {"12abc", 12, "42,75", 42, false}, {"abc", 0, "-7", -7, false}, {"", 0, "", 0, true}};
  Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
  cursor.open();
  cursor.parse("SELECT txt, num FROM " + name + " ORDER BY id");
  cursor.execute();
  for (const Row& row : expected) {
    ASSERT_TRUE(cursor.fetch()) << row.txt;
    const Oci7::Field* txt = cursor.getField(0);
    const Oci7::Field* num = cursor.getField(1);
    EXPECT_EQ(txt->asString(), row.txt);
    EXPECT_EQ(txt->asLong(), row.txtLong) << row.txt;
    EXPECT_EQ(num->asString(), row.num) << row.txt;
    EXPECT_EQ(num->asLong(), row.numLong) << row.txt;
    EXPECT_EQ(txt->isNull(), row.null) << row.txt;
    std::string out;
    // For a null value, toString writes the given null text instead of the number.
    num->toString(out, "<null>", "");
    EXPECT_EQ(out, row.null ? "<null>" : row.num);
  }
  EXPECT_FALSE(cursor.fetch());
}

TEST_P(CursorTest, CallerFieldsOfNumericTypes) {
  const std::string name = table("nums");
  setUpData({"CREATE TABLE " + name + " (id INTEGER, n NUMERIC(12,4))",
             "INSERT INTO " + name + " VALUES (1, 12.5)", "INSERT INTO " + name + " VALUES (2, 3)",
             "INSERT INTO " + name + " VALUES (3, 2.25)",
             "INSERT INTO " + name + " VALUES (4, -1.126)",
             "INSERT INTO " + name + " VALUES (5, NULL)"});
  struct Row {
    std::string noPrecision;
    std::string twoDecimals;
    std::string id;
    std::int32_t asLong;
  };
  // The unformatted float shows its own digits. setPrecision(2, 0) rounds to two decimals (-1.126
  // gives -1.13), and asLong cuts toward zero (2.25 gives 2, -1.126 gives -1). A null prints "-".
  const std::vector<Row> expected = {{"12.50", "12.50", "1", 12},
                                     {"3", "3.00", "2", 3},
                                     {"2.25", "2.25", "3", 2},
                                     {"-1.126", "-1.13", "4", -1},
                                     {"-", "-", "5", 0}};
  Oci7::Field plain(Oci7::Field::kFloat, 8, 0);
  Oci7::Field fixed(Oci7::Field::kFloat, 8, 0);
  fixed.setPrecision(2, 0);
  Oci7::Field whole(Oci7::Field::kInteger, 4, 0);
  // A plain Cursor with caller-owned fields defined by position, fetched row by row.
  Oci7::Cursor cursor(&db);
  cursor.open();
  cursor.parse("SELECT n, n, id FROM " + name + " ORDER BY id");
  cursor.define(&plain, 1);
  cursor.define(&fixed, 2);
  cursor.define(&whole, 3);
  cursor.execute();
  for (const Row& row : expected) {
    ASSERT_TRUE(cursor.fetch()) << row.noPrecision;
    std::string a, b, c;
    plain.toString(a, "-", "");
    fixed.toString(b, "-", "");
    whole.toString(c, "-", "");
    EXPECT_EQ(a, row.noPrecision);
    EXPECT_EQ(b, row.twoDecimals) << row.noPrecision;
    EXPECT_EQ(c, row.id) << row.noPrecision;
    EXPECT_EQ(plain.asLong(), row.asLong) << row.noPrecision;
  }
  EXPECT_FALSE(cursor.fetch());
}

TEST_P(CursorTest, BindValueRebindsWithFreshBuffers) {
  const std::string name = table("binds");
  setUpData({"CREATE TABLE " + name + " (id INTEGER, v VARCHAR(200))"});
  struct Case {
    const char* value;
    int length;
    const char* stored;  // null: NULL stored
  };
  // Length 3 cuts "abcdef" to "abc", and the empty value is stored as NULL. A longer value after a
  // shorter one is stored whole, so each rebind gets a buffer sized for its own value.
  const std::vector<Case> cases = {
      {"abc", -1, "abc"},
      {"a much longer value than the first one, not cut to its length", -1,
       "a much longer value than the first one, not cut to its length"},
      {"xy", -1, "xy"},
      {"abcdef", 3, "abc"},
      {"", -1, nullptr},
      {"again a longer one", -1, "again a longer one"},
  };
  Oci7::AutoCursor insert(&db, kMaxRows, kMaxBufferBytes, true);
  insert.open();
  insert.parse("INSERT INTO " + name + " (id, v) VALUES (:id, :v)");
  // An INSERT describes no select-list columns.
  EXPECT_EQ(insert.getFieldCount(), 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    insert.bindValue(":id", std::to_string(i).c_str());
    insert.bindValue(":v", cases[i].value, cases[i].length);
    insert.execute();
    EXPECT_EQ(insert.getRowsProcessed(), 1u) << cases[i].value;
  }
  Oci7::AutoCursor select(&db, kMaxRows, kMaxBufferBytes, true);
  select.open();
  select.parse("SELECT v FROM " + name + " ORDER BY id");
  select.execute();
  for (const Case& c : cases) {
    ASSERT_TRUE(select.fetch()) << c.value;
    EXPECT_EQ(select.getField(0)->isNull(), c.stored == nullptr) << c.value;
    if (c.stored != nullptr) {
      EXPECT_STREQ(select.getField(0)->asString(), c.stored) << c.value;
    }
  }
  EXPECT_FALSE(select.fetch());
}

TEST_P(CursorTest, UsageErrors) {
  const std::string name = makeRows("usage", 3, 10);
  const std::string query = "SELECT id, txt FROM " + name;
  struct Case {
    const char* label;
    std::function<void()> action;
    const char* text;
    bool arrayModeOnly;
  };
  // Each action runs in its own scope; usageErrorOf returns the text of the usage error it raised.
  // The expected texts are compared exactly as the code spells them.
  const std::vector<Case> cases = {
      {"attach twice",
       [&] {
         Oci7::Cursor cursor(&db);
         cursor.attach(&db);
       },
       "Cursor already attached!", false},
      {"open without connection",
       [] {
         Oci7::Cursor cursor;
         cursor.open();
       },
       "Cursor don't have connect!", false},
      {"open twice",
       [&] {
         Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
         cursor.open();
         cursor.open();
       },
       "Cursor already opened!", false},
      {"getField at the count",
       [&] {
         Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
         cursor.open();
         cursor.parse(query);
         // An index equal to the field count is already past the end.
         cursor.getField(cursor.getFieldCount());
       },
       "Invalid cursor field number!", false},
      {"getField negative",
       [&] {
         Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
         cursor.getField(-1);
       },
       "Invalid cursor field number!", false},
      {"bindValue without name",
       [&] {
         Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
         cursor.bindValue(nullptr, "x");
       },
       "Invalid arguments!", false},
      {"bindValue without value",
       [&] {
         Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
         cursor.bindValue(":x", nullptr);
       },
       "Invalid arguments!", false},
      {"base define of an array-bound field",
       [&] {
         Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
         cursor.open();
         cursor.parse(query);
         cursor.execute();
         Oci7::Cursor other(&db);
         other.open();
         other.parse(query);
         // After execute in array mode, the buffered cursor holds its column fields, so a plain
         // cursor may not define one.
         other.define(cursor.getField(0), 1);
       },
       "Field alredy used!", true},
      {"bind of an array-bound field",
       [&] {
         Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
         cursor.open();
         cursor.parse(query);
         cursor.execute();
         Oci7::Cursor other(&db);
         other.open();
         other.parse("SELECT id FROM " + name + " WHERE id = :id");
         other.bind(cursor.getField(0), ":id");
       },
       "Field already used!", true},
      {"setString of an array-bound field",
       [&] {
         Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
         cursor.open();
         cursor.parse(query);
         cursor.execute();
         // Writing a value into a field that a buffered cursor holds is refused as well.
         cursor.getField(0)->setString("1");
       },
       "Field already used!", true},
      {"buffered define of a field in use",
       [&] {
         // setString puts the field in use, so the buffered cursor's define refuses it.
         Oci7::Field field(Oci7::Field::kString, 10, 0);
         field.setString("in use");
         Oci7::BufferedCursor cursor(&db, kMaxRows, kMaxBufferBytes, false);
         cursor.open();
         cursor.parse(query);
         cursor.define(&field, 1);
       },
       "Field already used!", true},
      {"define after execute",
       [&] {
         Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
         cursor.open();
         cursor.parse(query);
         cursor.execute();
         // Reparsing an executed array-mode cursor would define its columns again, which is
         // refused.
         cursor.parse(query);
       },
       "Can't define field, cursor is already executed!", true},
      {"copying a row before any batch arrived",
       [&] {
         RowCopyProbe cursor(&db, kMaxRows, kMaxBufferBytes, true);
         cursor.open();
         cursor.parse(query);
         cursor.execute();
         // No fetch has filled the row buffer yet, so copying the current row is refused.
         cursor.copyCurrentRow();
       },
       "Cursor buffer is invalid!", true},
      {"empty slot at execute",
       [&] {
         Oci7::Field field(Oci7::Field::kString, 11, 0);
         Oci7::BufferedCursor cursor(&db, kMaxRows, kMaxBufferBytes, false);
         cursor.open();
         cursor.parse("SELECT id, id, txt FROM " + name);
         cursor.define(&field, 3);
         // Slots 1 and 2 stay empty, and the first execute in array mode reports them when it
         // defines the columns.
         cursor.execute();
       },
       "Null field pointer!", true},
  };
  for (const Case& c : cases) {
    // Cases that need array mode are skipped when the case's version text gives row-by-row fetch.
    if (c.arrayModeOnly && !arrayModeExpected()) continue;
    EXPECT_EQ(usageErrorOf(c.action), c.text) << c.label;
  }
  // Every cursor made by the cases is gone, including those whose action threw.
  EXPECT_TRUE(db.getCursors().empty());
}

TEST_P(CursorTest, DefineLeavesEmptySlotsBeforeItsPosition) {
  const std::string name = makeRows("slots", 2, 10);
  Oci7::Field third(Oci7::Field::kString, 11, 0);
  Oci7::BufferedCursor cursor(&db, kMaxRows, kMaxBufferBytes, false);
  cursor.open();
  cursor.parse("SELECT id, id, txt FROM " + name + " ORDER BY id");
  cursor.define(&third, 3);
  // Defining at position 3 grows the list to three slots, leaving the first two null.
  ASSERT_EQ(cursor.getFieldCount(), 3);
  EXPECT_EQ(cursor.getField(0), nullptr);
  EXPECT_EQ(cursor.getField(1), nullptr);
  EXPECT_EQ(cursor.getField(2), &third);
  if (!arrayModeExpected()) {
    // Row by row, the defined column alone is read.
    cursor.execute();
    ASSERT_TRUE(cursor.fetch());
    EXPECT_STREQ(third.asString(), padded(1, 10).c_str());
  }
}

TEST_P(CursorTest, StatementsWithoutRowsDescribeNoFields) {
  const std::string name = table("norows");
  setUpData({"CREATE TABLE " + name + " (id INTEGER)"});
  for (const std::string& statement :
       {"INSERT INTO " + name + " (id) VALUES (1)", "UPDATE " + name + " SET id = 2",
        "DELETE " + name, std::string("BEGIN NULL; END;")}) {
    Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
    cursor.open();
    cursor.parse(statement);
    EXPECT_EQ(cursor.getFieldCount(), 0) << statement;
    cursor.execute();
  }
}

TEST_P(CursorTest, AutoCursorRunsOneStatementAfterAnother) {
  const std::string name = makeRows("seq", 70, 10);
  Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
  const std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
      {"SELECT id FROM " + name + " WHERE id <= 2 ORDER BY id", {"1", "2"}},
      {"SELECT txt, id FROM " + name + " WHERE id = 65", {padded(65, 10)}},
      {"SELECT COUNT(*) FROM " + name, {"70"}},
  };
  // The same AutoCursor is reopened, reparsed and closed for each statement.
  for (const auto& [statement, firstColumn] : steps) {
    cursor.open();
    cursor.parseText(statement.c_str(), -1);
    cursor.execute();
    std::vector<std::string> got;
    for (const auto& row : fetchAll(cursor)) got.push_back(row[0]);
    EXPECT_EQ(got, firstColumn) << statement;
    cursor.close(false);
  }
  // Row by row, a new parse on the open cursor replaces the column fields at once.
  if (!arrayModeExpected()) {
    cursor.open();
    cursor.parse("SELECT id FROM " + name + " WHERE id = 3");
    cursor.execute();
    cursor.parse("SELECT txt FROM " + name + " WHERE id = 4");
    cursor.execute();
    ASSERT_TRUE(cursor.fetch());
    EXPECT_STREQ(cursor.getField(0)->asString(), padded(4, 10).c_str());
  }
}

TEST_P(CursorTest, ExecutingAgainStartsFromTheFirstRow) {
  const std::string name = makeRows("again", 90, 10);
  Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
  cursor.open();
  // Each execute with a new bound value restarts at the first matching row, even though only three
  // rows of the batch were read.
  cursor.parse("SELECT id FROM " + name + " WHERE id > :low ORDER BY id");
  for (const auto& [low, firstIds] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"0", {"1", "2", "3"}}, {"10", {"11", "12", "13"}}, {"85", {"86", "87", "88"}}}) {
    cursor.bindValue(":low", low.c_str());
    cursor.execute();
    std::vector<std::string> got;
    for (int i = 0; i < 3 && cursor.fetch(); ++i) got.push_back(cursor.getField(0)->asString());
    EXPECT_EQ(got, firstIds) << "ids above " << low;
  }
}

TEST_P(CursorTest, ParseTextLengthAndTextStaysWithCaller) {
  const std::string name = makeRows("len", 5, 10);
  // Only the first `length` bytes are the statement.
  const std::string text = "SELECT id FROM " + name + " WHERE id = 4 garbage that is not SQL";
  // The length stops before " garbage", so only the valid statement is parsed.
  const int length = static_cast<int>(text.find(" garbage"));
  Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
  cursor.open();
  cursor.parse(text.c_str(), length);
  EXPECT_EQ(cursor.getSqlText(), text.substr(0, static_cast<std::size_t>(length)));
  cursor.execute();
  ASSERT_TRUE(cursor.fetch());
  EXPECT_STREQ(cursor.getField(0)->asString(), "4");
  cursor.close(false);

  cursor.open();
  const std::string own = "SELECT id FROM " + name + " WHERE id = 2";
  cursor.parseText(own.c_str(), -1);
  // parseText keeps no copy of the text, so getSqlText is empty.
  EXPECT_EQ(cursor.getSqlText(), "");
  cursor.execute();
  ASSERT_TRUE(cursor.fetch());
  EXPECT_STREQ(cursor.getField(0)->asString(), "2");
}

TEST_P(CursorTest, OracleErrorsLeaveTheCursorUsable) {
  const std::string name = makeRows("errs", 2, 10);
  struct Case {
    std::string statement;
    const char* boundText;  // bound to :txt when not null
    int code;
  };
  // Each case expects the engine's own Oracle error code. The bound text has eleven characters,
  // one more than the VARCHAR(10) column holds.
  const std::vector<Case> cases = {
      {"SELECT * FROM " + table("missing"), nullptr, 942},
      {"SELECT no_such_column FROM " + name, nullptr, 904},
      {"INSERT INTO " + name + " (id, txt) VALUES (1, :txt)", "eleven char", 12899},
  };
  Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
  cursor.open();
  for (const Case& c : cases) {
    try {
      cursor.parse(c.statement);
      if (c.boundText != nullptr) cursor.bindValue(":txt", c.boundText);
      cursor.execute();
      ADD_FAILURE() << "no error for " << c.statement;
    } catch (const Oci7::Exception& e) {
      EXPECT_EQ(e.getCode(), c.code) << c.statement << ": " << e.getMessage();
      const std::string message = e.getMessage();
      EXPECT_FALSE(message.empty()) << c.statement;
      EXPECT_NE(message.back(), '\n') << c.statement;
    }
    // The cursor is still open after the error; closing and reopening it gives each case a fresh
    // start.
    EXPECT_TRUE(cursor.isOpened()) << c.statement;
    cursor.close(false);
    cursor.open();
  }
  cursor.parse("SELECT COUNT(*) FROM " + name);
  cursor.execute();
  ASSERT_TRUE(cursor.fetch());
  EXPECT_STREQ(cursor.getField(0)->asString(), "2");
}

TEST_P(CursorTest, CursorsStayAttachedUntilDestroyed) {
  {
    Oci7::AutoCursor first(&db, kMaxRows, kMaxBufferBytes, true);
    Oci7::Cursor second(&db);
    first.open();
    second.open();
    EXPECT_EQ(db.getCursors(), (std::vector<Oci7::Cursor*>{&first, &second}));
    // Closing the connection closes both cursors but keeps them in its list.
    db.close(false);
    EXPECT_FALSE(first.isOpened());
    EXPECT_FALSE(second.isOpened());
    EXPECT_EQ(db.getCursors().size(), 2u);
    open(db);
    first.open();
    EXPECT_TRUE(first.isOpened());
    // Detaching removes only this cursor from the list.
    second.detach();
    EXPECT_EQ(db.getCursors(), (std::vector<Oci7::Cursor*>{&first}));
  }
  // Leaving the scope destroyed both cursors, and each one detached itself.
  EXPECT_TRUE(db.getCursors().empty());
}

// Each engine runs with its own version text and with a fixed reported text, which decides between
// array and row-by-row fetch.
const EngineCase kSqliteCases[] = {{EngineKind::Sqlite, nullptr},
                                   {EngineKind::Sqlite, "9.2.0.1.0"}};
INSTANTIATE_TEST_SUITE_P(Sqlite, CursorTest, testing::ValuesIn(kSqliteCases), oci7test::caseName);
const EngineCase kPostgresCases[] = {{EngineKind::Postgres, nullptr},
                                     {EngineKind::Postgres, "9.2.0.1.0"}};
INSTANTIATE_TEST_SUITE_P(Postgres, CursorTest, testing::ValuesIn(kPostgresCases),
                         oci7test::caseName);

}  // namespace
