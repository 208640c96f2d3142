// The typing of a data field: the character-class patterns, the date and number tests, reading
// a number (the comma is the decimal separator) and the text handed to the workbook (UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace celvane {

inline constexpr size_t kMaxNumberTextChars = 30;
inline constexpr size_t kMaxDateTextChars = 10;

// A pattern lists single characters and ranges "a..z"; the character with code 0 never matches.
bool matchesPattern(char c, std::string_view pattern);

// At most 30 characters, each a digit, "-", "+" or ",". The empty text passes.
bool isNumberText(std::string_view text);
// dd?mm?yyyy with "-" or "/" as each separator, nothing more.
bool isDateText(std::string_view text);

// The value of a number text: an optional sign, digits, and at most one comma as the decimal
// separator, with at least one digit; the empty text is 0. False for anything else ("1+2").
bool readNumber(std::string_view text, double* value);

// The characters of a field as the workbook gets them (see toUnicodeText): the code points of
// valid UTF-8, else one per byte.
size_t characterCount(std::string_view bytes);

// The text without leading and trailing blanks.
std::string_view trimBlanks(std::string_view text);

// The text as UTF-8: kept when it is valid UTF-8, otherwise read as Windows-1252.
std::string toUnicodeText(std::string_view bytes);

}  // namespace celvane
