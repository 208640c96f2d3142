// The session's number texts: the input's first byte is the decimal character, the rest a number
// as a user or a file gives it. A number that reads must come back canonical, lie within the range
// every engine keeps (never read as 0 or an infinity) and survive the trip to Oracle's text form
// and back; the rest is also tried as a territory and charset name.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "ocidb/session/nls.h"

namespace {

bool isCanonical(std::string_view s) {
  std::size_t i = s.starts_with('-') ? 1 : 0;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (digits == 0) return false;
  if (i < s.size() && s[i] == '.') {
    std::size_t frac = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == frac) return false;
  }
  return i == s.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::asText(data, size);
  char decimalChar = text.empty() ? ',' : text.front();
  if (!text.empty()) text.remove_prefix(1);

  std::string canonical;
  bool read = ocidb::tryParseNlsNumber(text, decimalChar, canonical);
  try {
    std::string thrown = ocidb::parseNlsNumber(text, decimalChar);
    fuzz::require(read && thrown == canonical, "both number readers agree");
  } catch (const ocidb::EngineError& e) {
    fuzz::require(!read && (e.code() == 1722 || e.code() == 1426),
                  "a text that is no number, or one beyond the range, is ORA-01722 or ORA-01426");
  }
  if (read) {
    fuzz::require(isCanonical(canonical), "the canonical form of a number");
    const double value = std::strtod(canonical.c_str(), nullptr);
    fuzz::require(std::isfinite(value) &&
                      (value != 0) == (canonical.find_first_not_of("-0.") != std::string::npos),
                  "a number that reads is a finite double, zero only when it is zero");
    unsigned char d = static_cast<unsigned char>(decimalChar);
    if (!std::isdigit(d) && !std::isspace(d) && d != '+' && d != '-' && d != 'e' && d != 'E') {
      std::string shown;
      ocidb::appendOracleDecimal(shown, canonical, decimalChar);
      std::string back;
      fuzz::require(ocidb::tryParseNlsNumber(shown, decimalChar, back) && back == canonical,
                    "Oracle's text form reads back as the same number");
    }
  }
  std::string shown;
  ocidb::appendOracleDecimal(shown, text, decimalChar);
  std::string textCopy(text);
  ocidb::appendOracleDouble(shown, std::strtod(textCopy.c_str(), nullptr), decimalChar);

  ocidb::SessionFormats formats;
  ocidb::applyTerritory(text, formats);
  ocidb::isUtf8Charset(text);
  return 0;
}
