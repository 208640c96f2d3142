// The scratch files the writers stream through: anonymous, gone when closed. Each owns its
// FILE*; errors are returned as text. The workbook files themselves are files::OutputFile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "files/output_file.h"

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

using files::systemError;
using files::temporaryDirectory;

}  // namespace workbook
