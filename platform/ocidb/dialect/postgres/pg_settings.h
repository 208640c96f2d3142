// Server settings a PostgreSQL session takes from the Oracle session, whatever carries it there
// (libpq or an ODBC driver). Throws EngineError 12705 (unknown character set).
#pragma once

#include <string>
#include <string_view>

namespace ocidb::pg {

// PostgreSQL client encoding for an Oracle character set name (UTF8 when empty).
std::string clientEncodingFor(std::string_view oracleCharset);

// The search path with the orafce schema "oracle" placed before pg_catalog, so that its
// Oracle-style functions win over the built-ins; unchanged when "oracle" is already there.
std::string searchPathWithOracle(std::string_view current);

}  // namespace ocidb::pg
