// The Oracle error number a PostgreSQL SQLSTATE stands for, whatever carries the server's error
// (libpq or an ODBC driver).
#include "ocidb/dialect/postgres/pg_sqlstate.h"

#include <algorithm>
#include <cctype>

#include "ocidb/oracle_errors.h"

namespace ocidb::pg {

int oracleCodeForSqlstate(std::string_view sqlstate) {
  struct Pair {
    const char* sqlstate;
    int oracle;
  };
  static constexpr Pair kCodes[] = {
      {"28P01", ora::kLogonDenied},        // invalid password
      {"28000", ora::kLogonDenied},        // authorization refused
      {"42P01", ora::kNoSuchTable},        // undefined table
      {"42703", ora::kInvalidIdentifier},  // undefined column
      {"42883", ora::kInvalidIdentifier},  // undefined function: Oracle's "invalid identifier"
      {"23505", ora::kUniqueKey},          // unique violation
      {"23502", ora::kNullIntoNotNull},    // NULL into NOT NULL
      {"23514", ora::kCheckViolated},      // check constraint violated
      {"55P03", ora::kResourceBusy},       // lock not available within lock_timeout
      {"22P02", ora::kInvalidNumber},      // invalid text representation (a number that is not one)
      {"22007", ora::kNonNumeric},         // a date field that is not a number
      {"22008", ora::kBadDay},             // a date field out of range (day, month, hour alike)
      {"22001", ora::kValueTooLarge},      // value too large for the column
      {"22003", ora::kPrecisionExceeded},  // numeric value out of range for the column
      {"22012", ora::kDivisorIsZero},      // division by zero
      {"23503", ora::kParentKeyNotFound},  // foreign key: parent key not found
      {"23514", ora::kCheckViolated},      // check constraint violated
      {"42501", ora::kInsufficientPrivileges},  // insufficient privileges
      {"42601", ora::kInvalidStatement},        // syntax error: invalid SQL statement
      {"42P07", ora::kNameInUse},               // name already used by an existing object
      {"40P01", ora::kDeadlock},                // deadlock detected
      {"57014", ora::kCancelled},               // user requested cancel
      {"57P01", ora::kEndOfChannel},  // backend terminated (administrator command, shutdown)
      {"57P02", ora::kEndOfChannel},
      {"57P03", ora::kEndOfChannel},
      {"08000", ora::kEndOfChannel},
      {"08003", ora::kNotConnected},
      {"08006", ora::kEndOfChannel},
      {"3D000", ora::kUnknownService},  // database does not exist
  };
  for (const Pair& p : kCodes) {
    if (sqlstate == p.sqlstate) return p.oracle;
  }
  // The engine's own conversion functions raise "O" and the Oracle number (O1830, O1722).
  if (sqlstate.size() == 5 && sqlstate[0] == 'O' &&
      std::all_of(sqlstate.begin() + 1, sqlstate.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int code = 0;
    for (char c : sqlstate.substr(1)) code = code * 10 + (c - '0');
    return code;
  }
  return ora::kForeignEngine;
}

}  // namespace ocidb::pg
