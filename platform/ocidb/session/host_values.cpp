/*
 * Converts between the caller's host buffers and engine Values in both directions. readHostValue
 * turns a bound buffer into a Value by its external type. applyHint, readDateWithModel and
 * readNumberWithNls then reshape that value to what the parameter or SQL function expects, using
 * the session's decimal character, date format model and language. On fetch, writeHostValue goes
 * the other way: it fills the buffer and, through writeBytes and the set helpers, the optional
 * indicator, length and return code. appendValueText is the shared text form these conversions
 * fall back to.
 */
#include "ocidb/session/host_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ocidb/oracle_errors.h"

namespace ocidb {

namespace {

using ora::kInconsistentTypes;
using ora::kNullWithoutIndicator;
using ora::kValueCut;
constexpr std::size_t kShortDecimal = 80;  // decimals shorter than this are formed on the stack
using ora::kIntegerOverflow;
using ora::kInvalidHex;
using ora::kInvalidNumber;
using ora::kUnsupportedType;
using ora::kValueTooLarge;

// The Oracle type name a kind is reported as in an inconsistent-datatypes message; every kind that
// is not a date, bytes or text, Null included, is reported as NUMBER.
const char* kindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Date:
      return "DATE";
    case ValueKind::Blob:
      return "BINARY";
    case ValueKind::Text:
      return "CHAR";
    default:
      return "NUMBER";
  }
}

// Never returns: throws the inconsistent-datatypes error naming the type the caller wanted and the
// kind it got, e.g. "expected NUMBER got DATE".
[[noreturn]] void inconsistent(const char* expected, ValueKind got) {
  throw EngineError(kInconsistentTypes, std::string("inconsistent datatypes: expected ") +
                                            expected + " got " + kindName(got));
}

// A value as a double for the binary number buffers. Decimal text is the canonical form with a '.'
// point, so from_chars reads it directly. Text is first read with the session's decimal character,
// which throws the invalid-number or overflow error for text that is no number. Dates and bytes
// throw the inconsistent-datatypes error.
double numberOf(const Value& v, const SessionNls& nls) {
  switch (v.kind) {
    case ValueKind::Integer:
      return static_cast<double>(v.integer);
    case ValueKind::Double:
      return v.real;
    case ValueKind::Decimal: {
      double d = 0;
      std::from_chars(v.text.data(), v.text.data() + v.text.size(), d);
      return d;
    }
    case ValueKind::Text: {
      std::string canonical = parseNlsNumber(v.text, nls.decimalChar());
      return std::strtod(canonical.c_str(), nullptr);
    }
    default:
      inconsistent("NUMBER", v.kind);
  }
}

// In UTF-8 every byte except a continuation byte (10xxxxxx) starts a character, so "città", 6
// bytes, counts 5; otherwise each byte is one character.
std::size_t characterCount(std::string_view text, bool utf8) {
  if (!utf8) return text.size();
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// A slot's indicator, length and return code pointers may each be null; these helpers write only
// through a pointer that is given.
void setShort(std::int16_t* p, std::int16_t v) {
  if (p) *p = v;
}
void setUshort(std::uint16_t* p, std::uint16_t v) {
  if (p) *p = v;
}

// Copies bytes into the buffer; text types get their terminator (5) or none (1).
void writeBytes(std::string_view bytes, const HostSlot& slot) {
  // A NUL-terminated buffer (type 5) keeps its last byte for the terminator. With size 10 and 12
  // bytes of text, 9 are copied, data[9] is 0, the length reads 9, the indicator 12 and the return
  // code the cut code. A size of zero or less copies nothing.
  std::size_t capacity = slot.size <= 0   ? 0
                         : slot.type == 5 ? static_cast<std::size_t>(slot.size - 1)
                                          : static_cast<std::size_t>(slot.size);
  std::size_t n = std::min(bytes.size(), capacity);
  if (n) std::memcpy(slot.data, bytes.data(), n);
  if (slot.type == 5 && slot.size > 0) slot.data[n] = 0;
  // Length and indicator are 16-bit, so they saturate at 65535 and 32767 rather than wrapping.
  setUshort(slot.length, static_cast<std::uint16_t>(std::min<std::size_t>(n, 65535)));
  if (n < bytes.size()) {
    // Oracle's way of telling a cut value: its full length in the indicator, 1406 as its code.
    setShort(slot.indicator, static_cast<std::int16_t>(std::min<std::size_t>(bytes.size(), 32767)));
    setUshort(slot.returnCode, kValueCut);
  } else {
    setShort(slot.indicator, 0);
    setUshort(slot.returnCode, 0);
  }
}

}  // namespace

