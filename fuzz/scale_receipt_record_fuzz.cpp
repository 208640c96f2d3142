// The scale receipt reader: the input is a receipt file, cut into 115-byte records (the last
// one possibly short). Every field must be the record's own bytes at its positions, up to the
// first zero byte; the quantity is the pieces text or the weight text as the unit says; line
// numbers restart with each new receipt id.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "scale/receipt_line.h"

namespace {

struct Span {
  std::size_t first;
  std::size_t length;
};

// `field` is the record's text at `span` as far as the record reaches, ended by a zero byte.
void requireCut(const std::string& field, const char* record, std::size_t size, Span span) {
  const std::size_t start = span.first - 1;
  const std::size_t available = start >= size ? 0 : std::min(span.length, size - start);
  fuzz::require(field.size() <= available, "a field stays within its positions");
  fuzz::require(field.find('\0') == std::string::npos, "a zero byte ends a field");
  fuzz::require(field.empty() || std::memcmp(field.data(), record + start, field.size()) == 0,
                "a field holds the record's own bytes");
  fuzz::require(field.size() == available || record[start + field.size()] == '\0',
                "a field ends only at a zero byte or its last position");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  ordalo::ReceiptLineCounter counter;
  std::string previousId;
  long previousLine = 0;
  for (std::size_t at = 0; at < text.size(); at += ordalo::kReceiptRecordBytes) {
    const std::size_t length = std::min(ordalo::kReceiptRecordBytes, text.size() - at);
    const char* record = text.data() + at;
    ordalo::ReceiptLine line;
    ordalo::cutReceiptLine(record, length, line);
    requireCut(line.receiptId, record, length, {1, 6});
    requireCut(line.operatorId, record, length, {11, 3});
    requireCut(line.scaleId, record, length, {14, 2});
    requireCut(line.productCode, record, length, {19, 6});
    requireCut(line.extraText1, record, length, {82, 6});
    requireCut(line.extraText2, record, length, {88, 5});
    requireCut(line.description, record, length, {93, 20});
    fuzz::require(line.receiptType == "BZ", "the receipt type is BZ");
    fuzz::require(line.unit == "PZ" || line.unit == "GR", "the unit is PZ or GR");
    requireCut(line.quantity, record, length, line.unit == "PZ" ? Span{33, 5} : Span{46, 8});

    counter.number(line);
    const long number = std::stol(line.lineNumber);
    fuzz::require(number == (at > 0 && line.receiptId == previousId ? previousLine + 1 : 1),
                  "line numbers restart with a new receipt id");
    previousId = line.receiptId;
    previousLine = number;

    const std::string description = ordalo::descriptionColumn(line);
    fuzz::require(description == line.scaleId + line.operatorId + " " + line.extraText2 + " " +
                                     line.extraText1 + " " + line.description,
                  "the description column joins its parts");
  }
  return 0;
}
