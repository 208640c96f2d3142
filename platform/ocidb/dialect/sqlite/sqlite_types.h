// SQLite's declared column types through Oracle's eyes, and the statement rewrites and guards
// that follow from them, for every road to a SQLite database (the native engine, and the ODBC
// engine through SQLite's driver, which loads the functions module the rewrites call).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocidb/dialect/sqlite/sqlite_expressions.h"
#include "ocidb/dialect/sqlite/sqlite_numbers.h"
#include "ocidb/engine.h"

namespace ocidb {

// The describe of a column declared with `declared` (nullptr or "" when it has no type): DATE,
// DATETIME and TIMESTAMP are dates, INT/NUM/DEC/REAL/FLOA/DOUB numbers, CHAR(n) fixed text, and
// so on; the name comes upper case.
ColumnInfo sqliteColumnFromDeclaredType(std::string name, const char* declared);

// The describe of a select-list column without a declared type, from its expression (COUNT,
// SUM, TO_NUMBER, a number literal: numbers; TO_DATE, SYSDATE, date arithmetic, a date column
// of `isDateColumn` and MAX, NVL, CASE ... over one: dates; else text).
ColumnInfo sqliteColumnFromExpression(std::string name, std::string_view expression,
                                      const DateColumnTest& isDateColumn = {});

// A table's declared column types by upper-case column name; `ordered` (when given) receives
// the names in the table's order. Empty for an unknown table.
using SqliteTableColumns = std::function<const std::map<std::string, std::string>&(
    const std::string& table, std::vector<std::string>* ordered)>;

// The date columns of the tables a statement names (none for a statement that neither queries
// nor has an operator of date arithmetic), for its rewrite and the describe of its expressions.
DateColumnTest sqliteDateColumnsOf(std::string_view sql, const SqliteTableColumns& tableColumns);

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
  Computed,  // expressions only: the engine fits literals and bound values itself
  All,       // literals and "?n" markers too (an engine that hands its values to a driver)
};

// The INSERT ... VALUES, INSERT ... SELECT or UPDATE ... SET statement with each value written
// into a column with a number limit wrapped OCIDB_NUMBER_FIT(value, p, s, 'column'), the
// functions' rounding to the scale and refusal (1438) of what the precision cannot hold, as
// Oracle stores it. Any other statement, and a form it does not read (a compound SELECT, a
// row-value assignment), comes back as it is.
std::string sqliteFitWrittenNumbers(std::string_view sql, const SqliteTableColumns& tableColumns,
                                    FitWritten which);

// A statement of the session as SQLite runs it, whichever road reaches the database: TRUNCATE
// TABLE t as DELETE FROM t; a data definition as written (the file's schema holds no function
// of ours, which other programs opening it lack); anything else with Oracle's date arithmetic
// (rewriteArithmetic) and the values written into number columns fitted as `which` says.
std::string sqliteStatementText(std::string_view sql, const SqliteTableColumns& tableColumns,
                                FitWritten which);

// The declared lengths of a table's text columns (VARCHAR2(n), CHAR(n), ...), by upper-case
// name, from its declared types.
std::map<std::string, int> sqliteLimitedTextColumns(
    const std::map<std::string, std::string>& declaredTypes);

// The temp triggers that refuse (12899, the statement undone) text longer than its column's
// declared length written into `table` by any statement: their names and their CREATE TEMP
// TRIGGER statements (plain SQL, no function of ours); none when no column has a length.
struct SqliteLengthGuard {
  std::vector<std::string> names;
  std::vector<std::string> creates;
};
SqliteLengthGuard sqliteLengthGuard(const std::string& table,
                                    const std::map<std::string, std::string>& declaredTypes);
// The name of the guard on `table` for `event` ("INSERT" or "UPDATE"), for dropping it.
std::string sqliteLengthGuardName(const std::string& table, const char* event);

// Throws EngineError 1438 for a decimal with more significant digits than a SQLite column keeps
// of a number that is not a whole 64-bit one (it would come back changed).
void sqliteCheckKeptWhole(std::string_view decimal);

// The same for every number literal of a statement (a data definition is left as written):
// SQLite would read such a literal as a double, rounded without a word.
void sqliteCheckLiteralsKeptWhole(std::string_view sql);

// The select-list items of a query, when it has a plain one (no "*"), else empty.
std::vector<std::string> sqliteSelectListItems(std::string_view sql);

}  // namespace ocidb
