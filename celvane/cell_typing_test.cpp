/*
 * Table-driven tests of the field typing. Each case runs through every function it concerns, and
 * the stream message names the input that failed. The cases pin down where the tests overlap: a
 * date with '-' separators also passes the number-character test, and that test accepts texts
 * readNumber refuses. They also show how invalid UTF-8 falls back to Windows-1252 in both the
 * converted text and the character count.
 */
#include "celvane/cell_typing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace celvane;

// Covers single characters, ranges, the zero character and a pattern too short to hold a range.
TEST(CellTyping, PatternsMatchSingleCharactersAndRanges) {
  struct Case {
    char c;
    const char* pattern;
    bool matches;
  } cases[] = {
      {'5', "0..9", true},    {'a', "0..9", false},    {'-', "0..9-+,", true},
      {',', "0..9-+,", true}, {'.', "0..9-+,", false}, {'/', "-/", true},
      {'\0', "0..9", false},  {'.', "..", true},  // too short for a range: two single dots
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchesPattern(c.c, c.pattern), c.matches) << "'" << c.c << "' against " << c.pattern;
  }
}

// A text can pass several tests. "31-12-2024" is both date-shaped and number characters, so the
// date test must be made first. "1234567890123456789012345678901" shows that readNumber has no
// limit of 30 characters.
TEST(CellTyping, DateAndNumberTests) {
  struct Case {
    const char* text;
    bool date;
    bool numberChars;
    // An empty optional means readNumber must return false.
    std::optional<double> value;  // readNumber's result, when it reads one
  } cases[] = {
      {"31/12/2024", true, false, {}},
      {"31-12-2024", true, true, {}},  // the date test comes first
      {"31/12-2024", true, false, {}},
      {"2024-12-31", false, true, {}},  // no date; and no number either
      {"31/12/2024 10:00", false, false, {}},
      {"1/12/2024", false, false, {}},
      {"12", false, true, 12},
      {"-5", false, true, -5},
      {"+7", false, true, 7},
      {"12,5", false, true, 12.5},
      {",5", false, true, 0.5},
      {"-,25", false, true, -0.25},
      {"12,", false, true, 12},
      {"1,234", false, true, 1.234},
      {"007", false, true, 7},
      {"", false, true, 0},  // a field of blanks, trimmed
      {"1+2", false, true, {}},
      {"1,2,3", false, true, {}},
      {"-", false, true, {}},
      {"--5", false, true, {}},
      {"12.5", false, false, {}},
      {"123456789012345678901234567890", false, true, 123456789012345678901234567890.0},
      {"1234567890123456789012345678901", false, false, 1234567890123456789012345678901.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isDateText(c.text), c.date) << c.text;
    EXPECT_EQ(isNumberText(c.text), c.numberChars) << c.text;
    // Set to -1 so that a returned true with an unchanged value would stand out.
    double v = -1;
    bool read = readNumber(c.text, &v);
    EXPECT_EQ(read, c.value.has_value()) << c.text;
    if (read && c.value) {
      EXPECT_DOUBLE_EQ(v, *c.value) << c.text;
    }
  }
}

// The characters column expects code points for valid UTF-8 and one per byte otherwise, so "\xc3"
// alone counts as 1 and becomes two bytes.
TEST(CellTyping, TextBecomesUnicode) {
  struct Case {
    std::string bytes, utf8;
    size_t characters;  // as the workbook gets them
  } cases[] = {
      {"citt\xc3\xa0", "citt\xc3\xa0", 5},            // UTF-8 stays
      {"citt\xe0", "citt\xc3\xa0", 5},                // Windows-1252 a grave
      {"\x80 5", "\xe2\x82\xac 5", 3},                // euro sign
      {"\x93q\x94", "\xe2\x80\x9cq\xe2\x80\x9d", 3},  // curly quotes
      {"\xc3", "\xc3\x83", 1},                        // a lone lead byte is 1252
      {"plain", "plain", 5},
      {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!", 2},  // beyond the basic plane
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUnicodeText(c.bytes), c.utf8) << c.bytes;
    EXPECT_EQ(characterCount(c.bytes), c.characters) << c.bytes;
  }
  EXPECT_EQ(trimBlanks("  abc  "), "abc");
  EXPECT_EQ(trimBlanks("   "), "");
}

}  // namespace
