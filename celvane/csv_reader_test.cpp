/*
 * Checks CsvReader's splitting on lines given through setLine. It also checks line reading from a
 * real file with CRLF ends, blank and space-only lines, a long line and a last line with no line
 * feed, plus the error texts of open.
 */
#include "celvane/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Collects every field of one line in order, looping on nextCsvField until it returns false.
std::vector<std::string> split(const std::string& line, const std::string& delimiter) {
  celvane::CsvReader reader(delimiter);
  reader.setLine(line);
  std::vector<std::string> fields;
  while (reader.nextCsvField()) fields.push_back(reader.fieldText());
  return fields;
}

TEST(CsvReader, SplitsFieldsWithTheQuoteConvention) {
  struct Case {
    std::string line;
    std::string delimiter;
    std::vector<std::string> fields;
  } cases[] = {
      {"a\tb\t", "\t", {"a", "b"}},  // a delimiter at the end opens no field
      {"a\t\tb", "\t", {"a", "", "b"}},
      {"\tx", "\t", {"", "x"}},
      {"ab\"cd\"e;f", ";", {"abcd", "f"}},  // text after the closing quote is dropped
      {"\"x\"\"y\"", ";", {"x\"y"}},
      {"\"a\\nb\";\"c\\rd\"", ";", {"a\nb", "c\rd"}},
      {"\"a\\tb\\\\\"", ";", {"a\\tb\\\\"}},  // other backslashes stay
      {"\"ab\"cd;e", ";", {"ab", "e"}},
      {"\"a;b\";c", ";", {"a;b", "c"}},
      {"\"a\t\"\tb", "\t", {"a\t", "b"}},
      {"\"unclosed;x", ";", {"unclosed;x"}},
      {"\"\"", ";", {""}},
      {"\"\"\"\"", ";", {"\""}},
      // Doubled quotes next to the closing quote or an escape: the value ordalo wrote.
      {"\"a\"\"\"\"\"", ";", {"a\"\""}},
      {"\"x\"\"\\n\"", ";", {"x\"\n"}},
      {"a|b|\"c|d\"", "|", {"a", "b", "c|d"}},
      {"  a  ; b ", ";", {"  a  ", " b "}},
      {"12,5;,5", ";", {"12,5", ",5"}},
      {"only", std::string(1, '\0'), {"only"}},
      // A delimiter of several bytes (one character in UTF-8) is matched whole.
      {"a\xc2\xa7"
       "b\xc2\xa7",
       "\xc2\xa7",
       {"a", "b"}},
      {"a\xc2\xa9"
       "b\xc2\xa7"
       "c",
       "\xc2\xa7",
       {"a\xc2\xa9"
        "b",
        "c"}},  // same first byte
      {"\"x\xe2\x82\xacy\"z\xe2\x82\xac\xe2\x82\xac"
       "1",
       "\xe2\x82\xac",
       {"x\xe2\x82\xacy", "", "1"}},
      {"x\xa7y", "\xa7", {"x", "y"}},  // a Windows-1252 byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.line, c.delimiter), c.fields) << "line: " << c.line;
  }
}

// The tab delimiter occurs in none of these lines, so each line is one field and the joined fields
// equal the line.
TEST(CsvReader, ReadsLinesSkippingBlankOnesAndDroppingCarriageReturns) {
  testsupport::ScratchDir dir;
  const std::string path = dir.file("in.txt");
  const std::string longLine(10000, 'z');
  // The lines are CRLF, an empty CRLF line, three spaces, trailing spaces before CRLF, 10000
  // bytes, and a last line with no line feed; the two blank ones give no row.
  testsupport::writeFile(path, "first\r\n\r\n   \nsecond  \r\n" + longLine + "\nlast");
  celvane::CsvReader reader('\t');
  std::string error;
  ASSERT_TRUE(reader.open(path, &error)) << error;
  std::vector<std::string> lines;
  while (reader.readCsvLine()) {
    std::string line;
    while (reader.nextCsvField()) line += reader.fieldText();
    lines.push_back(line);
  }
  // Trailing spaces survive and the carriage returns do not.
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second  ", longLine, "last"}));
  // Reaching the end of the file is not a failure.
  EXPECT_FALSE(reader.failed());
}

TEST(CsvReader, SaysWhyAFileCannotBeOpened) {
  testsupport::ScratchDir dir;
  celvane::CsvReader reader('\t');
  std::string error;
  EXPECT_FALSE(reader.open(dir.file("missing.txt"), &error));
  // The expected texts are the C library's English strerror messages for ENOENT and EISDIR.
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(reader.open(dir.path(), &error));
  EXPECT_EQ(error, "Is a directory");
}

}  // namespace
