// What every import shares about its target table: the column names as the table describes
// them, the lookup of a name among them, and the conversion wrapped around a DATE value.
#pragma once

#include <string>
#include <vector>

namespace ordalo {

// The target table's column names in table order, filled by the import that runs.
extern std::vector<std::string> tableColumns;

// The value expression for a column of external type `typeCode`: a DATE column (12) gets
// TO_DATE(expression,'<input date format>'), or TO_DATA(expression) under -TODATA; any other
// column the expression unchanged.
std::string dateExpression(int typeCode, const std::string& expression);

// Index of `name` (compared upper-cased) in `tableColumns`, or -1.
int findColumnName(const std::string& name);

}  // namespace ordalo
