#include "ocidb/engine.h"

#include <algorithm>
#include <cctype>

namespace ocidb {

namespace {

constexpr int kUnresolvedConnectId = 12154;

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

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
  if (i == 0) return false;
  while (i < s.size() && s[i] == ' ') ++i;
  return i < s.size() && s[i] == '=';
}

[[noreturn]] void unresolved(const std::string& why) {
  throw EngineError(kUnresolvedConnectId,
                    "could not resolve the connect identifier specified: " + why);
}

}  // namespace

std::size_t Statement::executeArray(std::span<const std::vector<Value>> rows,
                                    std::optional<EngineError>& error, std::uint64_t& affected) {
  affected = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    try {
      execute(rows[i]);
    } catch (const EngineError& e) {
      error = e;
      return i;
    }
    affected += rowsAffected();
  }
  return rows.size();
}

ConnectTarget parseConnectString(std::string_view user, std::string_view password,
                                 std::string_view connectId) {
  std::string whole(trim(user));
  if (!password.empty() || !connectId.empty()) {
    if (!password.empty()) whole += "/" + std::string(password);
    if (!connectId.empty()) whole += "@" + std::string(trim(connectId));
  }
  std::string_view text = whole;
  if (text.empty()) unresolved("the connect string is empty");

  ConnectTarget target;
  if (startsWithNoCase(text, "sqlite:")) {
    std::string_view path = text.substr(7);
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
    return target;
  }
  if (startsWithNoCase(text, "postgresql://") || startsWithNoCase(text, "postgres://")) {
    target.kind = ConnectTarget::Kind::Postgres;
    target.location = text;
    return target;
  }
  if (isSqlitePath(text)) {
    target.kind = ConnectTarget::Kind::Sqlite;
    target.location = text;
    return target;
  }
  if (looksLikeKeyValue(text)) {
    target.kind = ConnectTarget::Kind::Postgres;
    target.location = text;
    return target;
  }
  // Oracle form user/password@alias: the password may hold "@", so the alias starts after the
  // last one; the user name ends at the first "/".
  std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) {
    unresolved(
        "expected sqlite:PATH, a .db/.sqlite/.sqlite3 file, a postgresql:// URI, "
        "key=value text or user/password@alias");
  }
  std::string_view login = text.substr(0, at);
  std::string_view alias = trim(text.substr(at + 1));
  std::size_t slash = login.find('/');
  std::string_view name = login.substr(0, slash);
  if (name.empty()) unresolved("the user name is missing before \"/\" or \"@\"");
  if (alias.empty()) unresolved("the alias after \"@\" is empty");
  target.kind = ConnectTarget::Kind::Postgres;
  target.oracleForm = true;
  target.user = name;
  if (slash != std::string_view::npos) target.password = login.substr(slash + 1);
  target.location = alias;
  return target;
}

std::unique_ptr<Engine> openEngine(const ConnectTarget& target, const EngineOptions& options) {
  switch (target.kind) {
    case ConnectTarget::Kind::Sqlite:
      return openSqliteEngine(target, options);
    case ConnectTarget::Kind::Postgres:
      return openPostgresEngine(target, options);
    case ConnectTarget::Kind::Odbc:
      unresolved("the ODBC engine is not part of this build");
  }
  unresolved("unknown engine");
}

}  // namespace ocidb
