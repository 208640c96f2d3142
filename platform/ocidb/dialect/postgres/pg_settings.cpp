// Server settings a PostgreSQL session takes from the Oracle session, whatever carries it there
// (libpq or an ODBC driver): the client encoding and the search path with orafce's schema.
#include "ocidb/dialect/postgres/pg_settings.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ocidb/engine.h"
#include "ocidb/oracle_errors.h"

namespace ocidb::pg {

namespace {

using ora::kInvalidNlsEnvironment;

// Compares character set names without regard to case; the cast to unsigned char keeps
// std::toupper defined for bytes above 127.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Returns a view into the caller's storage, so the source must outlive the result.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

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
  // For example " we8mswin1252 " becomes "WE8MSWIN1252" and maps to WIN1252; a blank name gives
  // UTF8, and a name not in the table throws.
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

std::string searchPathWithOracle(std::string_view current) {
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  // Splits on commas outside double quotes; the quote characters stay in each item.
  for (char c : current) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      items.emplace_back(trim(item));
      item.clear();
    } else {
      item += c;
    }
  }
  // Keeps the last item when it is non-blank or a comma came before it, so empty input yields no
  // items.
  if (!trim(item).empty() || !items.empty()) items.emplace_back(trim(item));
  // Matches a name bare or in double quotes, case-sensitively.
  auto is = [](std::string_view s, std::string_view name) {
    if (s.size() == name.size() + 2 && s.front() == '"' && s.back() == '"')
      s = s.substr(1, name.size());
    return s == name;
  };
  if (std::any_of(items.begin(), items.end(), [&](const auto& s) { return is(s, "oracle"); })) {
    // The input comes back as given, with its spacing untouched.
    return std::string(current);
  }
  auto catalog =
      std::find_if(items.begin(), items.end(), [&](const auto& s) { return is(s, "pg_catalog"); });
  // "pg_catalog, public" becomes "oracle, pg_catalog, public"; without pg_catalog, "\"$user\",
  // public" gains "oracle, pg_catalog", since PostgreSQL would otherwise search an unlisted
  // pg_catalog first.
  if (catalog != items.end()) {
    items.insert(catalog, "oracle");
  } else {
    items.emplace_back("oracle");
    items.emplace_back("pg_catalog");
  }
  std::string out;
  // Items are joined with ", ", so the spacing of a changed path is rewritten.
  for (const std::string& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

}  // namespace ocidb::pg
