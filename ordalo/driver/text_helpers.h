// Small text helpers shared by the run driver and the modes. The in-place helpers change the
// text they are given and return it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ordalo {

// Leading blanks, one leading double quote, trailing blanks, one trailing double quote.
std::string& trimValue(std::string& text);
// Trailing blanks.
std::string& trimRight(std::string& text);
// ASCII a-z to A-Z.
std::string& upperCase(std::string& text);
std::string upperCased(std::string_view text);

// 1-based position of `word` in `text` regardless of letter case, 0 when absent or when either
// text is longer than 4,000 characters.
std::size_t findNoCase(std::string_view text, std::string_view word);

// Tokenizer with one saved position for the whole process. The first form starts over on a
// private copy of `text`; the second continues. A token ends at any of `separators`, which is
// consumed; trailing blanks are removed. No token (nullopt) once the text is used up.
std::optional<std::string> nextToken(std::string_view text, std::string_view separators);
std::optional<std::string> nextToken(std::string_view separators);

// True when `path` names an existing file system object that is not a directory.
bool fileExists(const std::string& path);

// Replaces the environment references ^NAME^ (or ^NAME up to a blank) in `line`; "^^" is a
// single caret. Returns the new length.
std::size_t expandEnvironment(std::string& line);

}  // namespace ordalo
