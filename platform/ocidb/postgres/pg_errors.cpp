#include "ocidb/postgres/pg_errors.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>

#include "ocidb/oracle_errors.h"

namespace ocidb::pg {

namespace {

using ora::kLogonDenied;
using ora::kNoListener;
using ora::kUnknownService;

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool isSqlstate(std::string_view s) {
  if (s.size() != 5) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c)) &&
        !std::isupper(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

}  // namespace

int oracleCodeForSqlstate(std::string_view sqlstate) {
  struct Pair {
    const char* sqlstate;
    int oracle;
  };
  static constexpr Pair kCodes[] = {
      {"28P01", kLogonDenied},             // invalid password
      {"28000", kLogonDenied},             // authorization refused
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
      {"3D000", kUnknownService},  // database does not exist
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

EngineError errorFromResult(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
  if (!state || !primary) {
    // No server error fields: libpq itself failed (usually a broken connection).
    return connectionLost(PQresultErrorMessage(result));
  }
  std::string text = severity ? severity : "ERROR";
  text += ":  ";
  text += state;
  text += ": ";
  text += primary;
  if (detail && *detail) {
    text += " DETAIL:  ";
    text += detail;
  }
  return EngineError(oracleCodeForSqlstate(state), oneLine(text));
}

EngineError errorFromLogon(std::string_view verboseMessage, bool serverAnswered) {
  // libpq's verbose form reads '... failed: FATAL:  28P01: password authentication failed ...'
  // followed by a LOCATION line; the SQLSTATE is taken out and the location dropped.
  std::string text;
  std::string sqlstate;
  std::size_t lineStart = 0;
  while (lineStart < verboseMessage.size()) {
    std::size_t end = verboseMessage.find('\n', lineStart);
    if (end == std::string_view::npos) end = verboseMessage.size();
    std::string_view line = verboseMessage.substr(lineStart, end - lineStart);
    lineStart = end + 1;
    if (line.starts_with("LOCATION:")) continue;
    if (sqlstate.empty()) {
      for (std::size_t colon = line.find(":  "); colon != std::string_view::npos;
           colon = line.find(":  ", colon + 1)) {
        std::string_view candidate = line.substr(colon + 3, 5);
        if (isSqlstate(candidate) && line.substr(colon + 8, 2) == ": ") {
          sqlstate = candidate;
          std::string cleaned(line.substr(0, colon + 3));
          cleaned += line.substr(colon + 10);
          line = {};
          if (!text.empty()) text += ' ';
          text += cleaned;
          break;
        }
      }
    }
    if (!line.empty()) {
      if (!text.empty()) text += ' ';
      text += line;
    }
  }
  text = oneLine(text);
  if (!sqlstate.empty()) {
    int code = oracleCodeForSqlstate(sqlstate);
    if (code == ora::kEndOfChannel) code = kNoListener;  // the server refused new sessions
    return EngineError(code, text);
  }
  return EngineError(serverAnswered ? ora::kForeignEngine : kNoListener, text);
}

EngineError connectionLost(std::string_view libpqMessage) {
  std::string text = oneLine(libpqMessage);
  if (text.empty()) text = "server closed the connection unexpectedly";
  return EngineError(ora::kEndOfChannel, "end-of-file on communication channel: " + text);
}

}  // namespace ocidb::pg
