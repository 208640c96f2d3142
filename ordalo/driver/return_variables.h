// Return variables: names declared by a script's "#RETURN#" line, whose values a PL/SQL block
// assigns through placeholders of the same names and which are appended as NAME=VALUE lines
// to a file named from the process id.
#pragma once

#include <string>
#include <vector>

namespace ordalo {

constexpr int kMaxReturnVariables = 5;
constexpr std::size_t kReturnNamesBytes = 1024;

// Replaces the declared names with those of `text` (the return line after "#RETURN#", names
// separated by "#"). Returns 0, or -1 when the text is 1,024 characters or longer.
int declareReturnVariables(const std::string& text);

// The names in declaration order (returnCount of them).
const std::vector<std::string>& returnNames();
int returnCount();
void clearReturnVariables();

}  // namespace ordalo
