// Oci7::AutoCursor: a buffered cursor that describes the select list after every parse and
// defines one owned field per column, so any query can be run and read without knowing its
// columns. Errors as Oci7::BufferedCursor.
#pragma once

#include <string>

#include "oci7/buffered_cursor.h"

namespace Oci7 {

class AutoCursor : public BufferedCursor {
 public:
  AutoCursor(Connect* connection, std::int32_t maxRows, std::int32_t maxBufferBytes,
             bool ownsFields);

  void close(bool quiet) override;
  void open() override;
  void parse(const char* text, int length) override;
  void parse(const std::string& text) override;
  void parseText(const char* text, int length) override;
};

}  // namespace Oci7
