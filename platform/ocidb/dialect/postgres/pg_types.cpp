/*
 * Maps PostgreSQL column and parameter type ids to Oracle describe data, and converts single
 * values between the server's text forms and canonical Values. describeColumn and hintForParameter
 * first resolve domains through SessionTypes::baseType, so a domain over numeric or timestamp is
 * treated like its base type. describeColumn also picks the Decoder that decodeValue later applies
 * to each fetched value of that column. readDomains must fill the domain list before either call,
 * or a domain falls to the default branches. encodeValue goes the other way for bound parameters,
 * and parseTimestamp and intervalDays are the text readers behind the Date and Interval decoders.
 */
#include "ocidb/dialect/postgres/pg_types.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace ocidb::pg {

namespace {

// Type ids fixed by PostgreSQL's catalog.
constexpr unsigned kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21,
                   kInt4 = 23, kText = 25, kOid = 26, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042,
                   kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114,
                   kTimestamptz = 1184, kInterval = 1186, kTimetz = 1266, kNumeric = 1700,
                   kUuid = 2950;
constexpr int kVarHeader = 4;  // typmods of length-limited types count the 4-byte header

// Every NUMBER is reported with size 22. The display size leaves room for a sign and a point, so
// number(10, 0) shows 12, and an unconstrained number (precision 0) shows 40.
ColumnInfo number(std::int16_t precision, std::int16_t scale) {
  ColumnInfo c;
  c.type = OracleType::Number;
  c.size = 22;
  c.precision = precision;
  c.scale = scale;
  c.displaySize = precision > 0 ? precision + 2 : 40;
  return c;
}

ColumnInfo text(OracleType type, std::int32_t size) {
  ColumnInfo c;
  c.type = type;
  c.size = size;
  c.displaySize = size;
  return c;
}

// Reads exactly `count` digits from `pos`. A shortfall or a non-digit clears `ok` and returns 0,
// and a cleared `ok` is never set back, so callers chain several reads and test `ok` once at the
// end.
int parseDigits(std::string_view s, std::size_t pos, std::size_t count, bool& ok) {
  // Nine digits always fit; more are beyond every field read here (a year past 9999 included).
  if (pos + count > s.size() || count > 9) {
    ok = false;
    return 0;
  }
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') {
      ok = false;
      return 0;
    }
    v = v * 10 + (c - '0');
  }
  return v;
}

// v must lie in 0..99, or the two characters written are not digits.
void put2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

// Follows domain links at most domains.size() + 1 times, so a list whose links loop back still
// ends. With {(A,B),(B,1700)}, A goes to B and then to 1700, which has no entry, so 1700 is
// returned.
unsigned SessionTypes::baseType(unsigned typeOid) const {
  for (std::size_t depth = 0; depth <= domains.size(); ++depth) {
    auto it = std::find_if(domains.begin(), domains.end(),
                           [&](const auto& d) { return d.first == typeOid; });
    if (it == domains.end()) break;
    typeOid = it->second;
  }
  return typeOid;
}

void SessionTypes::readDomains(std::string_view list) {
  // Each call replaces the list read before.
  domains.clear();
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    std::size_t colon = item.find(':');
    // An item without ':' is skipped. One whose numbers fail to parse leaves 0 there and is
    // dropped below, so "5001:1114,junk,5002:1700" yields two pairs.
    if (colon == std::string_view::npos) continue;
    unsigned domain = 0, base = 0;
    std::from_chars(item.data(), item.data() + colon, domain);
    std::from_chars(item.data() + colon + 1, item.data() + item.size(), base);
    if (domain && base) domains.emplace_back(domain, base);
  }
}

std::string oracleColumnName(std::string_view name) {
  // A name holding any upper-case letter is returned as given. Otherwise ASCII letters are
  // upper-cased, so "emp_id" becomes "EMP_ID" while "EmpId" stays.
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') return std::string(name);
  }
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

