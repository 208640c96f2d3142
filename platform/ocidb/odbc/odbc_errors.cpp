/*
 * Turns an ODBC handle's diagnostic records into an Oracle error number and a one-line message for
 * an EngineError. readDiagnostic merges every record into one Diagnostic, keeping the first
 * non-warning SQLSTATE and native code and joining distinct texts. oracleCodeFor maps that
 * Diagnostic by dialect, trying in order: connection-loss states, an Oracle native code, an
 * "ORA-nnnnn:" in the text, Postgres SQLSTATEs, SQLite phrases, then standard SQLSTATEs. odbcError
 * chains the two, so it must run before another ODBC call on the handle replaces its diagnostics.
 */
#include "ocidb/odbc/odbc_errors.h"

#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "ocidb/dialect/postgres/pg_sqlstate.h"
#include "ocidb/oracle_errors.h"

namespace ocidb::odbc {

namespace {

using ora::kLogonDenied;
using ora::kUnresolvedConnectId;

// "ORA-nnnnn:" anywhere in a message: the number an Oracle function raised (ours on SQLite, the
// server's own through Oracle's driver).
int oraNumberIn(std::string_view text) {
  // Each match must be followed by exactly five digits and a colon, so "ORA-01017: ..." gives 1017
  // while "ORA-1017:" is skipped and the search moves on.
  for (std::size_t at = text.find("ORA-"); at != std::string_view::npos;
       at = text.find("ORA-", at + 4)) {
    int number = 0;
    auto result = std::from_chars(text.data() + at + 4, text.data() + text.size(), number);
    if (result.ec == std::errc() && result.ptr - (text.data() + at + 4) == 5 &&
        result.ptr < text.data() + text.size() && *result.ptr == ':') {
      return number;
    }
  }
  // Zero means no number was found, and callers test the result as a boolean.
  return 0;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// SQLite's messages, as its driver passes them on.
int sqliteCodeFor(std::string_view text) {
  struct Pair {
    const char* part;
    int oracle;
  };
  // Entries are tried in order and the first phrase found in the message wins; no match returns 0.
  static constexpr Pair kTexts[] = {
      {"no such table", ora::kNoSuchTable},
      {"no such column", ora::kInvalidIdentifier},
      {"no such function", ora::kInvalidIdentifier},
      {"already exists", ora::kNameInUse},
      {"syntax error", ora::kInvalidStatement},
      {"incomplete input", ora::kInvalidStatement},
      {"UNIQUE constraint", ora::kUniqueKey},
      {"PRIMARY KEY constraint", ora::kUniqueKey},
      {"NOT NULL constraint", ora::kNullIntoNotNull},
      {"CHECK constraint", ora::kCheckViolated},
      {"FOREIGN KEY constraint", ora::kParentKeyNotFound},
      {"no such savepoint", ora::kSavepointNeverEstablished},
      {"database is locked", ora::kResourceBusy},
      {"datatype mismatch", ora::kInconsistentTypes},
  };
  for (const Pair& p : kTexts) {
    if (contains(text, p.part)) return p.oracle;
  }
  return 0;
}

// The standard SQLSTATEs every driver reports.
int standardCodeFor(const Diagnostic& d) {
  std::string_view s = d.sqlstate;
  std::string_view text = d.text;
  // SQLSTATE 23000 covers several kinds of constraint, so the message text picks the Oracle
  // number, and any other 23000 gives 1.
  if (s == "23000") {
    if (contains(text, "NULL") || contains(text, "null")) return ora::kNullIntoNotNull;
    if (contains(text, "CHECK") || contains(text, "check")) return ora::kCheckViolated;
    if (contains(text, "FOREIGN") || contains(text, "foreign")) return ora::kParentKeyNotFound;
    return 1;
  }
  struct Pair {
    const char* sqlstate;
    int oracle;
  };
  static constexpr Pair kCodes[] = {
      {"22001", ora::kValueTooLarge},
      {"22018", ora::kInvalidNumber},
      {"22P02", ora::kInvalidNumber},
      {"22003", ora::kPrecisionExceeded},
      {"22012", ora::kDivisorIsZero},
      {"22007", ora::kNonNumeric},
      {"22008", ora::kBadDay},
      {"42S02", ora::kNoSuchTable},
      {"42S22", ora::kInvalidIdentifier},
      {"42S01", ora::kNameInUse},
      {"42000", ora::kInvalidStatement},
      {"28000", kLogonDenied},
      {"08S01", ora::kEndOfChannel},
      {"08003", ora::kNotConnected},
      {"08007", ora::kEndOfChannel},
      {"08001", ora::kNoListener},
      {"08004", ora::kNoListener},
      {"IM002", kUnresolvedConnectId},
      {"IM003", kUnresolvedConnectId},
      {"40001", ora::kDeadlock},
      {"HYT00", ora::kCancelled},
      {"HY008", ora::kCancelled},
      {"3B001", ora::kSavepointNeverEstablished},
  };
  for (const Pair& p : kCodes) {
    if (s == p.sqlstate) return p.oracle;
  }
  return 0;
}

}  // namespace

Diagnostic readDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle) {
  Diagnostic d;
  // Records are numbered from 1, and the loop ends at the first call that fails, including
  // SQL_NO_DATA after the last record.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024];
    SQLSMALLINT length = 0;
    SQLRETURN rc =
        SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    // length is the full message length even when the buffer truncated it, so it is clamped to the
    // 1023 characters the buffer holds before its terminator; a 1500-character message keeps 1023
    // here.
    std::string text(
        reinterpret_cast<const char*>(message),
        std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                              sizeof message - 1));
    if (length >= static_cast<SQLSMALLINT>(sizeof message)) {
      // A longer message is read again whole.
      std::string whole(static_cast<std::size_t>(length) + 1, '\0');
      SQLSMALLINT again = 0;
      if (SQL_SUCCEEDED(SQLGetDiagRec(handleType, handle, record, state, &native,
                                      reinterpret_cast<SQLCHAR*>(whole.data()),
                                      static_cast<SQLSMALLINT>(whole.size()), &again))) {
        whole.resize(static_cast<std::size_t>(again));
        text = whole;
      }
    }
    // psqlODBC puts a line of its own after the server's message ("...;\nNo query has been
    // executed with that handle"), which says nothing of what happened: the server's stands.
    if (text.starts_with("ERROR:") || text.starts_with("FATAL:") || text.starts_with("PANIC:")) {
      // rfind cuts at the last ";\n", so earlier lines of the server's own message stay.
      if (std::size_t cut = text.rfind(";\n"); cut != std::string::npos) text.resize(cut);
    }
    // Trailing line breaks are trimmed first so they do not become trailing spaces when inner
    // breaks are replaced below.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    // Warnings (class 01) stand before the error in some driver managers' records: the first
    // record of another class gives the state and the native code.
    std::string_view recordState = reinterpret_cast<const char*>(state);
    bool warning = recordState.starts_with("01");
    // With records 01004 then 23000, 01004 is taken first and then replaced by 23000; a later
    // 42000 does not replace it.
    if (d.sqlstate.empty() || (d.sqlstate.starts_with("01") && !warning)) {
      d.sqlstate = recordState;
      d.native = native;
    }
    if (d.text.empty()) {
      d.text = text;
    } else if (!text.empty() && !contains(d.text, text)) {
      d.text += "; " + text;
    }
  }
  // Reached when the handle held no record at all.
  if (d.sqlstate.empty()) {
    d.sqlstate = "HY000";
    d.text = "the ODBC driver reported a failure without a diagnostic";
  }
  return d;
}

