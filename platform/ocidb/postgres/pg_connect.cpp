/*
 * Builds the libpq keyword/value pairs for a connect target. A non-Oracle-form location is only
 * checked with PQconninfoParse and then passed whole as dbname with expansion on. An Oracle-form
 * target adds user, an optional password and the alias, which is split into host, port and dbname
 * or taken as a service name. Every failure throws EngineError with the unresolved-connect code.
 */
#include "ocidb/postgres/pg_connect.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "ocidb/oracle_errors.h"

namespace ocidb::pg {

namespace {

using ora::kUnresolvedConnectId;

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

[[noreturn]] void unresolved(const std::string& why) {
  throw EngineError(kUnresolvedConnectId,
                    "could not resolve the connect identifier specified: " + why);
}

// libpq quotes the offending fragment of a connection text in its messages; that fragment may
// be a password, so only fragments that are libpq's own keywords are shown.
std::string maskedConninfoError(const char* message) {
  // The keyword set is rebuilt from PQconndefaults on each call; if that returns null the set
  // stays empty and every quoted fragment is masked.
  std::set<std::string> keywords;
  if (PQconninfoOption* defaults = PQconndefaults()) {
    for (PQconninfoOption* o = defaults; o->keyword; ++o) keywords.insert(o->keyword);
    PQconninfoFree(defaults);
  }
  std::string in(message ? message : "");
  while (!in.empty() && (in.back() == '\n' || in.back() == ' ')) in.pop_back();
  std::string out;
  std::size_t pos = 0;
  // Walks quote pairs. For example, missing "=" after "host" becomes missing "..." after "host",
  // because "=" is not a keyword and "host" is.
  while (pos < in.size()) {
    std::size_t open = in.find('"', pos);
    std::size_t close = open == std::string::npos ? open : in.find('"', open + 1);
    // With no opening quote, or an opening quote never closed, the rest of the text is appended
    // unmasked.
    if (close == std::string::npos) {
      out.append(in, pos, std::string::npos);
      break;
    }
    std::string fragment = in.substr(open + 1, close - open - 1);
    out.append(in, pos, open - pos);
    out += '"';
    out += keywords.count(fragment) ? fragment : std::string("...");
    out += '"';
    pos = close + 1;
  }
  return out;
}

// Keywords and values are pushed together so that index i of each vector forms one pair.
void add(ConnectParams& p, const char* keyword, std::string value) {
  p.keywords.emplace_back(keyword);
  p.values.push_back(std::move(value));
}

bool validPort(std::string_view port) {
  // The length cap keeps the atoi result within int. The range test then rejects "0" and "65536",
  // while "080" passes as 80.
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int n = std::atoi(std::string(port).c_str());
  return n >= 1 && n <= 65535;
}

// Alias of the Oracle form: host[:port]/dbname (host may be a bracketed IPv6 address) or a
// libpq service name.
void addAlias(ConnectParams& p, std::string_view alias) {
  std::size_t slash = alias.find('/');
  // front() needs a non-empty alias; buildConnectParams rejects an empty one before calling. For a
  // bracketed host, the '/' is searched for only after the ']'.
  if (alias.front() == '[') {
    std::size_t bracket = alias.find(']');
    if (bracket == std::string_view::npos) unresolved("unclosed \"[\" in the host address");
    slash = alias.find('/', bracket);
  }
  // Without a '/', the whole alias is a service name. A space, tab or '=' would make it look like
  // keyword text, so it is refused.
  if (slash == std::string_view::npos) {
    if (alias.find_first_of(" \t=") != std::string_view::npos) {
      unresolved("the alias is neither a service name nor host[:port]/dbname");
    }
    add(p, "service", std::string(alias));
    return;
  }
  std::string_view hostPort = alias.substr(0, slash);
  std::string_view dbname = alias.substr(slash + 1);
  std::string_view host = hostPort;
  std::string_view port;
  if (!hostPort.empty() && hostPort.front() == '[') {
    std::size_t bracket = hostPort.find(']');
    // Example: "[::1]:5433/db" gives host "::1", port "5433" and dbname "db".
    host = hostPort.substr(1, bracket - 1);
    std::string_view rest = hostPort.substr(bracket + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') unresolved("unexpected text after the bracketed host address");
      port = rest.substr(1);
      if (!validPort(port)) unresolved("the port after \":\" is not a number from 1 to 65535");
    }
  } else if (std::size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
    if (!validPort(port)) unresolved("the port after \":\" is not a number from 1 to 65535");
  }
  if (host.empty()) unresolved("the host before \"/\" is empty");
  if (dbname.empty()) unresolved("the database name after \"/\" is empty");
  add(p, "host", std::string(host));
  if (!port.empty()) add(p, "port", std::string(port));
  add(p, "dbname", std::string(dbname));
}

}  // namespace

ConnectParams buildConnectParams(const ConnectTarget& target, const EngineOptions& options) {
  ConnectParams p;
  // Defaults that keep a vanished server from hanging a nightly job; a connect string may
  // override each of them.
  add(p, "fallback_application_name", "ordalo");
  // When PGCONNECT_TIMEOUT is set, the keyword is left out so libpq's environment default applies.
  if (!std::getenv("PGCONNECT_TIMEOUT")) add(p, "connect_timeout", "30");
  add(p, "keepalives", "1");
  add(p, "keepalives_idle", "30");
  add(p, "keepalives_interval", "10");
  add(p, "keepalives_count", "3");
  add(p, "tcp_user_timeout", "60000");
  add(p, "client_encoding", clientEncodingFor(options.oracleCharset));

  if (!target.oracleForm) {
    std::string location(trim(target.location));
    char* error = nullptr;
    // The parse result is used only to validate the text and is freed at once. The trimmed text
    // then goes on as dbname, which libpq expands because expandDbname is set.
    PQconninfoOption* parsed = PQconninfoParse(location.c_str(), &error);
    if (!parsed) {
      std::string why = error ? maskedConninfoError(error) : "out of memory";
      PQfreemem(error);
      unresolved(why);
    }
    PQconninfoFree(parsed);
    add(p, "dbname", location);
    p.expandDbname = true;
    return p;
  }

  std::string_view alias = trim(target.location);
  if (alias.empty()) unresolved("the alias after \"@\" is empty");
  if (target.user.empty()) unresolved("the user name is missing");
  add(p, "user", target.user);
  // An empty password is not sent at all.
  if (!target.password.empty()) add(p, "password", target.password);
  addAlias(p, alias);
  p.expandDbname = false;  // the alias's dbname is a name, never a connection text
  return p;
}

}  // namespace ocidb::pg
