// The array cursor against real engines: rows whose values grow longer within a batch, empty
// values as NULL, and failing rows reported one by one with the rows around them inserted.
#include "oci7/array_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_test_fixture.h"
#include "oci7/auto_cursor.h"
#include "oci7/field.h"

namespace {

using oci7test::EngineCase;
using oci7test::EngineKind;
using oci7test::EngineTest;

class ArrayCursorTest : public EngineTest {
 protected:
  // The first row of a query on the fixture's connection, each value as text.
  std::vector<std::string> firstRow(const std::string& query) {
    Oci7::AutoCursor check(&db, 60, 32768, true);
    check.open();
    check.parse(query);
    check.execute();
    std::vector<std::string> row;
    if (!check.fetch()) return row;
    std::string text;
    for (int i = 0; i < check.getFieldCount(); ++i) {
      check.getField(i)->toString(text, "NULL", "");
      row.push_back(text);
    }
    check.close(false);
    return row;
  }
};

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
  EXPECT_EQ(firstRow("SELECT COUNT(*) FROM " + name),
            std::vector<std::string>{std::to_string(id - static_cast<int>(expected.size()))});
}

// Batches streamed one after another: refused rows of both kinds at the ends of batches and
// in a batch of their own, a batch of one row, and rows wide enough that the database's
// stream must hold its rows in more than one window. Each refused row is reported once, by its
// number in the stream, in order; the rows done only ever grow and end at the stream's end.
TEST_P(ArrayCursorTest, StreamedBatchesReportRefusedRowsByTheirNumberInTheStream) {
  const std::string name = table("arr3");
  setUpData({"CREATE TABLE " + name + " (id INTEGER, num INTEGER CHECK (num < 1000), txt " +
             (isPostgres() ? std::string("TEXT") : std::string("VARCHAR(2000000)")) + ")"});
  // num per row ("x": refused by the session, 5000: by the CHECK); "W" rows carry 1 MB of text.
  const std::vector<std::vector<std::string>> batches = {
      {"1", "2", "x"},
      {"5000", "3", "4", "5000"},
      {"x", "5000", "x"},
      {"7"},
      {"W", "W", "W", "W", "W", "W", "W", "W", "W", "W", "W", "W", "W", "W", "W", "W", "x", "W",
       "5000", "W"},
      {"1", "x"},
  };
  std::vector<std::vector<std::string>> rows;
  std::vector<std::size_t> expected;
  for (const auto& batch : batches) {
    for (const std::string& num : batch) {
      if (num == "x" || num == "5000") expected.push_back(rows.size());
      rows.push_back({std::to_string(rows.size() + 1), num == "W" ? "8" : num,
                      num == "W" ? std::string(1u << 20, 'w') : "t"});
    }
  }
  // A producer with each batch ready at once, and one whose batches are never ready before the
  // stream waits for them.
  for (const bool eager : {true, false}) {
    SCOPED_TRACE(eager ? "eager producer" : "slow producer");
    Oci7::ArrayCursor cursor(&db, 64, 64, 64u << 20);
    cursor.open();
    cursor.prepare("INSERT INTO " + name + " (id, num, txt) VALUES (:id, :num, :txt)",
                   {":id", ":num", ":txt"});
    std::size_t batch = 0, row = 0;
    std::vector<std::size_t> failed;
    std::vector<std::uint64_t> done;
    cursor.executeStream(
        [&](int waitMs) {
          if (!eager && waitMs >= 0) return Oci7::ArrayCursor::Batch::NotReady;
          if (batch == batches.size()) return Oci7::ArrayCursor::Batch::End;
          for (std::size_t k = 0; k < batches[batch].size(); ++k) cursor.addRow(rows[row++]);
          ++batch;
          return Oci7::ArrayCursor::Batch::Added;
        },
        [&](std::size_t at, const Oci7::Exception& e) {
          failed.push_back(at);
          EXPECT_NE(e.getCode(), 0) << "row " << at;
          EXPECT_TRUE(done.empty() || at >= done.back()) << "row " << at << " after it was done";
        },
        [&](std::uint64_t rowsDone) {
          EXPECT_TRUE(done.empty() || rowsDone >= done.back()) << rowsDone;
          done.push_back(rowsDone);
        });
    EXPECT_EQ(failed, expected);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), rows.size());
    db.commit();
    std::uint64_t count = 0, ids = 0, length = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (std::find(expected.begin(), expected.end(), k) != expected.end()) continue;
      ++count;
      ids += k + 1;
      length += rows[k][2].size();
    }
    EXPECT_EQ(firstRow("SELECT COUNT(*), SUM(id), SUM(LENGTH(txt)) FROM " + name),
              (std::vector<std::string>{std::to_string(count), std::to_string(ids),
                                        std::to_string(length)}));
    setUpData({"DELETE FROM " + name});
  }
}

