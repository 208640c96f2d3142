/*
 * Cuts one fixed-width receipt record into the text fields of a ReceiptLine and picks its quantity
 * and unit: a non-zero pieces count gives "PZ", otherwise the weight is used with "GR".
 * descriptionColumn joins several cut fields into one text. ReceiptLineCounter numbers lines,
 * restarting at 1 whenever the receipt id changes from the previous line.
 */
#include "scale/receipt_line.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ordalo {

namespace {

// 1-based first position and length of a field within the record.
struct FieldSpan {
  std::size_t first;
  std::size_t length;
};

constexpr FieldSpan kReceiptId{1, 6};
constexpr FieldSpan kOperatorId{11, 3};
constexpr FieldSpan kScaleId{14, 2};
constexpr FieldSpan kProductCode{19, 6};
constexpr FieldSpan kPieces{33, 5};
constexpr FieldSpan kWeight{46, 8};
constexpr FieldSpan kExtraText1{82, 6};
constexpr FieldSpan kExtraText2{88, 5};
constexpr FieldSpan kDescription{93, 20};

// A field stops at its first NUL byte or at the record's end. For example, with a 20-byte record,
// kProductCode starts at index 18 and yields only 2 bytes. A field starting beyond the record is
// empty.
std::string cut(const char* record, std::size_t size, FieldSpan span) {
  const std::size_t start = span.first - 1;
  if (start >= size) return {};
  const std::size_t available = std::min(span.length, size - start);
  const char* begin = record + start;
  const void* zero = std::memchr(begin, '\0', available);
  const std::size_t length = zero != nullptr
                                 ? static_cast<std::size_t>(static_cast<const char*>(zero) - begin)
                                 : available;
  return std::string(begin, length);
}

// The pieces text reads as a non-zero decimal integer: leading blanks and a sign allowed,
// reading stops at the first other character. Five digits cannot overflow.
bool countsPieces(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // The sign is skipped without being kept: "-3" counts as 3, so it still selects pieces. "  0" or
  // "abc" read as 0 and select the weight.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return value != 0;
}

}  // namespace

void cutReceiptLine(const char* record, std::size_t size, ReceiptLine& line) {
  line.receiptType = "BZ";
  line.receiptId = cut(record, size, kReceiptId);
  line.operatorId = cut(record, size, kOperatorId);
  line.scaleId = cut(record, size, kScaleId);
  line.productCode = cut(record, size, kProductCode);
  line.extraText1 = cut(record, size, kExtraText1);
  line.extraText2 = cut(record, size, kExtraText2);
  line.description = cut(record, size, kDescription);
  std::string pieces = cut(record, size, kPieces);
  if (countsPieces(pieces)) {
    line.quantity = std::move(pieces);
    line.unit = "PZ";
  } else {
    line.quantity = cut(record, size, kWeight);
    line.unit = "GR";
  }
}

std::string descriptionColumn(const ReceiptLine& line) {
  return line.scaleId + line.operatorId + " " + line.extraText2 + " " + line.extraText1 + " " +
         line.description;
}

void ReceiptLineCounter::number(ReceiptLine& line) {
  // Only consecutive lines share a counter. The ids A, A, B, A are numbered 1, 2, 1, 1.
  if (line.receiptId != previousId) {
    counter = 1;
    previousId = line.receiptId;
  } else {
    ++counter;
  }
  line.lineNumber = std::to_string(counter);
}

}  // namespace ordalo