ColumnType describeColumn(std::string_view name, unsigned typeOid, int typmod,
                          const SessionTypes& types) {
  ColumnType t;
  // A typmod below 4, such as libpq's -1, means no declared length or precision.
  const bool limited = typmod >= kVarHeader;
  switch (types.baseType(typeOid)) {
    case kInt2:
      t.info = number(5, 0);
      t.decoder = Decoder::Integer;
      break;
    case kInt4:
    case kOid:
      t.info = number(10, 0);
      t.decoder = Decoder::Integer;
      break;
    case kInt8:
      t.info = number(19, 0);
      t.decoder = Decoder::Integer;
      break;
    case kBool:
      t.info = number(1, 0);
      t.decoder = Decoder::Boolean;
      break;
    case kNumeric:
      if (limited) {
        // Precision sits in the high 16 bits and scale in the low 16, offset by the header:
        // numeric(10,2) arrives as 655366, packed is 655362, giving precision 10 and scale 2. The
        // low half is read as signed, so a negative scale survives.
        int packed = typmod - kVarHeader;
        t.info = number(static_cast<std::int16_t>((packed >> 16) & 0xffff),
                        static_cast<std::int16_t>(static_cast<std::int16_t>(packed & 0xffff)));
      } else {
        // Precision 0 with scale -127 is how Oracle's describe shows a NUMBER without precision or
        // scale.
        t.info = number(0, -127);
      }
      t.decoder = Decoder::Decimal;
      break;
    case kFloat4:
    case kFloat8:
      // Precision 126 with scale -127 is Oracle's describe of a FLOAT.
      t.info = number(126, -127);
      t.decoder = Decoder::Double;
      break;
    case kDate:
    case kTimestamp:
    case kTimestamptz:
      // Date, timestamp and timestamptz all describe as an Oracle DATE: 7 bytes, shown in 19
      // characters, the length of "YYYY-MM-DD HH:MM:SS".
      t.info = text(OracleType::Date, 7);
      t.info.displaySize = 19;
      t.decoder = Decoder::Date;
      break;
    case kInterval:
      // What date - date gives over timestamps: a number of days, as in Oracle.
      t.info = number(0, -127);
      t.decoder = Decoder::Interval;
      break;
    case kBytea:
      t.info = text(OracleType::LongRaw, 0);
      t.decoder = Decoder::Bytes;
      break;
    case kBpchar:
      // bpchar(10) carries typmod 14, giving CHAR of 10. Without a length it is reported as LONG.
      t.info = limited ? text(OracleType::Char, typmod - kVarHeader) : text(OracleType::Long, 0);
      break;
    case kChar:
      t.info = text(OracleType::Char, 1);
      break;
    case kName:
      t.info = text(OracleType::Varchar, 63);
      break;
    case kUuid:
      t.info = text(OracleType::Varchar, 36);
      break;
    case kTime:
      t.info = text(OracleType::Varchar, 15);
      break;
    case kTimetz:
      t.info = text(OracleType::Varchar, 21);
      break;
    case kVarchar:
      t.info = limited ? text(OracleType::Varchar, typmod - kVarHeader) : text(OracleType::Long, 0);
      break;
    default:
      // The orafce ids stay 0 when orafce is absent, so the typeOid != 0 test keeps an id of 0
      // from matching them. This test uses the id as given, not its base type.
      if (typeOid != 0 && (typeOid == types.varchar2 || typeOid == types.nvarchar2) && limited) {
        t.info = text(OracleType::Varchar, typmod - kVarHeader);
      } else {
        t.info = text(OracleType::Long, 0);  // text, json, xml, intervals, arrays, ...
      }
      break;
  }
  t.info.name = oracleColumnName(name);
  return t;
}

ParameterHint hintForParameter(unsigned typeOid, const SessionTypes& types) {
  ParameterHint h;
  // Domains are resolved first, so a domain over numeric binds as a number. Types outside the
  // listed ones keep the hint's default kind.
  typeOid = types.baseType(typeOid);
  switch (typeOid) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
    case kNumeric:
    case kFloat4:
    case kFloat8:
      h.kind = ParameterHint::Kind::Number;
      break;
    case kDate:
    case kTimestamp:
    case kTimestamptz:
      h.kind = ParameterHint::Kind::Date;
      break;
    case kBytea:
      h.kind = ParameterHint::Kind::Bytes;
      break;
    case kText:
    case kVarchar:
    case kBpchar:
    case kName:
    case kChar:
      h.kind = ParameterHint::Kind::Text;
      break;
    default:
      if (typeOid != 0 && (typeOid == types.varchar2 || typeOid == types.nvarchar2)) {
        h.kind = ParameterHint::Kind::Text;
      }
      break;
  }
  return h;
}

