// The connect string olog is given, read into the engine it names and where its passwords are.
#include "ocidb/connect/connect_string.h"

#include <algorithm>
#include <cctype>

#include "ocidb/oracle_errors.h"

namespace ocidb {

namespace {

using ora::kUnresolvedConnectId;
// One fixed mask for every password, whatever its length, so the length is not shown either.
constexpr std::string_view kPasswordMask = "********";

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Only `s` is lowered, so `prefix` must be given in lower case; "SQLite:x" matches "sqlite:".
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// E.g. "Data.SQLITE3" ends with ".sqlite3".
bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && startsWithNoCase(s.substr(s.size() - suffix.size()), suffix);
}

bool isSqlitePath(std::string_view s) {
  return endsWithNoCase(s, ".db") || endsWithNoCase(s, ".sqlite") || endsWithNoCase(s, ".sqlite3");
}

// libpq key=value text starts with a keyword followed by "=".
bool looksLikeKeyValue(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
  // Only spaces may stand before '='. "scott/tiger@orcl" stops at '/' and so falls through to the
  // Oracle form.
  if (i == 0) return false;
  while (i < s.size() && s[i] == ' ') ++i;
  return i < s.size() && s[i] == '=';
}

// Every refusal throws one error code; maskConnectString catches it to fall back to a coarse mask.
[[noreturn]] void unresolved(const std::string& why) {
  throw EngineError(kUnresolvedConnectId,
                    "could not resolve the connect identifier specified: " + why);
}

}  // namespace

ConnectTarget parseConnectString(std::string_view user, std::string_view password,
                                 std::string_view connectId) {
  // The three parts are joined into one text so every form is read alike: "scott", "tiger", "orcl"
  // give "scott/tiger@orcl". Only user and connectId are trimmed, so offsets count from the
  // trimmed start.
  std::string whole(trim(user));
  if (!password.empty() || !connectId.empty()) {
    if (!password.empty()) whole += "/" + std::string(password);
    if (!connectId.empty()) whole += "@" + std::string(trim(connectId));
  }
  std::string_view text = whole;
  if (text.empty()) unresolved("the connect string is empty");

  ConnectTarget target;
  if (startsWithNoCase(text, "sqlite:")) {
    // 7 is the length of "sqlite:".
    std::string_view path = text.substr(7);
    // The option follows the last '?': "sqlite:/tmp/a.db?mode=rwc" gives the file "/tmp/a.db" with
    // create set.
    if (auto q = path.rfind('?'); q != std::string_view::npos) {
      std::string_view option = path.substr(q + 1);
      if (option == "mode=rwc") {
        target.create = true;
      } else if (option != "mode=rw") {
        unresolved("unknown SQLite option \"" + std::string(option) +
                   "\" (mode=rw or mode=rwc expected)");
      }
      path = path.substr(0, q);
    }
    if (path.empty()) unresolved("the SQLite connect string names no file");
    target.kind = ConnectTarget::Kind::Sqlite;
    target.location = path;
    return target;
  }
  if (startsWithNoCase(text, "odbc:")) {
    target.kind = ConnectTarget::Kind::Odbc;
    target.location = text.substr(5);
    for (const OdbcAttribute& a : readOdbcAttributes(target.location)) {
      std::string key(trim(a.key));
      for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (key == "PWD" || key == "PASSWORD") {
        // Spans from readOdbcAttributes count from `location`, which starts after "odbc:" (5
        // characters), so they are moved to offsets in the whole text.
        target.passwordSpans.push_back({a.valueSpan.offset + 5, a.valueSpan.length});
      }
    }
    return target;
  }
  auto libpqText = [&] {
    target.kind = ConnectTarget::Kind::Postgres;
    target.location = text;
    if (auto spans = pg::passwordSpans(text)) {
      target.passwordSpans = std::move(*spans);
    } else {
      // With no known place for the password, maskConnectString hides the whole string.
      target.passwordUnplaced = true;
    }
    return target;
  };
  if (startsWithNoCase(text, "postgresql://") || startsWithNoCase(text, "postgres://")) {
    return libpqText();
  }
  if (isSqlitePath(text)) {
    target.kind = ConnectTarget::Kind::Sqlite;
    target.location = text;
    return target;
  }
  if (looksLikeKeyValue(text)) return libpqText();
  // Oracle form user/password@alias: the password may hold "@", so the alias starts after the
  // last one; the user name ends at the first "/".
  std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) {
    unresolved(
        "expected sqlite:PATH, a .db/.sqlite/.sqlite3 file, a postgresql:// URI, "
        "key=value text or user/password@alias");
  }
  // E.g. "scott/ti@ger@orcl": '@' at 12 ends the login "scott/ti@ger", slash at 5, password
  // "ti@ger" with span {6, 6}.
  std::string_view login = text.substr(0, at);
  std::string_view alias = trim(text.substr(at + 1));
  std::size_t slash = login.find('/');
  std::string_view name = login.substr(0, slash);
  if (name.empty()) unresolved("the user name is missing before \"/\" or \"@\"");
  if (alias.empty()) unresolved("the alias after \"@\" is empty");
  target.kind = ConnectTarget::Kind::Postgres;
  target.oracleForm = true;
  target.user = name;
  if (slash != std::string_view::npos) {
    target.password = login.substr(slash + 1);
    target.passwordSpans.push_back({slash + 1, at - slash - 1});
  }
  target.location = alias;
  return target;
}

