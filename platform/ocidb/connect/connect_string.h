// olog's connect string: which engine it names and where it keeps its passwords, read without
// opening anything. Throws EngineError 12154 for a text that names no engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocidb/engine.h"

namespace ocidb {

// One attribute of an ODBC connection string (key=value;key={value;with;semicolons}): the key
// as written, the value with its braces and doubled "}}" resolved, and where the value stands.
struct OdbcAttribute {
  std::string key;
  std::string value;
  TextSpan valueSpan;
};

// Reads an ODBC connection string the way the driver manager does.
std::vector<OdbcAttribute> readOdbcAttributes(std::string_view text);

// The connect string with every password its readers find replaced by "********"; a text no
// reader accepts keeps at most its part before the first "/".
std::string maskConnectString(std::string_view connectString);

// Reads olog's three texts (the whole connect string may come as `user` with the other two
// empty). Throws EngineError 12154 for a text that names no engine.
ConnectTarget parseConnectString(std::string_view user, std::string_view password,
                                 std::string_view connectId);

namespace pg {

// Where a postgresql:// URI or libpq key=value text holds its passwords (password=,
// sslpassword=, the password of a URI's user:password@). The places found are checked against
// what libpq itself reads from the text; nullopt when they disagree or libpq refuses the text,
// so that a caller hides all of it.
std::optional<std::vector<TextSpan>> passwordSpans(std::string_view conninfo);

}  // namespace pg

}  // namespace ocidb
