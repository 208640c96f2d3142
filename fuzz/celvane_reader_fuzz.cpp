// celvane's reader: the input's first byte is the delimiter, the rest the input file, read line
// by line and split into fields; each line is also split again directly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "celvane/csv_reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::asText(data, size);
  char delimiter = text.empty() ? '\t' : text.front();
  if (!text.empty()) text.remove_prefix(1);
  fuzz::writeScratch(text);

  celvane::CsvReader reader(delimiter);
  std::string error;
  fuzz::require(reader.open(fuzz::scratchFile(), &error), "the input file opens");
  celvane::CsvReader again(delimiter);
  std::size_t lines = 0;
  while (reader.readCsvLine()) {
    fuzz::require(++lines <= text.size(), "the line loop ends");
    std::string joined;
    std::size_t fields = 0;
    while (reader.nextCsvField()) {
      fuzz::require(++fields <= text.size() + 1, "the field loop ends");
      joined += reader.fieldText();
      joined += '\n';
    }
    again.setLine(joined);
    while (again.nextCsvField()) {
    }
  }
  fuzz::require(!reader.failed(), "reading a regular file does not fail");
  reader.close();
  return 0;
}
