// Files the writers stream through: an anonymous scratch file (gone when closed) and a new file
// that replaces its target only when committed. Each owns its FILE*; errors are returned as text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace workbook {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// An unlinked scratch file in the temporary directory (TMPDIR, else /tmp).
class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  bool open(std::string* error);
  bool isOpen() const { return file_ != nullptr; }
  bool write(const void* data, size_t size);
  std::uint64_t size() const { return size_; }
  // Appends the whole content to `out` (the write position is kept).
  bool copyTo(std::FILE* out, std::string* error);
  // Piecewise copying: beginRead, copyNext as often as needed, endRead to go on writing.
  bool beginRead(std::string* error);
  bool copyNext(std::FILE* out, std::uint64_t bytes, std::string* error);
  bool endRead(std::string* error);

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  bool failed_ = false;
};

// A new file next to `target`; commit() moves it over the target, otherwise it is removed.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  bool open(const std::string& target, std::string* error);
  std::FILE* stream() const { return file_; }
  const std::string& tempPath() const { return tempPath_; }
  bool commit(std::string* error);

 private:
  std::FILE* file_ = nullptr;
  std::string target_;
  std::string tempPath_;
};

// The temporary directory of the process: TMPDIR, else /tmp.
std::string temporaryDirectory();

// Moves `from` over `to`, copying when they are on different file systems.
bool moveFile(const std::string& from, const std::string& to, std::string* error);

// "what: reason" for the current errno.
std::string systemError(const std::string& what);

}  // namespace workbook
