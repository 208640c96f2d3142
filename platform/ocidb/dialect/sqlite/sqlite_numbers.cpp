// Oracle's NUMBER(p,s) rounding and precision over decimal text.
#include "ocidb/dialect/sqlite/sqlite_numbers.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "ocidb/engine.h"
#include "ocidb/oracle_errors.h"

namespace ocidb {

namespace {

// A number's decimal digits: value = (negative ? -1 : 1) * whole.fraction.
struct DecimalParts {
  bool negative = false;
  std::string whole;     // no leading zeros; empty for 0
  std::string fraction;  // no trailing zeros
};

// Reads an optional sign, digits with at most one point, and an optional exponent that moves the
// point; "1.25E2" gives digits "125" with the point at 3. It fails on text with no digits or with
// anything trailing.
bool splitDecimal(std::string_view text, DecimalParts& out) {
  std::size_t i = 0;
  out = {};
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) out.negative = text[i++] == '-';
  std::string digits;
  long point = -1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' && point < 0) {
      point = static_cast<long>(digits.size());
    } else {
      break;
    }
  }
  if (digits.empty()) return false;
  if (point < 0) point = static_cast<long>(digits.size());
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    long exponent = std::strtol(std::string(text.substr(i + 1)).c_str(), nullptr, 10);
    // The bound caps the zeros that the padding below may add at about four thousand.
    if (exponent > 4000 || exponent < -4000) return false;
    point += exponent;
  } else if (i != text.size()) {
    return false;
  }
  // "1e-3" leaves the point at -2, so two zeros go in front: the whole part is empty and the
  // fraction is "001".
  if (point < 0) {
    digits.insert(0, static_cast<std::size_t>(-point), '0');
    point = 0;
  } else if (point > static_cast<long>(digits.size())) {
    digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
  }
  out.whole = digits.substr(0, static_cast<std::size_t>(point));
  out.fraction = digits.substr(static_cast<std::size_t>(point));
  out.whole.erase(0, std::min(out.whole.find_first_not_of('0'), out.whole.size()));
  while (!out.fraction.empty() && out.fraction.back() == '0') out.fraction.pop_back();
  return true;
}

}  // namespace

// Rounds by cutting the digit string at `keep` and carrying. For example, "12.345" at scale 2
// gives digits "12345", point 2 and keep 4; digit '5' rounds up, so "1234" becomes "1235", which
// is "12.35". At scale -2, "1250" keeps "12", rounds it to "13", and pads it back to "1300".
std::string fitNumber(std::string_view canonical, const NumberLimit& limit,
                      const std::string& column) {
  DecimalParts p;
  if (!splitDecimal(canonical, p)) return std::string(canonical);
  std::string digits = p.whole + p.fraction;
  long point = static_cast<long>(p.whole.size());
  long keep = point + limit.scale;  // digits kept from the left
  if (keep < static_cast<long>(digits.size())) {
    // When keep is negative the value is below the last kept place, so nothing rounds up and it
    // becomes zero: "40" at scale -3 gives "0".
    bool up = keep >= 0 && digits[static_cast<std::size_t>(keep)] >= '5';
    digits.resize(static_cast<std::size_t>(std::max(keep, 0L)));
    if (keep < 0) {
      digits.clear();
      point = 0;
    }
    // A carry through all nines adds a leading '1' and moves the point: "9.96" at scale 1 becomes
    // "99", then "00", then "100" with the point at 2, giving "10".
    if (up) {
      long k = static_cast<long>(digits.size()) - 1;
      while (k >= 0 && digits[static_cast<std::size_t>(k)] == '9')
        digits[static_cast<std::size_t>(k--)] = '0';
      if (k >= 0) {
        ++digits[static_cast<std::size_t>(k)];
      } else {
        digits.insert(digits.begin(), '1');
        ++point;
      }
    }
    // Places dropped before the point (a negative scale) are zeros again.
    if (static_cast<long>(digits.size()) < point)
      digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
  }
  std::string whole = digits.substr(
      0, static_cast<std::size_t>(std::min<long>(point, static_cast<long>(digits.size()))));
  std::string fraction = point < static_cast<long>(digits.size())
                             ? digits.substr(static_cast<std::size_t>(point))
                             : "";
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (limit.precision > 0 && (!whole.empty() || !fraction.empty())) {
    // Rounding has already limited the fraction to `scale` places, so only the digits before the
    // point are checked. NUMBER(5,2) allows three, so "1234.5" fails.
    long allowed = limit.precision - limit.scale;  // digits before the point
    long used = static_cast<long>(whole.size());
    if (used == 0 && allowed < 0) {
      // NUMBER(2,4): the first -allowed places after the point must be zeros.
      std::size_t zeros = std::min(fraction.find_first_not_of('0'), fraction.size());
      // With NUMBER(2,4), allowed is -2. The value 0.0012 has two leading zeros and passes, while
      // 0.012 has one, so used becomes -1 and the value fails.
      used = static_cast<long>(zeros) >= -allowed ? allowed : allowed + 1;
    }
    if (used > allowed) {
      throw EngineError(ora::kPrecisionExceeded,
                        "value larger than specified precision allowed for this column" +
                            (column.empty() ? std::string() : " " + column) + " (NUMBER(" +
                            std::to_string(limit.precision) + "," + std::to_string(limit.scale) +
                            "))");
    }
  }
  std::string out;
  // Checked after rounding, so "-0.001" at scale 2 comes back as "0", not "-0".
  if (whole.empty() && fraction.empty()) return "0";
  if (p.negative) out += '-';
  out += whole.empty() ? "0" : whole;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::string sqliteRealAsDecimal(double value) {
  // Also catches -0.0, which compares equal to zero.
  if (value == 0) return "0";
  char buffer[48];
  // Scientific form with 14 places after the point shows exactly 15 significant digits; the sum
  // 0.1 + 0.2 prints as "3.00000000000000e-01".
  auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));  // -3.0e-01
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  long exponent = std::strtol(std::string(text.substr(e + 1)).c_str(), nullptr, 10);
  std::string out = text.front() == '-' ? "-" : "";
  // A non-negative exponent puts exponent + 1 digits before the point, padding beyond the 15: 1e20
  // becomes 21 digits. The trailing zeros of the fraction are dropped, so 1000 prints as "1000".
  if (exponent >= 0) {
    std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() < whole) digits.append(whole - digits.size(), '0');
    out.append(digits, 0, whole);
    std::string fraction = digits.substr(whole);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) out += "." + fraction;
  } else {
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "0.";
    // A negative exponent -n needs n - 1 zeros after "0.": for exponent -1 that is none, giving
    // "0.3".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

}  // namespace ocidb
