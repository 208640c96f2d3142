// The Oracle-style SQL functions the SQLite engine registers on its connection (TO_DATE,
// TO_CHAR, TO_NUMBER, NVL, NVL2, DECODE, SYSDATE, SUBSTR, INSTR, TRUNC), OCIDB_DATE (the marker
// of a date the session layer read itself), the date arithmetic and divisor the engine rewrites
// Oracle's operators to (OCIDB_DATE_PLUS, OCIDB_DATE_MINUS, OCIDB_DATE_DIFF, OCIDB_DIVISOR) and
// the DUAL table.
// A function error reaches SQLite's message as "ORA-nnnnn: text", which the engine maps back.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ocidb/engine.h"
#include "ocidb/session/date_time.h"

struct sqlite3;

namespace ocidb {

// What the functions read: the session's text forms and whether text is UTF-8. Owned by the
// engine, which outlives the registration (functions are dropped when the connection closes).
struct OracleFunctionContext {
  SessionFormats formats;
  bool utf8 = true;
  // Compiled date format models, by model text (the session's and the SQL's own).
  std::map<std::string, std::unique_ptr<DateFormat>, std::less<>> dateFormats;
  const DateFormat& dateFormat(std::string_view model);
};

// Registers the functions and, unless the database has its own, a DUAL table in the temp schema.
// Returns an SQLite result code.
int registerOracleFunctions(sqlite3* db, OracleFunctionContext* context);

}  // namespace ocidb
