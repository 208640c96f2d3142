#include "ocidb/postgres/pg_errors.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>

namespace ocidb::pg {

namespace {

constexpr int kLogonDenied = 1017;
constexpr int kNoListener = 12541;
constexpr int kUnknownService = 12514;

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
      {"28P01", kLogonDenied},   // invalid password
      {"28000", kLogonDenied},   // authorization refused
      {"42P01", 942},            // undefined table
      {"42703", 904},            // undefined column
      {"42883", 904},            // undefined function: Oracle's "invalid identifier"
      {"23505", 1},              // unique violation
      {"23502", 1400},           // NULL into NOT NULL
      {"23514", 2290},           // check constraint violated
      {"55P03", 54},             // lock not available within lock_timeout
      {"22P02", 1722},           // invalid text representation (a number that is not one)
      {"22007", 1858},           // a date field that is not a number
      {"22008", 1847},           // a date field out of range (day, month, hour alike)
      {"22001", 12899},          // value too large for the column
      {"22003", 1438},           // numeric value out of range for the column
      {"22012", 1476},           // division by zero
      {"23503", 2291},           // foreign key: parent key not found
      {"23514", 2290},           // check constraint violated
      {"42501", 1031},           // insufficient privileges
      {"42601", 900},            // syntax error: invalid SQL statement
      {"42P07", 955},            // name already used by an existing object
      {"40P01", 60},             // deadlock detected
      {"57014", 1013},           // user requested cancel
      {"57P01", kEndOfChannel},  // backend terminated (administrator command, shutdown)
      {"57P02", kEndOfChannel},
      {"57P03", kEndOfChannel},
      {"08000", kEndOfChannel},
      {"08003", kNotConnected},
      {"08006", kEndOfChannel},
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
  return kForeignEngineError;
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
    if (code == kEndOfChannel) code = kNoListener;  // the server refused new sessions
    return EngineError(code, text);
  }
  return EngineError(serverAnswered ? kForeignEngineError : kNoListener, text);
}

EngineError connectionLost(std::string_view libpqMessage) {
  std::string text = oneLine(libpqMessage);
  if (text.empty()) text = "server closed the connection unexpectedly";
  return EngineError(kEndOfChannel, "end-of-file on communication channel: " + text);
}

}  // namespace ocidb::pg
