// UTF-8 checks and the conversion to UTF-16 that the .xls format stores.
#pragma once

#include <string>
#include <string_view>

namespace workbook {

bool isValidUtf8(std::string_view text);

// Appends the UTF-16 form of `text` to `out`; false (and `out` unchanged) for invalid UTF-8.
bool utf8ToUtf16(std::string_view text, std::u16string& out);

// Characters of a cell text as both formats count them against their limit: UTF-16 units, so
// that a character above U+FFFF counts twice. `text` is valid UTF-8.
size_t cellTextLength(std::string_view text);

// The one limit of a cell's text in both formats, in the units of cellTextLength.
inline constexpr size_t kMaxCellTextLength = 32767;

// The message for a text over that limit.
std::string cellTextTooLong(size_t length);

}  // namespace workbook
