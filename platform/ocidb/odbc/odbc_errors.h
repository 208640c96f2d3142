// Errors of the ODBC engine: the one place where ODBC diagnostics become EngineError. The
// Oracle number comes from the server where the server is Oracle (the driver's native code is
// the ORA number), from PostgreSQL's SQLSTATE through psqlODBC, from SQLite's message through
// its driver, and otherwise from the standard SQLSTATE; the text is the driver's own.
#pragma once

#include <sql.h>

#include <string>
#include <string_view>

#include "ocidb/engine.h"
#include "ocidb/oracle_errors.h"

namespace ocidb::odbc {

// What the server behind the driver is, as SQL_DBMS_NAME says.
enum class Dialect : std::uint8_t { Oracle, Postgres, Sqlite, Other };

// The first diagnostic record of a handle, and every record's text joined.
struct Diagnostic {
  std::string sqlstate;
  SQLINTEGER native = 0;
  std::string text;
};
Diagnostic readDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle);

// The Oracle number for a diagnostic.
int oracleCodeFor(const Diagnostic& d, Dialect dialect);

// The error of a failed call on `handle`; `context` is added to the text in parentheses.
EngineError odbcError(SQLSMALLINT handleType, SQLHANDLE handle, Dialect dialect,
                      std::string_view context = {});

}  // namespace ocidb::odbc
