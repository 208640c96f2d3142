// ordalo's delimited import reading: the input is the data file (and the header file). Every
// record is split into fields with the import's quoting, the header's names are looked up as
// table columns, and each field is wrapped as a DATE value expression.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/run_settings.h"
#include "fuzz_input.h"
#include "import/line_reader.h"
#include "import/value_expressions.h"
#include "ordalo_state.h"

namespace {

std::vector<std::string> splitRecord() {
  std::vector<std::string> fields;
  std::string field;
  while (ordalo::nextField(field)) {
    fields.push_back(field);
    fuzz::require(fields.size() <= ordalo::currentRecord.size() + 1, "the field splitter ends");
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::resetOrdalo();
  std::string_view text = fuzz::asText(data, size);
  if (!text.empty()) ordalo::settings.delimiter = text.front();
  ordalo::settings.toDataFunction = text.size() > 1 && text[1] == '!';
  fuzz::writeScratch(text);

  ordalo::tableColumns.clear();
  if (ordalo::readHeaderLine(fuzz::scratchFile())) {
    ordalo::readPosition = 0;
    for (const std::string& name : splitRecord()) ordalo::tableColumns.push_back(name);
  }
  fuzz::require(ordalo::openDataFile(fuzz::scratchFile()), "the data file opens");
  std::size_t records = 0;
  while (ordalo::readNextRecord()) {
    fuzz::require(++records <= text.size(), "the record loop ends");
    ordalo::readPosition = 0;
    for (const std::string& field : splitRecord()) {
      ordalo::findColumnName(field);
      ordalo::dateExpression(12, field);
      ordalo::dateExpression(2, field);
    }
  }
  ordalo::closeDataFile();
  return 0;
}
