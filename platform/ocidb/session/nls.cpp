/*
 * Derives a session's number and date conventions, then writes and reads numbers in them. A
 * territory table gives the decimal and group characters and the default date format.
 * nlsFromEnvironment starts from Italian/Italy and overrides these from NLS_LANG,
 * NLS_NUMERIC_CHARACTERS and NLS_DATE_FORMAT. The writers turn integers, doubles and canonical
 * decimals (digits with a '.' point) into Oracle's display form, switching to scientific notation
 * past 40 characters. The readers turn text in the session's decimal character into that canonical
 * decimal and reject numbers outside NUMBER's range.
 */
#include "ocidb/session/nls.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ocidb/oracle_errors.h"

namespace ocidb {

namespace {

using ora::kInvalidNumber;

// Uppercases byte by byte with toupper, so names compare without regard to case.
std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

struct Territory {
  const char* name;
  char decimalChar;
  char groupChar;
  const char* dateFormat;
};

// Each territory's decimal character, group separator and default date format model.
constexpr Territory kTerritories[] = {
    {"ITALY", ',', '.', "DD-MON-RR"},          {"AMERICA", '.', ',', "DD-MON-RR"},
    {"UNITED KINGDOM", '.', ',', "DD-MON-RR"}, {"GERMANY", ',', '.', "DD.MM.RR"},
    {"FRANCE", ',', ' ', "DD/MM/RR"},          {"SPAIN", ',', '.', "DD/MM/RR"},
    {"SWITZERLAND", '.', '\'', "DD.MM.RR"},    {"AUSTRIA", ',', '.', "DD.MM.RR"},
};

}  // namespace

// Matched without regard to case; an unknown territory leaves formats unchanged and returns false.
bool applyTerritory(std::string_view territory, SessionFormats& formats) {
  std::string name = upper(territory);
  for (const Territory& t : kTerritories) {
    if (name == t.name) {
      formats.decimalChar = t.decimalChar;
      formats.groupChar = t.groupChar;
      formats.dateFormat = t.dateFormat;
      return true;
    }
  }
  return false;
}

NlsSettings nlsFromEnvironment() {
  NlsSettings nls;
  // Without NLS_LANG the session is Italian, with Italy's ',' decimal character and DD-MON-RR
  // dates.
  applyTerritory("ITALY", nls.formats);
  nls.formats.language = "ITALIAN";
  // As in Oracle's client, the other NLS_ variables count only when NLS_LANG is set.
  const char* lang = std::getenv("NLS_LANG");
  if (!lang || !*lang) return nls;
  {
    // NLS_LANG reads as LANGUAGE_TERRITORY.CHARSET, each part optional.
    // "american_america.al32utf8" gives charset AL32UTF8, language AMERICAN and America's '.'
    // decimal character. "_GERMANY" keeps ITALIAN and takes Germany's formats. An unknown
    // territory keeps Italy's formats.
    std::string_view text = lang;
    std::size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
      nls.charset = upper(text.substr(dot + 1));
      text = text.substr(0, dot);
    }
    std::size_t underscore = text.find('_');
    std::string_view language = text.substr(0, underscore);
    if (!language.empty()) nls.formats.language = upper(language);
    if (underscore != std::string_view::npos)
      applyTerritory(text.substr(underscore + 1), nls.formats);
  }
  // The pair applies only when it has at least two characters and they differ: the first is the
  // decimal character, the second the group character, so ",." gives decimal ',' and group '.'.
  if (const char* numeric = std::getenv("NLS_NUMERIC_CHARACTERS");
      numeric && std::strlen(numeric) >= 2 && numeric[0] != numeric[1]) {
    nls.formats.decimalChar = numeric[0];
    nls.formats.groupChar = numeric[1];
  }
  if (const char* dateFormat = std::getenv("NLS_DATE_FORMAT"); dateFormat && *dateFormat) {
    nls.formats.dateFormat = dateFormat;
  }
  return nls;
}

