// The column variables given with SET=NAME=VALUE: a fixed 1,000-byte table of name/value pairs
// that the imports write into every inserted row. Names are looked up exactly.
#pragma once

#include <optional>
#include <string>

namespace ordalo {

constexpr std::size_t kColumnVariablesBytes = 1000;

// Adds the text after SET=; 0, or -1 when the table is full.
int addVariable(std::string text);
// Index of the variable with exactly that name, or -1.
int findVariable(const std::string& name);
// Name and value at an index, or nullopt past the table.
std::optional<std::string> variableName(int index);
std::optional<std::string> variableValue(int index);
int variableCount();
// Upper-cases every stored name in place (the delimited and scale imports look them up so).
void upperCaseVariableNames();
// Empties the table (start of a run).
void clearVariables();

}  // namespace ordalo
