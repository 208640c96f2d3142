// Benchmark driver of the OCI7 call set. Prints "<rows> <seconds> <value bytes>".
//   ocidb_calls fetch-ofen CONNECT QUERY   array fetch, 60 rows per ofen
//   ocidb_calls fetch-ofetch CONNECT QUERY row by row
//     every column as the class library asks for it (numbers and text as text, dates as the
//     7-byte form), every value turned into text
//   ocidb_calls insert CONNECT TABLE COLUMNS CSV
//     reads the CSV file and inserts its rows with oexn, 1,000 rows per call, one transaction
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "ocidb/oci_calls.h"

namespace {

// Rows asked for in each ofen call in array mode. It also sizes the define buffers.
constexpr int kBatchRows = 60;
// Rows sent in each oexn call. It also sizes each column's bind array.
constexpr int kInsertRows = 1000;

// Gets the message for the return code held in the given area, which is a cursor's or the logon's,
// prints it and exits with 1.
[[noreturn]] void die(OciLda* lda, const unsigned char* area, const char* what) {
  char message[512];
  oerhms(lda, ociReturnCode(area), message, sizeof message);
  std::fprintf(stderr, "%s failed: %s", what, message);
  std::exit(1);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Where one column of a fetched row lies in the shared row-major buffer.
struct Column {
  int type;    // external type asked for
  int size;    // bytes per value
  int offset;  // within a row
};

// The value as text, as the class library's field conversion does.
std::size_t valueText(const Column& c, const unsigned char* data, std::int16_t indicator,
                      std::string& text) {
  // Cleared first so that a null value leaves the text empty.
  text.clear();
  if (indicator == -1) return 0;
  if (c.type == kOciTypeDate) {
    std::tm t{};
    // Decodes the 7-byte form: century + 100, year of the century + 100, month, day, then hour,
    // minute and second each + 1. Example: 120,124,12,31,11,1,1 is 31/12/2024 10:00:00.
    t.tm_year = (data[0] - 100) * 100 + (data[1] - 100) - 1900;
    t.tm_mon = data[2] - 1;
    t.tm_mday = data[3];
    t.tm_hour = data[4] - 1;
    t.tm_min = data[5] - 1;
    t.tm_sec = data[6] - 1;
    char buffer[80];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%d/%m/%Y %H:%M:%S", &t);
    text.assign(buffer, n);
  } else {
    // Reads up to the first zero byte, so the slot must hold a terminated string. The extra byte
    // in size + 1 gives it room.
    text.assign(reinterpret_cast<const char*>(data));
  }
  return text.size();
}

std::size_t valueBytes = 0;  // printed, so that the text conversions are not optimised away

// Opens and parses a cursor, then describes the columns until past the end. It defines them into
// one buffer, executes, and turns each fetched value into text. It returns the total number of
// rows fetched.
int fetch(OciLda* lda, const char* sql, bool arrays) {
  OciCda cda{};
  if (oopen(&cda, lda, nullptr, -1, -1, nullptr, -1)) die(lda, cda.bytes, "oopen");
  if (oparse(&cda, sql, -1, 1, 2)) die(lda, cda.bytes, "oparse");
  std::vector<Column> columns;
  int rowSize = 0;
  for (int position = 1;; ++position) {
    std::int32_t size = 0, nameLength = 31;
    std::int16_t type = 0;
    char name[32];
    if (odescr(&cda, position, &size, &type, name, &nameLength, nullptr, nullptr, nullptr,
               nullptr)) {
      if (ociReturnCode(cda.bytes) == kOciDescribePastEnd) break;
      die(lda, cda.bytes, "odescr");
    }
    // Text gets one byte for the terminator, every number gets 42 bytes whatever its described
    // size, and dates take the 7-byte form. Offsets are packed end to end, with rowSize adding up
    // as it goes.
    Column c{kOciTypeString, size + 1, rowSize};
    if (type == kOciInternalNumber) c.size = 42;
    if (type == kOciInternalDate) c = {kOciTypeDate, 7, rowSize};
    columns.push_back(c);
    rowSize += c.size;
  }
  const int rowsPerCall = arrays ? kBatchRows : 1;
  const std::size_t slots = columns.size();
  std::vector<unsigned char> buffer(static_cast<std::size_t>(rowSize) * rowsPerCall);
  std::vector<std::int16_t> indicators(slots * rowsPerCall);
  std::vector<std::uint16_t> lengths(slots * rowsPerCall), codes(slots * rowsPerCall);
  // Indicators, lengths and codes hold rowsPerCall rows of slots 2-byte entries, so row r of
  // column i is at r * slots + i. Successive rows of one column are therefore 2 * slots bytes
  // apart.
  const std::int32_t skip = static_cast<std::int32_t>(2 * slots);
  for (std::size_t i = 0; i < slots; ++i) {
    const Column& c = columns[i];
    // In array mode the values of successive rows of one column are rowSize bytes apart. odefin
    // defines a single row.
    int rc = arrays ? odefinps(&cda, 1, static_cast<int>(i + 1), buffer.data() + c.offset, c.size,
                               c.type, 0, &indicators[i], nullptr, 0, 0, &lengths[i], &codes[i],
                               rowSize, skip, skip, skip)
                    : odefin(&cda, static_cast<int>(i + 1), buffer.data() + c.offset, c.size,
                             c.type, -1, &indicators[i], nullptr, -1, -1, &lengths[i], &codes[i]);
    if (rc) die(lda, cda.bytes, "define");
  }
  if (oexec(&cda)) die(lda, cda.bytes, "oexec");
  std::string text;
  std::size_t bytes = 0;
  std::uint32_t done = 0;
  for (;;) {
    int rc = arrays ? ofen(&cda, rowsPerCall) : ofetch(&cda);
    // No data found is the normal end, and that last call may still have delivered rows.
    if (rc && ociReturnCode(cda.bytes) != kOciNoDataFound) die(lda, cda.bytes, "fetch");
    // The count is cumulative, and each call's rows start at the head of the buffer. Example: with
    // 130 rows, the totals 60, 120, 130 give 60, 60 and 10 new rows.
    std::uint32_t total = ociRowsProcessed(cda.bytes);
    for (std::uint32_t r = 0; r < total - done; ++r) {
      for (std::size_t i = 0; i < slots; ++i) {
        bytes += valueText(columns[i], buffer.data() + r * rowSize + columns[i].offset,
                           indicators[r * slots + i], text);
      }
    }
    done = total;
    // Stops only after the rows of the final call have been turned into text.
    if (rc) break;
  }
  oclose(&cda);
  valueBytes = bytes;
  return static_cast<int>(done);
}

// Splits one CSV line (fields quoted with "" when needed, doubled quotes inside) straight into
// the bind slots of one row: field i goes to slot(i), cut to width - 1 bytes and terminated.
template <class Slot>
void splitCsv(const std::string& line, int columns, int width, Slot slot) {
  int field = 0;
  int length = 0;
  bool quoted = false;
  char* out = slot(0);
  auto put = [&](char c) {
    // Bytes beyond width - 1 are dropped, so there is always room for the terminator.
    if (length < width - 1) out[length++] = c;
  };
  // Fields after the last column are ignored. Example with two columns: a,"b,""c""" gives the
  // slots "a" and b,"c".
  for (std::size_t i = 0; i < line.size() && field < columns; ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        put('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        put(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      // The last field ends at the end of the loop instead, because out is not moved once field
      // reaches columns.
      out[length] = '\0';
      if (++field < columns) out = slot(field);
      length = 0;
    } else {
      put(c);
    }
  }
  // Terminates the field in progress when the line ends before all the columns are filled. Any
  // later slots are then emptied.
  if (field < columns) out[length] = '\0';
  while (++field < columns) slot(field)[0] = '\0';
}

long insert(OciLda* lda, const char* table, int columnCount, const char* csvPath) {
  // Example with three columns: INSERT INTO T VALUES (:C0, :C1, :C2).
  std::string sql = std::string("INSERT INTO ") + table + " VALUES (";
  for (int i = 0; i < columnCount; ++i) sql += (i ? ", :C" : ":C") + std::to_string(i);
  sql += ")";
  OciCda cda{};
  if (oopen(&cda, lda, nullptr, -1, -1, nullptr, -1)) die(lda, cda.bytes, "oopen");
  if (oparse(&cda, sql.c_str(), -1, 1, 2)) die(lda, cda.bytes, "oparse");
  constexpr int kWidth = 64;
  // Column-major layout: the kInsertRows values of column i are contiguous, kWidth bytes each, so
  // row r of column i starts at (i * kInsertRows + r) * kWidth, as the lambda below computes.
  std::vector<char> values(static_cast<std::size_t>(columnCount) * kInsertRows * kWidth);
  // The indicators stay 0, so every value is bound as not null, even an empty one.
  std::vector<std::int16_t> indicators(static_cast<std::size_t>(columnCount) * kInsertRows);
  for (int i = 0; i < columnCount; ++i) {
    std::string name = ":C" + std::to_string(i);
    if (obndrv(&cda, name.c_str(), -1, &values[static_cast<std::size_t>(i) * kInsertRows * kWidth],
               kWidth, kOciTypeString, -1, &indicators[static_cast<std::size_t>(i) * kInsertRows],
               nullptr, -1, -1)) {
      die(lda, cda.bytes, "obndrv");
    }
  }
  std::ifstream csv(csvPath);
  std::string line;
  long rows = 0;
  int filled = 0;
  auto flush = [&] {
    // Skips the call when no rows are waiting, such as for an empty file or a row count that is a
    // multiple of 1000.
    if (filled && oexn(&cda, filled, 0)) die(lda, cda.bytes, "oexn");
    rows += filled;
    filled = 0;
  };
  while (std::getline(csv, line)) {
    splitCsv(line, columnCount, kWidth, [&](int i) {
      return &values[(static_cast<std::size_t>(i) * kInsertRows + filled) * kWidth];
    });
    // Resetting filled makes the next line write to row 0 of each array again.
    if (++filled == kInsertRows) flush();
  }
  flush();
  // One commit after all the batches.
  if (ocom(lda)) die(lda, lda->bytes, "ocom");
  oclose(&cda);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s fetch-ofen|fetch-ofetch CONNECT QUERY\n"
                 "       %s insert CONNECT TABLE COLUMNS CSV\n",
                 argv[0], argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  OciLda lda{};
  OciHda hda{};
  if (olog(&lda, &hda, argv[2], -1, "", 0, "", 0, 0)) die(&lda, lda.bytes, "olog");
  auto start = std::chrono::steady_clock::now();
  long rows = 0;
  // An insert with too few arguments falls through to the unknown-mode message.
  if (mode == "insert" && argc >= 6) {
    rows = insert(&lda, argv[3], std::atoi(argv[4]), argv[5]);
  } else if (mode == "fetch-ofen" || mode == "fetch-ofetch") {
    rows = fetch(&lda, argv[3], mode == "fetch-ofen");
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  // The time covers only the work between logon and logoff.
  double seconds = secondsSince(start);
  if (ologof(&lda)) die(&lda, lda.bytes, "ologof");
  // valueBytes stays 0 in insert mode.
  std::printf("%ld %.3f %zu\n", rows, seconds, valueBytes);
  return 0;
}