// The external types the conversions below handle: 1 and 5 as text, 3 as integer, 4 as floating
// point, 12 as the 7-byte date, 24 as raw bytes.
bool isSupportedExternalType(int type) {
  return type == 1 || type == 3 || type == 4 || type == 5 || type == 12 || type == 24;
}

void readHostValue(const HostSlot& slot, Value& out) {
  // A negative indicator means NULL whatever the buffer holds; with no indicator the buffer alone
  // decides, and empty text or bytes still read as NULL.
  if (slot.indicator && *slot.indicator < 0) {
    out.setNull();
    return;
  }
  const unsigned char* p = slot.data;
  switch (slot.type) {
    case 5:
    case 1: {
      const char* text = reinterpret_cast<const char*>(p);
      // Type 1 is text of exactly size bytes. Type 5 ends at its NUL, searched no further than
      // size, or with strlen when size is zero or negative. A null data pointer reads as empty.
      std::size_t length = !p               ? 0
                           : slot.type == 1 ? static_cast<std::size_t>(std::max(slot.size, 0))
                           : slot.size > 0  ? strnlen(text, static_cast<std::size_t>(slot.size))
                                            : std::strlen(text);
      if (length == 0) {
        out.setNull();  // Oracle has no empty text
      } else {
        out.setText(std::string_view(text, length));
      }
      return;
    }
    case 3:
      // The integer width follows the buffer size: 8 and 2 bytes are read as such, any other size
      // as 4 bytes.
      if (slot.size == 8) {
        std::int64_t v;
        std::memcpy(&v, p, sizeof v);
        out.setInteger(v);
      } else if (slot.size == 2) {
        std::int16_t v;
        std::memcpy(&v, p, sizeof v);
        out.setInteger(v);
      } else {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        out.setInteger(v);
      }
      return;
    case 4:
      // A size of 4 is a float; every other size is read as a double.
      if (slot.size == 4) {
        float v;
        std::memcpy(&v, p, sizeof v);
        out.setDouble(v);
      } else {
        double v;
        std::memcpy(&v, p, sizeof v);
        out.setDouble(v);
      }
      return;
    case 12:
      out.setDate(decodeOracleDate(p));
      return;
    case 24:
      // Raw bytes take exactly size bytes, NULs included; a size of zero or less is NULL, as empty
      // text is.
      if (slot.size <= 0) {
        out.setNull();
      } else {
        out.setBlob(std::string_view(reinterpret_cast<const char*>(p),
                                     static_cast<std::size_t>(slot.size)));
      }
      return;
    default:
      throw EngineError(kUnsupportedType,
                        "unsupported external datatype " + std::to_string(slot.type));
  }
}

// Text and bytes are parsed as they stand. Numbers are first written in the session's text form,
// e.g. with a ',' decimal character, and that text is parsed with the model.
void readDateWithModel(Value& value, const DateFormat& model, const SessionNls& nls) {
  switch (value.kind) {
    case ValueKind::Null:
    case ValueKind::Date:
      return;
    case ValueKind::Text:
    case ValueKind::Blob:
      if (value.text.empty()) {
        value.setNull();
        return;
      }
      value.setDate(model.parse(value.text, nls.language()));
      return;
    default: {
      std::string text;
      appendValueText(text, value, nls);
      value.setDate(model.parse(text, nls.language()));
    }
  }
}

// Integers, doubles, decimals and NULL are left as they are. The decimal made from text is the
// canonical form with a '.' point, whatever the session's decimal character.
void readNumberWithNls(Value& value, const SessionNls& nls) {
  switch (value.kind) {
    case ValueKind::Text:
    case ValueKind::Blob:
      if (value.text.empty()) {
        value.setNull();
        return;
      }
      value.setDecimal(parseNlsNumber(value.text, nls.decimalChar()));
      return;
    case ValueKind::Date:
      throw EngineError(ora::kInvalidNumber, "invalid number: a date is not a number");
    default:
      return;
  }
}

namespace {
// The bytes a text of hex digits spells; an odd count has a leading 0 implied, as in Oracle.
bool readHexBytes(std::string_view hex, std::string& bytes) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // With an odd count the first byte takes only the first digit and every later pair shifts back
  // by one: "ABC" gives 0x0A from A, then 0xBC. The ternary keeps hex[-1] from being read for that
  // first byte. An empty text gives no bytes and succeeds.
  const std::size_t odd = hex.size() % 2;
  bytes.resize((hex.size() + 1) / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int high = (odd && i == 0) ? 0 : nibble(hex[2 * i - odd]);
    int low = nibble(hex[2 * i + 1 - odd]);
    // Any character that is not a hex digit fails the whole text.
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<char>(high * 16 + low);
  }
  return true;
}
}  // namespace

