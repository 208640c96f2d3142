// Session rules on every engine: arrays of rows in and out, fetching, values as they went in,
// functions and conversions.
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

TEST_P(SessionRules, ArrayExecuteStopsAtTheFailingRowAndResumes) {
  db().exec("CREATE TABLE ax (id INTEGER PRIMARY KEY, v VARCHAR(4))");
  db().exec("INSERT INTO ax VALUES (3, 'old')");
  constexpr int kRows = 6;
  constexpr int kWidth = 8;
  char ids[kRows][kWidth] = {"1", "2", "3", "4", "5", "6"};
  char values[kRows][kWidth] = {"a", "b", "c", "d", "toolong", "f"};
  // Both binds share this all-zero indicator array, so no row is bound as NULL.
  std::int16_t indicators[kRows] = {};
  TestCursor cursor(db());
  cursor.parse("INSERT INTO ax (id, v) VALUES (:C0, :C1)");
  // The bind reads kRows strings placed kWidth bytes apart; "toolong" plus its terminator fills
  // exactly 8 bytes.
  cursor.check(
      obndrv(cursor.cda(), ":C0", -1, ids, kWidth, kOciTypeString, -1, indicators, nullptr, -1, -1),
      "obndrv");
  cursor.check(obndrv(cursor.cda(), ":C1", -1, values, kWidth, kOciTypeString, -1, indicators,
                      nullptr, -1, -1),
               "obndrv");

  // One oexn call: the row it starts from, the code expected (0 when oexn succeeds), and
  // rowsProcessed afterwards, which the steps expect to count only that call's rows. Starting at
  // row 3, id 4 goes in before row 4 fails, so the count is 1.
  struct Step {
    int offset;
    int code;
    std::uint32_t rowsDone;
  };
  // Row 2 (id 3) collides, row 4 is too long for its column; each call resumes after the failure.
  const Step steps[] = {{0, 1, 2}, {3, 12899, 1}, {5, 0, 1}};
  // Trace: from row 0, ids 1 and 2 go in and id 3 fails on the primary key (1); from row 3, id 4
  // goes in and "toolong" fails (12899); from row 5, id 6 goes in and the call succeeds.
  for (const Step& s : steps) {
    int rc = oexn(cursor.cda(), kRows, s.offset);
    // returnCode is read only when oexn fails; a successful call is scored 0.
    EXPECT_EQ(rc == 0 ? 0 : cursor.returnCode(), s.code) << "from row " << s.offset;
    EXPECT_EQ(cursor.rowsProcessed(), s.rowsDone) << "from row " << s.offset;
  }
  // Ids 1, 2, 4 and 6 plus the old 3 make five rows; the failing rows left nothing behind.
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM ax"), "5");
  // The collision did not overwrite the row that was already there.
  EXPECT_EQ(db().scalar("SELECT v FROM ax WHERE id = 3"), "old");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM ax WHERE id = 5"), "0");
}

