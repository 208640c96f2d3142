/*
 * Implements Oracle-style SQL functions (TO_DATE, TO_CHAR, TO_NUMBER, NVL, NVL2, DECODE, SYSDATE,
 * SUBSTR, INSTR, TRUNC) and OCIDB_* helpers for date arithmetic, division, concatenation and
 * NUMBER column fitting, then registers them on a SQLite connection. Every callback receives the
 * same OracleFunctionContext as user data, and reads session formats, the UTF-8 flag and a cache
 * of parsed date formats from it. Dates travel between functions as ISO text. Errors become
 * "ORA-nnnnn: text" results, and EngineError thrown by the format and number helpers is caught and
 * turned into such results. Registration also provides a one-row DUAL when the database lacks one.
 */
#include "ocidb/sqlite/sqlite_functions.h"

// Built twice: into the SQLite engine, and into the loadable module that gives a connection
// opened by SQLite's ODBC driver the same functions (calls then go through SQLite's table).
#ifdef OCIDB_SQLITE_MODULE
#include <sqlite3ext.h>
// Declares the extern API-table pointer, so every sqlite3_* call below goes through the table
// filled in by the module's entry point.
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ocidb/dialect/sqlite/sqlite_numbers.h"
#include "ocidb/oracle_errors.h"
#include "ocidb/session/nls.h"
#include "ocidb/session/sql_text.h"

namespace ocidb {

namespace {

using ora::kArgumentOutOfRange;
using ora::kBadNumberFormat;
using ora::kInconsistentTypes;
using ora::kInvalidNumber;

OracleFunctionContext& contextOf(sqlite3_context* ctx) {
  // The pointer is the context given to sqlite3_create_function_v2 in registerOracleFunctions, and
  // no destructor is registered with it, so the caller keeps ownership and must keep it alive
  // while the connection runs these functions.
  return *static_cast<OracleFunctionContext*>(sqlite3_user_data(ctx));
}

void resultError(sqlite3_context* ctx, int code, const std::string& text) {
  // Example: code 1722 with text "invalid number" gives "ORA-01722: invalid number". The
  // 11-character prefix fits in 16 bytes for codes of up to five digits.
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "ORA-%05d: ", code);
  std::string message = prefix + text;
  sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
}

std::string_view textOf(sqlite3_value* v) {
  // sqlite3_value_text may convert a number to text, so the byte count is read after it, in that
  // order. A null pointer, as for NULL, yields an empty view. The view stays valid only while the
  // value is unchanged.
  const unsigned char* p = sqlite3_value_text(v);
  return p ? std::string_view(reinterpret_cast<const char*>(p),
                              static_cast<std::size_t>(sqlite3_value_bytes(v)))
           : std::string_view{};
}

void resultText(sqlite3_context* ctx, std::string_view text) {
  // Oracle has no empty text: it is NULL.
  if (text.empty()) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void resultIso(sqlite3_context* ctx, const DateTime& d) {
  // The length passed is the buffer size, not a terminator search, so writeIsoDateTime need not
  // write a trailing NUL. SQLITE_TRANSIENT copies the stack buffer.
  char text[kIsoDateTimeLength];
  writeIsoDateTime(d, text);
  sqlite3_result_text(ctx, text, sizeof text, SQLITE_TRANSIENT);
}

bool isNumericValue(sqlite3_value* v) {
  int type = sqlite3_value_type(v);
  return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

bool anyNull(int argc, sqlite3_value** argv, int upTo) {
  // Only the first upTo arguments are checked. TO_DATE and TO_CHAR pass 1, so a NULL format model
  // falls back to the session format instead of making the result NULL.
  for (int i = 0; i < argc && i < upTo; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  }
  return false;
}

// Reads a number from an SQL value: numbers as they are; text in the canonical form ("12.5",
// what SQLite itself writes) or with the session's decimal character.
bool numberOf(sqlite3_value* v, const OracleFunctionContext& c, double& out) {
  // Text is tried first in the '.' form, then with the session's decimal character. A value that
  // parses in neither form returns false and leaves out unset.
  if (isNumericValue(v)) {
    out = sqlite3_value_double(v);
    return true;
  }
  std::string canonical;
  std::string_view text = textOf(v);
  if (!tryParseNlsNumber(text, '.', canonical) &&
      !tryParseNlsNumber(text, c.formats.decimalChar, canonical)) {
    return false;
  }
  out = std::strtod(canonical.c_str(), nullptr);
  return true;
}

void resultNumber(sqlite3_context* ctx, double value) {
  // Whole values below 9.2e18 in magnitude fit a 64-bit integer and are returned as integers.
  // Example: 3.0 gives 3, while 2.5 stays a real.
  if (std::nearbyint(value) == value && std::fabs(value) < 9.2e18) {
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(value));
  } else {
    sqlite3_result_double(ctx, value);
  }
}

// Character positions: UTF-8 sequences when the session's text is UTF-8, bytes otherwise.
std::vector<std::size_t> charOffsets(std::string_view s, bool utf8) {
  // The result has one entry per character plus the end offset, so its size minus one is the
  // length in characters. Example: "aé" in UTF-8 (bytes 61 C3 A9) gives {0, 1, 3}, because A9 is a
  // continuation byte.
  std::vector<std::size_t> offsets;
  offsets.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!utf8 || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) offsets.push_back(i);
  }
  offsets.push_back(s.size());
  return offsets;
}

