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

// A new file that takes the place of `target` only when committed. A symbolic link at the target
// is followed: the file it names is replaced, and the new file gets that file's permissions. A
// target that exists but is no regular file (a device, a pipe, a folder) or that this process may
// not write is refused. Where the file system allows, the new file has no name until commit, so
// that a killed process leaves nothing behind; otherwise it is a hidden file beside the target.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  bool open(const std::string& target, std::string* error);
  std::FILE* stream() const { return file_; }
  // A path that opens the new file itself, for writers that want a file name.
  std::string writePath() const;
  // The file the commit replaces: the target with its symbolic links followed.
  const std::string& resolvedTarget() const { return target_; }
  bool commit(std::string* error);

 private:
  bool nameFile(std::string* error);

  std::FILE* file_ = nullptr;
  std::string target_;
  std::string tempPath_;  // empty while the new file has no name
};

// Checks that a file could be written in place of `target` without creating anything there:
// the same refusals as ReplacementFile::open.
bool checkReplaceable(const std::string& target, std::string* error);

// `path` with its symbolic links followed (a missing final file is allowed); false with a
// reason for a loop of links or an unreadable link.
bool followLinks(const std::string& path, std::string* resolved, std::string* error);

// The temporary directory of the process: TMPDIR, else /tmp.
std::string temporaryDirectory();

// Moves `from` over `to`, copying when they are on different file systems.
bool moveFile(const std::string& from, const std::string& to, std::string* error);

// "what: reason" for the current errno.
std::string systemError(const std::string& what);

}  // namespace workbook