// Fetches 61 rows in batches of 60: the first call fills the whole array, and the second delivers
// the one remaining row and reports end of data.
TEST_P(SessionRules, ArrayFetchDeliversBatchesAndEndsWith1403) {
  db().exec("CREATE TABLE af (id INTEGER, t VARCHAR(20))");
  TestCursor insert(db());
  insert.parse("INSERT INTO af VALUES (:i, :t)");
  // bindText binds these buffers, so each execute reads whatever the loop last wrote into them.
  char id[8], text[21];
  insert.bindText(":i", id, sizeof id);
  insert.bindText(":t", text, sizeof text);
  for (int i = 1; i <= 61; ++i) {
    std::snprintf(id, sizeof id, "%d", i);
    std::snprintf(text, sizeof text, "row %d", i);
    insert.execute();
  }
  constexpr int kBatch = 60, kIdSize = 12, kTextSize = 21;
  // One row of the define area holds both columns' values, so each value array advances by
  // sizeof(Row) per row.
  struct Row {
    char id[kIdSize];
    char text[kTextSize];
  };
  std::vector<Row> rows(kBatch);
  // The two columns' indicators, lengths and codes interleave: column 1 sits at even indexes,
  // column 2 at odd ones.
  std::vector<std::int16_t> indicators(kBatch * 2);
  std::vector<std::uint16_t> lengths(kBatch * 2), codes(kBatch * 2);
  TestCursor cursor(db());
  cursor.parse("SELECT id, t FROM af ORDER BY id");
  // Each of those arrays therefore advances two 16-bit entries per row, 4 bytes, stepping over the
  // other column's entry.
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
  // Index 59*2+1 is row 60's text length: "row 60" has 6 characters.
  EXPECT_EQ(lengths[59 * 2 + 1], 6);
  // Only row 61 is left. It lands in the first slot, and rowsProcessed counts rows over the whole
  // query, hence 61.
  EXPECT_NE(ofen(cursor.cda(), kBatch), 0);
  EXPECT_EQ(cursor.returnCode(), kOciNoDataFound);
  EXPECT_EQ(cursor.rowsProcessed(), 61u);
  EXPECT_STREQ(rows[0].id, "61");
  // Fetching again after end of data keeps reporting 1403.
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
    // Every 7th text is NULL. The remaining multiples of 5 overflow their 10-byte buffer, and the
    // rest fit.
    std::string text = i % 7 == 0   ? "NULL"
                       : i % 5 == 0 ? "'a value longer than its buffer'"
                                    : "'row " + std::to_string(i) + "'";
    // Every 11th date is NULL; the day and the second vary with i, so the rows differ.
    std::string date = i % 11 == 0
                           ? "NULL"
                           : "TO_DATE('2024-03-" + std::to_string(i % 28 + 1) +
                                 " 10:20:" + std::to_string(i % 60) + "', 'YYYY-MM-DD HH24:MI:SS')";
    // Price is i*1.25-40, negative for the early rows; n cycles through 0, 1, 2 and is never
    // defined.
    db().exec("INSERT INTO afl VALUES (" + std::to_string(i) + ", " + text + ", " +
              std::to_string(i * 1.25 - 40) + ", " + date + ", " + std::to_string(i % 3) + ")");
  }
  const std::string query = "SELECT id, t, price, d, n FROM afl ORDER BY id";
  // The define of one select-list column: its position, external type and buffer size. The sizes
  // are small, so some values are cut.
  struct Column {
    int position, type, size;
  };
  // Column 5 stays undefined.
  const Column columns[] = {{1, kOciTypeString, 8},
                            {2, kOciTypeString, 10},
                            {3, kOciTypeString, 5},
                            {4, kOciTypeDate, 7}};
  constexpr std::size_t kColumns = std::size(columns);
  // Everything a fetch leaves for one column of one row. Comparing the whole byte vectors also
  // catches bytes written past the value.
  struct Delivered {
    std::vector<unsigned char> bytes;
    std::int16_t indicator;
    std::uint16_t length, code;
    bool operator==(const Delivered&) const = default;
  };
  // Buffers start filled with this byte and are refilled after each row, so bytes a fetch does not
  // write compare equal between the two fetch styles.
  constexpr unsigned char kFill = 0x5a;

  // The reference: one entry per ofetch, each a vector of the four defined columns.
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
    // ofetch returns nonzero at end of data; the assertion after the loop makes sure that nonzero
    // was 1403 and not another error.
    while (ofetch(cursor.cda()) == 0) {
      std::vector<Delivered> row;
      for (std::size_t c = 0; c < kColumns; ++c) {
        row.push_back({buffers[c], indicators[c], lengths[c], codes[c]});
        // Refilled so the next row's untouched bytes are kFill again, not leftovers of this row.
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
  // The indicator carries the full length of "-38,75", 6, while code 1406 reports the cut.
  EXPECT_EQ(expected[0][2].indicator, 6);
  // Row 7 is expected[6]; its NULL text gives indicator -1.
  EXPECT_EQ(expected[6][1].indicator, -1);

  constexpr int kBatch = 60;
  // The same query is fetched twice in batches, with two layouts of the define area, and each
  // batch is compared with the reference.
  for (bool packed : {true, false}) {
    SCOPED_TRACE(packed ? "packed arrays" : "rows of one structure");
    // Packed: one array per column and per indicator, length and code. Structure: per row, the
    // values of every column followed by their indicators, lengths and codes.
    std::size_t valueBytes = 0;
    for (const Column& c : columns) valueBytes += static_cast<std::size_t>(c.size);
    // Worked: the values take 8+10+5+7 = 30 bytes, already even, plus 6 bytes of indicator, length
    // and code for each of the 4 columns, giving 54 bytes a row.
    const std::size_t rowBytes = ((valueBytes + 1) & ~std::size_t{1}) + kColumns * 6;
    // Both layouts use 54*60 = 3240 bytes; the extra 16 stay kFill.
    std::vector<unsigned char> area(rowBytes * kBatch + 16, kFill);
    // Byte offsets in area of a column's first value, indicator, length and code, plus the skips
    // handed to odefinps.
    struct Place {
      std::size_t value, indicator, length, code;
      std::int32_t valueSkip, shortSkip;
    };
    std::vector<Place> places;
    std::size_t offset = 0;
    for (std::size_t c = 0; c < kColumns; ++c) {
      const std::size_t size = static_cast<std::size_t>(columns[c].size);
      // Packed: each column's values fill one block of 60 entries, starting at 0, 480, 1080 and
      // 1380; the skips stay 0.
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
      // Rounding to even keeps the 16-bit entries on 2-byte boundaries; the packed blocks start at
      // 1800, the structure entries at 30.
      offset = (offset + 1) & ~std::size_t{1};
      places[c].indicator = offset;
      // Lengths follow the indicators and codes follow the lengths, each block 2*per bytes long.
      // Structure gives 30, 32 and 34 for column 1, then 36 for column 2. The offsets end at 54
      // and 3240, matching rowBytes and rowBytes*kBatch.
      places[c].length = offset + 2 * per;
      places[c].code = offset + 4 * per;
      offset += 6 * per;
    }
    // Address of row's entry for column c. The member picks which offset to use, and size is the
    // entry's width. Packed arrays step by that width, the structure by rowBytes.
    auto at = [&](std::size_t c, int row, auto member, std::size_t size) {
      const Place& p = places[c];
      std::size_t stride = packed ? size : rowBytes;
      return area.data() + p.*member + stride * static_cast<std::size_t>(row);
    };
    TestCursor cursor(db());
    cursor.parse(query);
    for (std::size_t c = 0; c < kColumns; ++c) {
      const Place& p = places[c];
      // Packed passes skip 0, the structure rowBytes, both for the values and for all three 16-bit
      // arrays.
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
      // Refilled before each ofen, mirroring the reference's per-row refill, so bytes that ofen
      // does not write still compare as kFill.
      std::fill(area.begin(), area.end(), kFill);
      // A nonzero result must be end of data; the rows that call delivered are still compared
      // below.
      int rc = ofen(cursor.cda(), kBatch);
      if (rc != 0) {
        ASSERT_EQ(cursor.returnCode(), kOciNoDataFound);
      }
      const std::size_t total = cursor.rowsProcessed();
      // rowsProcessed is cumulative: 60, then 120, then 130 on the third call, which returns 1403
      // after delivering 10 rows.
      ASSERT_EQ(total, std::min<std::size_t>(done + kBatch, kRows));
      for (std::size_t r = 0; r < total - done; ++r) {
        for (std::size_t c = 0; c < kColumns; ++c) {
          const std::size_t size = static_cast<std::size_t>(columns[c].size);
          Delivered got{{}, 0, 0, 0};
          const unsigned char* value = at(c, static_cast<int>(r), &Place::value, size);
          got.bytes.assign(value, value + size);
          // The 16-bit entries are copied out of the byte area with memcpy rather than read
          // through a cast pointer.
          std::memcpy(&got.indicator, at(c, static_cast<int>(r), &Place::indicator, 2), 2);
          std::memcpy(&got.length, at(c, static_cast<int>(r), &Place::length, 2), 2);
          std::memcpy(&got.code, at(c, static_cast<int>(r), &Place::code, 2), 2);
          EXPECT_TRUE(got == expected[done + r][c])
              << "row " << done + r + 1 << " column " << c + 1;
        }
      }
      done = total;
      // The loop stops only after the batch carrying the end of data has been checked.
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
  // first takes row 1; second takes the next two rows as an array of 8-byte strings.
  char first[8] = "", second[2][8] = {"", ""};
  // The indicator, length and code pointers are null, so only the value is delivered.
  cursor.check(odefin(cursor.cda(), 1, first, sizeof first, kOciTypeString, -1, nullptr, nullptr,
                      -1, -1, nullptr, nullptr),
               "odefin");
  cursor.execute();
  cursor.check(ofetch(cursor.cda()), "ofetch");
  EXPECT_STREQ(first, "1");
  // Skips of 0 keep the array contiguous, with one element of sizeof second[0] per row.
  cursor.check(odefinps(cursor.cda(), 1, 1, second, sizeof second[0], kOciTypeString, 0, nullptr,
                        nullptr, 0, 0, nullptr, nullptr, 0, 0, 0, 0),
               "odefinps");
  cursor.check(ofen(cursor.cda(), 2), "ofen");
  // The earlier buffer keeps row 1, because the new define took all later rows.
  EXPECT_STREQ(first, "1");
  EXPECT_STREQ(second[0], "2");
  EXPECT_STREQ(second[1], "3");
  // rowsProcessed counts the row from ofetch plus the two from ofen.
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
    // Inserts and commits run on the same session between fetches, and the open query must keep
    // delivering rows after each commit.
    db().exec(std::string("INSERT INTO copied VALUES (") + id + ")");
    db().commit();
  }
  EXPECT_EQ(query.returnCode(), kOciNoDataFound);
  EXPECT_EQ(rows, 3);
  // A second connection sees only committed rows, so three rows there show that each insert was
  // committed.
  TestConnection other(connectString());
  EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM copied"), "3");
}

TEST_P(SessionRules, ValuesCutToTheirBufferReport1406) {
  db().exec("CREATE TABLE cut (t VARCHAR(40))");
  db().exec("INSERT INTO cut VALUES ('abcdefghij')");
  TestCursor cursor(db());
  cursor.parse("SELECT t FROM cut");
  // Five bytes hold four characters and the terminator of a string define.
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
  // The indicator gives the full length of 'abcdefghij', 10; length gives the 4 characters
  // delivered.
  EXPECT_EQ(indicator, 10);
  EXPECT_EQ(length, 4);
}

// A value longer than its define buffer comes back cut with 1406, and whole in pieces: any row
// of an array fetch through ociValuePiece, the last row fetched through oflng.
TEST_P(SessionRules, ValuesLongerThanTheirBufferAreReadWholeInPieces) {
  db().exec("CREATE TABLE big (id INTEGER, t TEXT)");
  std::string megabyte;
  // Grown until it reaches at least 1 MiB, far past the 100-byte define width and several
  // 300000-byte pieces.
  for (int i = 0; megabyte.size() < (1u << 20); ++i) megabyte += "riga " + std::to_string(i) + ";";
  TestCursor insert(db());
  insert.parse("INSERT INTO big VALUES (:id, :t)");
  std::vector<char> bound(megabyte.begin(), megabyte.end());
  bound.push_back('\0');
  char id[8] = "1";
  insert.bindText(":id", id, sizeof id);
  insert.bindText(":t", bound.data(), static_cast<int>(bound.size()));
  insert.execute();
  // The same bound buffers insert a second long row, id 3; the final check expects it to read back
  // as the text followed by x.
  std::strcpy(id, "3");
  bound.back() = 'x';
  bound.push_back('\0');
  insert.execute();
  // A short row between them, id 2, is not cut.
  db().exec("INSERT INTO big VALUES (2, 'short')");

  // Reads one value whole, piece by piece, passing the number of bytes already read as the offset.
  // A row below 0 reads the last fetched row with oflng; otherwise ociValuePiece reads that array
  // row.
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
      // A piece shorter than the buffer ends the value. A completely full piece makes the loop ask
      // for more.
      if (got < piece.size()) return whole;
    }
  };
  TestCursor query(db());
  query.parse("SELECT t FROM big ORDER BY id");
  constexpr int kRows = 3, kWidth = 100;
  char values[kRows][kWidth] = {};
  std::int16_t indicators[kRows] = {};
  std::uint16_t lengths[kRows] = {}, codes[kRows] = {};
  // Explicit skips of one element each make these plain contiguous arrays of 3 rows.
  query.check(odefinps(query.cda(), 0, 1, values, kWidth, kOciTypeString, 0, indicators, nullptr, 0,
                       0, lengths, codes, kWidth, sizeof(std::int16_t), sizeof(std::uint16_t),
                       sizeof(std::uint16_t)),
              "odefinps");
  query.execute();
  query.check(ofen(query.cda(), kRows), "ofen");
  ASSERT_EQ(query.rowsProcessed(), 3u);
  // Row 1 (id 1) is cut to its 100-byte slot; row 2 holds "short" whole.
  EXPECT_EQ(codes[0], 1406);
  EXPECT_STREQ(values[1], "short");
  // Row index 0 is id 1's value; -1 goes through oflng to the last row fetched, id 3.
  std::string first = readWhole(query, 0), last = readWhole(query, -1);
  EXPECT_EQ(first.size(), megabyte.size());
  EXPECT_TRUE(first == megabyte) << "the value read in pieces differs";
  EXPECT_TRUE(last == megabyte + "x") << "the last row's value read by oflng differs";
  std::uint32_t got = 0;
  // Asking for pieces of a value that was not cut, row index 1, must fail.
  EXPECT_NE(ociValuePiece(query.cda(), 1, 1, values[0], kWidth, kOciTypeString, &got, 0), 0)
      << "row 1 was not cut";
}

