// UTF-8 checks and the conversion to UTF-16 that the .xls format stores.
#pragma once

#include <string>
#include <string_view>

namespace workbook {

bool isValidUtf8(std::string_view text);

// Appends the UTF-16 form of `text` to `out`; false (and `out` unchanged) for invalid UTF-8.
bool utf8ToUtf16(std::string_view text, std::u16string& out);

}  // namespace workbook