// An empty name counts as UTF-8, and so does AL16UTF16.
bool isUtf8Charset(std::string_view oracleCharset) {
  std::string name = upper(oracleCharset);
  return name.empty() || name == "AL32UTF8" || name == "UTF8" || name == "AL16UTF16";
}

void appendOracleInteger(std::string& out, std::int64_t value) {
  // 24 bytes hold any int64, at most 20 characters.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendOracleDouble(std::string& out, double value, char decimalChar) {
  // NaN and the infinities have no decimal form and are written as these fixed words.
  if (std::isnan(value)) {
    out += "Nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Inf" : "Inf";
    return;
  }
  // The shortest exact decimal, then the form every number takes (scientific past 40
  // characters). Between 1e-5 and 1e15 the shortest fixed form is that decimal already,
  // written without the detour through the digits of the scientific form.
  if (const double magnitude = std::fabs(value); magnitude >= 1e-5 && magnitude < 1e15) {
    char fixed[48];
    auto written = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
    appendOracleDecimal(out, std::string_view(fixed, written.ptr), decimalChar);
    return;
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, result.ptr);  // "-1.5e+40"
  // The scientific form is rebuilt as a plain decimal, its digits with the point moved by the
  // exponent. For -1.5e+40 the digits are "15" and the exponent 40, so there are 41 integer
  // digits: "-15" and 39 zeros. Being over 40 characters, appendOracleDecimal writes that as
  // "-1.5E+40" with the session's decimal character.
  std::size_t e = text.find('e');
  std::string canonical;
  if (text.front() == '-') canonical += '-';
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  long exponent = std::strtol(std::string(text.substr(e + 1)).c_str(), nullptr, 10);
  if (exponent >= 0) {
    std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      canonical += digits;
      canonical.append(intDigits - digits.size(), '0');
    } else {
      canonical.append(digits, 0, intDigits);
      canonical += '.';
      canonical.append(digits, intDigits);
    }
  } else {
    // A negative exponent puts -exponent - 1 zeros after the point. 1.5e-7 becomes "0.00000015",
    // which is written ".00000015", without a leading zero.
    canonical += "0.";
    canonical.append(static_cast<std::size_t>(-exponent - 1), '0');
    canonical += digits;
  }
  appendOracleDecimal(out, canonical, decimalChar);
}

// Oracle shows a number in at most 40 characters of fixed form; longer ones in scientific form.
constexpr std::size_t kMaxFixedNumberLength = 40;

