// celvane's cell typing: the input's lines are field texts, tested as numbers and dates, read as
// numbers, trimmed and turned into the workbook's UTF-8; the first line is also a character
// pattern matched against every byte of the second.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "celvane/cell_typing.h"
#include "fuzz_input.h"

namespace {

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts = fuzz::splitParts(fuzz::asText(data, size), '\n');
  const std::string& pattern = fuzz::part(parts, 0);
  for (char c : fuzz::part(parts, 1)) celvane::matchesPattern(c, pattern);
  for (const std::string& p : parts) {
    std::string_view trimmed = celvane::trimBlanks(p);
    celvane::isNumberText(trimmed);
    celvane::isDateText(trimmed);
    double value = 0;
    if (celvane::readNumber(trimmed, &value)) {
      fuzz::require(!std::isnan(value), "a number text reads as a number");
    }
    std::string text = celvane::toUnicodeText(p);
    fuzz::require(isValidUtf8(text), "cell text is valid UTF-8");
  }
  return 0;
}
