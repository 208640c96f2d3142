/*
 * Reads query rows either one fetch at a time through the base cursor or, on servers whose version
 * text is at least the array-fetch version, many rows per fetch into one shared buffer. In array
 * mode define only records each field by position; the first execute sizes the buffer from the
 * fields, ties each field to its column's place in row 0 and defines every column with a stride of
 * one row. fetch then hands out rows by copying each into row 0, and both modes read values the
 * server cut short in pieces.
 */
#include "oci7/buffered_cursor.h"

#include <algorithm>
#include <cstring>

#include "oci7/basic_exception.h"
#include "oci7/connect.h"
#include "oci7/field.h"

namespace Oci7 {
namespace {

// Servers from this version text on (compared as plain text) take array defines and fetches.
constexpr char kArrayFetchVersion[] = "7.3";
constexpr unsigned kDefineOperation = 1;

[[noreturn]] void usageError(const char* text) {
  throw Common::BasicException(text);
}

}  // namespace

BufferedCursor::BufferedCursor(Connect* attachTo, std::int32_t rowsWanted, std::int32_t bufferBytes,
                               bool ownFields)
    : Cursor(attachTo),
      maxBufferBytes(bufferBytes),
      rowSize(0),
      maxRows(rowsWanted),
      rowsPerFetch(0),
      currentRow(0),
      rowsInBuffer(0),
      arrayMode(false),
      ownsFields(ownFields),
      executed(false) {}

BufferedCursor::~BufferedCursor() noexcept(false) {
  clearFields();
  releaseRowBuffer();
  namedBinds.clear();
}

void BufferedCursor::releaseRowBuffer() {
  rowBuffer.reset();
  indicators.reset();
  lengths.reset();
  returnCodes.reset();
}

void BufferedCursor::close(bool quiet) {
  executed = false;
  releaseRowBuffer();
  clearFields();
  Cursor::close(quiet);
}

void BufferedCursor::open() {
  Cursor::open();
  // Decided at open, so define, execute, fetch and clearFields all follow the mode of the current
  // open.
  arrayMode = connection->getVersion().compare(kArrayFetchVersion) >= 0;
}

void BufferedCursor::define(Field* field, int position) {
  if (executed) usageError("Can't define field, cursor is already executed!");
  if (arrayMode && (field->arrayBound || field->useCount != 0)) usageError("Field already used!");
  if (position < 1) usageError("Invalid cursor field number!");
  const auto slot = static_cast<std::size_t>(position - 1);
  // A different field already at this slot is deleted when the cursor owns its fields, so
  // redefining a position does not leak; the same field passed again is kept.
  if (slot < fields.size() && fields[slot] != nullptr && fields[slot] != field && ownsFields) {
    delete fields[slot];
    fields[slot] = nullptr;
  }
  // Positions may arrive out of order; gaps stay nullptr, which execute refuses in array mode.
  if (fields.size() < slot + 1) fields.resize(slot + 1, nullptr);
  fields[slot] = field;
  if (!arrayMode) Cursor::define(field, position);
}

void BufferedCursor::execute() {
  if (!arrayMode) {
    Cursor::execute();
    return;
  }
  // Built only on the first execute after open or close; later executions reuse the buffer and the
  // defines.
  if (!rowBuffer) {
    std::int64_t bytesPerRow = 0;
    for (const Field* field : fields) {
      if (field == nullptr) usageError("Null field pointer!");
      bytesPerRow += field->size > 0 ? field->size : 0;
    }
    rowSize = static_cast<std::int32_t>(bytesPerRow);
    // Example: fields of 100, 50 and 10 bytes give rowSize 160; with maxRows 300 and
    // maxBufferBytes 32768, 48000 bytes do not fit, so rowsPerFetch is 32768 / 160 = 204. A buffer
    // too small for one row still fetches one.
    const std::int64_t rowsWanted = std::max<std::int32_t>(maxRows, 1);
    if (rowsWanted * bytesPerRow <= maxBufferBytes) {
      rowsPerFetch = static_cast<std::int32_t>(rowsWanted);
    } else {
      rowsPerFetch = std::max<std::int32_t>(static_cast<std::int32_t>(maxBufferBytes / rowSize), 1);
    }
    const std::size_t slots = fields.size();
    const std::size_t cells = static_cast<std::size_t>(rowsPerFetch) * slots;
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(
        std::max<std::size_t>(static_cast<std::size_t>(rowsPerFetch) * rowSize, 1));
    // Every column is checked before the first is tied to the buffer, so a refused field leaves
    // the cursor as it was.
    std::size_t bound = 0;
    std::int32_t offset = 0;
    for (; bound < slots; ++bound) {
      Field* field = fields[bound];
      if (field->arrayBound || field->useCount != 0) break;
      field->bindToRow(buffer.get() + offset);
      offset += field->size > 0 ? field->size : 0;
    }
    if (bound < slots) {
      for (std::size_t i = 0; i < bound; ++i) fields[i]->unbindRow();
      usageError("Field already used!");
    }
    rowBuffer = std::move(buffer);
    indicators = std::make_unique_for_overwrite<std::int16_t[]>(std::max<std::size_t>(cells, 1));
    lengths = std::make_unique_for_overwrite<std::uint16_t[]>(std::max<std::size_t>(cells, 1));
    returnCodes = std::make_unique_for_overwrite<std::uint16_t[]>(std::max<std::size_t>(cells, 1));
    // Indicators, lengths and return codes are laid out row by row with slots entries per row, so
    // the next row's entry lies 2 * slots bytes on, one row of these two-byte values; the data's
    // stride is rowSize.
    const auto skip = static_cast<std::int32_t>(2 * slots);
    for (std::size_t i = 0; i < slots; ++i) {
      Field* field = fields[i];
      if (odefinps(&cda, kDefineOperation, static_cast<int>(i + 1), field->data, field->size,
                   field->type, 0, &indicators[i], nullptr, 0, 0, &lengths[i], &returnCodes[i],
                   rowSize, skip, skip, skip) != 0) {
        fail();
      }
    }
  }
  // A new execution starts a new result: whatever the buffer held belongs to the last one.
  currentRow = 0;
  rowsInBuffer = 0;
  executed = true;
  Cursor::execute();
}

bool BufferedCursor::fetch() {
  if (!arrayMode) {
    if (!Cursor::fetch()) return false;
    readCutValues();
    return true;
  }
  // With rowsInBuffer at 0 the limit is -1, so an empty buffer always goes on to a new fetch.
  if (currentRow < rowsInBuffer - 1) {
    ++currentRow;
    copyRow(currentRow);
    readCutValues();
    return true;
  }
  // The processed count is cumulative over the result, so this batch's rows are the difference
  // after ofen.
  const std::uint32_t before = ociRowsProcessed(cda.bytes);
  // A short batch means the server had no more rows.
  if (before != 0 && rowsInBuffer < rowsPerFetch) return false;
  rowsInBuffer = 0;
  currentRow = 0;
  // Running out of rows is not an error here; the row count decides what fetch returns.
  if (ofen(&cda, rowsPerFetch) != 0 && ociReturnCode(cda.bytes) != kOciNoDataFound) fail();
  rowsInBuffer = static_cast<std::int32_t>(ociRowsProcessed(cda.bytes) - before);
  if (rowsInBuffer == 0) return false;
  copyRow(0);
  readCutValues();
  return true;
}

void BufferedCursor::readCutValues() {
  // Example: a 2.5 MB value is read as pieces of 1 MB, 1 MB and 0.5 MB; one of exactly 2 MB needs
  // a third call that returns 0 bytes.
  constexpr std::int32_t kPieceBytes = 1 << 20;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Field* field = fields[i];
    if (field == nullptr) continue;
    field->holdsWhole = false;
    if (field->returnCode != kOciValueCut ||
        (field->type != Field::kString && field->type != Field::kLongRaw)) {
      continue;
    }
    std::string& whole = field->wholeValue;
    whole.clear();
    for (;;) {
      const std::size_t at = whole.size();
      whole.resize(at + kPieceBytes);
      std::uint32_t got = 0;
      // The row is the buffer row in array mode and -1 after a single-row fetch.
      if (ociValuePiece(&cda, arrayMode ? currentRow : -1, static_cast<int>(i + 1),
                        whole.data() + at, kPieceBytes, field->type, &got,
                        static_cast<std::int32_t>(at)) != 0) {
        // A partial value is dropped before fail throws.
        whole.clear();
        fail();
      }
      whole.resize(at + got);
      if (got < static_cast<std::uint32_t>(kPieceBytes)) break;
    }
    field->holdsWhole = true;
  }
}

