// The reject file of an import (BAD=): every record the table refused, appended exactly as it
// was read, so that an operator can mend the file and load it again with the same options.
#pragma once

#include <string>
#include <string_view>

#include "files/output_file.h"

namespace ordalo {

class RejectFile {
 public:
  // `path` empty: no reject file, every call does nothing.
  explicit RejectFile(std::string path) : path_(std::move(path)) {}
  ~RejectFile();
  RejectFile(const RejectFile&) = delete;
  RejectFile& operator=(const RejectFile&) = delete;

  bool wanted() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Lines the file must start with when it is new (the data file's header line), bytes as read.
  void setLeadingLines(std::string lines) { leadingLines_ = std::move(lines); }
  // Appends one record's bytes as read, with a line end when the record came without one (the
  // last of a file). The file is opened at the first record: a regular file of this user, never
  // through a link; one that cannot be opened or written is said once in the log, and the
  // records stay in the log only.
  void append(std::string_view record);
  std::size_t written() const { return written_; }

 private:
  bool open();
  void fail(const std::string& error);

  std::string path_;
  std::string leadingLines_;
  files::AppendFile file_;
  bool failed_ = false;
  std::size_t written_ = 0;
};

// Writes a whole reject file: beside `path` first, then renamed over it, so that a reader never
// finds half of one; a symbolic link at `path` is refused. A new file gets the permissions of a
// new file. False with the reason in `error` when it could not be written; nothing is left
// behind then.
bool writeRejectFile(const std::string& path, std::string_view bytes, std::string& error);

// `path` when nothing is there, else the first of `path`.1, `path`.2, ... that is free.
std::string freeRejectPath(const std::string& path);

}  // namespace ordalo