bool dateOf(sqlite3_value* v, DateTime& d) {
  // Only text that parses as ISO is a date. Numbers never are.
  return sqlite3_value_type(v) == SQLITE_TEXT && parseIsoDateTime(textOf(v), d);
}

// --- number format models (TO_CHAR of a number) ---------------------------------------------

bool isNumberModel(std::string_view model) {
  // The check is per character and case-insensitive, so "FM" and "S" pass through the letters F, M
  // and S. An empty model is not a number model.
  for (char c : model) {
    if (!std::strchr("90DGSMIFL$.,VXEB", std::toupper(static_cast<unsigned char>(c)))) return false;
  }
  return !model.empty();
}

std::string formatNumberModel(double value, std::string_view modelText, const SessionFormats& f) {
  // Example: -1234.5 with "9G999D99", group ',' and decimal '.'. The integer model "9G999" has 4
  // digit positions and the fraction model "99" has 2. "%.2f" gives "1234.50". The loop emits
  // "1,234", then ".50" is appended. With no sign element, '-' is inserted at the front, giving
  // "-1,234.50".
  std::string model = upperName(modelText);
  bool fill = true;
  // A leading FM turns fill mode off, which drops the padding blanks and the blank sign slot.
  if (model.rfind("FM", 0) == 0) {
    fill = false;
    model.erase(0, 2);
  }
  bool leadingSign = !model.empty() && model.front() == 'S';
  if (leadingSign) model.erase(0, 1);
  bool trailingSign = false;
  if (model.size() >= 2 && model.compare(model.size() - 2, 2, "MI") == 0) {
    trailingSign = true;
    model.erase(model.size() - 2);
  } else if (!model.empty() && model.back() == 'S') {
    // A model that also ends in S keeps only the trailing sign, because the leading flag is
    // cleared here.
    trailingSign = leadingSign = false;
    model.pop_back();
    trailingSign = true;
  }
  bool currency = false;
  if (!model.empty() && model.front() == '$') {
    currency = true;
    model.erase(0, 1);
  }
  // The model splits at the first D or '.'. Only 9 and 0 count as digit positions on either side.
  std::size_t point = model.find_first_of("D.");
  std::string intModel = model.substr(0, point);
  std::string fracModel = point == std::string::npos ? "" : model.substr(point + 1);
  int fracDigits = 0;
  for (char c : fracModel) {
    if (c == '9' || c == '0') ++fracDigits;
  }
  int intPositions = 0;
  for (char c : intModel) {
    if (c == '9' || c == '0') ++intPositions;
  }
  bool negative = value < 0;
  char buffer[400];
  // "%.*f" rounds the absolute value to the number of fraction digits. The sign is handled
  // separately afterwards.
  std::snprintf(buffer, sizeof buffer, "%.*f", fracDigits, std::fabs(value));
  std::string digits = buffer;
  std::string intDigits = digits.substr(0, digits.find('.'));
  std::string fracText = fracDigits > 0 ? digits.substr(digits.find('.') + 1) : "";
  if (intDigits == "0") intDigits.clear();
  if (static_cast<int>(intDigits.size()) > intPositions) {
    // The value needs more integer digits than the model has. Example: 12345 under "999" gives
    // "####", one '#' per remaining model character plus one for the sign and one more when '$'
    // was present.
    return std::string(model.size() + 1 + (currency ? 1 : 0), '#');
  }
  if (intDigits.empty() && fracDigits == 0) intDigits = "0";
  // From the first '0' in the integer model onward, unused positions print zeros. Example: 5 under
  // "0999" gives "0005".
  std::size_t firstZero = intModel.find('0');
  std::string out;
  int position = 0;
  int firstDigitPosition = intPositions - static_cast<int>(intDigits.size());
  bool started = false;
  for (std::size_t k = 0; k < intModel.size(); ++k) {
    char c = intModel[k];
    if (c == '9' || c == '0') {
      if (position >= firstDigitPosition) {
        out += intDigits[static_cast<std::size_t>(position - firstDigitPosition)];
        started = true;
      } else if (firstZero != std::string::npos && k >= firstZero) {
        out += '0';
        started = true;
      } else if (fill) {
        out += ' ';
      }
      ++position;
    } else if (c == 'G' || c == ',') {
      // A separator appears only after a digit or forced zero has been written. Before that it
      // becomes a blank in fill mode and is dropped in FM.
      if (started) {
        out += c == 'G' ? f.groupChar : ',';
      } else if (fill) {
        out += ' ';
      }
    }
  }
  if (point != std::string::npos) {
    // D writes the session's decimal character, while a literal '.' is always written as '.'.
    out += model[point] == 'D' ? f.decimalChar : '.';
    std::string frac = fracText;
    if (!fill) {
      // Trailing zeros in 9 positions are dropped in fill mode off.
      std::size_t keep = frac.size();
      while (keep > 0 && frac[keep - 1] == '0' && fracModel[keep - 1] == '9') --keep;
      frac.resize(keep);
    }
    out += frac;
  }
  if (currency)
    out.insert(out.find_first_not_of(' ') == std::string::npos ? 0 : out.find_first_not_of(' '),
               "$");
  if (leadingSign) {
    // S writes '+' or '-'. In fill mode it goes before the first non-blank character, in FM at the
    // very start.
    std::size_t at = fill ? out.find_first_not_of(' ') : 0;
    if (at == std::string::npos) at = 0;
    out.insert(at, 1, negative ? '-' : '+');
  } else if (trailingSign) {
    // A trailing sign is '-' for negatives and a blank for others in fill mode. In FM a NUL is
    // pushed and then popped, so nothing is added.
    out += negative ? '-' : (fill ? ' ' : '\0');
    if (!out.empty() && out.back() == '\0') out.pop_back();
  } else {
    // With no sign element, '-' overwrites the padding blank just before the first digit, or is
    // prepended when there is none. A non-negative value in fill mode gets a leading blank as its
    // sign slot.
    std::size_t at = out.find_first_not_of(' ');
    if (at == std::string::npos) at = out.size();
    if (negative) {
      if (at > 0)
        out[at - 1] = '-';
      else
        out.insert(0, 1, '-');
    } else if (fill) {
      out.insert(0, 1, ' ');
    }
  }
  return out;
}

