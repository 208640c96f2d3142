// Oci7::BufferedCursor: a cursor with a list of column fields, array fetch of many rows per
// server call when the server's version text allows it (>= "7.3" as plain text), and text values
// bound by placeholder name. It owns its row buffer, the fields made by bindValue, and the column
// fields when constructed with ownsFields. Errors as Oci7::Cursor.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "oci7/cursor.h"

namespace Oci7 {

class BufferedCursor : public Cursor {
 public:
  BufferedCursor(Connect* connection, std::int32_t maxRows, std::int32_t maxBufferBytes,
                 bool ownsFields);
  ~BufferedCursor() noexcept(false) override;

  void close(bool quiet) override;
  // Opens, then chooses array mode from the server's version text.
  void open() override;
  // Puts the field into slot position - 1; in array mode its define waits for `execute`.
  void define(Field* field, int position) override;
  // In array mode, the first execute after open lays out the row buffer and defines the columns.
  void execute() override;
  // Hands out the next row; in array mode from the row buffer, fetching a batch when needed.
  bool fetch() override;

  // The field in slot `index` (0-based; may be null). "Invalid cursor field number!" past the end.
  Field* getField(int index) const;
  int getFieldCount() const { return static_cast<int>(fields.size()); }
  // Releases every field of the list (deleting them when owned) and empties it.
  void clearFields();
  // Replaces the list by one new owned field per select-list column, defined at its position.
  void describeAll();
  // Binds a copy of `value` (`length` bytes; -1: its own length) as text to placeholder `name`.
  void bindValue(const char* name, const char* value, int length = -1);

  bool isArrayMode() const { return arrayMode; }
  std::int32_t getRowsPerFetch() const { return rowsPerFetch; }
  std::int32_t getRowSize() const { return rowSize; }

 protected:
  void releaseRowBuffer();
  void copyRow(std::int32_t row);
  // Reads whole, in pieces, each value of the current row that was cut to its field's buffer
  // (a declared length the engine does not enforce, the long column size): nothing is cut.
  void readCutValues();

  std::int32_t maxBufferBytes;
  std::int32_t rowSize;
  std::int32_t maxRows;
  std::int32_t rowsPerFetch;
  std::int32_t currentRow;
  std::int32_t rowsInBuffer;
  std::unique_ptr<unsigned char[]> rowBuffer;
  std::unique_ptr<std::int16_t[]> indicators;
  std::unique_ptr<std::uint16_t[]> lengths;
  std::unique_ptr<std::uint16_t[]> returnCodes;
  bool arrayMode;
  bool ownsFields;
  bool executed;
  std::vector<Field*> fields;
  std::map<std::string, std::shared_ptr<Field>> namedBinds;
};

}  // namespace Oci7
