// The array cursor against real engines: rows whose values grow longer within a batch, empty
// values as NULL, and failing rows reported one by one with the rows around them inserted.
#include "oci7/array_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_fixture.h"
#include "oci7/auto_cursor.h"
#include "oci7/field.h"

namespace {

using oci7test::EngineCase;
using oci7test::EngineKind;
using oci7test::EngineTest;

class ArrayCursorTest : public EngineTest {};

TEST_P(ArrayCursorTest, GrowingValuesNullsAndFailingRows) {
  const std::string name = table("arr");
  setUpData({"CREATE TABLE " + name + " (id INTEGER, txt VARCHAR(400), num INTEGER)"});
  struct Row {
    std::vector<std::string> values;  // id, txt, num
    bool fails;
  };
  // Batches of four: each longer text widens the bound array after rows already in it.
  const std::vector<Row> rows = {
      {{"1", "a", "1"}, false},
      {{"2", std::string(40, 'b'), "2"}, false},
      {{"3", "", "x"}, true},
      {{"4", std::string(300, 'c'), ""}, false},
      {{"5", "d", "5"}, false},
      {{"6", "", ""}, false},
      {{"7", std::string(17, 'e'), "not a number"}, true},
  };
  Oci7::ArrayCursor cursor(&db, 4);
  cursor.open();
  cursor.prepare("INSERT INTO " + name + " (id, txt, num) VALUES (:id, :txt, :num)",
                 {":id", ":txt", ":num"});
  std::vector<std::string> failed;
  std::size_t batchStart = 0;
  auto flush = [&] {
    cursor.executePending([&](std::size_t row, const Oci7::Exception& e) {
      failed.push_back(rows[batchStart + row].values[0]);
      EXPECT_EQ(e.getCode(), 1722) << e.getMessage();
    });
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    cursor.addRow(rows[i].values);
    if (cursor.full()) {
      flush();
      batchStart = i + 1;
    }
  }
  flush();
  db.commit();

  std::vector<std::string> expectedFailed;
  std::vector<std::vector<std::string>> expected;
  for (const Row& row : rows) {
    if (row.fails) {
      expectedFailed.push_back(row.values[0]);
      continue;
    }
    std::vector<std::string> stored = row.values;
    for (std::string& value : stored)
      if (value.empty()) value = "NULL";
    expected.push_back(stored);
  }
  EXPECT_EQ(failed, expectedFailed);

  Oci7::AutoCursor check(&db, 60, 32768, true);
  check.open();
  check.parse("SELECT id, txt, num FROM " + name + " ORDER BY id");
  check.execute();
  std::vector<std::vector<std::string>> stored;
  std::string text;
  while (check.fetch()) {
    std::vector<std::string> row;
    for (int i = 0; i < check.getFieldCount(); ++i) {
      check.getField(i)->toString(text, "NULL", "");
      row.push_back(text);
    }
    stored.push_back(row);
  }
  EXPECT_EQ(stored, expected);
}

// Records the session refuses (a number it cannot read) and records the database refuses (a
// CHECK) side by side in one batch: each reported once, in row order, with its own error, and
// every other row inserted. Batches start small, double while clean and halve after failures.
TEST_P(ArrayCursorTest, RefusedRowsOfBothKindsInOrderAndBatchesThatGrowWhileClean) {
  const std::string name = table("arr2");
  setUpData({"CREATE TABLE " + name + " (id INTEGER, num INTEGER CHECK (num < 1000))"});
  Oci7::ArrayCursor cursor(&db, 4, 16, 1u << 20);
  cursor.open();
  cursor.prepare("INSERT INTO " + name + " (id, num) VALUES (:id, :num)", {":id", ":num"});
  // Each batch's num values ("x": refused by the session, 5000: by the CHECK); a batch holds
  // as many rows as the cursor takes before it is full: 4 at first, 8 after a clean batch, 4
  // again after one with refused rows, then 8 and 16.
  const std::vector<std::vector<std::string>> batches = {
      {"1", "2", "3", "4"},
      {"1", "x", "5000", "2", "5000", "x", "x", "3"},
      {"1", "2", "3", "4"},
      {"1", "2", "3", "4", "5", "6", "7", "8"},
      {"5000", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "x"},
      {"1", "2", "3", "4", "5", "6", "7", "8"},
  };
  int id = 0;
  std::vector<std::string> expected, failed;
  std::vector<int> codes;
  for (const auto& nums : batches) {
    std::vector<std::string> ids;
    for (const std::string& num : nums) {
      ASSERT_FALSE(cursor.full()) << "batch of " << nums.size();
      ids.push_back(std::to_string(++id));
      cursor.addRow({ids.back(), num});
      if (num == "x" || num == "5000") expected.push_back(ids.back());
    }
    EXPECT_TRUE(cursor.full()) << "batch of " << nums.size();
    cursor.executePending([&](std::size_t row, const Oci7::Exception& e) {
      failed.push_back(ids.at(row));
      codes.push_back(e.getCode());
      EXPECT_NE(std::string(e.getMessage()), "") << "row " << ids.at(row);
    });
  }
  EXPECT_EQ(failed, expected);
  for (std::size_t k = 0; k < failed.size(); ++k) EXPECT_NE(codes[k], 0) << failed[k];
  db.commit();
  Oci7::AutoCursor check(&db, 60, 32768, true);
  check.open();
  check.parse("SELECT COUNT(*) FROM " + name);
  check.execute();
  ASSERT_TRUE(check.fetch());
  std::string text;
  check.getField(0)->toString(text, "NULL", "");
  EXPECT_EQ(text, std::to_string(id - static_cast<int>(expected.size())));
}

const EngineCase kCases[] = {{EngineKind::Sqlite, nullptr}, {EngineKind::Postgres, nullptr}};
INSTANTIATE_TEST_SUITE_P(Engines, ArrayCursorTest, testing::ValuesIn(kCases), oci7test::caseName);

}  // namespace
