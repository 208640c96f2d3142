// Benchmark driver: fetches every row of a query through Oci7::AutoCursor as the export does
// (60 rows and 32,768 bytes per array fetch, every value turned into text) and prints
// "<rows> <seconds>". Usage: oci7_autocursor CONNECT QUERY [VERSION]
// VERSION is the version text the session reports (default 9.2.0.1.0: array fetch).
#include <chrono>
#include <cstdio>
#include <string>

#include "oci7/auto_cursor.h"
#include "oci7/basic_exception.h"
#include "oci7/connect.h"
#include "oci7/field.h"
#include "ocidb/oci_calls.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CONNECT QUERY [VERSION]\n", argv[0]);
    return 2;
  }
  ociSetReportedVersion(argc > 3 ? argv[3] : "9.2.0.1.0");
  try {
    Oci7::Connect connection;
    connection.open(argv[1]);
    const auto start = std::chrono::steady_clock::now();
    long rows = 0;
    std::size_t bytes = 0;
    {
      Oci7::AutoCursor cursor(&connection, 60, 32768, true);
      cursor.open();
      cursor.parseText(argv[2], -1);
      cursor.execute();
      const std::string nullText;
      std::string text;
      const int columns = cursor.getFieldCount();
      while (cursor.fetch()) {
        ++rows;
        for (int i = 0; i < columns; ++i) {
          cursor.getField(i)->toString(text, nullText, "%d/%m/%Y %H:%M:%S");
          bytes += text.size();
        }
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%ld %.3f\n", rows, seconds);
    std::fprintf(stderr, "%zu value bytes\n", bytes);
  } catch (const Common::BasicException& e) {
    std::fprintf(stderr, "error %d: %s\n", e.getCode(), e.getMessage());
    return 1;
  }
  return 0;
}
