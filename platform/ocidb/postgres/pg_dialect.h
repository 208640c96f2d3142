// The SQL a PostgreSQL server is given for an Oracle statement, whatever carries it there (libpq
// or an ODBC driver): NVL, NVL2 and DECODE in standard SQL; without orafce, TO_DATE keeping the
// time of day, a DUAL table and SYSDATE. Nothing here throws.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ocidb::pg {

// The statement as the server runs it; `orafce`: the database has orafce on the search path.
// The two steps it takes, for an engine that does more between them: NVL, NVL2 and DECODE in
// standard SQL; then, for a database without orafce, TO_DATE, DUAL and SYSDATE.
std::string postgresSql(std::string_view sql, bool orafce);
// The same, with the TO_CHAR, TO_NUMBER and TO_DATE calls of a query or data change calling the
// session's own functions (pg_nls_functions.h) when `nlsFunctionsReady` says they are there; it
// is asked only for a statement that would call them, and may create them.
std::string postgresSql(std::string_view sql, bool orafce,
                        const std::function<bool()>& nlsFunctionsReady);
std::string withStandardOracleCalls(std::string_view sql);
std::string withoutOrafce(std::string_view sql);

// A quick test before a statement is tokenized: whether it may call TO_CHAR, TO_NUMBER or
// TO_DATE.
bool containsConversion(std::string_view sql);

// An Oracle date model as PostgreSQL's to_char reads it (RR and RRRR as YY and YYYY).
std::string postgresDateModel(std::string_view model);

// An unquoted Oracle name as the quoted PostgreSQL identifier it means: folded to lower case.
std::string foldedQuotedName(std::string_view oracleName);

}  // namespace ocidb::pg
