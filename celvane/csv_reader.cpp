/*
 * Implements CsvReader over a stdio file. open checks the path and resets the start-of-input
 * state, and readCsvLine fills line_ from getline's reusable buffer. nextCsvField then walks line_
 * from pos_, leaving each field in field_.
 */
#include "celvane/csv_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace celvane {

// getline grows buffer_ across every file this reader opens, so it is freed only here.
CsvReader::~CsvReader() {
  close();
  std::free(buffer_);
}

bool CsvReader::open(const std::string& path, std::string* error) {
  close();
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st;
  // fopen can succeed on a directory; fstat catches that case and reports EISDIR's text.
  if (fstat(fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = std::strerror(EISDIR);
    close();
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  // Each newly opened file may start with its own byte-order mark.
  atStart_ = true;
  return true;
}

void CsvReader::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool CsvReader::failed() const {
  return file_ && std::ferror(file_);
}

// The same device and inode mean the same file. The result is false when nothing is open or when
// path does not exist.
bool CsvReader::isInput(const std::string& path) const {
  struct stat input, other;
  return file_ && fstat(fileno(file_), &input) == 0 && stat(path.c_str(), &other) == 0 &&
         input.st_dev == other.st_dev && input.st_ino == other.st_ino;
}

bool CsvReader::delimiterAt(size_t pos) const {
  // The first byte is compared on its own first. A longer delimiter that is cut off at the end of
  // the line fails the compare.
  return line_[pos] == delimiter_[0] &&
         (delimiter_.size() == 1 || line_.compare(pos, delimiter_.size(), delimiter_) == 0);
}

void CsvReader::setLine(std::string line) {
  line_ = std::move(line);
  pos_ = 0;
}

bool CsvReader::readCsvLine() {
  if (!file_) return false;
  for (;;) {
    ssize_t got = getline(&buffer_, &capacity_, file_);
    if (got < 0) return false;
    size_t n = static_cast<size_t>(got);
    if (n && buffer_[n - 1] == '\n') --n;
    if (n && buffer_[n - 1] == '\r') --n;
    // A UTF-8 byte-order mark before the first line is no part of its first field.
    size_t begin = 0;
    if (atStart_) {
      atStart_ = false;
      if (n >= 3 && std::memcmp(buffer_, "\xEF\xBB\xBF", 3) == 0) begin = 3;
    }
    size_t end = n;
    while (end > begin && buffer_[end - 1] == ' ') --end;
    if (end == begin) continue;  // blank: takes no row
    line_.assign(buffer_ + begin, n - begin);
    pos_ = 0;
    return true;
  }
}

bool CsvReader::nextCsvField() {
  field_.clear();
  const size_t size = line_.size();
  if (pos_ >= size) return false;
  while (pos_ < size) {
    // The run of plain characters up to a quote or the delimiter's first byte, taken at once.
    size_t stop = pos_;
    const char first = delimiter_[0];
    while (stop < size && line_[stop] != first && line_[stop] != '"') ++stop;
    if (stop > pos_) {
      field_.append(line_, pos_, stop - pos_);
      pos_ = stop;
      continue;
    }
    const char c = line_[pos_];
    if (delimiterAt(pos_)) {
      pos_ += delimiter_.size();
      return true;
    }
    // Reached only for a byte equal to the delimiter's first byte that does not start the whole
    // delimiter, so it is kept as a plain byte.
    if (c != '"') {
      field_ += c;
      ++pos_;
      continue;
    }
    ++pos_;  // opening quote
    while (pos_ < size) {
      const char q = line_[pos_];
      if (q == '"') {
        if (pos_ + 1 < size && line_[pos_ + 1] == '"') {
          field_ += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;  // closing quote
        break;
      }
      // Only backslash n and backslash r are escapes; any other backslash stays as written.
      if (q == '\\' && pos_ + 1 < size && (line_[pos_ + 1] == 'n' || line_[pos_ + 1] == 'r')) {
        field_ += line_[pos_ + 1] == 'n' ? '\n' : '\r';
        pos_ += 2;
        continue;
      }
      field_ += q;
      ++pos_;
    }
    // Whatever follows the closing quote up to the delimiter is not part of the field.
    while (pos_ < size && !delimiterAt(pos_)) ++pos_;
    if (pos_ < size) pos_ += delimiter_.size();
    return true;
  }
  // Reached when plain text runs to the end of the line: the last field ends there, and the next
  // call returns false.
  return true;
}

}  // namespace celvane