// --- the functions --------------------------------------------------------------------------

void toDate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // A NULL text gives NULL. A NULL second argument behaves like the one-argument form.
  OracleFunctionContext& c = contextOf(ctx);
  if (anyNull(argc, argv, 1)) {
    sqlite3_result_null(ctx);
    return;
  }
  // SQLite keeps the argument's text unchanged while the function runs.
  std::string_view text = textOf(argv[0]);
  try {
    if (argc >= 2 && sqlite3_value_type(argv[1]) != SQLITE_NULL) {
      // An explicit model gives no ISO fallback, so a parse failure becomes an ORA error.
      resultIso(ctx, c.dateFormat(textOf(argv[1])).parse(text, c.formats.language));
      return;
    }
    DateTime iso;
    try {
      // The session's default date format is tried first. Its EngineError is rethrown unchanged
      // when the text is not ISO either, so the user sees the session-format error.
      resultIso(ctx, c.dateFormat(c.formats.dateFormat).parse(text, c.formats.language));
    } catch (const EngineError&) {
      // A date column's own ISO text, as SQLite stores dates, reads back as that date.
      if (!parseIsoDateTime(text, iso)) throw;
      resultIso(ctx, iso);
    }
  } catch (const EngineError& e) {
    resultError(ctx, e.code(), e.what());
  }
}

// The date marker of a value the session layer has already read as a date: its ISO text as it is.
void boundDate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // The function is registered as deterministic, and its argument is returned untouched.
  sqlite3_result_value(ctx, argv[0]);
}

void toChar(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // There are three paths. ISO date text goes through a date format. A number, or text that parses
  // under a number model, goes through number formatting. Anything else comes back as its own
  // text, with empty text becoming NULL.
  OracleFunctionContext& c = contextOf(ctx);
  if (anyNull(argc, argv, 1)) {
    sqlite3_result_null(ctx);
    return;
  }
  bool hasModel = argc >= 2 && sqlite3_value_type(argv[1]) != SQLITE_NULL;
  std::string_view model = hasModel ? textOf(argv[1]) : std::string_view{};
  try {
    DateTime d;
    if (dateOf(argv[0], d)) {
      std::string out;
      // Date formats are looked up in the context's cache and used immediately, before any later
      // lookup could clear that cache.
      c.dateFormat(hasModel ? model : std::string_view(c.formats.dateFormat))
          .format(d, c.formats.language, out);
      resultText(ctx, out);
      return;
    }
    double number = 0;
    if (isNumericValue(argv[0]) ||
        (hasModel && isNumberModel(model) && numberOf(argv[0], c, number))) {
      // The number is reread here because the short-circuit skips numberOf for numeric values.
      if (isNumericValue(argv[0])) number = sqlite3_value_double(argv[0]);
      std::string out;
      if (hasModel) {
        if (!isNumberModel(model)) {
          resultError(ctx, kBadNumberFormat, "invalid number format model: " + std::string(model));
          return;
        }
        out = formatNumberModel(number, model, c.formats);
      } else if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER) {
        // Without a model, integers, finite reals and infinities or NaNs each use their own
        // Oracle-style writer. Reals use the session's decimal character.
        appendOracleInteger(out, sqlite3_value_int64(argv[0]));
      } else if (std::isfinite(number)) {
        appendOracleDecimal(out, sqliteRealAsDecimal(number), c.formats.decimalChar);
      } else {
        appendOracleDouble(out, number, c.formats.decimalChar);
      }
      resultText(ctx, out);
      return;
    }
    resultText(ctx, textOf(argv[0]));
  } catch (const EngineError& e) {
    resultError(ctx, e.code(), e.what());
  }
}