void BufferedCursor::copyRow(std::int32_t row) {
  // Callers pass currentRow as row, so this refuses a row beyond those the last fetch delivered.
  if (currentRow >= rowsInBuffer) usageError("Cursor buffer is invalid!");
  // The fields' data are the columns' places in row 0, one after another in slot order, so the
  // row moves to row 0 in one piece.
  if (row != 0) {
    std::memcpy(rowBuffer.get(), rowBuffer.get() + static_cast<std::size_t>(row) * rowSize,
                static_cast<std::size_t>(rowSize));
  }
  const std::size_t slots = fields.size();
  const std::size_t first = static_cast<std::size_t>(row) * slots;
  for (std::size_t i = 0; i < slots; ++i) {
    Field* field = fields[i];
    if (field == nullptr) continue;
    field->indicator = indicators[first + i];
    field->returnedLength = lengths[first + i];
    field->returnCode = returnCodes[first + i];
  }
}

// Indexes from 0, while define takes positions from 1.
Field* BufferedCursor::getField(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= fields.size()) {
    usageError("Invalid cursor field number!");
  }
  return fields[static_cast<std::size_t>(index)];
}

void BufferedCursor::clearFields() {
  for (Field* field : fields) {
    if (field == nullptr) continue;
    // Array-mode fields are only tied to the row buffer; in the other mode they were defined on
    // the cursor and are released instead.
    if (arrayMode) {
      field->unbindRow();
    } else {
      field->release();
    }
    if (ownsFields) delete field;
  }
  fields.clear();
}

