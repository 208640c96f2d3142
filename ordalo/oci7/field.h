// Oci7::Field: the client-side buffer of one select-list column or one bind placeholder, with its
// OCI external type, null indicator and fetch results, and its conversions to text and numbers.
// The field owns its buffer unless a buffered cursor has bound it into its row buffer.
// Usage errors are thrown as Common::BasicException with code 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "oci7/object.h"

namespace Oci7 {

class Cursor;
class BufferedCursor;

class Field : public Object {
 public:
  // OCI external data types a field accepts.
  static constexpr std::int32_t kInteger = 3;
  static constexpr std::int32_t kFloat = 4;
  static constexpr std::int32_t kString = 5;
  static constexpr std::int32_t kDate = 12;
  static constexpr std::int32_t kLongRaw = 24;
  // Kinds of column.
  static constexpr std::int16_t kOrdinaryColumn = 0;
  static constexpr std::int16_t kLongColumn = 2;
  static constexpr std::int16_t kNumericColumn = 3;

  Field();
  Field(std::int32_t type, std::int32_t size, std::int16_t kind);
  // Copies the description of `described` (type, size, kind, name), never its value.
  Field(const Field& described);
  Field& operator=(const Field&) = delete;
  ~Field() noexcept override;

  // Sets type, size and kind; sizes of the fixed types follow the type. Throws
  // "Unsupported datatype!" for a type the layer does not know (the new values are kept).
  void setType(std::int32_t type, std::int32_t size, std::int16_t kind);
  void setName(const char* name);
  void setPrecision(std::int16_t precision, std::int16_t scale);
  // Characters needed to show any value of the described column (0 when not described).
  void setDisplaySize(std::int32_t characters) { displaySize = characters; }
  std::int32_t getDisplaySize() const { return displaySize; }

  std::int32_t getType() const { return type; }
  std::int16_t getKind() const { return kind; }
  const char* getName() const { return name.c_str(); }
  std::int32_t getSize() const { return size; }
  std::int16_t getPrecision() const { return precision; }
  std::int16_t getScale() const { return scale; }
  std::int16_t getIndicator() const { return indicator; }
  std::uint16_t getReturnedLength() const { return returnedLength; }
  std::uint16_t getReturnCode() const { return returnCode; }
  bool isNull() const { return indicator == -1; }
  bool isArrayBound() const { return arrayBound; }
  std::int32_t getUseCount() const { return useCount; }
  // The value buffer (null until first use); `getSize` bytes.
  const unsigned char* getData() const { return data; }

  // The value as text: `nullText` for a null value or a field without a buffer; dates through
  // `dateFormat` (strftime directives); raw bytes as upper-case hexadecimal.
  void toString(std::string& output, const std::string& nullText, const char* dateFormat) const;
  // The text of a string field (empty when null). Valid until the buffer changes.
  const char* asString() const;
  // The value as a whole number (0 when null).
  std::int32_t asLong() const;
  // Stores a text value, or null when `value` is null.
  void setString(const char* value);

 protected:
  std::int32_t type;
  std::string name;
  unsigned char* data;
  std::int32_t size;
  std::int16_t indicator;
  std::int16_t precision;
  std::int16_t scale;
  std::uint16_t returnedLength;
  std::uint16_t returnCode;
  std::int16_t kind;
  bool arrayBound;
  std::int32_t useCount;
  std::int32_t displaySize = 0;
  // A value longer than the buffer, read whole after the fetch; used instead of the buffer.
  std::string wholeValue;
  bool holdsWhole = false;

  friend class Cursor;
  friend class BufferedCursor;

  bool hasBuffer() const { return useCount != 0 || arrayBound; }
  // One more define or bind shares the buffer; the first one allocates it, zero-filled.
  void acquire();
  // One define or bind fewer; the last one frees the buffer.
  void release();
  void bindToRow(unsigned char* rowPlace);
  void unbindRow();

 private:
  std::unique_ptr<unsigned char[]> ownBuffer;
};

}  // namespace Oci7