void toNumber(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // Numeric values pass through unchanged, so no model is ever applied to them.
  OracleFunctionContext& c = contextOf(ctx);
  if (anyNull(argc, argv, 1)) {
    sqlite3_result_null(ctx);
    return;
  }
  if (isNumericValue(argv[0])) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  std::string text(textOf(argv[0]));
  char decimalChar = c.formats.decimalChar;
  if (argc >= 2 && sqlite3_value_type(argv[1]) != SQLITE_NULL) {
    // A '.' in the model forces '.' as the decimal character. A ',' then becomes the group
    // character. Group characters are removed only when the model has G or ',', and '$' is always
    // removed. Example: "1,234.50" under "9,999.99" becomes "1234.50", which is 1234.5.
    std::string model = upperName(textOf(argv[1]));
    char groupChar = c.formats.groupChar;
    if (model.find('.') != std::string::npos) decimalChar = '.';
    if (model.find(',') != std::string::npos && decimalChar == '.') groupChar = ',';
    bool grouped = model.find_first_of("G,") != std::string::npos;
    std::string cleaned;
    for (char ch : text) {
      if ((grouped && ch == groupChar && ch != decimalChar) || ch == '$') continue;
      cleaned += ch;
    }
    text = cleaned;
  }
  std::string canonical;
  if (!tryParseNlsNumber(text, decimalChar, canonical)) {
    // The message quotes the original argument, not the cleaned text.
    resultError(ctx, kInvalidNumber, "invalid number: \"" + std::string(textOf(argv[0])) + "\"");
    return;
  }
  // Canonical text without a point and under 19 characters always fits a 64-bit integer, so stoll
  // cannot overflow. Anything else becomes a real.
  if (canonical.find('.') == std::string::npos && canonical.size() < 19) {
    sqlite3_result_int64(ctx, std::stoll(canonical));
  } else {
    sqlite3_result_double(ctx, std::strtod(canonical.c_str(), nullptr));
  }
}

void nvl(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Only SQL NULL counts here. The empty text '' is not NULL to SQLite and is returned as it is.
  sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

void nvl2(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[2] : argv[1]);
}

bool decodeEquals(sqlite3_value* a, sqlite3_value* b) {
  // Two numbers compare as doubles. A number against text compares numerically when both parse in
  // the '.' form, so 1 matches '1.0'. All other pairs compare as exact bytes.
  int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
  if (ta == SQLITE_NULL || tb == SQLITE_NULL) return ta == tb;  // DECODE matches NULL to NULL
  if (isNumericValue(a) && isNumericValue(b))
    return sqlite3_value_double(a) == sqlite3_value_double(b);
  if (isNumericValue(a) != isNumericValue(b)) {
    double x = 0, y = 0;
    std::string ca, cb;
    if (tryParseNlsNumber(textOf(a), '.', ca) && tryParseNlsNumber(textOf(b), '.', cb)) {
      x = std::strtod(ca.c_str(), nullptr);
      y = std::strtod(cb.c_str(), nullptr);
      return x == y;
    }
  }
  return textOf(a) == textOf(b);
}

void decode(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // The function is registered with -1 arguments, so SQLite does not check the count and this
  // guard does.
  if (argc < 3) {
    sqlite3_result_error(ctx, "ORA-00938: not enough arguments for function DECODE", -1);
    return;
  }
  // k walks the search/result pairs after the first argument. When the loop ends, k points to a
  // leftover default, if any. Example: DECODE(x,1,'a',2,'b','z') has six arguments. Pairs start at
  // 1 and 3, and k = 5 is the default 'z'. With five arguments, k = 5 is past the end and the
  // result is NULL.
  int k = 1;
  for (; k + 1 < argc; k += 2) {
    if (decodeEquals(argv[0], argv[k])) {
      sqlite3_result_value(ctx, argv[k + 1]);
      return;
    }
  }
  if (k < argc) {
    sqlite3_result_value(ctx, argv[k]);
  } else {
    sqlite3_result_null(ctx);
  }
}

