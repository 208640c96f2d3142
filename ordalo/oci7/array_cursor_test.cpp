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

const EngineCase kCases[] = {{EngineKind::Sqlite, nullptr}, {EngineKind::Postgres, nullptr}};
INSTANTIATE_TEST_SUITE_P(Engines, ArrayCursorTest, testing::ValuesIn(kCases), oci7test::caseName);

}  // namespace
