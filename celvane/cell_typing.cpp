/*
 * Tests and converts the text of one data field: character classes from a pattern, the shape of a
 * number or a date, the value of a number with a decimal comma, the number of characters, the text
 * without blanks, and the text as UTF-8. Each function takes the field as a string_view and keeps
 * no state, so they can be called in any order. Valid UTF-8 is kept unchanged, and characterCount
 * counts its code points; any other text is read one byte per character as Windows-1252. The two
 * length limits come from the header.
 */
#include "celvane/cell_typing.h"

#include <charconv>
#include <cstdint>

#include "workbook/utf8.h"

namespace celvane {

namespace {

// The classes of a number's and a date's characters: "0..9-+," and "0..9", with "-/" between
// a date's parts. Tested directly, as they are asked for every field.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isNumberChar(char c) {
  return isDigit(c) || c == '-' || c == '+' || c == ',';
}

bool isDateSeparator(char c) {
  return c == '-' || c == '/';
}

// Writes one to three bytes, which covers every code point up to 0xFFFF. The callers here pass
// only byte values and the table entries, so no four-byte form is needed. Example: 0xE0 gives 0xC3
// 0xA0.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool matchesPattern(char c, std::string_view pattern) {
  if (c == '\0') return false;
  const auto u = static_cast<unsigned char>(c);
  size_t i = 0;
  while (i < pattern.size()) {
    // A range takes four pattern characters, so i + 3 must still be inside the pattern. A shorter
    // tail such as ".." is read as single characters.
    if (i + 3 < pattern.size() && pattern[i + 1] == '.' && pattern[i + 2] == '.') {
      // Range ends are compared as unsigned bytes, so ranges above 0x7F order the way their codes
      // do.
      if (u >= static_cast<unsigned char>(pattern[i]) &&
          u <= static_cast<unsigned char>(pattern[i + 3])) {
        return true;
      }
      i += 4;
    } else {
      // The unsigned copy is not needed here, because an equality test works the same on both
      // types.
      if (c == pattern[i]) return true;
      ++i;
    }
  }
  return false;
}

bool isNumberText(std::string_view text) {
  // Only the length and the characters are checked, so "1+2" or "-" pass here and are refused
  // later by readNumber. The empty text also passes.
  if (text.size() > kMaxNumberTextChars) return false;
  for (char c : text) {
    if (!isNumberChar(c)) return false;
  }
  return true;
}

bool isDateText(std::string_view text) {
  // Exactly ten characters: the separators at positions 2 and 5, and a digit at every other
  // position.
  if (text.size() != kMaxDateTextChars) return false;
  for (size_t i = 0; i < kMaxDateTextChars; ++i) {
    const bool ok = (i == 2 || i == 5) ? isDateSeparator(text[i]) : isDigit(text[i]);
    if (!ok) return false;
  }
  return true;
}

bool readNumber(std::string_view text, double* value) {
  if (text.empty()) {
    *value = 0;
    return true;
  }
  // The text with a point for the comma: on the stack for the usual short number.
  char small[64];
  std::string large;
  char* plain = small;
  // Each input character gives at most one output character, so text.size() bytes are always
  // enough.
  if (text.size() > sizeof small) {
    large.resize(text.size());
    plain = large.data();
  }
  size_t length = 0;
  size_t i = 0;
  // A '+' is dropped because std::from_chars does not accept a leading plus. A '-' is kept.
  if (text[0] == '-' || text[0] == '+') {
    if (text[0] == '-') plain[length++] = '-';
    ++i;
  }
  size_t digits = 0;
  bool comma = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      plain[length++] = c;
      ++digits;
    } else if (c == ',' && !comma) {
      comma = true;
      plain[length++] = '.';
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  // from_chars does not depend on the locale. It must use up the whole buffer, so "12," (which
  // becomes "12.") and ",5" (which becomes ".5") are both read.
  auto [end, ec] = std::from_chars(plain, plain + length, *value);
  return ec == std::errc() && end == plain + length;
}

size_t characterCount(std::string_view bytes) {
  // Invalid UTF-8 counts one character per byte, as toUnicodeText treats it.
  if (!workbook::isValidUtf8(bytes)) return bytes.size();
  size_t count = 0;
  // Counts the bytes that are not continuation bytes. Example: "citt\xc3\xa0" has six bytes and
  // gives 5.
  for (char c : bytes) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string_view trimBlanks(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  // Only spaces are trimmed, not tabs. A field of spaces alone becomes the empty view, which
  // readNumber reads as 0.
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

std::string toUnicodeText(std::string_view bytes) {
  if (workbook::isValidUtf8(bytes)) return std::string(bytes);
  // Windows-1252 from 0x80 to 0x9F; the five unassigned codes keep their value, as Windows does.
  static const std::uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  // Reserves room for the output, which grows when bytes at 0x80 or above need two or three bytes.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes 0x80 to 0x9F go through the table. Every other byte is used as its own code point, so
    // 0xE0 becomes U+00E0.
    appendUtf8(out, c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c);
  }
  return out;
}

}  // namespace celvane