void sysdate(sqlite3_context* ctx, int, sqlite3_value**) {
  // Registered as non-deterministic, so SQLite never treats it as a constant.
  resultIso(ctx, localNow());
}

// A position or occurrence argument as a whole number, cut towards zero. Values beyond any
// text's length (1e308) are held at a bound that still lies beyond it, where the conversion to
// an integer would overflow.
long wholeArgument(sqlite3_value* v) {
  // The value is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN gives 0. Text that is not
  // a number reads as 0 through sqlite3_value_double.
  constexpr double kBeyondAnyText = 1e15;
  double d = std::trunc(sqlite3_value_double(v));
  if (std::isnan(d)) return 0;
  return static_cast<long>(std::clamp(d, -kBeyondAnyText, kBeyondAnyText));
}

void substr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  OracleFunctionContext& c = contextOf(ctx);
  // NULL in any argument gives NULL. These registrations take the place of SQLite's built-in
  // substr and instr for the same argument counts.
  if (anyNull(argc, argv, argc)) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string_view s = textOf(argv[0]);
  std::vector<std::size_t> offsets = charOffsets(s, c.utf8);
  long length = static_cast<long>(offsets.size()) - 1;
  long position = wholeArgument(argv[1]);
  // Positions are 1-based, 0 acts as 1, and negative positions count from the end. Example:
  // "hello" with -2 gives start 3, so "lo".
  long start = position > 0 ? position - 1 : position == 0 ? 0 : length + position;
  if (start < 0 || start >= length) {
    sqlite3_result_null(ctx);
    return;
  }
  long count = length - start;
  if (argc >= 3) {
    // The length is compared as a double so that huge requests cannot overflow a long. Example:
    // SUBSTR('hello',2,3) gives start 1, count min(4,3) = 3, bytes 1 to 4, so "ell".
    double wanted = std::trunc(sqlite3_value_double(argv[2]));
    if (wanted < 1) {
      sqlite3_result_null(ctx);
      return;
    }
    if (wanted < static_cast<double>(count)) count = static_cast<long>(wanted);
  }
  std::size_t from = offsets[static_cast<std::size_t>(start)];
  std::size_t to = offsets[static_cast<std::size_t>(start + count)];
  resultText(ctx, s.substr(from, to - from));
}

void instr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  OracleFunctionContext& c = contextOf(ctx);
  if (anyNull(argc, argv, argc)) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string_view s = textOf(argv[0]);
  std::string_view sub = textOf(argv[1]);
  long position = argc >= 3 ? wholeArgument(argv[2]) : 1;
  long occurrence = argc >= 4 ? wholeArgument(argv[3]) : 1;
  // A position of 0 gives 0, but only after the occurrence check. An occurrence below 1 is always
  // an ORA error, whatever the position.
  if (position == 0 || occurrence < 1) {
    if (occurrence < 1) {
      resultError(ctx, kArgumentOutOfRange,
                  "argument '" + std::to_string(occurrence) + "' is out of range");
    } else {
      sqlite3_result_int(ctx, 0);
    }
    return;
  }
  std::vector<std::size_t> offsets = charOffsets(s, c.utf8);
  long length = static_cast<long>(offsets.size()) - 1;
  if (sub.empty()) {
    sqlite3_result_null(ctx);
    return;
  }
  auto matchesAt = [&](long charIndex) {
    // Bytes are compared at the start of each character, and the result is a 1-based character
    // position.
    return s.compare(offsets[static_cast<std::size_t>(charIndex)], sub.size(), sub) == 0;
  };
  long found = 0;
  if (position > 0) {
    for (long i = position - 1; i < length; ++i) {
      if (matchesAt(i) && ++found == occurrence) {
        sqlite3_result_int64(ctx, i + 1);
        return;
      }
    }
  } else {
    // The backward scan starts at length+position. Example: INSTR('banana','an',-1,2) starts at
    // index 5, matches at 3 and then at 1, and returns 2. A position past either end finds nothing
    // and gives 0.
    for (long i = length + position; i >= 0; --i) {
      if (i < length && matchesAt(i) && ++found == occurrence) {
        sqlite3_result_int64(ctx, i + 1);
        return;
      }
    }
  }
  sqlite3_result_int(ctx, 0);
}

void trunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  OracleFunctionContext& c = contextOf(ctx);
  if (anyNull(argc, argv, argc)) {
    sqlite3_result_null(ctx);
    return;
  }
  DateTime d;
  if (dateOf(argv[0], d)) {
    // Time units fall through to the shared clearing below. Seconds are always cleared, minutes
    // are kept only for MI, and hours only for the HH units.
    std::string unit = argc >= 2 ? upperName(textOf(argv[1])) : "DD";
    if (unit == "YYYY" || unit == "YEAR" || unit == "YYY" || unit == "YY" || unit == "Y" ||
        unit == "RR" || unit == "RRRR" || unit == "SYYYY") {
      d.month = 1;
      d.day = 1;
    } else if (unit == "Q") {
      // Example: month 8 gives (7/3)*3+1 = 7, July.
      d.month = (d.month - 1) / 3 * 3 + 1;
      d.day = 1;
    } else if (unit == "MM" || unit == "MON" || unit == "MONTH" || unit == "RM") {
      d.day = 1;
    } else if (unit == "D" || unit == "DY" || unit == "DAY" || unit == "IW") {
      long days = daysFromCivil(d.year, d.month, d.day);
      // The +7 keeps the remainder non-negative for negative day counts. Example: days = -1 gives
      // (-1+7+3)%7 = 2. D, DY and DAY truncate to Monday, just as IW does.
      int weekday = static_cast<int>(((days % 7) + 7 + 3) % 7);  // 0 = Monday
      DateTime monday = civilFromDays(days - weekday);
      d.year = monday.year;
      d.month = monday.month;
      d.day = monday.day;
    } else if (unit != "DD" && unit != "DDD" && unit != "J" && unit != "HH" && unit != "HH12" &&
               unit != "HH24" && unit != "MI") {
      // Any unit not listed above is rejected with this error.
      resultError(ctx, ora::kTooManyPrecisionSpecifiers, "too many precision specifiers: " + unit);
      return;
    }
    bool keepHour = unit == "HH" || unit == "HH12" || unit == "HH24" || unit == "MI";
    if (!keepHour) d.hour = 0;
    if (unit != "MI") d.minute = 0;
    d.second = 0;
    resultIso(ctx, d);
    return;
  }
  double value = 0;
  // Text that is not ISO date text is read as a number here.
  if (!numberOf(argv[0], c, value)) {
    resultError(ctx, kInconsistentTypes,
                "inconsistent datatypes: TRUNC expects a number or a date");
    return;
  }
  // Example: TRUNC(15.79,1) is 157.9, cut to 157, so 15.7. TRUNC(1234.5,-2) is 12.345, cut to 12,
  // so 1200, returned as an integer. A positive scale always gives a real, so TRUNC(5,2) is 5.0.
  int places = argc >= 2 ? sqlite3_value_int(argv[1]) : 0;
  double scale = std::pow(10.0, places);
  double truncated = std::trunc(value * scale) / scale;
  if (places <= 0) {
    resultNumber(ctx, truncated);
  } else {
    sqlite3_result_double(ctx, truncated);
  }
}

// --- Oracle arithmetic the engine's SQL is rewritten to ----------------------------------------

// A date operand: its ISO text; blank text (files of other tools hold it) is no date, NULL.
// False, with the error set, for anything else.
bool dateOperand(sqlite3_context* ctx, sqlite3_value* v, DateTime& d, bool& null) {
  // On false the error result is already set, and the caller only returns.
  null = sqlite3_value_type(v) == SQLITE_NULL;
  if (null) return true;
  if (dateOf(v, d)) return true;
  std::string_view text = textOf(v);
  if (sqlite3_value_type(v) == SQLITE_TEXT &&
      text.find_first_not_of(" \t") == std::string_view::npos) {
    null = true;
    return true;
  }
  resultError(
      ctx, kInconsistentTypes,
      "inconsistent datatypes: expected DATE got \"" + std::string(text.substr(0, 40)) + "\"");
  return false;
}

// A number of days: a number, or text read with the session's decimal character.
bool daysOperand(sqlite3_context* ctx, sqlite3_value* v, double& days) {
  // An ISO date here means the SQL added two dates, which gets its own error.
  if (numberOf(v, contextOf(ctx), days)) return true;
  DateTime d;
  if (dateOf(v, d)) {
    resultError(ctx, ora::kDatePlusDate, "date + date not allowed");
  } else {
    resultError(ctx, kInvalidNumber,
                "invalid number: \"" + std::string(textOf(v).substr(0, 40)) + "\"");
  }
  return false;
}

long long secondsOf(const DateTime& d) {
  // The value is seconds from day 0 of daysFromCivil, in 64-bit arithmetic so large day counts
  // cannot overflow.
  return static_cast<long long>(daysFromCivil(d.year, d.month, d.day)) * 86400LL + d.hour * 3600LL +
         d.minute * 60LL + d.second;
}