void BufferedCursor::describeAll() {
  clearFields();
  Field scratch;
  // Positions run from 1 until describe reports no more columns; each column gets its own heap
  // copy of the scratch description.
  for (int position = 1; describe(&scratch, position); ++position) {
    auto field = std::make_unique<Field>(scratch);
    Field* raw = field.get();
    try {
      define(raw, position);
    } catch (...) {
      // If define stored the field, an owning cursor keeps it for clearFields to delete, so the
      // unique_ptr gives it up; a non-owning cursor empties the slot so no dangling pointer stays
      // while the unique_ptr frees it.
      const auto slot = static_cast<std::size_t>(position - 1);
      if (slot < fields.size() && fields[slot] == raw) {
        if (ownsFields) {
          field.release();
        } else {
          fields[slot] = nullptr;
        }
      }
      throw;
    }
    // From here the pointer lives only in fields.
    field.release();
  }
}

void BufferedCursor::bindValue(const char* name, const char* value, int length) {
  if (name == nullptr || value == nullptr) usageError("Invalid arguments!");
  const std::size_t valueLength =
      length < 0 ? std::strlen(value) : static_cast<std::size_t>(length);
  // Sized for the text plus its terminator.
  auto field = std::make_shared<Field>(Field::kString, static_cast<std::int32_t>(valueLength + 1),
                                       Field::kOrdinaryColumn);
  field->setString(value);
  // namedBinds keeps each bound field alive for as long as its name stays bound.
  std::shared_ptr<Field>& entry = namedBinds[name];
  // The replaced buffer stays alive until the placeholder points at the new one.
  std::shared_ptr<Field> previous = std::move(entry);
  entry = field;
  try {
    bind(field.get(), name);
  } catch (...) {
    // On failure the map gets back the field that was bound to this name before.
    if (previous) entry = std::move(previous);
    throw;
  }
}

}  // namespace Oci7
