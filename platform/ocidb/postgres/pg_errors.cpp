/*
 * Turns libpq failures into EngineError values, each carrying an Oracle error number and text
 * flattened to one line. For a failed result, the SQLSTATE, severity, primary message and detail
 * fields are joined and the SQLSTATE is mapped to the Oracle number. For a failed logon, the
 * SQLSTATE is cut out of libpq's verbose message. A result with no server fields, or a lost
 * connection, becomes end-of-file on the communication channel.
 */
#include "ocidb/postgres/pg_errors.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>

#include "ocidb/dialect/postgres/pg_sqlstate.h"
#include "ocidb/oracle_errors.h"

namespace ocidb::pg {

namespace {

using ora::kNoListener;

// Each CR or LF becomes one space unless a space already ends the output, and trailing spaces are
// trimmed, so "a\r\nb\n" gives "a b".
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

// Exactly five characters, each a digit or an upper-case letter: "28P01" passes, "28p01" and
// "2801" do not.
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

EngineError errorFromResult(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
  if (!state || !primary) {
    // No server error fields: libpq itself failed (usually a broken connection).
    return connectionLost(PQresultErrorMessage(result));
  }
  // A missing severity reads as "ERROR", giving text such as "ERROR:  42P01: relation ... does not
  // exist".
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
      // Every ":  " is tried: in "...failed: FATAL:  28P01: password authentication failed" the
      // code after "FATAL:  " matches, and the kept text is "...failed: FATAL:  password
      // authentication failed".
      for (std::size_t colon = line.find(":  "); colon != std::string_view::npos;
           colon = line.find(":  ", colon + 1)) {
        std::string_view candidate = line.substr(colon + 3, 5);
        if (isSqlstate(candidate) && line.substr(colon + 8, 2) == ": ") {
          sqlstate = candidate;
          std::string cleaned(line.substr(0, colon + 3));
          cleaned += line.substr(colon + 10);
          // Emptied so that the raw line, which still holds the SQLSTATE, is not appended again
          // below.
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
  // With no SQLSTATE, the server's answer decides between the foreign-engine and no-listener
  // numbers.
  return EngineError(serverAnswered ? ora::kForeignEngine : kNoListener, text);
}

EngineError connectionLost(std::string_view libpqMessage) {
  std::string text = oneLine(libpqMessage);
  if (text.empty()) text = "server closed the connection unexpectedly";
  return EngineError(ora::kEndOfChannel, "end-of-file on communication channel: " + text);
}

}  // namespace ocidb::pg
