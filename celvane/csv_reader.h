// Reads the delimited input line by line (a UTF-8 byte-order mark at the start skipped, blank
// lines skipped, a carriage return before the line feed dropped, lines of any length) and splits a
// line into fields with the double-quote convention: "" is a quote, \n and \r are a line feed and a
// carriage return inside quotes. Owns the input file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace celvane {

class CsvReader {
 public:
  // `delimiter`: one character, one byte or the UTF-8 bytes of one; empty is the NUL byte.
  explicit CsvReader(std::string delimiter)
      : delimiter_(delimiter.empty() ? std::string(1, '\0') : std::move(delimiter)) {}
  explicit CsvReader(char delimiter) : CsvReader(std::string(1, delimiter)) {}
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;
  ~CsvReader();

  // False with the system's reason when the file cannot be opened for reading.
  bool open(const std::string& path, std::string* error);
  void close();

  // The next line that is not blank; false at the end of the input or on a read error.
  bool readCsvLine();
  // The next field of the current line into fieldText(); false when the line has no more.
  bool nextCsvField();
  const std::string& fieldText() const { return field_; }
  // Lines split directly, without a file.
  void setLine(std::string line);
  // True when reading stopped on an error rather than at the end of the file.
  bool failed() const;
  // True when `path` names the open input, by this name or another (a link, a hard link).
  bool isInput(const std::string& path) const;

 private:
  std::FILE* file_ = nullptr;
  char* buffer_ = nullptr;  // getline's buffer
  size_t capacity_ = 0;
  bool atStart_ = true;  // nothing read yet: a byte-order mark may come
  bool delimiterAt(size_t pos) const;

  std::string delimiter_;
  std::string line_;
  size_t pos_ = 0;
  std::string field_;
};

}  // namespace celvane
