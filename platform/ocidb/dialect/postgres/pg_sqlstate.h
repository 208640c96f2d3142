// The Oracle error number a PostgreSQL SQLSTATE stands for (1017, 942, 904, 1, 1400, 1722,
// 1861, 12899, ...), whatever carries the server's error (libpq or an ODBC driver).
#pragma once

#include <string_view>

namespace ocidb::pg {

// Any server error without an Oracle counterpart is ora::kForeignEngine.
int oracleCodeForSqlstate(std::string_view sqlstate);

}  // namespace ocidb::pg