void applyHint(Value& value, const ParameterHint& hint, const SessionNls& nls) {
  // NULL passes every hint unchanged, so it never fails a conversion or a length check.
  if (value.kind == ValueKind::Null) return;
  switch (hint.kind) {
    case ParameterHint::Kind::Unknown:
      return;
    case ParameterHint::Kind::Number:
      if (value.kind == ValueKind::Text) {
        thread_local std::string canonical;  // swapped with the value's text: no allocation
        // tryParseNlsNumber reports failure without throwing, so a good number, the usual case,
        // raises no exception.
        if (!tryParseNlsNumber(value.text, nls.decimalChar(), canonical)) {
          // A number beyond the range of a number is 1426, as parseNlsNumber tells; other text
          // is no number (1722).
          try {
            parseNlsNumber(value.text, nls.decimalChar());
          } catch (const EngineError& e) {
            if (e.code() == ora::kNumericOverflow) throw;
          }
          throw EngineError(kInvalidNumber,
                            "invalid number: \"" + value.text + "\"" +
                                (hint.column.empty() ? "" : " for column " + hint.column));
        }
        // Setting the kind and swapping the text makes the value a canonical decimal, while the
        // thread-local string keeps the old text's buffer to receive the next one.
        value.kind = ValueKind::Decimal;
        value.text.swap(canonical);
      } else if (value.kind == ValueKind::Date) {
        // A date cannot become a number; integers, doubles, decimals and bytes are left as they
        // come.
        inconsistent("NUMBER", value.kind);
      }
      return;
    case ParameterHint::Kind::Date:
      if (value.kind == ValueKind::Text) {
        // Text is read with the session's date format model and language; a date stays itself, and
        // numbers and bytes are refused.
        value.setDate(nls.dateFormat().parse(value.text, nls.language()));
      } else if (value.kind != ValueKind::Date) {
        inconsistent("DATE", value.kind);
      }
      return;
    case ParameterHint::Kind::Text:
      // Any other kind is replaced by its session text form before the length check, so a number
      // bound to a text column is measured as it will be shown.
      if (value.kind != ValueKind::Text && value.kind != ValueKind::Blob) {
        std::string text;
        appendValueText(text, value, nls);
        value.setText(text);
      }
      // No more bytes than the limit means no more characters: only longer text is counted.
      if (hint.maxLength > 0 && value.text.size() > static_cast<std::size_t>(hint.maxLength)) {
        // With a limit of 5, "città" (6 bytes) counts 5 characters in UTF-8 and passes, but 6 in a
        // single-byte character set and is refused.
        std::size_t actual = characterCount(value.text, nls.utf8());
        if (actual > static_cast<std::size_t>(hint.maxLength)) {
          throw EngineError(kValueTooLarge,
                            "value too large for column \"" + hint.table + "\".\"" + hint.column +
                                "\" (actual: " + std::to_string(actual) +
                                ", maximum: " + std::to_string(hint.maxLength) + ")");
        }
      }
      return;
    case ParameterHint::Kind::Bytes:
      // Only text is decoded; bytes, numbers and dates pass unchanged.
      if (value.kind == ValueKind::Text) {
        // A text bound to a byte column spells its bytes in hex, as they leave the layer.
        std::string bytes;
        if (!readHexBytes(value.text, bytes)) {
          // The message quotes at most the first 40 characters of the text and marks a longer one
          // with "...".
          throw EngineError(kInvalidHex,
                            "invalid hex number: \"" + value.text.substr(0, 40) +
                                (value.text.size() > 40 ? "...\"" : "\"") +
                                (hint.column.empty() ? "" : " for column " + hint.column));
        }
        value.setBlob(bytes);
      }
      return;
  }
}

// Null appends nothing. Bytes become two uppercase hex digits each, high nibble first, the form
// applyHint reads back for byte columns.
void appendValueText(std::string& out, const Value& value, const SessionNls& nls) {
  switch (value.kind) {
    case ValueKind::Null:
      return;
    case ValueKind::Integer:
      appendOracleInteger(out, value.integer);
      return;
    case ValueKind::Double:
      appendOracleDouble(out, value.real, nls.decimalChar());
      return;
    case ValueKind::Decimal:
      appendOracleDecimal(out, value.text, nls.decimalChar());
      return;
    case ValueKind::Text:
      out += value.text;
      return;
    case ValueKind::Blob: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      for (unsigned char c : value.text) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      return;
    }
    case ValueKind::Date:
      nls.dateFormat().format(value.date, nls.language(), out);
      return;
  }
}

