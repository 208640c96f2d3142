// Oci7::Cursor: one OCI cursor data area on one Oci7::Connect (never owned): open, parse, define,
// describe, bind, execute, fetch row by row, close. Fields defined or bound stay the caller's and
// must outlive the cursor's use of them. Oracle errors as Oci7::Exception, misuse as
// Common::BasicException; the destructor lets a close error out unless another exception is
// propagating.
#pragma once

#include <cstdint>
#include <string>

#include "oci7/object.h"
#include "ocidb/oci_calls.h"

namespace Oci7 {

class Connect;
class Field;

class Cursor : public Object {
 public:
  explicit Cursor(Connect* connection = nullptr);
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor() noexcept(false) override;

  void close(bool quiet) override;
  virtual void open();
  // Keeps its own copy of the text: `length` bytes when 1 or more, else up to the zero.
  virtual void parse(const char* text, int length);
  virtual void parse(const std::string& text);
  // Parses the caller's text, which must stay unchanged until `execute`; -1: up to the zero.
  virtual void parseText(const char* text, int length);
  // Ties the field's buffer to select-list position `position` (from 1).
  virtual void define(Field* field, int position);
  // Fills the field from the description of column `position`; false past the last column.
  virtual bool describe(Field* field, int position);
  // Ties the field's buffer to the placeholder `name` (with its leading colon).
  virtual void bind(Field* field, const char* name);
  virtual void execute();
  // Reads the next row into the defined fields; false at the end of the data.
  virtual bool fetch();

  void attach(Connect* connection);
  void detach();

  Connect* getConnection() const { return connection; }
  bool isOpened() const { return opened; }
  const std::string& getSqlText() const { return sqlText; }
  // Rows processed by the cursor so far, as the call set counts them.
  std::uint32_t getRowsProcessed() const { return ociRowsProcessed(cda.bytes); }

 protected:
  // Passes a failed call's return code, read from the cursor data area, to throwError.
  void fail();

  OciCda cda;
  Connect* connection;
  std::string sqlText;
  bool opened;
};

}  // namespace Oci7