std::vector<OdbcAttribute> readOdbcAttributes(std::string_view text) {
  std::vector<OdbcAttribute> attributes;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ';') {
      ++pos;
      continue;
    }
    std::size_t eq = text.find_first_of("=;", pos);
    if (eq == std::string_view::npos || text[eq] == ';') {
      // A keyword without a value.
      pos = eq == std::string_view::npos ? text.size() : eq + 1;
      continue;
    }
    OdbcAttribute a;
    a.key = text.substr(pos, eq - pos);
    std::size_t start = eq + 1;
    std::size_t valueStart = start;
    while (valueStart < text.size() && text[valueStart] == ' ') ++valueStart;
    std::size_t end;
    if (valueStart < text.size() && text[valueStart] == '{') {
      // Braces quote the value; "}}" inside stands for one "}".
      end = valueStart + 1;
      while (end < text.size()) {
        if (text[end] == '}') {
          // "{a}}b}" gives the value "a}b".
          if (end + 1 < text.size() && text[end + 1] == '}') {
            a.value += '}';
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        a.value += text[end++];
      }
      // Anything between the closing brace and the next ';' is dropped.
      std::size_t semi = text.find(';', end);
      pos = semi == std::string_view::npos ? text.size() : semi + 1;
    } else {
      end = text.find(';', start);
      if (end == std::string_view::npos) end = text.size();
      a.value = text.substr(start, end - start);
      pos = end + 1;
    }
    // E.g. "PWD={x};": start 4, end 7, span {4, 3} covering "{x}", so masking replaces the braces
    // too.
    a.valueSpan = {start, end - start};
    attributes.push_back(std::move(a));
  }
  return attributes;
}

std::string maskConnectString(std::string_view connectString) {
  // Parsing trims leading whitespace, so spans count from the first non-space character; `lead`
  // maps them back onto the untrimmed text.
  std::size_t lead = 0;
  while (lead < connectString.size() &&
         std::isspace(static_cast<unsigned char>(connectString[lead]))) {
    ++lead;
  }
  ConnectTarget target;
  try {
    target = parseConnectString(connectString, {}, {});
  } catch (const EngineError&) {
    // No reader takes it, so nothing can say where a password would be.
    std::size_t slash = connectString.find('/');
    if (slash == std::string_view::npos) return std::string(kPasswordMask);
    return std::string(connectString.substr(0, slash + 1)) + std::string(kPasswordMask);
  }
  if (target.passwordUnplaced) return std::string(kPasswordMask);
  std::vector<TextSpan> spans = target.passwordSpans;
  // Replacing from the highest offset down keeps the lower offsets valid while the lengths change.
  std::sort(spans.begin(), spans.end(),
            [](const TextSpan& a, const TextSpan& b) { return a.offset > b.offset; });
  std::string shown(connectString);
  for (const TextSpan& s : spans) shown.replace(lead + s.offset, s.length, kPasswordMask);
  return shown;
}

}  // namespace ocidb
