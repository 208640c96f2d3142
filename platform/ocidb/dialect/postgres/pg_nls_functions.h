// TO_CHAR, TO_NUMBER and TO_DATE as the session's own functions on the server: created in the
// session's temporary schema, they read the session's NLS from the server settings the engine
// keeps (kNlsSettings), so that what the server computes (a column, an expression) follows the
// session's decimal and group characters, date format and language, with or without orafce.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ocidb/engine.h"

namespace ocidb::pg {

// The server settings the functions read: decimal character, group character, NLS_DATE_FORMAT,
// language of month and day names.
inline constexpr const char* kNlsDecimalSetting = "ocidb.nls_decimal";
inline constexpr const char* kNlsGroupSetting = "ocidb.nls_group";
inline constexpr const char* kNlsDateFormatSetting = "ocidb.nls_date_format";
inline constexpr const char* kNlsLanguageSetting = "ocidb.nls_language";

// The settings (name, value) that give the server the session's formats: the functions' own,
// and orafce's nls_date_format, which its TO_CHAR(date) and TO_DATE(text) read where a
// statement still calls them.
std::vector<std::pair<std::string, std::string>> nlsSettings(const SessionFormats& formats,
                                                             bool orafce);

// The CREATE FUNCTION statements, one per entry, in the order they must run.
std::span<const char* const> nlsFunctionStatements();
// How a statement calls them.
inline constexpr std::string_view kNlsCallPrefix = "pg_temp.to_";

// Whether `sql` calls TO_CHAR, TO_NUMBER or TO_DATE in a statement whose calls may be sent to the
// session's functions: a query or a data change. Definitions (a view, a default, a function) keep
// the server's own, since they outlive the session and its temporary schema.
bool hasRoutableConversions(std::string_view sql);

// `sql` with each TO_CHAR, TO_NUMBER and TO_DATE call of one or two arguments calling the
// session's function of the same name instead (pg_temp.to_char, ...), which keeps the name a
// result column takes from it; other text unchanged.
std::string routeConversions(std::string_view sql);

}  // namespace ocidb::pg
