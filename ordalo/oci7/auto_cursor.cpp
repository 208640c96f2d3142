/*
 * Each parse overload parses through the buffered cursor and then describes the select list, so
 * one field is defined per column.
 */
#include "oci7/auto_cursor.h"

namespace Oci7 {

AutoCursor::AutoCursor(Connect* attachTo, std::int32_t rowsWanted, std::int32_t bufferBytes,
                       bool ownFields)
    : BufferedCursor(attachTo, rowsWanted, bufferBytes, ownFields) {}

void AutoCursor::close(bool quiet) {
  BufferedCursor::close(quiet);
  clearFields();
}

void AutoCursor::open() {
  // Cleared before the base open recomputes arrayMode, so the old fields are let go in the mode
  // they were set up in.
  clearFields();
  BufferedCursor::open();
}

void AutoCursor::parse(const char* text, int length) {
  BufferedCursor::parse(text, length);
  describeAll();
}

void AutoCursor::parse(const std::string& text) {
  BufferedCursor::parse(text);
  describeAll();
}

void AutoCursor::parseText(const char* text, int length) {
  BufferedCursor::parseText(text, length);
  describeAll();
}

}  // namespace Oci7