// date + days (fractions are hours, minutes and seconds, to the nearest second), as Oracle.
void shiftDate(sqlite3_context* ctx, sqlite3_value** argv, double sign) {
  DateTime d;
  bool null = false;
  // The date operand is validated before the NULL check, so bad date text errors even when the day
  // count is NULL.
  if (!dateOperand(ctx, argv[0], d, null)) return;
  if (null || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  double days = 0;
  if (!daysOperand(ctx, argv[1], days)) return;
  double shifted = static_cast<double>(secondsOf(d)) + sign * days * 86400.0;
  // Years 1 to 9999 span about 3.2e11 seconds either side of 1970.
  if (!(std::fabs(shifted) < 4e11)) {
    resultError(ctx, ora::kBadYear, "(full) year must be between -4713 and +9999, and not be 0");
    return;
  }
  long long seconds = std::llround(shifted);
  // This is floor division, so times before day 0 land on the previous day. Example: seconds = -1
  // gives day = -1 and rest = 86399, which is 23:59:59.
  long long day = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  long long rest = seconds - day * 86400;
  DateTime out = civilFromDays(static_cast<long>(day));
  out.hour = static_cast<int>(rest / 3600);
  out.minute = static_cast<int>(rest / 60 % 60);
  out.second = static_cast<int>(rest % 60);
  // The coarse bound above still admits years just outside 1 to 9999, and this check catches them.
  if (out.year < 1 || out.year > 9999) {
    resultError(ctx, ora::kBadYear, "(full) year must be between -4713 and +9999, and not be 0");
    return;
  }
  resultIso(ctx, out);
}

void datePlus(sqlite3_context* ctx, int, sqlite3_value** argv) {
  shiftDate(ctx, argv, 1);
}
void dateMinus(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Used for date minus a number of days. date minus date goes to OCIDB_DATE_DIFF.
  shiftDate(ctx, argv, -1);
}

// date - date: the days between them, fractions included.
void dateDiff(sqlite3_context* ctx, int, sqlite3_value** argv) {
  DateTime a, b;
  bool nullA = false, nullB = false;
  // Both operands are validated before NULLs are considered, so one NULL does not hide a malformed
  // other operand.
  if (!dateOperand(ctx, argv[0], a, nullA) || !dateOperand(ctx, argv[1], b, nullB)) return;
  if (nullA || nullB) {
    sqlite3_result_null(ctx);
    return;
  }
  // Example: 129600 seconds gives 1.5, and 172800 gives the integer 2.
  long long seconds = secondsOf(a) - secondsOf(b);
  if (seconds % 86400 == 0) {
    sqlite3_result_int64(ctx, seconds / 86400);
  } else {
    sqlite3_result_double(ctx, static_cast<double>(seconds) / 86400.0);
  }
}

// The right operand of "/": a division by zero is Oracle's error, not SQLite's NULL, and the
// divisor is a real so that 7 / 2 is 3.5 as in Oracle, not SQLite's integer 3.
void divisor(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  double value = 0;
  // Text divisors are read with the same '.' then session-decimal rule as numberOf.
  if (!numberOf(argv[0], contextOf(ctx), value)) {
    resultError(ctx, kInvalidNumber,
                "invalid number: \"" + std::string(textOf(argv[0]).substr(0, 40)) + "\"");
    return;
  }
  if (value == 0) {
    resultError(ctx, ora::kDivisorIsZero, "divisor is equal to zero");
    return;
  }
  sqlite3_result_double(ctx, value);
}

// An operand of "||": Oracle reads a NULL there as the empty text, where SQLite's "||" would make
// the whole concatenation NULL. Any other value passes as it is.
void concatOperand(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    // SQLITE_STATIC is enough because the literal outlives the statement.
    sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    return;
  }
  sqlite3_result_value(ctx, argv[0]);
}

// OCIDB_NUMBER_FIT(value, precision, scale, column): a value written into a column declared
// NUMBER(p,s) as the column keeps it, rounded to the scale, or refused (1438) when the precision
// cannot hold it; text reads as a number (1722 when it is none), as Oracle's implicit TO_NUMBER.
void numberFit(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // NULL stays NULL, whatever the column's limit.
  sqlite3_value* v = argv[0];
  int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  NumberLimit limit{sqlite3_value_int(argv[1]), sqlite3_value_int(argv[2])};
  std::string column(textOf(argv[3]));
  std::string decimal;
  if (type == SQLITE_INTEGER) {
    // Integers with precision 0 and a non-negative scale are returned as they are, without going
    // through fitNumber.
    if (limit.precision == 0 && limit.scale >= 0) {
      sqlite3_result_value(ctx, v);
      return;
    }
    decimal = std::to_string(sqlite3_value_int64(v));
  } else if (type == SQLITE_FLOAT) {
    double real = sqlite3_value_double(v);
    if (std::isfinite(real)) {
      decimal = sqliteRealAsDecimal(real);
    } else {
      char text[40];
      // Non-finite reals are written with to_chars and handed to fitNumber, which decides what
      // happens to them.
      auto written = std::to_chars(text, text + sizeof text, real);
      decimal.assign(text, written.ptr);
    }
  } else {
    std::string_view text = textOf(v);
    if (!tryParseNlsNumber(text, '.', decimal) &&
        !tryParseNlsNumber(text, contextOf(ctx).formats.decimalChar, decimal)) {
      resultError(
          ctx, kInvalidNumber,
          "invalid number: \"" + std::string(text.substr(0, 40)) + "\" for column " + column);
      return;
    }
  }
  // fitNumber's EngineError, for example a value too large for the precision, becomes the ORA
  // result.
  std::string fitted;
  try {
    fitted = fitNumber(decimal, limit, column);
  } catch (const EngineError& e) {
    resultError(ctx, e.code(), e.what());
    return;
  }
  const char* begin = fitted.data();
  const char* end = begin + fitted.size();
  sqlite3_int64 whole = 0;
  // The fitted text is an integer only if it parses completely and fits 64 bits. Example: "12.50"
  // stops at '.', so it is read as the real 12.5.
  auto read = std::from_chars(begin, end, whole);
  if (read.ec == std::errc() && read.ptr == end) {
    sqlite3_result_int64(ctx, whole);
    return;
  }
  double real = 0;
  std::from_chars(begin, end, real);
  sqlite3_result_double(ctx, real);
}

}  // namespace