bool parseTimestamp(std::string_view s, DateTime& out) {
  bool ok = true;
  // The year runs up to the first '-', which must stand at least four characters in. For
  // "2024-01-15", dash is 4, the month is read at 5..6 and the day at 8..9, and pos becomes 10,
  // the end, so no time part is read.
  std::size_t dash = s.find('-');
  if (dash == std::string_view::npos || dash < 4) return false;
  DateTime d;
  d.year = parseDigits(s, 0, dash, ok);
  d.month = parseDigits(s, dash + 1, 2, ok);
  // The second '-' must follow the two month digits directly.
  if (dash + 3 >= s.size() || s[dash + 3] != '-') return false;
  d.day = parseDigits(s, dash + 4, 2, ok);
  std::size_t pos = dash + 6;
  if (ok && pos < s.size()) {
    // A time part is a space and HH:MM:SS, nine characters, with each ':' at a fixed offset from
    // the space.
    if (s[pos] != ' ' || pos + 9 > s.size() || s[pos + 3] != ':' || s[pos + 6] != ':') {
      return false;
    }
    d.hour = parseDigits(s, pos + 1, 2, ok);
    d.minute = parseDigits(s, pos + 4, 2, ok);
    d.second = parseDigits(s, pos + 7, 2, ok);
    pos += 9;
    if (pos < s.size() && s[pos] == '.') {
      // Fractional seconds are stepped over, not kept.
      ++pos;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    }
    // A time zone offset may follow ("+01", "-05:30"); an era ("BC") may not, after the offset
    // either ("10:00:00+00:53:28 BC").
    if (pos < s.size() && s[pos] != '+' && s[pos] != '-') return false;
    if (s.find(' ', pos) != std::string_view::npos) return false;
  }
  // Year 0 and years past 9999 are refused. `out` is assigned only here, so on any failure it
  // keeps its old value.
  if (!ok || d.year < 1 || d.year > 9999) return false;
  out = d;
  return true;
}

// "3 days", "-1 days +02:00:00", "1 day 02:03:04.5", "00:00:01" (IntervalStyle postgres) as a
// number of days; false for intervals of months or years, which have no fixed length in days.
bool intervalDays(std::string_view s, double& days) {
  // Each word is either a clock value, added as a fraction of a day, or a count that must be
  // followed by "day" or "days". "-1 days +02:00:00" gives -1, then 7200 seconds, or 0.0833, for
  // -0.9167.
  days = 0;
  while (!s.empty()) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    std::size_t end = s.find(' ');
    std::string_view word = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
    if (word.empty()) continue;
    if (word.find(':') != std::string_view::npos) {
      // The sign is stripped before parsing because std::from_chars takes no leading '+'.
      // Stripping it also makes the sign apply to the whole H:M:S value, not to the hours alone.
      bool negative = word.front() == '-';
      if (word.front() == '-' || word.front() == '+') word.remove_prefix(1);
      double parts[3] = {0, 0, 0};
      // Hours, minutes and seconds must all be present. A missing field is read as an empty one,
      // which fails the whole interval.
      for (double& part : parts) {
        std::size_t colon = word.find(':');
        auto [p, ec] =
            std::from_chars(word.data(), word.data() + word.substr(0, colon).size(), part);
        if (ec != std::errc()) return false;
        word = colon == std::string_view::npos ? std::string_view{} : word.substr(colon + 1);
      }
      double seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
      days += (negative ? -seconds : seconds) / 86400;
      continue;
    }
    double count = 0;
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), count);
    // "3 mons" passes this test but fails the unit test below, which is how intervals of months or
    // years are refused.
    if (ec != std::errc() || p != word.data() + word.size()) return false;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    std::size_t unitEnd = s.find(' ');
    std::string_view unit = s.substr(0, unitEnd);
    s = unitEnd == std::string_view::npos ? std::string_view{} : s.substr(unitEnd);
    if (unit != "day" && unit != "days") return false;
    days += count;
  }
  return true;
}

