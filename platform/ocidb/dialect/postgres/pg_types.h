// PostgreSQL types seen through Oracle's eyes: the describe of a result column (internal type
// code, size, precision, scale, upper-case name), the hint for a parameter, and the conversion of
// values between the server's text forms and the seam's canonical values. Nothing here throws.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ocidb/engine.h"

namespace ocidb::pg {

// Type ids the engine learns at logon: orafce's text types, which have no fixed id.
struct SessionTypes {
  unsigned varchar2 = 0;
  unsigned nvarchar2 = 0;
  bool orafce = false;  // the database has orafce (and its schema is on the search path)
  // Domains (orafce's DATE over timestamp, a user's domain over numeric, ...) and their base
  // types, as the database held them at logon.
  std::vector<std::pair<unsigned, unsigned>> domains;
  // The type a domain stands on (through domains over domains); other types as given.
  unsigned baseType(unsigned typeOid) const;
  // Reads the "oid:base,oid:base" list of the logon query.
  void readDomains(std::string_view list);
};

// How a column's text form becomes a canonical value.
enum class Decoder : std::uint8_t {
  Text,
  Integer,
  Boolean,
  Decimal,
  Double,
  Date,
  Bytes,
  Interval
};

struct ColumnType {
  ColumnInfo info;
  Decoder decoder = Decoder::Text;
};

// The Oracle view of a result column; `typmod` as libpq reports it (-1 when none).
ColumnType describeColumn(std::string_view name, unsigned typeOid, int typmod,
                          const SessionTypes& types);

// The Oracle name of a column: upper case when the engine's name holds no upper-case letter.
std::string oracleColumnName(std::string_view name);

ParameterHint hintForParameter(unsigned typeOid, const SessionTypes& types);

// Reads the server's text form of a value (never null) into `out`.
void decodeValue(Decoder decoder, const char* text, int length, Value& out);

// The text form sent for a parameter (binary for Blob). False for null.
bool encodeValue(const Value& value, std::string& text, bool& binary);

// Reads "YYYY-MM-DD[ HH:MM:SS[.fff][zone]]"; false for anything else (BC dates, infinity).
bool parseTimestamp(std::string_view text, DateTime& out);

}  // namespace ocidb::pg
