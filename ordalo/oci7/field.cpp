/*
 * Holds one column or bind value: its described type, size, kind and name, a data pointer, and the
 * null indicator and returned length that a fetch fills in. data points either at a buffer the
 * field owns or at a place in an array row bound from outside. The owned buffer is counted:
 * acquire allocates on the first use and release frees on the last, neither touching data while
 * the field is row-bound, and unbindRow points data back at the owned buffer. The readers turn the
 * bytes into text (integers, floats, seven-byte dates, strings, hex for long raw) or into a
 * saturated 32-bit integer.
 */
#include "oci7/field.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "oci7/basic_exception.h"

namespace Oci7 {
namespace {

// Size of the stack buffer both date formatters write into.
constexpr std::size_t kDateTextBytes = 80;

[[noreturn]] void usageError(const char* text) {
  throw Common::BasicException(text);
}

bool isSupportedType(std::int32_t type) {
  return type == Field::kInteger || type == Field::kFloat || type == Field::kString ||
         type == Field::kDate || type == Field::kLongRaw;
}

// printf into `output`, replacing its content, however long the result.
__attribute__((format(printf, 2, 3))) void formatInto(std::string& output, const char* format,
                                                      ...) {
  char small[64];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the full length needed even when the text was cut, which decides whether a
  // second pass is needed.
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    output.clear();
    return;
  }
  if (static_cast<std::size_t>(length) < sizeof small) {
    output.assign(small, static_cast<std::size_t>(length));
    return;
  }
  output.resize(static_cast<std::size_t>(length));
  // The first pass used up the argument list, so it must be started again before reprinting.
  va_start(args, format);
  // size()+1 covers the terminator vsnprintf writes at data()[size()], which std::string keeps
  // writable.
  std::vsnprintf(output.data(), output.size() + 1, format, args);
  va_end(args);
}

// Days since 1970-01-01 of a proleptic Gregorian date; defined for any field values.
long long daysFromCivil(long long year, unsigned month, unsigned day) {
  // Treats January and February as months of the previous year, so a leap day falls at the end of
  // the shifted year. For 1970-01-01: year becomes 1969, era 4, yearOfEra 369, dayOfYear 306,
  // dayOfEra 135080, and 4*146097+135080-719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Rounds the era toward minus infinity for negative years, so yearOfEra stays within 0 to 399.
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// Appends `value` (0 to 9999) with `width` digits, zero-filled.
char* putDigits(char* at, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

// The usual date formats (%d %m %Y %y %H %M %S %% and plain characters) written directly, as
// strftime writes them, for dates of years 1000 to 9999 with fields in range; false for any
// other conversion or date, which strftime then formats. An export formats one date per value.
bool formatPlainDate(std::string& output, const unsigned char* bytes, const char* dateFormat) {
  // The first two bytes each carry 100 more than the century and the year within it; 110 and 100
  // give 1000, the lowest year taken here.
  const int year = 100 * (bytes[0] - 100) + (bytes[1] - 100);
  const int month = bytes[2], day = bytes[3];
  const int hour = bytes[4] - 1, minute = bytes[5] - 1, second = bytes[6] - 1;
  if (year < 1000 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
    return false;
  }
  char text[kDateTextBytes];
  char* at = text;
  for (const char* f = dateFormat; *f != '\0'; ++f) {
    // Checked before each format character, since one conversion can write four digits.
    if (at + 5 > text + sizeof text) return false;  // room for four digits and the NUL
    if (*f != '%') {
      *at++ = *f;
      continue;
    }
    switch (*++f) {
      case 'd':
        at = putDigits(at, day, 2);
        break;
      case 'm':
        at = putDigits(at, month, 2);
        break;
      case 'Y':
        at = putDigits(at, year, 4);
        break;
      case 'y':
        at = putDigits(at, year % 100, 2);
        break;
      case 'H':
        at = putDigits(at, hour, 2);
        break;
      case 'M':
        at = putDigits(at, minute, 2);
        break;
      case 'S':
        at = putDigits(at, second, 2);
        break;
      case '%':
        *at++ = '%';
        break;
      default:
        return false;  // also a lone '%' at the end
    }
  }
  output.assign(text, static_cast<std::size_t>(at - text));
  return true;
}

void formatDate(std::string& output, const unsigned char* bytes, const char* dateFormat) {
  // Falls back to strftime for any format or date the fast path refuses, and for a null format,
  // which strftime gets as an empty format.
  if (dateFormat != nullptr && formatPlainDate(output, bytes, dateFormat)) return;
  std::tm calendar{};
  const int year = 100 * (bytes[0] - 100) + (bytes[1] - 100);
  calendar.tm_year = year - 1900;
  calendar.tm_mon = bytes[2] - 1;
  calendar.tm_mday = bytes[3];
  calendar.tm_hour = bytes[4] - 1;
  calendar.tm_min = bytes[5] - 1;
  calendar.tm_sec = bytes[6] - 1;
  calendar.tm_isdst = -1;
  // Weekday and day of year are filled in only for a month and day in range, because strftime's
  // %a, %j and similar read them and nothing else sets them.
  if (bytes[2] >= 1 && bytes[2] <= 12 && bytes[3] >= 1 && bytes[3] <= 31) {
    const long long days = daysFromCivil(year, bytes[2], bytes[3]);
    // 1970-01-01 was a Thursday (4).
    calendar.tm_wday = static_cast<int>(((days % 7) + 11) % 7);
    calendar.tm_yday = static_cast<int>(days - daysFromCivil(year, 1, 1));
  }
  char text[kDateTextBytes];
  const std::size_t length =
      std::strftime(text, sizeof text, dateFormat != nullptr ? dateFormat : "", &calendar);
  output.assign(text, length);
}

void formatFloat(std::string& output, double value, std::int16_t precision) {
  if (precision != 0) {
    // A negative precision is taken as printf takes it: as if none were given.
    formatInto(output, "%.*f", static_cast<int>(precision), value);
    return;
  }
  // A value with at most one decimal prints with two decimals and loses a trailing ".00": 3.0
  // gives "3", 2.5 gives "2.50". Any other value goes through %g: 2.25 gives "2.25".
  const double tenfold = value * 10;
  if (tenfold == std::trunc(tenfold)) {
    formatInto(output, "%.2f", value);
    const std::size_t stop = output.find(".00");
    if (stop != std::string::npos) output.resize(stop);
  } else {
    formatInto(output, "%g", value);
  }
}

void formatHex(std::string& output, const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  output.resize(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    // High nibble first, so byte 0x3C becomes "3C".
    output[2 * i] = kDigits[bytes[i] >> 4];
    output[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
}

std::int32_t clampToInt32(long long value) {
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

Field::Field()
    : type(-1),
      data(nullptr),
      size(0),
      indicator(0),
      precision(0),
      scale(0),
      returnedLength(0),
      returnCode(0),
      kind(kOrdinaryColumn),
      arrayBound(false),
      useCount(0) {}

Field::Field(std::int32_t fieldType, std::int32_t fieldSize, std::int16_t fieldKind) : Field() {
  setType(fieldType, fieldSize, fieldKind);
}

// Copies only the description, not the data, indicator or buffer, so the copy starts unbound with
// a use count of zero.
Field::Field(const Field& described) : Field() {
  type = described.type;
  size = described.size;
  kind = described.kind;
  name = described.name;
  displaySize = described.displaySize;
}

Field::~Field() noexcept = default;

void Field::setType(std::int32_t fieldType, std::int32_t fieldSize, std::int16_t fieldKind) {
  type = fieldType;
  kind = fieldKind;
  // Integer, float and date sizes are fixed by their type; other types keep the size given.
  switch (fieldType) {
    case kInteger:
      size = 4;
      break;
    case kFloat:
      size = 8;
      break;
    case kDate:
      size = 7;
      break;
    default:
      size = fieldSize;
      break;
  }
  if (!isSupportedType(fieldType)) usageError("Unsupported datatype!");
}

void Field::setName(const char* text) {
  if (text != nullptr) {
    name = text;
  } else {
    name.clear();
  }
}

void Field::setPrecision(std::int16_t fieldPrecision, std::int16_t fieldScale) {
  precision = fieldPrecision;
  scale = fieldScale;
}

void Field::toString(std::string& output, const std::string& nullText,
                     const char* dateFormat) const {
  // A field without a buffer reads as null.
  if (indicator == -1 || !hasBuffer()) {
    output = nullText;
    return;
  }
  switch (type) {
    case kInteger: {
      std::int32_t value;
      std::memcpy(&value, data, sizeof value);
      formatInto(output, "%d", value);
      break;
    }
    case kFloat: {
      double value;
      std::memcpy(&value, data, sizeof value);
      formatFloat(output, value, precision);
      break;
    }
    case kString: {
      // When the whole value is held apart from the buffer, it takes the place of the buffer text.
      if (holdsWhole) {
        output = wholeValue;
        break;
      }
      const char* text = reinterpret_cast<const char*>(data);
      // strnlen bounded by size stops at the buffer's end even when no terminator is found within
      // it.
      output.assign(text, strnlen(text, static_cast<std::size_t>(size > 0 ? size : 0)));
      break;
    }
    case kDate:
      formatDate(output, data, dateFormat);
      break;
    case kLongRaw: {
      if (holdsWhole) {
        formatHex(output, reinterpret_cast<const unsigned char*>(wholeValue.data()),
                  wholeValue.size());
        break;
      }
      // Never read past the buffer, whatever length the fetch reported.
      std::size_t count = returnedLength;
      if (size >= 0 && count > static_cast<std::size_t>(size)) count = size;
      formatHex(output, data, count);
      break;
    }
    default:
      usageError("Unsupported datatype!");
  }
}

const char* Field::asString() const {
  if (!hasBuffer()) usageError("Inaccessible data!");
  if (type != kString) usageError("Inconsistent convertation!");
  if (indicator == -1) return "";
  return reinterpret_cast<const char*>(data);
}

std::int32_t Field::asLong() const {
  if (!hasBuffer()) usageError("Inaccessible data!");
  if (indicator == -1) return 0;
  switch (type) {
    case kInteger: {
      std::int32_t value;
      std::memcpy(&value, data, sizeof value);
      return value;
    }
    case kFloat: {
      double value;
      std::memcpy(&value, data, sizeof value);
      if (std::isnan(value)) return 0;
      // Saturates instead of converting out of range; inside the range, the cast truncates toward
      // zero, so 2.9 gives 2 and -2.9 gives -2.
      if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
      if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
      return static_cast<std::int32_t>(value);
    }
    case kString: {
      // strtoll stops at the first character that is not part of a number; the text is
      // terminated within the buffer (setString and the fetch both keep a terminator).
      const std::string text(reinterpret_cast<const char*>(data),
                             strnlen(reinterpret_cast<const char*>(data),
                                     static_cast<std::size_t>(size > 0 ? size : 0)));
      // strtoll reads "99999999999" as a long long, which is then clamped to 2147483647.
      return clampToInt32(std::strtoll(text.c_str(), nullptr, 10));
    }
    default:
      return 0;
  }
}

void Field::setString(const char* value) {
  // Values go into the owned buffer only, so a field bound to an array row refuses them.
  if (arrayBound) usageError("Field already used!");
  if (type != kString) usageError("Inconsistent convertation!");
  if (useCount == 0) acquire();
  const std::size_t capacity = size > 0 ? static_cast<std::size_t>(size) : 0;
  if (value != nullptr) {
    // One byte is kept for the terminator: with capacity 10, a twelve-character text keeps its
    // first 9 characters and a zero.
    const std::size_t length = capacity > 0 ? strnlen(value, capacity - 1) : 0;
    std::memcpy(data, value, length);
    // Zero-fills the rest of the buffer, so no earlier, longer value shows through.
    if (capacity > length) std::memset(data + length, 0, capacity - length);
    indicator = 0;
  } else {
    if (capacity > 0) std::memset(data, 0, capacity);
    // Null is both flagged by the indicator and stored as an empty text.
    indicator = -1;
  }
}

void Field::acquire() {
  // The count rises even while the field is row-bound, but no buffer is allocated then.
  if (useCount++ == 0 && !arrayBound) {
    // One byte at least, so an empty text always has room for its terminator.
    const std::size_t bytes = size > 0 ? static_cast<std::size_t>(size) : 1;
    ownBuffer = std::make_unique<unsigned char[]>(bytes);  // zero-filled
    data = ownBuffer.get();
  }
}

void Field::release() {
  // The count never drops below zero; the buffer is freed only at the last release, and only when
  // the field is not bound to a row.
  if (useCount > 0 && --useCount == 0 && !arrayBound) {
    ownBuffer.reset();
    data = nullptr;
  }
}

void Field::bindToRow(unsigned char* rowPlace) {
  arrayBound = true;
  // data now points at caller-owned memory; the owned buffer, if any, stays allocated for
  // unbindRow.
  data = rowPlace;
}

void Field::unbindRow() {
  arrayBound = false;
  // Restores the owned buffer, which is null when the field was never acquired.
  data = ownBuffer.get();
}

}  // namespace Oci7
