/*
 * Cursor wraps one cursor data area. open ties it to the connection's login data area with oopen,
 * the parse variants hand SQL to oparse, define and bind tie caller fields to select positions or
 * placeholders, and execute and fetch call oexec and ofetch. Construction attaches the cursor to
 * the connection's list and destruction closes and detaches it, which lets Connect::close reach
 * every live cursor. describe maps a column's internal type through externalForm to the type,
 * buffer size and kind its field gets. Every failed call passes through fail, which reads the
 * return code from the data area.
 */
#include "oci7/cursor.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "oci7/basic_exception.h"
#include "oci7/connect.h"
#include "oci7/field.h"
#include "oci7/throw_error.h"

namespace Oci7 {
namespace {

// The column-name buffer includes a terminator; odescr is told it may write one byte less.
constexpr int kNameBytes = 32;
constexpr std::int32_t kNumberTextBytes = 41;
constexpr std::int32_t kLongColumnBytes = 4096;
constexpr std::int32_t kMaxColumnBytes = 65534;
constexpr std::int32_t kRowIdTextBytes = 23;
constexpr std::int32_t kDateBytes = 7;

struct ExternalForm {
  std::int32_t type;
  std::int32_t size;
  std::int16_t kind;
};

// How a described column is received: numbers as Oracle's text form, long columns in a buffer
// of the long column size, dates as the 7-byte form, raw as bytes, the rest as text.
ExternalForm externalForm(std::int16_t internalType, std::int32_t columnSize) {
  // A declared size of any magnitude gets a buffer whose length a fetch can report (16 bits); a
  // longer value is read whole after the fetch (BufferedCursor::readCutValues).
  columnSize = std::clamp(columnSize, 0, kMaxColumnBytes);
  // Every buffer size is one byte more than the value it holds: 41 + 1 = 42 for the numeric group,
  // and a VARCHAR(20) column gets 20 + 1 = 21.
  switch (internalType) {
    case 2:
    case 3:
    case 4:
      return {Field::kString, kNumberTextBytes + 1, Field::kNumericColumn};
    case kOciInternalLong:
      return {Field::kString, kLongColumnBytes + 1, Field::kLongColumn};
    case kOciInternalRowId:
      return {Field::kString, kRowIdTextBytes + 1, Field::kOrdinaryColumn};
    case kOciInternalDate:
      return {Field::kDate, kDateBytes + 1, Field::kOrdinaryColumn};
    case kOciInternalRaw:
      // Raw columns use the clamped declared size: 40000 gives 40001, and 70000 is clamped to
      // 65534 and gives 65535.
      return {Field::kLongRaw, columnSize + 1, Field::kOrdinaryColumn};
    case kOciInternalLongRaw:
      return {Field::kLongRaw, kLongColumnBytes + 1, Field::kLongColumn};
    default:
      return {Field::kString, columnSize + 1, Field::kOrdinaryColumn};
  }
}

}  // namespace

// connection starts null so that attach's already-attached check passes.
Cursor::Cursor(Connect* attachTo) : cda{}, connection(nullptr), opened(false) {
  if (attachTo != nullptr) attach(attachTo);
}

Cursor::~Cursor() noexcept(false) {
  const bool unwinding = std::uncaught_exceptions() > 0;
  try {
    // Qualified, so only this class's close runs while the object is being destroyed.
    Cursor::close(false);
  } catch (...) {
    // The connection must not keep a pointer to a cursor that is gone.
    detach();
    // The cursor is detached on both paths. Rethrowing only when no other exception is propagating
    // avoids std::terminate.
    if (!unwinding) throw;
    return;
  }
  detach();
}

void Cursor::attach(Connect* attachTo) {
  // A second attach is refused even for the same connection, which would otherwise list the cursor
  // twice.
  if (connection != nullptr) throw Common::BasicException("Cursor already attached!");
  connection = attachTo;
  // Attaching to null leaves the cursor detached.
  if (connection != nullptr) connection->cursors.push_back(this);
}

void Cursor::detach() {
  if (connection != nullptr) {
    auto& list = connection->cursors;
    // Erase-remove drops every entry that points to this cursor.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  connection = nullptr;
}

void Cursor::fail() {
  throwError(connection, ociReturnCode(cda.bytes));
}

void Cursor::open() {
  if (connection == nullptr) throw Common::BasicException("Cursor don't have connect!");
  if (opened) throw Common::BasicException("Cursor already opened!");
  std::memset(&cda, 0, sizeof cda);
  if (oopen(&cda, &connection->lda, nullptr, -1, -1, nullptr, -1) != 0) {
    fail();
    return;
  }
  // Set only after oopen succeeds, so a failed open can be retried.
  opened = true;
}

void Cursor::close(bool quiet) {
  if (!opened) return;
  // A quiet close ignores oclose's result and always marks the cursor closed.
  if (quiet) {
    oclose(&cda);
    opened = false;
    return;
  }
  if (oclose(&cda) != 0) {
    fail();
    return;
  }
  opened = false;
}

void Cursor::parse(const char* text, int length) {
  // The statement is copied into sqlText, so the caller's buffer may change after the call. A null
  // text parses an empty statement, and a length of 0 or less reads up to the zero; "SELECT 1
  // junk" with length 8 keeps "SELECT 1".
  if (text == nullptr) {
    sqlText.clear();
  } else if (length >= 1) {
    sqlText.assign(text, static_cast<std::size_t>(length));
  } else {
    sqlText.assign(text);
  }
  if (oparse(&cda, sqlText.c_str(), static_cast<int>(sqlText.size()), 1, 2) != 0) fail();
}

void Cursor::parse(const std::string& text) {
  sqlText = text;
  if (oparse(&cda, sqlText.c_str(), static_cast<int>(sqlText.size()), 1, 2) != 0) fail();
}

void Cursor::parseText(const char* text, int length) {
  sqlText.clear();
  // No copy is kept, so getSqlText returns "" afterwards. A null text is parsed as an empty
  // statement of length 0.
  if (oparse(&cda, text != nullptr ? text : "", text != nullptr ? length : 0, 1, 2) != 0) fail();
}

void Cursor::define(Field* field, int position) {
  // A field tied to a buffered cursor's row buffer is refused.
  if (field->arrayBound) throw Common::BasicException("Field alredy used!");
  field->acquire();
  if (odefin(&cda, position, field->data, field->size, field->type, -1, &field->indicator, nullptr,
             -1, -1, &field->returnedLength, &field->returnCode) != 0) {
    fail();
  }
}

bool Cursor::describe(Field* field, int position) {
  std::int32_t columnSize = 0;
  std::int16_t internalType = 0;
  char name[kNameBytes] = {};
  // Passed in as the buffer capacity and returned as the name's length. The returned value is
  // clamped before it is used to place the terminator.
  std::int32_t nameLength = kNameBytes - 1;
  std::int32_t displaySize = 0;
  std::int16_t precision = 0;
  std::int16_t scale = 0;
  std::int16_t nullOk = 0;
  if (odescr(&cda, position, &columnSize, &internalType, name, &nameLength, &displaySize,
             &precision, &scale, &nullOk) != 0) {
    // Describing past the last column ends a describe loop with false instead of an error.
    if (ociReturnCode(cda.bytes) == kOciDescribePastEnd) return false;
    fail();
    return false;
  }
  const ExternalForm form = externalForm(internalType, columnSize);
  name[std::clamp(nameLength, 0, kNameBytes - 1)] = '\0';
  field->setName(name);
  field->setType(form.type, form.size, form.kind);
  field->setDisplaySize(displaySize);
  return true;
}

void Cursor::bind(Field* field, const char* name) {
  if (field->arrayBound) throw Common::BasicException("Field already used!");
  field->acquire();
  if (obndrv(&cda, name, -1, field->data, field->size, field->type, -1, &field->indicator, nullptr,
             -1, -1) != 0) {
    fail();
  }
}

void Cursor::execute() {
  if (oexec(&cda) != 0) fail();
}

bool Cursor::fetch() {
  if (ofetch(&cda) == 0) return true;
  // The end of the data returns false; any other failure throws.
  if (ociReturnCode(cda.bytes) != kOciNoDataFound) fail();
  return false;
}

}  // namespace Oci7
