// The 115-byte receipt record cut into a receipt line, and the line numbers within receipts.
#include "scale/receipt_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scale_test_support.h"

namespace {

using ordalo::ReceiptLine;
using scaletest::Record;

// Passes the string's own size, so a substring reads as a short record and a zero byte inside it
// stays in the bytes the cutter sees.
ReceiptLine cut(const std::string& bytes) {
  ReceiptLine line;
  ordalo::cutReceiptLine(bytes.data(), bytes.size(), line);
  return line;
}

TEST(ReceiptLine, FieldsAtTheirPositions) {
  const ReceiptLine line = cut(scaletest::record(
      {"000101", "007", "03", "100001", "00003", "00001250", "EXTRA1", "EXT2", "MELE GOLDEN"}));
  EXPECT_EQ(line.receiptType, "BZ");
  EXPECT_EQ(line.receiptId, "000101");
  EXPECT_EQ(line.operatorId, "007");
  EXPECT_EQ(line.scaleId, "03");
  EXPECT_EQ(line.productCode, "100001");
  EXPECT_EQ(line.extraText1, "EXTRA1");
  EXPECT_EQ(line.extraText2, "EXT2 ");
  EXPECT_EQ(line.description, "MELE GOLDEN         ");
  // Worked example: scale "03" and operator "007" give "03007", then "EXT2 " keeps its trailing
  // blank, so two blanks stand before "EXTRA1".
  EXPECT_EQ(ordalo::descriptionColumn(line), "03007 EXT2  EXTRA1 MELE GOLDEN         ");
}

TEST(ReceiptLine, PiecesOrWeight) {
  struct Case {
    const char* pieces;
    const char* quantity;
    const char* unit;
  };
  // Only a non-zero number gives pieces, kept raw with blanks and sign ("  +2 "); a leading number
  // suffices ("1abcd"). Zero, blanks, "0x12 " and a lone "+" fall back to the weight and "GR".
  const Case cases[] = {
      {"00003", "00003", "PZ"}, {"00000", "00001250", "GR"}, {"     ", "00001250", "GR"},
      {"  +2 ", "  +2 ", "PZ"}, {"-0001", "-0001", "PZ"},    {"0x12 ", "00001250", "GR"},
      {"1abcd", "1abcd", "PZ"}, {"+    ", "00001250", "GR"}, {"99999", "99999", "PZ"},
  };
  for (const Case& c : cases) {
    const ReceiptLine line =
        cut(scaletest::record({"000101", "007", "03", "100001", c.pieces, "00001250", "", "", ""}));
    EXPECT_EQ(line.quantity, c.quantity) << "pieces [" << c.pieces << "]";
    EXPECT_EQ(line.unit, c.unit) << "pieces [" << c.pieces << "]";
  }
}

TEST(ReceiptLine, ShortRecordsAndZeroBytes) {
  std::string bytes = scaletest::record(
      {"000101", "007", "03", "100001", "00000", "00000500", "EXTRA1", "EXT2", "DESCRIZIONE"});
  // The product code starts at byte 18, so a zero at byte 20 leaves its first two characters,
  // "10", while later fields still read normally.
  bytes[20] = '\0';  // inside the product code
  ReceiptLine line = cut(bytes);
  EXPECT_EQ(line.productCode, "10");
  EXPECT_EQ(line.operatorId, "007");

  // The description starts at byte 92, so 97 bytes keep only "DESCR".
  line = cut(bytes.substr(0, 97));  // ends inside the description
  EXPECT_EQ(line.description, "DESCR");
  EXPECT_EQ(line.extraText2, "EXT2 ");
  EXPECT_EQ(line.quantity, "00000500");

  // With no weight bytes the quantity is empty, yet a unit is still chosen.
  line = cut(bytes.substr(0, 40));  // ends before the weight
  EXPECT_EQ(line.quantity, "");
  EXPECT_EQ(line.unit, "GR");
  EXPECT_EQ(line.description, "");
  EXPECT_EQ(line.receiptId, "000101");
}

TEST(ReceiptLine, LineNumbersWithinReceiptsAndFiles) {
  // One entry per record: its receipt id, whether a file ended before it, its line number.
  struct Step {
    const char* receiptId;
    bool newFile;
    const char* lineNumber;
  };
  // Only the previous receipt id counts: "A" after "C" starts again at 1, and a reset restarts "B"
  // at 1 within the same receipt.
  const std::vector<Step> steps = {
      {"A", false, "1"}, {"A", false, "2"}, {"B", false, "1"}, {"B", false, "2"}, {"B", false, "3"},
      {"B", true, "1"},  {"B", false, "2"}, {"C", true, "1"},  {"A", false, "1"}, {"A", false, "2"},
  };
  ordalo::ReceiptLineCounter counter;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].newFile) counter.reset();
    ReceiptLine line;
    line.receiptId = steps[i].receiptId;
    counter.number(line);
    EXPECT_EQ(line.lineNumber, steps[i].lineNumber) << "record " << i + 1;
  }
}

}  // namespace