int oracleCodeFor(const Diagnostic& d, Dialect dialect) {
  // Losing the connection reads the same on every driver.
  if (d.sqlstate == "08S01" || d.sqlstate == "08003" || d.sqlstate == "08007") {
    return standardCodeFor(d);
  }
  // Through Oracle's driver the native error is the ORA number itself.
  if (dialect == Dialect::Oracle && d.native > 0) return static_cast<int>(d.native);
  if (int ora = oraNumberIn(d.text)) return ora;
  if (dialect == Dialect::Postgres) {
    int code = pg::oracleCodeForSqlstate(d.sqlstate);
    // kForeignEngine means the SQLSTATE had no Postgres mapping, so the standard table below gets
    // a try.
    if (code != ora::kForeignEngine) return code;
    // psqlODBC reports its own failures under ODBC's SQLSTATEs.
  }
  if (dialect == Dialect::Sqlite) {
    if (int code = sqliteCodeFor(d.text)) return code;
  }
  if (int code = standardCodeFor(d)) return code;
  return ora::kForeignEngine;
}

EngineError odbcError(SQLSMALLINT handleType, SQLHANDLE handle, Dialect dialect,
                      std::string_view context) {
  Diagnostic d = readDiagnostic(handleType, handle);
  int code = oracleCodeFor(d, dialect);
  std::string text = d.text;
  // Our own SQLite functions raise "ORA-nnnnn: text": the number is the code, the text stays.
  if (std::size_t at = text.find("ORA-"); at != std::string::npos && dialect == Dialect::Sqlite &&
                                          text.size() > at + 11 && text[at + 9] == ':') {
    text.erase(at, 11);
  }
  // Unmapped errors and unknown dialects keep the SQLSTATE in front, for example "42P01: ...",
  // since the Oracle number says nothing of them.
  if (code == ora::kForeignEngine || dialect == Dialect::Other) {
    text = d.sqlstate + ": " + text;
  }
  if (!context.empty()) text += " (" + std::string(context) + ")";
  return EngineError(code, text);
}

}  // namespace ocidb::odbc
