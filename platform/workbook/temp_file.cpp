/*
 * Keeps an anonymous scratch file: it is created, unlinked at once and opened for update, so it
 * disappears when closed. Writes only append, and a failed write is remembered until the data is
 * read back. Reading goes either in slices (beginRead, then copyNext calls, then endRead, after
 * which writing may resume at the end) or all at once with copyTo.
 */
#include "workbook/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace workbook {

namespace {

constexpr size_t kCopyChunkBytes = 1 << 20;

bool copyStream(std::FILE* in, std::FILE* out, std::string* error) {
  std::vector<char> chunk(kCopyChunkBytes);
  for (;;) {
    size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
    if (got > 0 && std::fwrite(chunk.data(), 1, got, out) != got) {
      *error = systemError("write failed");
      return false;
    }
    // A short read means end of file or an error; ferror below tells the two apart.
    if (got < chunk.size()) break;
  }
  if (std::ferror(in)) {
    *error = systemError("read of a scratch file failed");
    return false;
  }
  return true;
}

}  // namespace

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), size_(other.size_), failed_(other.failed_) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    if (file_) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    size_ = other.size_;
    failed_ = other.failed_;
  }
  return *this;
}

ScratchFile::~ScratchFile() {
  if (file_) std::fclose(file_);
}

bool ScratchFile::open(std::string* error) {
  std::string path = temporaryDirectory() + "/workbook-XXXXXX";
  int fd = files::makeTemp(path);
  if (fd < 0) {
    *error = systemError("cannot create a scratch file in " + temporaryDirectory());
    return false;
  }
  // The name goes at once; the open descriptor keeps the file alive until it is closed.
  unlink(path.c_str());
  file_ = fdopen(fd, "w+b");
  if (!file_) {
    close(fd);
    *error = systemError("cannot open a scratch file");
    return false;
  }
  size_ = 0;
  failed_ = false;
  return true;
}

bool ScratchFile::write(const void* data, size_t size) {
  if (size == 0) return !failed_;
  if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
  size_ += size;
  return !failed_;
}

bool ScratchFile::beginRead(std::string* error) {
  if (failed_) {
    *error = "a scratch file could not be written (disk full?)";
    return false;
  }
  // Flushing first makes a buffered write that fails show up now, and the seek switches the update
  // stream from writing to reading.
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
    *error = systemError("scratch file");
    return false;
  }
  return true;
}

bool ScratchFile::copyNext(std::FILE* out, std::uint64_t bytes, std::string* error) {
  char chunk[65536];
  while (bytes > 0) {
    size_t want = bytes < sizeof chunk ? static_cast<size_t>(bytes) : sizeof chunk;
    size_t got = std::fread(chunk, 1, want, file_);
    // A short read counts as an error here, because the caller asks only for bytes it wrote.
    if (got != want) {
      *error = systemError("read of a scratch file failed");
      return false;
    }
    if (std::fwrite(chunk, 1, got, out) != got) {
      *error = systemError("write failed");
      return false;
    }
    bytes -= got;
  }
  return true;
}

bool ScratchFile::endRead(std::string* error) {
  // A stream that goes from reading back to writing needs a seek, and seeking to the end makes
  // later writes append.
  if (std::fseek(file_, 0, SEEK_END) != 0) {
    *error = systemError("scratch file");
    return false;
  }
  return true;
}

bool ScratchFile::copyTo(std::FILE* out, std::string* error) {
  if (failed_) {
    *error = "a scratch file could not be written (disk full?)";
    return false;
  }
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
    *error = systemError("scratch file");
    return false;
  }
  bool ok = copyStream(file_, out, error);
  // The file goes back to its end even after a failed copy, but the copy's own error is the one
  // reported.
  if (std::fseek(file_, 0, SEEK_END) != 0 && ok) {
    *error = systemError("scratch file");
    ok = false;
  }
  return ok;
}

}  // namespace workbook
