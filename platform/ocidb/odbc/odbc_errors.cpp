#include "ocidb/odbc/odbc_errors.h"

#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "ocidb/postgres/pg_errors.h"

namespace ocidb::odbc {

namespace {

constexpr int kLogonDenied = 1017;
constexpr int kUnresolvedConnectId = 12154;
constexpr int kForeignEngineError = 28500;  // Oracle's number for an error of another engine

// "ORA-nnnnn:" anywhere in a message: the number an Oracle function raised (ours on SQLite, the
// server's own through Oracle's driver).
int oraNumberIn(std::string_view text) {
  for (std::size_t at = text.find("ORA-"); at != std::string_view::npos;
       at = text.find("ORA-", at + 4)) {
    int number = 0;
    auto result = std::from_chars(text.data() + at + 4, text.data() + text.size(), number);
    if (result.ec == std::errc() && result.ptr - (text.data() + at + 4) == 5 &&
        result.ptr < text.data() + text.size() && *result.ptr == ':') {
      return number;
    }
  }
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
  static constexpr Pair kTexts[] = {
      {"no such table", 942},
      {"no such column", 904},
      {"no such function", 904},
      {"already exists", 955},
      {"syntax error", 900},
      {"incomplete input", 900},
      {"UNIQUE constraint", 1},
      {"PRIMARY KEY constraint", 1},
      {"NOT NULL constraint", 1400},
      {"CHECK constraint", 2290},
      {"FOREIGN KEY constraint", 2291},
      {"no such savepoint", 1086},
      {"database is locked", 54},
      {"datatype mismatch", 932},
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
  if (s == "23000") {
    if (contains(text, "NULL") || contains(text, "null")) return 1400;
    if (contains(text, "CHECK") || contains(text, "check")) return 2290;
    if (contains(text, "FOREIGN") || contains(text, "foreign")) return 2291;
    return 1;
  }
  struct Pair {
    const char* sqlstate;
    int oracle;
  };
  static constexpr Pair kCodes[] = {
      {"22001", 12899},
      {"22018", 1722},
      {"22P02", 1722},
      {"22003", 1438},
      {"22012", 1476},
      {"22007", 1858},
      {"22008", 1847},
      {"42S02", 942},
      {"42S22", 904},
      {"42S01", 955},
      {"42000", 900},
      {"28000", kLogonDenied},
      {"08S01", kEndOfChannel},
      {"08003", kNotConnected},
      {"08007", kEndOfChannel},
      {"08001", 12541},
      {"08004", 12541},
      {"IM002", kUnresolvedConnectId},
      {"IM003", kUnresolvedConnectId},
      {"40001", 60},
      {"HYT00", 1013},
      {"HY008", 1013},
      {"3B001", 1086},
  };
  for (const Pair& p : kCodes) {
    if (s == p.sqlstate) return p.oracle;
  }
  return 0;
}

}  // namespace

Diagnostic readDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle) {
  Diagnostic d;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024];
    SQLSMALLINT length = 0;
    SQLRETURN rc =
        SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(rc)) break;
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
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    // Warnings (class 01) stand before the error in some driver managers' records: the first
    // record of another class gives the state and the native code.
    std::string_view recordState = reinterpret_cast<const char*>(state);
    bool warning = recordState.starts_with("01");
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
  if (dialect == Dialect::Oracle && d.native > 0) return static_cast<int>(d.native);
  if (int ora = oraNumberIn(d.text)) return ora;
  if (dialect == Dialect::Postgres) {
    int code = pg::oracleCodeForSqlstate(d.sqlstate);
    if (code != pg::kForeignEngineError) return code;
    // psqlODBC reports its own failures under ODBC's SQLSTATEs.
  }
  if (dialect == Dialect::Sqlite) {
    if (int code = sqliteCodeFor(d.text)) return code;
  }
  if (int code = standardCodeFor(d)) return code;
  return kForeignEngineError;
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
  if (code == kForeignEngineError || dialect == Dialect::Other) {
    text = d.sqlstate + ": " + text;
  }
  if (!context.empty()) text += " (" + std::string(context) + ")";
  return EngineError(code, text);
}

bool isConnectionLost(int oracleCode) {
  return oracleCode == kEndOfChannel || oracleCode == kNotConnected || oracleCode == 28 ||
         oracleCode == 1012;
}

}  // namespace ocidb::odbc
