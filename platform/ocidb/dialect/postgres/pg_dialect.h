// The SQL a PostgreSQL server is given for an Oracle statement, whatever carries it there (libpq
// or an ODBC driver): NVL, NVL2 and DECODE in standard SQL; without orafce, TO_DATE keeping the
// time of day, a DUAL table and SYSDATE. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ocidb/session/sql_text.h"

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

// A function call among a statement's tokens: the indexes of its name, its "(" and the matching
// ")", and each argument's tokens [first, last) at the call's own depth (none for "()").
struct SqlCall {
  std::size_t name = 0;
  std::size_t open = 0;
  std::size_t close = 0;
  std::vector<std::pair<std::size_t, std::size_t>> arguments;
};
// What a rewrite made of a call: nothing (it stays as written), its name (the arguments are
// walked on in their turn), or the whole call up to its ")".
enum class CallRewrite : std::uint8_t { None, Name, Whole };

// `sql` copied token by token; each closed call of a name (a word not after a dot) that
// `wanted` (given the name in upper case) picks is handed to `rewrite`, which appends what
// replaces it to `out`. Comments, literals and quoted names are never read as calls.
std::string rewriteCalls(
    std::string_view sql, const std::function<bool(const std::string& upper)>& wanted,
    const std::function<CallRewrite(const std::vector<SqlToken>& tokens, const std::string& upper,
                                    const SqlCall& call, std::string& out)>& rewrite);
// The text of tokens [first, last).
std::string tokenText(const std::vector<SqlToken>& tokens, std::size_t first, std::size_t last);

// An Oracle date model as PostgreSQL's to_char reads it (RR and RRRR as YY and YYYY).
std::string postgresDateModel(std::string_view model);

// An unquoted Oracle name as the quoted PostgreSQL identifier it means: folded to lower case.
std::string foldedQuotedName(std::string_view oracleName);

}  // namespace ocidb::pg
