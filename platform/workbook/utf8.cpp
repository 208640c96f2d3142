/*
 * Validates UTF-8 and converts it to UTF-16 through one decoder that refuses truncated, overlong
 * and surrogate sequences and values above U+10FFFF. cellTextLength counts UTF-16 units straight
 * from the bytes, without decoding, so its count is right only for text already checked.
 */
#include "workbook/utf8.h"

#include <cstdint>

namespace workbook {

namespace {

// Decodes one code point at `i`; -1 for an invalid sequence (overlong, surrogate, > U+10FFFF).
long decode(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra;
  long cp;
  long min;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // The last continuation byte, at i + extra, must lie inside the string, so a two-byte lead as
  // the final byte is refused.
  if (i + extra >= s.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    unsigned char t = byte(i + k);
    if ((t & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (t & 0x3F);
  }
  // min is the smallest value that needs this many bytes, so C0 80 (zero in two bytes) decodes to
  // 0, which is below 0x80, and is refused as overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += extra + 1;
  return cp;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    if (decode(text, i) < 0) return false;
  }
  return true;
}

bool utf8ToUtf16(std::string_view text, std::u16string& out) {
  size_t start = out.size();
  size_t i = 0;
  while (i < text.size()) {
    long cp = decode(text, i);
    if (cp < 0) {
      out.resize(start);
      return false;
    }
    if (cp >= 0x10000) {
      // The value less 0x10000 splits into two 10-bit halves: U+1F600 gives 0xF600, written as
      // D83D then DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return true;
}

size_t cellTextLength(std::string_view text) {
  size_t length = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++length;  // a lead byte starts a character
    // For example, C3 A9 counts 1 and F0 9F 98 80 counts 2.
    if (c >= 0xF0) ++length;           // four bytes: a surrogate pair
  }
  return length;
}

std::string cellTextTooLong(size_t length) {
  return "a text of " + std::to_string(length) +
         " characters is longer than the 32,767 a cell holds";
}

}  // namespace workbook
