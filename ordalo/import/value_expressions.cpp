/*
 * Keeps the target table's column names and two helpers over them: wrapping a DATE value in the
 * conversion chosen by the settings, and an index lookup by name.
 */
#include "import/value_expressions.h"

#include "driver/run_settings.h"
#include "driver/text_helpers.h"

namespace ordalo {

std::vector<std::string> tableColumns;

namespace {
constexpr int kOracleDateType = 12;
}

std::string dateExpression(int typeCode, const std::string& expression) {
  if (typeCode != kOracleDateType) return expression;
  if (settings.toDataFunction) return "TO_DATA(" + expression + ")";
  return "TO_DATE(" + expression + ",'" + settings.inputDateFormat + "')";
}

int findColumnName(const std::string& name) {
  // Stored names are compared as they are, so an entry that is not upper-case never matches.
  std::string wanted = upperCased(name);
  for (std::size_t i = 0; i < tableColumns.size(); ++i) {
    if (tableColumns[i] == wanted) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace ordalo
