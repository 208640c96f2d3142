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

using ora::kInvalidNlsEnvironment;
using ora::kUnresolvedConnectId;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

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
  std::set<std::string> keywords;
  if (PQconninfoOption* defaults = PQconndefaults()) {
    for (PQconninfoOption* o = defaults; o->keyword; ++o) keywords.insert(o->keyword);
    PQconninfoFree(defaults);
  }
  std::string in(message ? message : "");
  while (!in.empty() && (in.back() == '\n' || in.back() == ' ')) in.pop_back();
  std::string out;
  std::size_t pos = 0;
  while (pos < in.size()) {
    std::size_t open = in.find('"', pos);
    std::size_t close = open == std::string::npos ? open : in.find('"', open + 1);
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

void add(ConnectParams& p, const char* keyword, std::string value) {
  p.keywords.emplace_back(keyword);
  p.values.push_back(std::move(value));
}

bool validPort(std::string_view port) {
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
  if (alias.front() == '[') {
    std::size_t bracket = alias.find(']');
    if (bracket == std::string_view::npos) unresolved("unclosed \"[\" in the host address");
    slash = alias.find('/', bracket);
  }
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

bool isSecretKeyword(std::string_view keyword) {
  return keyword == "password" || keyword == "sslpassword";
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoding as libpq applies it to the parts of a URI; nullopt for a bad escape.
std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// What a reader found: where each secret value stands and, per keyword, the value it reads.
struct Secrets {
  std::vector<TextSpan> spans;
  std::vector<std::pair<std::string, std::string>> values;  // keyword, last value read
  void add(std::string_view keyword, TextSpan span, std::string value) {
    spans.push_back(span);
    for (auto& [k, v] : values) {
      if (k == keyword) {
        v = std::move(value);
        return;
      }
    }
    values.emplace_back(std::string(keyword), std::move(value));
  }
};

// key=value text, read by libpq's rules: blanks around "=", a value either up to the next
// blank or in single quotes, a backslash taking the next character as it is.
std::optional<Secrets> readKeyValueSecrets(std::string_view text) {
  Secrets found;
  auto blank = [&](std::size_t i) { return std::isspace(static_cast<unsigned char>(text[i])); };
  std::size_t pos = 0;
  while (true) {
    while (pos < text.size() && blank(pos)) ++pos;
    if (pos >= text.size()) break;
    std::size_t keyStart = pos;
    while (pos < text.size() && !blank(pos) && text[pos] != '=') ++pos;
    std::string_view keyword = text.substr(keyStart, pos - keyStart);
    while (pos < text.size() && blank(pos)) ++pos;
    if (pos >= text.size() || text[pos] != '=') return std::nullopt;
    ++pos;
    while (pos < text.size() && blank(pos)) ++pos;
    std::size_t valueStart = pos;
    std::string value;
    if (pos < text.size() && text[pos] == '\'') {
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        char c = text[pos++];
        if (c == '\\') {
          if (pos < text.size()) value += text[pos++];
        } else if (c == '\'') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      while (pos < text.size() && !blank(pos)) {
        char c = text[pos++];
        if (c == '\\') {
          if (pos < text.size()) value += text[pos++];
        } else {
          value += c;
        }
      }
    }
    if (isSecretKeyword(keyword)) found.add(keyword, {valueStart, pos - valueStart}, value);
  }
  return found;
}

// postgresql://[user[:password]@][hosts][/dbname][?keyword=value&...], read by libpq's rules:
// the user part ends at the first "@" or "/", the password runs from the first ":" in it, and
// keywords and values of the parameters are %-decoded.
std::optional<Secrets> readUriSecrets(std::string_view text) {
  Secrets found;
  std::size_t start = text.find("://");
  if (start == std::string_view::npos) return std::nullopt;
  start += 3;
  std::size_t p = text.find_first_of("@/", start);
  std::size_t rest = start;
  if (p != std::string_view::npos && text[p] == '@') {
    std::string_view userspec = text.substr(start, p - start);
    std::size_t colon = userspec.find(':');
    if (colon != std::string_view::npos) {
      auto value = percentDecoded(userspec.substr(colon + 1));
      if (!value) return std::nullopt;
      found.add("password", {start + colon + 1, userspec.size() - colon - 1}, *value);
    }
    rest = p + 1;
  }
  std::size_t query = text.find('?', rest);
  if (query == std::string_view::npos) return found;
  std::size_t pos = query + 1;
  while (pos <= text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view pair = text.substr(pos, amp - pos);
    std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos) {
      auto keyword = percentDecoded(pair.substr(0, eq));
      auto value = percentDecoded(pair.substr(eq + 1));
      if (!keyword || !value) return std::nullopt;
      if (isSecretKeyword(*keyword))
        found.add(*keyword, {pos + eq + 1, pair.size() - eq - 1}, *value);
    }
    pos = amp + 1;
  }
  return found;
}

}  // namespace

std::optional<std::vector<TextSpan>> passwordSpans(std::string_view conninfo) {
  const std::string text(conninfo);
  const bool uri = text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
  std::optional<Secrets> found = uri ? readUriSecrets(text) : readKeyValueSecrets(text);
  if (!found) return std::nullopt;
  // libpq is the reader that counts: every secret it reads must be one found here.
  char* error = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(text.c_str(), &error);
  PQfreemem(error);
  if (!parsed) return std::nullopt;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> owner(parsed, PQconninfoFree);
  for (PQconninfoOption* o = parsed; o->keyword; ++o) {
    if (!isSecretKeyword(o->keyword) || !o->val) continue;
    auto match = std::find_if(found->values.begin(), found->values.end(),
                              [&](const auto& kv) { return kv.first == o->keyword; });
    if (match == found->values.end() || match->second != o->val) return std::nullopt;
  }
  return found->spans;
}

std::string clientEncodingFor(std::string_view oracleCharset) {
  struct Pair {
    const char* oracle;
    const char* postgres;
  };
  static constexpr Pair kCharsets[] = {
      {"AL32UTF8", "UTF8"},           {"UTF8", "UTF8"},
      {"WE8MSWIN1252", "WIN1252"},    {"WE8ISO8859P1", "LATIN1"},
      {"WE8ISO8859P15", "LATIN9"},    {"EE8ISO8859P2", "LATIN2"},
      {"EE8MSWIN1250", "WIN1250"},    {"CL8MSWIN1251", "WIN1251"},
      {"CL8ISO8859P5", "ISO_8859_5"}, {"EL8MSWIN1253", "WIN1253"},
      {"TR8MSWIN1254", "WIN1254"},    {"US7ASCII", "SQL_ASCII"},
  };
  std::string name = upper(trim(oracleCharset));
  if (name.empty()) return "UTF8";
  for (const Pair& p : kCharsets) {
    if (name == p.oracle) return p.postgres;
  }
  throw EngineError(kInvalidNlsEnvironment,
                    "cannot access NLS data files or invalid environment specified: character "
                    "set " +
                        name + " is not supported");
}

ConnectParams buildConnectParams(const ConnectTarget& target, const EngineOptions& options) {
  ConnectParams p;
  // Defaults that keep a vanished server from hanging a nightly job; a connect string may
  // override each of them.
  add(p, "fallback_application_name", "ordalo");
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
  if (!target.password.empty()) add(p, "password", target.password);
  addAlias(p, alias);
  p.expandDbname = false;  // the alias's dbname is a name, never a connection text
  return p;
}

std::string searchPathWithOracle(std::string_view current) {
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  for (char c : current) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      items.emplace_back(trim(item));
      item.clear();
    } else {
      item += c;
    }
  }
  if (!trim(item).empty() || !items.empty()) items.emplace_back(trim(item));
  auto is = [](std::string_view s, std::string_view name) {
    if (s.size() == name.size() + 2 && s.front() == '"' && s.back() == '"')
      s = s.substr(1, name.size());
    return s == name;
  };
  if (std::any_of(items.begin(), items.end(), [&](const auto& s) { return is(s, "oracle"); })) {
    return std::string(current);
  }
  auto catalog =
      std::find_if(items.begin(), items.end(), [&](const auto& s) { return is(s, "pg_catalog"); });
  if (catalog != items.end()) {
    items.insert(catalog, "oracle");
  } else {
    items.emplace_back("oracle");
    items.emplace_back("pg_catalog");
  }
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

}  // namespace ocidb::pg
