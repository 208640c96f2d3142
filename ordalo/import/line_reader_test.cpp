/*
 * Tests the field splitter and the record sources of the line reader, then the DATE wrapper and
 * column lookup of the value expressions. The splitter cases set the record globals directly
 * through fieldsOf, so no file is involved. The data-file and header cases write a file into the
 * directory of a testing::DriverState and read it back. Each test or case builds a DriverState
 * before it touches settings or the globals.
 */
#include "import/line_reader.h"

#include <gtest/gtest.h>

#include "driver/run_settings.h"
#include "driver_test_support.h"
#include "import/value_expressions.h"

namespace ordalo {
namespace {

// Resets readPosition to 0 with each record, so a case never starts where the previous one
// stopped; nextField is then called until it returns false.
std::vector<std::string> fieldsOf(const std::string& record) {
  currentRecord = record;
  readPosition = 0;
  std::vector<std::string> fields;
  std::string field;
  while (nextField(field)) fields.push_back(field);
  // The final failing call must clear `field`: for "a;" the buffer holds "" after the loop, not
  // the "a" of the last field.
  EXPECT_EQ(field, "") << "no field leaves the buffer empty";
  return fields;
}

TEST(LineReader, FieldSplitting) {
  struct Case {
    std::string record;
    std::vector<std::string> fields;
  };
  // Worked example: in "a;" the delimiter is consumed with the first field, pos reaches the end
  // and the next call returns false, so there is no trailing empty field. For the same reason ";"
  // gives just one empty field.
  const std::vector<Case> cases = {
      {"a;;b", {"a", "", "b"}},
      {"a;", {"a"}},
      {"\"x;y\";z", {"x;y", "z"}},
      {"\"say\"\"hi\"\"\"", {"say\"hi\""}},
      {"\"ab\"cd;e", {"ab", "e"}},
      {"ab\"cd\"ef;g", {"abcd", "g"}},
      {"\"a\\nb\\rc\\td\";x", {"a\nb\rc\\td", "x"}},
      {"\"q\"\"\\n\"", {"q\"\\n"}},  // right after a doubled quote a backslash is literal
      {"\"unterminated;field", {"unterminated;field"}},
      {"\"\";\"\"", {"", ""}},
      {"", {}},
      {";", {""}},
      {" a ; b ", {" a ", " b "}},
      {"\"0\\0\"", {"0\\0"}},  // the zero escape is not decoded
      // Two backslashes before n, r or a backslash are one backslash; before anything else
      // both stay, as a path in a delimited file holds them.
      {"\"a\\\\nb\";\"c\\\\r\"", {"a\\nb", "c\\r"}},
      {"\"\\\\\\n\"", {"\\\n"}},
      {"\"\\\\\\\"", {"\\\\"}},
      {"\"\\\\server\\share\";x", {"\\\\server\\share", "x"}},
  };
  // A fresh DriverState per case, built before fieldsOf reads the delimiter from settings.
  for (const auto& c : cases) {
    testing::DriverState state;
    EXPECT_EQ(fieldsOf(c.record), c.fields) << c.record;
  }
}

TEST(LineReader, OtherDelimiters) {
  testing::DriverState state;
  settings.delimiter = '\t';
  // With a tab delimiter ";" is ordinary text, and a quoted tab stays inside its field.
  EXPECT_EQ(fieldsOf("a;b\t\"c\td\"\te"), (std::vector<std::string>{"a;b", "c\td", "e"}));
  settings.delimiter = '|';
  EXPECT_EQ(fieldsOf("1|x|"), (std::vector<std::string>{"1", "x"}));
}

TEST(LineReader, DataFileRecords) {
  struct Case {
    std::string name, content;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"blank lines skipped", "a\n   \nb\n", {"a", "b"}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"carriage returns dropped, trailing blanks kept", "a \r\n\r\nb\r\n", {"a ", "b"}},
      {"empty file", "", {}},
      {"long line read whole", std::string(10000, 'x') + "\n", {std::string(10000, 'x')}},
  };
  // Each case reads until false. It then checks that the record is cleared and that a further call
  // still returns false.
  for (const auto& c : cases) {
    testing::DriverState state;
    std::string path = state.dir().file("data.txt");
    testsupport::writeFile(path, c.content);
    ASSERT_TRUE(openDataFile(path));
    std::vector<std::string> records;
    while (readNextRecord()) records.push_back(currentRecord);
    EXPECT_EQ(records, c.records) << c.name;
    EXPECT_EQ(currentRecord, "") << c.name;
    EXPECT_FALSE(readNextRecord()) << c.name;
    closeDataFile();
  }
  testing::DriverState state;
  // A failed open has already reset the stream, so readNextRecord finds none and returns false.
  EXPECT_FALSE(openDataFile(state.dir().file("missing.txt")));
  EXPECT_FALSE(readNextRecord());
}

TEST(LineReader, HeaderFile) {
  testing::DriverState state;
  std::string path = state.dir().file("head.txt");
  testsupport::writeFile(path, "CODE;NAME");
  ASSERT_TRUE(readHeaderLine(path));
  EXPECT_EQ(currentRecord, "CODE;NAME");
  testsupport::writeFile(path, "\nCODE\n");
  // Only the first line counts, even when it is blank, so "\nCODE\n" succeeds with an empty
  // record.
  ASSERT_TRUE(readHeaderLine(path));  // no blank-line skipping
  EXPECT_EQ(currentRecord, "");
  testsupport::writeFile(path, "");
  EXPECT_FALSE(readHeaderLine(path));
  EXPECT_FALSE(readHeaderLine(state.dir().file("missing.txt")));
}

TEST(ValueExpressions, DateExpressionAndColumnLookup) {
  testing::DriverState state;
  // Type 12 wraps the value, and the default format appears here as 'DD/MM/YYYY HH24:MI:SS'.
  EXPECT_EQ(dateExpression(12, ":C3"), "TO_DATE(:C3,'DD/MM/YYYY HH24:MI:SS')");
  EXPECT_EQ(dateExpression(12, "SYSDATE"), "TO_DATE(SYSDATE,'DD/MM/YYYY HH24:MI:SS')");
  EXPECT_EQ(dateExpression(5, ":C3"), ":C3");
  settings.inputDateFormat = "YYYYMMDD";
  EXPECT_EQ(dateExpression(12, ":C0"), "TO_DATE(:C0,'YYYYMMDD')");
  // A non-zero toDataFunction wins over inputDateFormat.
  settings.toDataFunction = 1;
  EXPECT_EQ(dateExpression(12, ":C0"), "TO_DATA(:C0)");

  tableColumns = {"CODE", "CUSTOMER_ID", "NAME"};
  // Only the argument is upper-cased, so a lower-case name matches the upper-case stored entry.
  EXPECT_EQ(findColumnName("customer_id"), 1);
  EXPECT_EQ(findColumnName("NAME"), 2);
  EXPECT_EQ(findColumnName("PRICE"), -1);
  EXPECT_EQ(findColumnName(""), -1);
}

}  // namespace
}  // namespace ordalo
