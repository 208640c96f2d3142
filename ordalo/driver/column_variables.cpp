/*
 * Keeps the SET= variables as name/value pairs in one table reached only through table(), so every
 * function here shares the same pairs and byte count. Each added text is split at '=' and charged
 * its name, its value and two terminators against kColumnVariablesBytes. Lookups go by exact name
 * or by insertion index, and clearVariables resets pairs and count together.
 */
#include "driver/column_variables.h"

#include <vector>

#include "driver/messages.h"
#include "driver/text_helpers.h"

namespace ordalo {

namespace {

struct Variable {
  std::string name;
  std::string value;
};

struct VariableTable {
  std::vector<Variable> pairs;
  std::size_t bytesUsed = 0;  // each pair takes name, zero, value, zero
};

VariableTable& table() {
  static VariableTable t;
  return t;
}

}  // namespace

int addVariable(std::string text) {
  VariableTable& t = table();
  // The limit is checked against the untrimmed text before anything is stored: with 990 bytes
  // used, an 11-byte text is refused, since 1001 >= 1000.
  if (t.bytesUsed + text.size() >= kColumnVariablesBytes) return -1;
  trimValue(text);
  std::optional<std::string> name = nextToken(text, "=");
  if (!name) return 0;
  std::optional<std::string> value = nextToken("=");
  Variable v{*name, value ? *value : std::string()};
  t.bytesUsed += v.name.size() + 1 + v.value.size() + 1;
  t.pairs.push_back(std::move(v));
  return 0;
}

int findVariable(const std::string& name) {
  verboseMessage("find:", name);
  const auto& pairs = table().pairs;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::string> variableName(int index) {
  const auto& pairs = table().pairs;
  int count = static_cast<int>(pairs.size());
  // An index equal to the count still echoes every name before giving nullopt.
  if (count == 0 || count < index || index < 0) return std::nullopt;
  for (int i = 0; i <= index && i < count; ++i) verboseMessage("get:", pairs[i].name);
  if (index == count) return std::nullopt;
  return pairs[index].name;
}

std::optional<std::string> variableValue(int index) {
  const auto& pairs = table().pairs;
  if (index < 0 || index >= static_cast<int>(pairs.size())) return std::nullopt;
  return pairs[index].value;
}

int variableCount() {
  return static_cast<int>(table().pairs.size());
}

void upperCaseVariableNames() {
  for (auto& v : table().pairs) upperCase(v.name);
}

void clearVariables() {
  table() = VariableTable{};
}

}  // namespace ordalo
