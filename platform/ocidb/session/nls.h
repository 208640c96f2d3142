// The session's national-language settings (decimal and group characters, date format, language,
// character set) read from the Oracle client's environment, and the Oracle text form of numbers.
// Nothing here throws except parseNlsNumber (EngineError 1722 or 1426).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ocidb/engine.h"

namespace ocidb {

struct NlsSettings {
  SessionFormats formats;
  std::string charset;  // Oracle character set name from NLS_LANG; empty when unset
};

// Reads NLS_LANG (language_territory.charset, every part optional), NLS_NUMERIC_CHARACTERS and
// NLS_DATE_FORMAT; the last two only when NLS_LANG is set, as Oracle's client reads them.
// Without them the territory is ITALY: decimal ",", group ".", DD-MON-RR.
NlsSettings nlsFromEnvironment();

// Applies an Oracle territory name's decimal, group and date format (false: unknown territory).
bool applyTerritory(std::string_view territory, SessionFormats& formats);

// True for the character sets whose characters are UTF-8 sequences (and for an unset one).
bool isUtf8Charset(std::string_view oracleCharset);

// Oracle's text form of a number with the given decimal character: shortest exact form, no
// trailing zeros, no leading zero, no group characters (12.50 -> 12,5; 0.5 -> ,5; -0.25 -> -,25).
// Each appends to `out`.
void appendOracleInteger(std::string& out, std::int64_t value);
void appendOracleDouble(std::string& out, double value, char decimalChar);
// `canonical` as engines give decimals: optional "-", digits, optional "." and digits.
void appendOracleDecimal(std::string& out, std::string_view canonical, char decimalChar);
// The same form of a decimal written to `out`, which has room for canonical.size() + 1 bytes;
// returns the bytes written.
std::size_t writeOracleDecimal(char* out, std::string_view canonical, char decimalChar);

// Reads a number written with the session's characters (sign, digits, the decimal character,
// an exponent; surrounding blanks allowed) into the canonical decimal form ("-12.5", "1000",
// "0.001"). Throws EngineError 1722 (invalid number) naming the text, or 1426 (numeric overflow)
// for a number beyond Oracle's range (1E-130 <= |x| < 1E126), which no engine would keep.
std::string parseNlsNumber(std::string_view text, char decimalChar);

// Same, without throwing: false for text that is not a number or is one beyond that range.
bool tryParseNlsNumber(std::string_view text, char decimalChar, std::string& canonical);

}  // namespace ocidb