// Writes a canonical decimal in Oracle's display form into out and returns its length, never more
// than the canonical text's length, or 1 for an empty one. Leading zeros of the integer part and
// trailing zeros of the fraction are dropped, so with '.' "-0.50" is written "-.5" and "-0" as
// "0".
std::size_t writeOracleDecimal(char* out, std::string_view canonical, char decimalChar) {
  char* p = out;
  bool negative = !canonical.empty() && canonical.front() == '-';
  if (negative || (!canonical.empty() && canonical.front() == '+')) canonical.remove_prefix(1);
  std::size_t point = std::string_view::npos;
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    char c = canonical[i];
    if (c >= '0' && c <= '9') continue;
    if (c == '.') {
      if (point == std::string_view::npos) point = i;
      continue;
    }
    // Not a plain decimal (NaN, an exponent form): shown as the engine wrote it.
    if (negative) *p++ = '-';
    std::memcpy(p, canonical.data(), canonical.size());
    return static_cast<std::size_t>(p - out) + canonical.size();
  }
  std::string_view intPart = canonical.substr(0, point);
  std::string_view fracPart =
      point == std::string_view::npos ? std::string_view{} : canonical.substr(point + 1);
  while (!intPart.empty() && intPart.front() == '0') intPart.remove_prefix(1);
  while (!fracPart.empty() && fracPart.back() == '0') fracPart.remove_suffix(1);
  // Zero, however written, is "0" without a sign.
  if (intPart.empty() && fracPart.empty()) {
    *p = '0';
    return 1;
  }
  if (negative) *p++ = '-';
  std::size_t fixedLength = intPart.size() + (fracPart.empty() ? 0 : 1 + fracPart.size());
  if (fixedLength > kMaxFixedNumberLength) {
    // Oracle's scientific form, when it is the shorter: the significant digits with the
    // decimal character after the first, and the power of ten ("1E+45", "1,5E-50").
    std::string_view digits = intPart.empty() ? fracPart : intPart;
    // For "1" followed by 45 zeros the exponent is 45 and, with no fraction, the trailing zeros
    // trim to "1", giving 5 characters against 46: "1E+45". For "0.", 49 zeros and "15" the 49
    // zeros give exponent -50, written "1,5E-50" with ','.
    long exponent = static_cast<long>(intPart.size()) - 1;
    if (intPart.empty()) {
      std::size_t zeros = fracPart.find_first_not_of('0');
      digits = fracPart.substr(zeros);
      exponent = -static_cast<long>(zeros) - 1;
    }
    // With an integer part, every fraction digit follows it in the mantissa, so only a number with
    // no fraction loses its trailing zeros.
    std::string_view more = intPart.empty() ? std::string_view{} : fracPart;
    while (more.empty() && digits.size() > 1 && digits.back() == '0') digits.remove_suffix(1);
    char power[24];
    auto written = std::to_chars(power, power + sizeof power, exponent < 0 ? -exponent : exponent);
    std::size_t powerLength = static_cast<std::size_t>(written.ptr - power);
    std::size_t rest = digits.size() - 1 + more.size();
    std::size_t scientificLength = 1 + (rest ? 1 + rest : 0) + 2 + powerLength;
    // Otherwise the fixed form is kept, even past 40 characters.
    if (scientificLength < fixedLength) {
      *p++ = digits.front();
      if (rest) {
        *p++ = decimalChar;
        std::memcpy(p, digits.data() + 1, digits.size() - 1);
        p += digits.size() - 1;
        if (!more.empty()) std::memcpy(p, more.data(), more.size());
        p += more.size();
      }
      *p++ = 'E';
      *p++ = exponent < 0 ? '-' : '+';
      std::memcpy(p, power, powerLength);
      p += powerLength;
      return static_cast<std::size_t>(p - out);
    }
  }
  if (!intPart.empty()) std::memcpy(p, intPart.data(), intPart.size());
  p += intPart.size();
  if (!fracPart.empty()) {
    *p++ = decimalChar;
    std::memcpy(p, fracPart.data(), fracPart.size());
    p += fracPart.size();
  }
  return static_cast<std::size_t>(p - out);
}

// Grows out by the bound writeOracleDecimal keeps, writes in place, then shrinks to the written
// length.
void appendOracleDecimal(std::string& out, std::string_view canonical, char decimalChar) {
  std::size_t at = out.size();
  out.resize(at + canonical.size() + 1);
  out.resize(at + writeOracleDecimal(out.data() + at, canonical, decimalChar));
}

