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

#include "ocidb/dialect/postgres/pg_settings.h"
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

}  // namespace ocidb::pg
