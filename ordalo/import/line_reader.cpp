#include "import/line_reader.h"

#include <fstream>
#include <memory>

#include "driver/run_settings.h"
#include "odbc/access_link.h"

namespace ordalo {

std::string currentRecord;
std::size_t readPosition = 0;

namespace {

std::string currentLineEnd;  // of the last line read: "\r\n", "\n", "\r" or "" at the end

std::unique_ptr<std::ifstream>& dataFile() {
  static std::unique_ptr<std::ifstream> file;
  return file;
}

// Skips a UTF-8 byte-order mark at the start of a file (editors on Windows write one); it is
// no part of the first field.
// Read byte by byte and put back on a mismatch, so that a pipe works as well as a file.
void skipByteOrderMark(std::istream& in) {
  static constexpr unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
  int matched = 0;
  while (matched < 3 && in.peek() == kMark[matched]) {
    in.get();
    ++matched;
  }
  if (matched == 3) return;
  in.clear();
  while (matched-- > 0) in.unget();
}

// One line without its line end; a carriage return before the line feed is dropped. The line end
// as it stood in the file is kept in currentLineEnd.
bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  const bool lineFeed = !in.eof();
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
    currentLineEnd = lineFeed ? "\r\n" : "\r";
  } else {
    currentLineEnd = lineFeed ? "\n" : "";
  }
  return true;
}

bool isBlank(const std::string& line) {
  return line.find_first_not_of(' ') == std::string::npos;
}

}  // namespace

bool openDataFile(const std::string& path) {
  dataFile().reset();
  auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
  // Opened is not enough: a folder opens, and fails at the first read.
  if (!*file || (file->peek(), file->bad())) return false;
  file->clear();
  skipByteOrderMark(*file);
  dataFile() = std::move(file);
  return true;
}

void closeDataFile() {
  dataFile().reset();
}

bool readNextRecord() {
  currentRecord.clear();
  readPosition = 0;
  if (settings.accessMode) return mdbReadNextRecord(currentRecord);
  std::ifstream* in = dataFile().get();
  if (!in) return false;
  while (readLine(*in, currentRecord)) {
    if (!isBlank(currentRecord)) return true;
  }
  currentRecord.clear();
  return false;
}

std::string currentRecordAsRead() {
  // An Access record is built, not read: one line of the delimited layout, fields split at ";".
  if (settings.accessMode) return currentRecord + "\n";
  return currentRecord + currentLineEnd;
}

std::uint64_t dataFileOffset() {
  std::ifstream* in = dataFile().get();
  if (!in) return 0;
  auto at = in->tellg();
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

bool readHeaderLine(const std::string& headerPath) {
  currentRecord.clear();
  readPosition = 0;
  std::ifstream in(headerPath, std::ios::binary);
  if (in) skipByteOrderMark(in);
  if (!in || !readLine(in, currentRecord)) {
    currentRecord.clear();
    return false;
  }
  return true;
}

bool nextField(std::string& field) {
  field.clear();
  // Read through locals and stored back once: this runs for every field of a file, and the
  // compiler cannot keep a global position or record in registers across appends to `field`.
  const char* const record = currentRecord.data();
  const std::size_t end = currentRecord.size();
  std::size_t pos = readPosition;
  if (pos >= end) return false;

  // Access records separate their fields by ";" whatever DELIM= says.
  const char delimiter = settings.accessMode ? ';' : settings.delimiter;
  while (pos < end) {
    char c = record[pos];
    if (c == delimiter) {
      ++pos;
      break;
    }
    if (c != quoteChar) {
      std::size_t runEnd = pos + 1;
      while (runEnd < end && record[runEnd] != delimiter && record[runEnd] != quoteChar) ++runEnd;
      field.append(record + pos, runEnd - pos);
      pos = runEnd;
      continue;
    }
    // Quoted part: the quote and escape characters are the same, so "" is one quote.
    ++pos;
    while (pos < end) {
      c = record[pos];
      if (c == quoteChar) {
        if (pos + 1 < end && record[pos + 1] == escapeChar) {
          field += quoteChar;
          pos += 2;
          if (pos < end) {
            if (record[pos] == quoteChar) {
              ++pos;
              break;
            }
            field += record[pos++];  // taken as it is, a backslash included
          }
          continue;
        }
        ++pos;
        break;
      }
      // Two backslashes before n, r or a third backslash are one backslash: the escape that
      // lets a literal backslash-n through (Access records write it). Before anything else
      // both stay, as delimited files hold them (a path such as \\server\share).
      if (c == '\\' && pos + 2 < end && record[pos + 1] == '\\' &&
          (record[pos + 2] == 'n' || record[pos + 2] == 'r' || record[pos + 2] == '\\')) {
        field += '\\';
        pos += 2;
        continue;
      }
      if (c == '\\' && pos + 1 < end && (record[pos + 1] == 'n' || record[pos + 1] == 'r')) {
        field += record[pos + 1] == 'n' ? '\n' : '\r';
        pos += 2;
        continue;
      }
      std::size_t runEnd = pos + 1;
      while (runEnd < end && record[runEnd] != quoteChar && record[runEnd] != '\\') ++runEnd;
      field.append(record + pos, runEnd - pos);
      pos = runEnd;
    }
    // Whatever stands between the closing quote and the delimiter is dropped.
    while (pos < end && record[pos] != delimiter) ++pos;
    if (pos < end) ++pos;
    break;
  }
  readPosition = pos;
  return true;
}

}  // namespace ordalo