namespace {

using ora::kNumericOverflow;

// Reads a number's text into its canonical form, whatever its size.
bool readNumberText(std::string_view text, char decimalChar, std::string& canonical) {
  // Plain numbers (sign, digits, one decimal character) are read without allocating: they are
  // what imports bind, a million at a time.
  {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::size_t intStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    std::size_t intEnd = i, fracStart = i, fracEnd = i;
    if (i < text.size() && text[i] == decimalChar) {
      fracStart = ++i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      fracEnd = i;
    }
    // The fast path takes only text that is nothing but this form: at least one digit and no other
    // character, spaces included; anything else is read again below. With ',' as the decimal
    // character, "007,50" gives "7.5", ",5" gives "0.5" and "-0" gives "0".
    if (i == text.size() && (intEnd > intStart || fracEnd > fracStart)) {
      while (intStart < intEnd && text[intStart] == '0') ++intStart;
      while (fracEnd > fracStart && text[fracEnd - 1] == '0') --fracEnd;
      canonical.clear();
      if (intStart == intEnd && fracStart == fracEnd) {
        canonical += '0';
        return true;
      }
      if (negative) canonical += '-';
      if (intStart == intEnd) canonical += '0';
      canonical.append(text.substr(intStart, intEnd - intStart));
      if (fracEnd > fracStart) {
        canonical += '.';
        canonical.append(text.substr(fracStart, fracEnd - fracStart));
      }
      return true;
    }
  }
  // The general reading allows surrounding white space and an exponent. As on the fast path, the
  // canonical form always uses '.' whatever decimalChar is.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  canonical.clear();
  if (text.empty()) return false;
  std::size_t i = 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  std::string intDigits, fracDigits;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
    intDigits += text[i++];
  if (i < text.size() && text[i] == decimalChar) {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
      fracDigits += text[i++];
  }
  if (intDigits.empty() && fracDigits.empty()) return false;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
    std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // Exponent digits stop accumulating past 100000, so a long run of digits cannot overflow and
      // still lands beyond the ±400 limit below.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (i == start) return false;
    if (expNegative) exponent = -exponent;
  }
  if (i != text.size()) return false;
  // The limit also bounds the zeros the shift below can pad.
  if (exponent > 400 || exponent < -400) return false;
  // Shift the decimal point by the exponent, on the digits themselves: exact.
  std::string digits = intDigits + fracDigits;
  // pointAt is where the point falls in the joined digits. "1,5E3" gives digits "15" and pointAt
  // 4, padded to "1500". "12e-3" gives pointAt -1, padded to "012" with the point in front, so
  // "0.012".
  long pointAt = static_cast<long>(intDigits.size()) + exponent;
  if (pointAt < 0) {
    digits.insert(0, static_cast<std::size_t>(-pointAt), '0');
    pointAt = 0;
  } else if (pointAt > static_cast<long>(digits.size())) {
    digits.append(static_cast<std::size_t>(pointAt) - digits.size(), '0');
  }
  std::string_view whole = std::string_view(digits).substr(0, static_cast<std::size_t>(pointAt));
  std::string_view frac = std::string_view(digits).substr(static_cast<std::size_t>(pointAt));
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  if (whole.empty() && frac.empty()) {
    canonical = "0";
    return true;
  }
  if (negative) canonical += '-';
  if (whole.empty()) canonical += '0';
  canonical.append(whole);
  if (!frac.empty()) {
    canonical += '.';
    canonical.append(frac);
  }
  return true;
}

// Whether a canonical number is one Oracle's NUMBER holds: zero, or 1E-130 <= |x| < 1E126. A
// number beyond that is refused, never handed to an engine that would keep 0 or an infinity.
bool withinNumberRange(std::string_view canonical) {
  // Canonical text has no leading zeros besides a lone "0" and no trailing fraction zeros. So an
  // integer part of up to 126 digits is below 1E126. With a zero integer part, fewer than 130
  // zeros may come before the first fraction digit: 129 of them is 1E-130 at the smallest.
  if (canonical.starts_with('-')) canonical.remove_prefix(1);
  const std::size_t point = canonical.find('.');
  const std::string_view whole = canonical.substr(0, point);
  if (whole != "0") return whole.size() <= 126;
  if (point == std::string_view::npos) return true;
  return canonical.find_first_not_of('0', point + 1) - (point + 1) < 130;
}

}  // namespace

// Returns false alike for text that is no number and for a number beyond NUMBER's range; a caller
// needing the two errors apart asks parseNlsNumber.
bool tryParseNlsNumber(std::string_view text, char decimalChar, std::string& canonical) {
  return readNumberText(text, decimalChar, canonical) && withinNumberRange(canonical);
}

// Throws the invalid-number error for text that is no number and the numeric-overflow error for
// one outside NUMBER's range; otherwise returns the canonical decimal.
std::string parseNlsNumber(std::string_view text, char decimalChar) {
  std::string canonical;
  if (!readNumberText(text, decimalChar, canonical)) {
    throw EngineError(kInvalidNumber, "invalid number: \"" + std::string(text) + "\"");
  }
  if (!withinNumberRange(canonical)) {
    throw EngineError(kNumericOverflow, "numeric overflow: \"" + std::string(text) +
                                            "\" is beyond the range of a number (1E-130 to 1E126)");
  }
  return canonical;
}

}  // namespace ocidb
