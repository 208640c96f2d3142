// Where a postgresql:// URI or libpq key=value text holds its passwords, read by libpq's own
// rules and checked against what libpq itself reads from the text.
#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ocidb/connect/connect_string.h"

namespace ocidb::pg {

namespace {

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

}  // namespace ocidb::pg