void decodeValue(Decoder decoder, const char* data, int length, Value& out) {
  std::string_view s(data, static_cast<std::size_t>(length));
  switch (decoder) {
    case Decoder::Integer: {
      std::int64_t v = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // Text that is not a complete 64-bit integer falls through and is kept as text.
      if (ec == std::errc() && end == s.data() + s.size()) {
        out.setInteger(v);
        return;
      }
      break;
    }
    case Decoder::Boolean:
      // PostgreSQL writes booleans as "t" or "f", which become 1 or 0.
      out.setInteger(!s.empty() && s[0] == 't' ? 1 : 0);
      return;
    case Decoder::Decimal: {
      // Text that starts with neither a digit nor '-' (NaN, Infinity) is read as a double. Empty
      // text gives 0.
      if (s.empty() || (s[0] != '-' && (s[0] < '0' || s[0] > '9'))) {  // NaN, Infinity
        double v = 0;
        std::from_chars(s.data(), s.data() + s.size(), v);
        out.setDouble(v);
        return;
      }
      // Trailing fractional zeros are dropped, and a bare point with them: "12.500" becomes "12.5"
      // and "3.000" becomes "3". The loop stops at the point or at a nonzero digit, so it never
      // empties the text.
      if (s.find('.') != std::string_view::npos) {
        while (s.back() == '0') s.remove_suffix(1);
        if (s.back() == '.') s.remove_suffix(1);
      }
      out.setDecimal(s);
      return;
    }
    case Decoder::Interval: {
      double days = 0;
      if (intervalDays(s, days)) {
        // Whole day counts under 1e15 in magnitude become integers, so "3 days" gives 3. Others,
        // such as 1.5 days, stay doubles.
        if (days == std::floor(days) && std::fabs(days) < 1e15) {
          out.setInteger(static_cast<std::int64_t>(days));
        } else {
          out.setDouble(days);
        }
        return;
      }
      break;  // months or years: the server's text, unchanged
    }
    case Decoder::Double: {
      double v = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec == std::errc() && end == s.data() + s.size()) {
        out.setDouble(v);
        return;
      }
      if (s == "Infinity" || s == "-Infinity") {
        out.setDouble(s[0] == '-' ? -HUGE_VAL : HUGE_VAL);
        return;
      }
      if (s == "NaN") {
        out.setDouble(std::nan(""));
        return;
      }
      break;
    }
    case Decoder::Date: {
      DateTime d;
      if (parseTimestamp(s, d)) {
        out.setDate(d);
        return;
      }
      break;  // infinity and dates outside 1..9999 stay text
    }
    case Decoder::Bytes:
      // "\x0aff" has four hex digits after the prefix and gives two bytes, 0x0a and 0xff. Setting
      // bit 0x20 lower-cases a letter, so 'A' and 'a' both give 10.
      if (s.starts_with("\\x")) {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        out.kind = ValueKind::Blob;
        out.text.resize((s.size() - 2) / 2);
        for (std::size_t i = 0; i < out.text.size(); ++i) {
          out.text[i] = static_cast<char>(nibble(s[2 + 2 * i]) << 4 | nibble(s[3 + 2 * i]));
        }
        return;
      }
      // Text in any other form is stored as given.
      out.setBlob(s);
      return;
    case Decoder::Text:
      break;
  }
  out.setText(s);
}

bool encodeValue(const Value& value, std::string& out, bool& binary) {
  // The outputs are reset first, so a null leaves an empty string and binary false.
  binary = false;
  out.clear();
  switch (value.kind) {
    case ValueKind::Null:
      return false;
    case ValueKind::Integer: {
      // 24 characters hold any int64. Its longest form, the minimum value, is 20 characters.
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.integer);
      out.assign(buf, end);
      return true;
    }
    case ValueKind::Double: {
      if (std::isnan(value.real)) {
        // NaN and the infinities are spelled the way PostgreSQL reads them. std::to_chars gives
        // the shortest text that reads back to the same double.
        out = "NaN";
      } else if (std::isinf(value.real)) {
        out = value.real < 0 ? "-Infinity" : "Infinity";
      } else {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.real);
        out.assign(buf, end);
      }
      return true;
    }
    case ValueKind::Decimal:
    case ValueKind::Text:
      out = value.text;
      return true;
    case ValueKind::Blob:
      out = value.text;
      binary = true;
      return true;
    case ValueKind::Date: {
      const DateTime& d = value.date;
      char buf[16];
      // The year is padded to four digits: year 5, March 7, 08:09:10 gives "0005-03-07 08:09:10".
      std::snprintf(buf, sizeof buf, "%04d", d.year);
      out = buf;
      out += '-';
      put2(out, d.month);
      out += '-';
      put2(out, d.day);
      out += ' ';
      put2(out, d.hour);
      out += ':';
      put2(out, d.minute);
      out += ':';
      put2(out, d.second);
      return true;
    }
  }
  // A kind the switch does not list is sent like a null.
  return false;
}

}  // namespace ocidb::pg
