// How the PostgreSQL engine turns olog's connect target into libpq connection keywords:
// a postgresql:// URI or key=value text taken as libpq reads it, or the Oracle form
// user/password@alias (alias: a libpq service name or host[:port]/dbname), plus the client
// encoding from the Oracle character set and the session's search path with orafce.
// Throws EngineError 12154 (malformed target) and 12705 (unknown character set).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocidb/engine.h"

namespace ocidb::pg {

// libpq keywords and values for PQconnectStartParams with expand_dbname set: the project's
// defaults first, then what the connect string gives (which may override them).
struct ConnectParams {
  std::vector<std::string> keywords;
  std::vector<std::string> values;
  bool expandDbname = false;  // dbname holds a URI or key=value text to expand
};

ConnectParams buildConnectParams(const ConnectTarget& target, const EngineOptions& options);

// Where a postgresql:// URI or libpq key=value text holds its passwords (password=,
// sslpassword=, the password of a URI's user:password@). The places found are checked against
// what libpq itself reads from the text; nullopt when they disagree or libpq refuses the text,
// so that a caller hides all of it.
std::optional<std::vector<TextSpan>> passwordSpans(std::string_view conninfo);

// PostgreSQL client encoding for an Oracle character set name (UTF8 when empty).
std::string clientEncodingFor(std::string_view oracleCharset);

// The search path with the orafce schema "oracle" placed before pg_catalog, so that its
// Oracle-style functions win over the built-ins; unchanged when "oracle" is already there.
std::string searchPathWithOracle(std::string_view current);

}  // namespace ocidb::pg
