// Benchmark driver: loads a CSV file into a table through oexn as the imports do, every value
// bound as text under :C0, :C1, ..., 1,000 rows per call in one transaction; a row the database
// refuses is counted as rejected and the call resumes after it. Prints
// "<rows inserted> <rows rejected> <seconds>".
// Usage: ocidb_pg_insert CONNECT TABLE COLUMNS CSV   (fields without commas or quotes)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ocidb/oci_calls.h"

namespace {

constexpr int kRowsPerCall = 1000;
// Each bound value takes 128 bytes: up to 127 bytes of text and the terminator.
constexpr int kFieldBytes = 128;

// Prints the message for the return code in the given area and exits with 1.
[[noreturn]] void die(OciLda* lda, const unsigned char* area, const char* what) {
  char message[512];
  oerhms(lda, ociReturnCode(area), message, sizeof message);
  std::fprintf(stderr, "%s failed: %s", what, message);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s CONNECT TABLE COLUMNS CSV\n", argv[0]);
    return 2;
  }
  // Text that is not a number gives 0, which the next check refuses.
  const int columns = std::atoi(argv[3]);
  std::ifstream csv(argv[4]);
  if (columns < 1 || !csv) {
    std::fprintf(stderr, "bad column count or unreadable file\n");
    return 2;
  }
  OciLda lda{};
  OciHda hda{};
  if (olog(&lda, &hda, argv[1], -1, "", 0, "", 0, 0)) die(&lda, lda.bytes, "olog");
  const auto start = std::chrono::steady_clock::now();

  OciCda cda{};
  if (oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1)) die(&lda, cda.bytes, "oopen");
  std::string sql = std::string("INSERT INTO ") + argv[2] + " VALUES (";
  for (int c = 0; c < columns; ++c) sql += (c ? ", :C" : ":C") + std::to_string(c);
  sql += ")";
  if (oparse(&cda, sql.c_str(), -1, 1, 2)) die(&lda, cda.bytes, "oparse");
  // One array per column, with field r of that column at r * kFieldBytes. This lets obndrv bind
  // each column's base once.
  std::vector<std::vector<char>> values(columns, std::vector<char>(kRowsPerCall * kFieldBytes));
  std::vector<std::vector<std::int16_t>> indicators(columns,
                                                    std::vector<std::int16_t>(kRowsPerCall));
  for (int c = 0; c < columns; ++c) {
    std::string name = ":C" + std::to_string(c);
    if (obndrv(&cda, name.c_str(), -1, values[c].data(), kFieldBytes, kOciTypeString, -1,
               indicators[c].data(), nullptr, -1, -1)) {
      die(&lda, cda.bytes, "obndrv");
    }
  }

  long inserted = 0, rejected = 0;
  int filled = 0;
  auto flush = [&] {
    // Resumes after each refused row. Example: with 1000 rows and row 300 refused, the first call
    // leaves 300 done, adds 300 to inserted and 1 to rejected, and restarts at 301. The second
    // call adds 699.
    for (int offset = 0; offset < filled;) {
      if (oexn(&cda, filled, offset) == 0) {
        inserted += filled - offset;
        break;
      }
      const std::uint16_t code = ociReturnCode(cda.bytes);
      // A lost connection ends the run, so the remaining rows are not counted as rejected.
      if (ocidb::ora::isConnectionLost(code)) {
        die(&lda, cda.bytes, "oexn");
      }
      // The rows inserted by this call before the refused one.
      const int done = static_cast<int>(ociRowsProcessed(cda.bytes));
      inserted += done;
      ++rejected;
      offset += done + 1;
    }
    filled = 0;
  };
  std::string line;
  while (std::getline(csv, line)) {
    std::size_t pos = 0;
    for (int c = 0; c < columns; ++c) {
      std::size_t end = line.find(',', pos);
      if (end == std::string::npos) end = line.size();
      // Longer fields are cut to 127 bytes. Commas inside quotes are not treated specially.
      std::size_t n = std::min<std::size_t>(end - pos, kFieldBytes - 1);
      char* slot = values[c].data() + static_cast<std::size_t>(filled) * kFieldBytes;
      std::memcpy(slot, line.data() + pos, n);
      slot[n] = '\0';
      // An empty field is bound as null.
      indicators[c][filled] = n == 0 ? -1 : 0;
      // Once the line is used up, pos stays at its end, so columns the line lacks become empty and
      // therefore null.
      pos = end < line.size() ? end + 1 : end;
    }
    if (++filled == kRowsPerCall) flush();
  }
  flush();
  // One commit for the whole file, after the last partial batch.
  if (ocom(&lda)) die(&lda, lda.bytes, "ocom");
  oclose(&cda);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ologof(&lda)) die(&lda, lda.bytes, "ologof");
  std::printf("%ld %ld %.3f\n", inserted, rejected, seconds);
  return 0;
}