const DateFormat& OracleFunctionContext::dateFormat(std::string_view model) {
  // The cache keeps parsed formats by model text. When it holds more than 64, it is emptied before
  // the new one is added. Any reference returned earlier is then dangling, so callers must use the
  // result before the next call. The returned reference points into the heap object, which stays
  // put when its owner moves into the map.
  auto found = dateFormats.find(model);
  if (found != dateFormats.end()) return *found->second;
  auto format = std::make_unique<DateFormat>(model);
  const DateFormat& result = *format;
  if (dateFormats.size() > 64) dateFormats.clear();
  dateFormats.emplace(std::string(model), std::move(format));
  return result;
}

int registerOracleFunctions(sqlite3* db, OracleFunctionContext* context) {
  struct Function {
    const char* name;
    int arguments;
    bool deterministic;
    void (*call)(sqlite3_context*, int, sqlite3_value**);
  };
  static constexpr Function kFunctions[] = {
      {"TO_DATE", 1, false, toDate},
      {"TO_DATE", 2, false, toDate},
      {"OCIDB_DATE", 1, true, boundDate},
      {"TO_CHAR", 1, false, toChar},
      {"TO_CHAR", 2, false, toChar},
      {"TO_NUMBER", 1, false, toNumber},
      {"TO_NUMBER", 2, false, toNumber},
      {"NVL", 2, true, nvl},
      {"NVL2", 3, true, nvl2},
      {"DECODE", -1, true, decode},
      {"SYSDATE", 0, false, sysdate},
      {"SUBSTR", 2, true, substr},
      {"SUBSTR", 3, true, substr},
      {"INSTR", 2, true, instr},
      {"INSTR", 3, true, instr},
      {"INSTR", 4, true, instr},
      {"TRUNC", 1, true, trunc},
      {"TRUNC", 2, true, trunc},
      {"OCIDB_DATE_PLUS", 2, true, datePlus},
      {"OCIDB_DATE_MINUS", 2, true, dateMinus},
      {"OCIDB_DATE_DIFF", 2, true, dateDiff},
      {"OCIDB_DIVISOR", 1, true, divisor},
      {"OCIDB_CONCAT", 1, true, concatOperand},
      {"OCIDB_NUMBER_FIT", 4, true, numberFit},
  };
  // Each name and argument count is a separate registration. The functions that read session
  // formats or the clock are flagged non-deterministic. The first failure returns its code, and
  // functions registered before it stay in place.
  for (const Function& f : kFunctions) {
    int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    int rc = sqlite3_create_function_v2(db, f.name, f.arguments, flags, context, f.call, nullptr,
                                        nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  // A database with a DUAL of its own keeps it; otherwise a one-row view in the temp schema.
  sqlite3_stmt* probe = nullptr;
  // lower(name) makes the search case-insensitive, and only the main schema is searched.
  int rc = sqlite3_prepare_v2(db,
                              "SELECT 1 FROM main.sqlite_master WHERE type IN ('table','view') "
                              "AND lower(name) = 'dual'",
                              -1, &probe, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(probe);
  // The statement is finalized before its step code is examined, so no exit path leaks it.
  sqlite3_finalize(probe);
  if (rc == SQLITE_ROW) return SQLITE_OK;
  if (rc != SQLITE_DONE) return rc;
  // IF NOT EXISTS lets a second registration on the same connection succeed.
  return sqlite3_exec(db, "CREATE TEMP VIEW IF NOT EXISTS dual AS SELECT 'X' AS dummy", nullptr,
                      nullptr, nullptr);
}

}  // namespace ocidb