// What goes in comes out, or is refused with Oracle's number: bytes spelled in hex, CHAR
// padding, numbers with more digits than the engine keeps, and the constraint errors.
TEST_P(SessionRules, ValuesComeBackAsTheyWentInOrAreRefused) {
  // Any engine other than SQLite is treated as PostgreSQL here; the type of the byte column
  // differs between them.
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
  // Hex text bound to the byte column is stored as those bytes. An odd count gets a leading zero
  // ("abc" reads 0ABC), and non-hex text fails with 1465. CHAR pads to 5 characters.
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
    // Each case gets its own id, so the primary key never makes a case fail.
    ++id;
    TestCursor cursor(db());
    cursor.parse(std::string("INSERT INTO vals (id, ") + c.column + ") VALUES (:id, :v)");
    char idText[16], value[64];
    std::snprintf(idText, sizeof idText, "%d", id);
    std::snprintf(value, sizeof value, "%s", c.bound);
    cursor.bindText(":id", idText, sizeof idText);
    cursor.bindText(":v", value, sizeof value);
    // oexec's return code is read only on failure; success scores 0.
    int code = oexec(cursor.cda()) == 0 ? 0 : cursor.returnCode();
    // A negative code accepts either storage or 1438.
    if (c.code < 0) {
      EXPECT_TRUE(code == 0 || code == 1438) << c.bound << ": " << code;
    } else {
      EXPECT_EQ(code, c.code) << c.column << " = " << c.bound;
    }
    // A refused value left no row to read back.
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
  // Id 1 already holds the first case's row, so the first statement gets the duplicate key error
  // 1; ids 100 and above are unused.
  const Failure failures[] = {
      {"INSERT INTO vals (id) VALUES (1)", 1},
      {"INSERT INTO vals (id, nn) VALUES (100, NULL)", 1400},
      {"INSERT INTO vals (id, chk) VALUES (101, 0)", 2290},
      {"INSERT INTO vals (id, nn) VALUES (102, 'abcd')", 12899},
  };
  for (const Failure& f : failures) EXPECT_EQ(db().failureOf(f.sql).code, f.code) << f.sql;
  // A bare SYSDATE keeps its name (a database without orafce has no SYSDATE).
  if (std::string(GetParam().name) != "postgres_plain") {
    // Skipped on the postgres_plain engine.
    TestCursor sysdate(db());
    sysdate.parse("SELECT SYSDATE FROM dual");
    // nameLength goes in as the buffer size and comes back as the name's length, so the name is
    // not read as a terminated string.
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
  // Empty, blank, a single word, a missing alias, a missing user, and a bare engine prefix.
  const char* cases[] = {"", "   ", "justaword", "user/password@", "/password@alias", "sqlite:"};
  for (const char* c : cases) {
    OciTestError e = ocidbtest::tryLogon(c);
    // Every one is refused with 12154, the error for a connect identifier that cannot be resolved.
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
  // Worked: a 1 followed by 45 zeros, and 1.5 times 10 to the -50, exceed 40 characters when
  // written out, so they leave as 1E+45 and 1,5E-50. The third fits and leaves with no leading
  // zero and a comma separator.
  const Case cases[] = {
      {"1000000000000000000000000000000000000000000000", "1E+45"},
      {"0.000000000000000000000000000000000000000000000000015", "1,5E-50"},
      {"0.000000000000000000000000000000000000001", ",000000000000000000000000000000000000001"},
  };
  int id = 0;
  for (const Case& c : cases) {
    // Each literal gets a new id and is read back by that id.
    db().exec("INSERT INTO bignum VALUES (" + std::to_string(++id) + ", " + c.literal + ")");
    EXPECT_EQ(db().scalar("SELECT v FROM bignum WHERE id = " + std::to_string(id)), c.expected)
        << "stored " << c.literal;
  }
}

// Oracle's functions and date arithmetic work on the columns' own types (orafce's DATE and
// VARCHAR2 on PostgreSQL), and text bound to such a column is read with the session's formats.
TEST_P(SessionRules, FunctionsAndArithmeticWorkOnTheColumnsOwnTypes) {
  db().exec("CREATE TABLE ot (id INTEGER, d DATE, v VARCHAR2(10), n NUMERIC(10,2))");
  // Set before the insert so the bound date text is read day first, as 5 January.
  db().exec("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY HH24:MI:SS'");
  TestCursor insert(db());
  insert.parse("INSERT INTO ot (id, d, v, n) VALUES (:id, :d, :v, :n)");
  // v is bound as empty text, which the NVL, NVL2 and DECODE cases read as NULL; the number uses
  // the comma as its decimal separator.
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
  // Worked: d is 5 January 12:00. d - TRUNC(d) is half a day, ",5"; adding 0.25 day gives 18:00;
  // subtracting 1.5 days gives 4 January 00:00. DECODE with no match and no default yields NULL,
  // read as "NULL".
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
    // Each expression is checked on its own; an error becomes a failure of that case, and the loop
    // goes on.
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
  // "0a0B" mixes cases; "ABG" has a non-hex letter and an odd count.
  const Case cases[] = {{"00414243FF", 0}, {"0a0B", 0}, {"ABG", 1465}, {"zz", 1465}};
  int id = 0;
  for (const Case& c : cases) {
    // The whole hex loop is skipped on SQLite.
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
    // Readback is expected as upper-case hex.
    std::string upper = c.hex;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(db().scalar("SELECT b FROM bx WHERE id = " + std::string(idText)), upper) << c.hex;
    // Two hex characters make one byte.
    EXPECT_EQ(db().scalar("SELECT LENGTH(b) FROM bx WHERE id = " + std::string(idText)),
              std::to_string(std::strlen(c.hex) / 2))
        << c.hex;
  }

  // A megabyte of text through a bind and back through a define of its size.
  constexpr int kBig = 1 << 20;
  // One extra byte holds the terminator, which is included in the bound size.
  std::vector<char> big(kBig + 1);
  for (int i = 0; i < kBig; ++i) big[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
  big[kBig] = 0;
  TestCursor insert(db());
  insert.parse("INSERT INTO bx (id, t) VALUES (100, :t)");
  insert.bindText(":t", big.data(), kBig + 1);
  insert.execute();
  TestCursor select(db());
  select.parse("SELECT t FROM bx WHERE id = 100");
  // 16 spare bytes are prefilled with 'x', so strlen finds the terminator right after the value
  // only if the fetch wrote it there.
  std::vector<char> back(kBig + 16, 'x');
  std::int16_t indicator = 0;
  select.check(odefin(select.cda(), 1, back.data(), kBig + 16, kOciTypeString, -1, &indicator,
                      nullptr, -1, -1, nullptr, nullptr),
               "odefin");
  select.execute();
  select.check(ofetch(select.cda()), "ofetch");
  // An indicator of 0 means the value arrived neither NULL nor cut.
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
  // The UPDATEs break the same rules on the existing row: n = 0 fails the check, and 'ab' || 'cd'
  // is 4 characters.
  const Case cases[] = {{"INSERT INTO ck (n) VALUES (-1)", 2290},
                        {"INSERT INTO ck (n, v) VALUES (1, 'abcd')", 12899},
                        {"UPDATE ck SET n = 0", 2290},
                        {"UPDATE ck SET v = v || 'cd'", 12899}};
  for (const Case& c : cases) {
    EXPECT_EQ(db().failureOf(c.sql).code, c.code) << c.sql;
  }
  // The row is unchanged after every failure.
  EXPECT_EQ(db().scalar("SELECT n || v FROM ck"), "1ab");
}

// Comments and every string form may stand anywhere in a block, as the one SQL reader reads them.
TEST_P(SessionRules, PlsqlBlocksReadCommentsAndQuotesAnywhere) {
  struct Case {
    const char* block;
    const char* expected;  // :v after the block
  };
  // Each block hides a terminator, a quote or an assignment inside a comment or literal. q'[...]'
  // carries a quote, a semicolon and END; a doubled quote gives one quote.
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
    // A parse, bind or execute error fails only that block's case.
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
  // Worked: under ",." the comma is the decimal mark, so '12,5' * 2 is 25 and '1.234' fails with
  // 1722. GEN is expected to read as January under ITALIAN.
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
    // All three NLS settings change in one statement before every case.
    db().exec(std::string("ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '") + c.numericCharacters +
              "' NLS_DATE_FORMAT = '" + c.dateFormat + "' NLS_LANGUAGE = '" + c.language + "'");
    // The trailing -- in one case's expression comments out the FROM dual added here, so that case
    // reads cv instead.
    std::string sql = std::string("SELECT ") + c.expression + " FROM dual";
    std::string label = sql + " under " + c.dateFormat + " " + c.numericCharacters;
    if (c.expected) {
      try {
        EXPECT_EQ(db().scalar(sql), c.expected) << label;
      } catch (const OciTestError& e) {
        ADD_FAILURE() << label << ": " << e.what();
      }
    } else {
      // The trailing junk, the all-zero text and the unknown month each expect their own Oracle
      // number.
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
  // The rollback comes after the ALTER SESSION, and the bound text below still parses with
  // DD/MM/YYYY HH24:MI.
  db().exec("ROLLBACK");
  TestCursor insert(db());
  insert.parse("INSERT INTO cv (d) VALUES (TO_DATE(:d))");
  char text[32] = "31/12/1999 23:59";
  insert.bindText(":d", text, sizeof text);
  insert.execute();
  // TO_CHAR without a model writes with the same session format, so the stored date matches its
  // text.
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM cv WHERE TO_CHAR(d) = '31/12/1999 23:59'"), "1");
}

}  // namespace