// A stream of records the session refuses, with a good one now and then: thousands of refused
// rows wait on no engine row for long, and every one is reported in order.
TEST_P(ArrayCursorTest, AStreamOfMostlyUnreadableRowsReportsEachInOrder) {
  const std::string name = table("arr5");
  setUpData({"CREATE TABLE " + name + " (id INTEGER, num INTEGER)"});
  Oci7::ArrayCursor cursor(&db, 1000);
  cursor.open();
  cursor.prepare("INSERT INTO " + name + " (id, num) VALUES (:id, :num)", {":id", ":num"});
  constexpr int kRows = 12000;
  int next = 0;
  std::vector<std::size_t> failed, expected;
  for (int i = 0; i < kRows; ++i) {
    if (i % 5000 != 4999) expected.push_back(static_cast<std::size_t>(i));
  }
  cursor.executeStream(
      [&](int) {
        if (next == kRows) return Oci7::ArrayCursor::Batch::End;
        for (int k = 0; k < 1000; ++k, ++next) {
          cursor.addRow({std::to_string(next), next % 5000 == 4999 ? "1" : "x"});
        }
        return Oci7::ArrayCursor::Batch::Added;
      },
      [&](std::size_t at, const Oci7::Exception&) { failed.push_back(at); },
      [](std::uint64_t) {});
  EXPECT_EQ(failed, expected);
  db.commit();
  EXPECT_EQ(firstRow("SELECT COUNT(*), SUM(id) FROM " + name),
            (std::vector<std::string>{"2", "14998"}));
}

// What the batch producer throws ends the stream: it leaves the call once the rows before it
// are done, and those rows stay in the open transaction.
TEST_P(ArrayCursorTest, AStreamEndsWithWhatItsProducerThrows) {
  const std::string name = table("arr4");
  setUpData({"CREATE TABLE " + name + " (id INTEGER)"});
  Oci7::ArrayCursor cursor(&db, 8);
  cursor.open();
  cursor.prepare("INSERT INTO " + name + " (id) VALUES (:id)", {":id"});
  int batches = 0;
  EXPECT_THROW(cursor.executeStream(
                   [&](int) {
                     if (++batches == 3) throw std::runtime_error("the file went away");
                     for (int k = 0; k < 4; ++k) cursor.addRow({std::to_string(batches)});
                     return Oci7::ArrayCursor::Batch::Added;
                   },
                   [](std::size_t at, const Oci7::Exception& e) {
                     ADD_FAILURE() << "row " << at << ": " << e.getMessage();
                   },
                   [](std::uint64_t) {}),
               std::runtime_error);
  EXPECT_EQ(firstRow("SELECT COUNT(*) FROM " + name), std::vector<std::string>{"8"});
}

const EngineCase kCases[] = {{EngineKind::Sqlite, nullptr}, {EngineKind::Postgres, nullptr}};
INSTANTIATE_TEST_SUITE_P(Engines, ArrayCursorTest, testing::ValuesIn(kCases), oci7test::caseName);

}  // namespace
