// Oracle's NUMBER(p,s) rule for SQLite, which keeps any number in any column: what every road
// to a SQLite database (the native engine, the functions module loaded into SQLite's ODBC driver)
// stores in a column declared with a precision and scale.
#pragma once

#include <string>
#include <string_view>

namespace ocidb {

// What Oracle keeps of a number stored in a column declared NUMBER(p,s) or INTEGER: rounded to
// `scale` places, at most `precision` digits in all (0: no limit).
struct NumberLimit {
  int precision = 0;
  int scale = 0;
};

// The decimal `canonical` ("-12.345", "1E4") rounded to the limit's scale (half away from zero,
// as Oracle), as a canonical decimal; throws EngineError 1438 naming `column` when more digits
// stand before the point than the precision leaves. Text that is no decimal comes back as it is.
std::string fitNumber(std::string_view canonical, const NumberLimit& limit,
                      const std::string& column);

// SQLite computes every number that is no whole 64-bit one as a double, which holds 15
// significant decimal digits for sure (the digits a stored number may have); the digits a
// double shows past them are the noise of binary arithmetic (0.1 + 0.2 is
// 0.30000000000000004). The double as the decimal of those 15 digits, canonical ("-0.3",
// "1000", no exponent): 0.1 + 0.2 is 0.3, as Oracle's decimal arithmetic gives it.
std::string sqliteRealAsDecimal(double value);

}  // namespace ocidb
