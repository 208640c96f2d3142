// Return variables: names declared by a script's "#RETURN#" line, whose values a PL/SQL block
// assigns through placeholders of the same names and which are appended as NAME=VALUE lines
// to a file named from the process id.
#pragma once

#include <string>
#include <vector>

namespace Oci7 {
class Field;
}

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

// The text field (2,048 bytes) that holds the value of the i-th declared name; six exist.
Oci7::Field& returnField(int index);

// The return-variable file of a process: the temporary directory, "Ret", the lower 16 bits of
// the process id in upper-case hexadecimal, ".TMP".
std::string returnFileName(long processId);

// Appends NAME=VALUE lines of the declared variables to the file of this process. The file is
// created with mode 0600, never through a symbolic link, and left alone when another user owns
// it; a file that cannot be used is skipped silently.
void writeReturnVariables();

}  // namespace ordalo
