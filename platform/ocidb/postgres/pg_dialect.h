// The SQL a PostgreSQL server is given for an Oracle statement, whatever carries it there (libpq
// or an ODBC driver): NVL, NVL2 and DECODE in standard SQL; without orafce, TO_DATE keeping the
// time of day and a DUAL table. Nothing here throws.
#pragma once

#include <string>
#include <string_view>

namespace ocidb::pg {

// The statement as the server runs it; `orafce`: the database has orafce on the search path.
std::string postgresSql(std::string_view sql, bool orafce);

// An Oracle date model as PostgreSQL's to_char reads it (RR and RRRR as YY and YYYY).
std::string postgresDateModel(std::string_view model);

// An unquoted Oracle name as the quoted PostgreSQL identifier it means: folded to lower case.
std::string foldedQuotedName(std::string_view oracleName);

}  // namespace ocidb::pg
