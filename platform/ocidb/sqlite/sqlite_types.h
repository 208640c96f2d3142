// SQLite's declared column types through Oracle's eyes, for every road to a SQLite database
// (the native engine, and the ODBC engine through SQLite's driver).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocidb/engine.h"
#include "ocidb/sqlite/sqlite_numbers.h"

namespace ocidb {

// The describe of a column declared with `declared` (nullptr or "" when it has no type): DATE,
// DATETIME and TIMESTAMP are dates, INT/NUM/DEC/REAL/FLOA/DOUB numbers, CHAR(n) fixed text, and
// so on; the name comes upper case.
ColumnInfo sqliteColumnFromDeclaredType(std::string name, const char* declared);

// The describe of a select-list column without a declared type, from its expression (COUNT,
// SUM, TO_NUMBER, a number literal: numbers; TO_DATE, SYSDATE: dates; else text).
ColumnInfo sqliteColumnFromExpression(std::string name, std::string_view expression);

// A table's declared column types by upper-case column name; `ordered` (when given) receives
// the names in the table's order. Empty for an unknown table.
using SqliteTableColumns = std::function<const std::map<std::string, std::string>&(
    const std::string& table, std::vector<std::string>* ordered)>;

// What the parameters ("?N" markers) of a statement meet, from the declared types of the
// columns they are written into or compared with: numbers, dates, text with its declared
// length (12899), bytes.
std::vector<ParameterHint> sqliteParameterHints(std::string_view sql, int parameterCount,
                                                const SqliteTableColumns& tableColumns);

// The rounding and precision of a column declared `declared`: NUMBER(p,s), DECIMAL(p,s), INTEGER
// (whole numbers); nullopt for a number column without them and for any other type.
std::optional<NumberLimit> sqliteNumberLimitOf(const std::string& declared);

// Which values written into a NUMBER(p,s) or INTEGER column the rewrite below wraps.
enum class FitWritten : std::uint8_t {
  Computed,             // expressions only: the engine fits literals and bound values itself
  LiteralsAndComputed,  // literals too (an engine whose driver sees the literal as written)
};

// The INSERT ... VALUES, INSERT ... SELECT or UPDATE ... SET statement with each value written
// into a column with a number limit (a "?n" marker alone excepted: bound values are fitted where
// they are bound) wrapped OCIDB_NUMBER_FIT(value, p, s, 'column'), the
// functions' rounding to the scale and refusal (1438) of what the precision cannot hold, as
// Oracle stores it. Any other statement, and a form it does not read (a compound SELECT, a
// row-value assignment), comes back as it is.
std::string sqliteFitWrittenNumbers(std::string_view sql, const SqliteTableColumns& tableColumns,
                                    FitWritten which);

// Throws EngineError 1438 for a decimal with more significant digits than a SQLite column keeps
// of a number that is not a whole 64-bit one (it would come back changed).
void sqliteCheckKeptWhole(std::string_view decimal);

// The select-list items of a query, when it has a plain one (no "*"), else empty.
std::vector<std::string> sqliteSelectListItems(std::string_view sql);

}  // namespace ocidb
