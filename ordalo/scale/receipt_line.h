// One record of the scales' receipt file: a fixed 115-byte record cut into the texts of a
// receipt line, and the numbering of the lines within a receipt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ordalo {

constexpr std::size_t kReceiptRecordBytes = 115;

// Every member is the raw text at its record positions (no trimming; a zero byte ends a field).
struct ReceiptLine {
  std::string receiptType;  // always "BZ"
  std::string receiptId;
  std::string lineNumber;  // filled by ReceiptLineCounter, not by the record
  std::string operatorId;
  std::string scaleId;
  std::string productCode;
  std::string quantity;  // the pieces text when it reads as a non-zero number, else the weight
  std::string unit;      // "PZ" for pieces, "GR" for weight
  std::string extraText1;
  std::string extraText2;
  std::string description;
};

// Fills `line` from `size` bytes of a record; bytes missing from a short record read as empty.
void cutReceiptLine(const char* record, std::size_t size, ReceiptLine& line);

// The description column: scale and operator run together, the second extra text, the first,
// then the article description, separated by single blanks.
std::string descriptionColumn(const ReceiptLine& line);

// Numbers the lines of a receipt: 1 for the first record of a receipt (or of a file), one more
// for each further record with the same receipt id.
class ReceiptLineCounter {
 public:
  // Sets line.lineNumber.
  void number(ReceiptLine& line);
  // A file has been read to its end (or is read again from its start).
  void reset() { counter = 0; }

 private:
  std::string previousId;
  std::uint32_t counter = 0;
};

}  // namespace ordalo