void writeHostValue(const Value& value, const HostSlot& slot, const SessionNls& nls,
                    std::string& scratch) {
  // Without an indicator a fetched NULL cannot be reported, so it is an error. With one, the
  // indicator becomes -1, the length 0 and the return code takes that same error's code, and a
  // NUL-terminated buffer is emptied.
  if (value.kind == ValueKind::Null) {
    if (!slot.indicator) {
      throw EngineError(kNullWithoutIndicator, "fetched column value is NULL");
    }
    *slot.indicator = -1;
    setUshort(slot.length, 0);
    setUshort(slot.returnCode, kNullWithoutIndicator);
    if (slot.type == 5 && slot.size > 0) slot.data[0] = 0;
    return;
  }
  switch (slot.type) {
    case 5:
    case 1:
      if (value.kind == ValueKind::Text) {
        writeBytes(value.text, slot);
      } else if (value.kind == ValueKind::Integer) {
        // Numbers, most of what a fetch converts, are formed on the stack and copied once.
        char text[24];
        // 24 bytes hold any int64 in decimal, at most 20 characters with its sign.
        auto result = std::to_chars(text, text + sizeof text, value.integer);
        writeBytes(std::string_view(text, static_cast<std::size_t>(result.ptr - text)), slot);
      } else if (value.kind == ValueKind::Decimal && value.text.size() < kShortDecimal) {
        char text[kShortDecimal + 1];
        writeBytes(std::string_view(text, writeOracleDecimal(text, value.text, nls.decimalChar())),
                   slot);
      } else {
        // Every other kind goes through the caller's scratch string, so its storage can serve row
        // after row.
        scratch.clear();
        appendValueText(scratch, value, nls);
        writeBytes(scratch, slot);
      }
      return;
    case 24:
      // Text and bytes go in as their raw bytes; numbers and dates go in as their session text
      // form.
      if (value.kind == ValueKind::Text || value.kind == ValueKind::Blob) {
        writeBytes(value.text, slot);
      } else {
        scratch.clear();
        appendValueText(scratch, value, nls);
        writeBytes(scratch, slot);
      }
      return;
    case 3: {
      // Non-integers are rounded to the nearest whole number with halves away from zero (2.5 gives
      // 3, -2.5 gives -3). Past about 9.2e18, the int64 range, they are refused with the overflow
      // error.
      double number = value.kind == ValueKind::Integer ? 0 : numberOf(value, nls);
      std::int64_t whole = value.kind == ValueKind::Integer
                               ? value.integer
                               : static_cast<std::int64_t>(std::llround(number));
      if (value.kind != ValueKind::Integer && std::fabs(number) >= 9.2e18) {
        throw EngineError(kIntegerOverflow, "converting column overflows integer datatype");
      }
      // The buffer size picks the width as readHostValue does. The narrower widths check their
      // range first, so 40000 into a 2-byte buffer throws.
      if (slot.size == 8) {
        std::memcpy(slot.data, &whole, sizeof whole);
      } else if (slot.size == 2) {
        if (whole < std::numeric_limits<std::int16_t>::min() ||
            whole > std::numeric_limits<std::int16_t>::max()) {
          throw EngineError(kIntegerOverflow, "converting column overflows integer datatype");
        }
        std::int16_t v = static_cast<std::int16_t>(whole);
        std::memcpy(slot.data, &v, sizeof v);
      } else {
        if (whole < std::numeric_limits<std::int32_t>::min() ||
            whole > std::numeric_limits<std::int32_t>::max()) {
          throw EngineError(kIntegerOverflow, "converting column overflows integer datatype");
        }
        std::int32_t v = static_cast<std::int32_t>(whole);
        std::memcpy(slot.data, &v, sizeof v);
      }
      break;
    }
    case 4: {
      // A 4-byte buffer gets the value narrowed to float; any other size gets the full double.
      double number = numberOf(value, nls);
      if (slot.size == 4) {
        float v = static_cast<float>(number);
        std::memcpy(slot.data, &v, sizeof v);
      } else {
        std::memcpy(slot.data, &number, sizeof number);
      }
      break;
    }
    case 12: {
      DateTime d;
      if (value.kind == ValueKind::Date) {
        d = value.date;
      } else if (value.kind == ValueKind::Text) {
        if (!parseIsoDateTime(value.text, d))
          d = nls.dateFormat().parse(value.text, nls.language());
      } else {
        inconsistent("DATE", value.kind);
      }
      // Returns here because a date's length is always 7 whatever the buffer's size, unlike the
      // numeric buffers that reach the end below.
      encodeOracleDate(d, slot.data);
      setUshort(slot.length, 7);
      setShort(slot.indicator, 0);
      setUshort(slot.returnCode, 0);
      return;
    }
    default:
      throw EngineError(kUnsupportedType,
                        "unsupported external datatype " + std::to_string(slot.type));
  }
  // Integer and floating buffers are filled whole, so their length reports the buffer size.
  setShort(slot.indicator, 0);
  setUshort(slot.length, static_cast<std::uint16_t>(slot.size));
  setUshort(slot.returnCode, 0);
}

}  // namespace ocidb
