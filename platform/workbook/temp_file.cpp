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

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// mkstemp with the template's bytes kept in a string.
int makeTemp(std::string& pathTemplate) {
  std::vector<char> buf(pathTemplate.begin(), pathTemplate.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd >= 0) pathTemplate.assign(buf.data());
  return fd;
}

bool copyStream(std::FILE* in, std::FILE* out, std::string* error) {
  std::vector<char> chunk(kCopyChunkBytes);
  for (;;) {
    size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
    if (got > 0 && std::fwrite(chunk.data(), 1, got, out) != got) {
      *error = systemError("write failed");
      return false;
    }
    if (got < chunk.size()) break;
  }
  if (std::ferror(in)) {
    *error = systemError("read of a scratch file failed");
    return false;
  }
  return true;
}

}  // namespace

std::string systemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? std::string(dir) : std::string("/tmp");
}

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
  int fd = makeTemp(path);
  if (fd < 0) {
    *error = systemError("cannot create a scratch file in " + temporaryDirectory());
    return false;
  }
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
  if (std::fseek(file_, 0, SEEK_END) != 0 && ok) {
    *error = systemError("scratch file");
    ok = false;
  }
  return ok;
}

namespace {

constexpr int kMaxLinkHops = 40;

// A short random text for a file name; the caller retries on a clash.
std::string randomSuffix() {
  static unsigned long counter = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lx%lx", static_cast<unsigned long>(getpid()),
                static_cast<unsigned long>(std::rand()) ^ ++counter);
  return buf;
}

struct Target {
  std::string path;  // with its links followed
  bool exists = false;
  struct stat st {};
};

bool inspectTarget(const std::string& target, Target* t, std::string* error) {
  if (!followLinks(target, &t->path, error)) return false;
  if (lstat(t->path.c_str(), &t->st) == 0) {
    t->exists = true;
  } else if (errno != ENOENT) {
    *error = systemError("cannot examine " + target);
    return false;
  }
  if (t->exists && !S_ISREG(t->st.st_mode)) {
    *error = "cannot replace " + target + ": it is not a regular file";
    return false;
  }
  if (t->exists && faccessat(AT_FDCWD, t->path.c_str(), W_OK, AT_EACCESS) != 0) {
    *error = systemError("cannot replace " + target);
    return false;
  }
  return true;
}

}  // namespace

bool followLinks(const std::string& path, std::string* resolved, std::string* error) {
  std::string p = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == kMaxLinkHops) {
      errno = ELOOP;
      *error = systemError("cannot follow " + path);
      return false;
    }
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) {
      *error = systemError("cannot follow " + path);
      return false;
    }
    std::string link(buf.data(), static_cast<size_t>(n));
    p = link.front() == '/' ? link : directoryOf(p) + "/" + link;
  }
  *resolved = p;
  return true;
}

bool checkReplaceable(const std::string& target, std::string* error) {
  ReplacementFile probe;
  return probe.open(target, error);
}

ReplacementFile::~ReplacementFile() {
  if (file_) {
    std::fclose(file_);
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
  }
}

bool ReplacementFile::open(const std::string& target, std::string* error) {
  Target t;
  if (!inspectTarget(target, &t, error)) return false;
  target_ = t.path;
  tempPath_.clear();
  const std::string dir = directoryOf(target_);
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // No unnamed files on this file system: a hidden name beside the target.
    tempPath_ = dir + "/." + baseNameOf(target_) + ".XXXXXX";
    fd = makeTemp(tempPath_);
    if (fd < 0) {
      tempPath_.clear();
      *error = systemError("cannot create " + target);
      return false;
    }
  }
  if (t.exists) {
    fchmod(fd, t.st.st_mode & 07777);
    if (t.st.st_uid != geteuid() || t.st.st_gid != getegid()) {
      // Kept where the process may (root, or a group of its own); a plain user owns its file.
      if (fchown(fd, t.st.st_uid, t.st.st_gid) != 0 && fchown(fd, -1, t.st.st_gid) != 0) {
        fchmod(fd, t.st.st_mode & 0777);
      }
    }
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  file_ = fdopen(fd, "w+b");
  if (!file_) {
    close(fd);
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
    *error = systemError("cannot open a new file for " + target);
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, kCopyChunkBytes);
  return true;
}

std::string ReplacementFile::writePath() const {
  if (!tempPath_.empty()) return tempPath_;
  return "/proc/self/fd/" + std::to_string(fileno(file_));
}

// Gives the unnamed file a hidden name beside the target, ready for the rename.
bool ReplacementFile::nameFile(std::string* error) {
  if (!tempPath_.empty()) return true;
  const std::string source = writePath();
  const std::string stem = directoryOf(target_) + "/." + baseNameOf(target_) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + randomSuffix();
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      tempPath_ = name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  *error = systemError("cannot write " + target_);
  return false;
}

bool ReplacementFile::commit(std::string* error) {
  bool ok = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
  if (!ok) *error = systemError("cannot write " + target_);
  ok = ok && nameFile(error);
  std::FILE* f = std::exchange(file_, nullptr);
  if (std::fclose(f) != 0 && ok) {
    *error = systemError("cannot write " + target_);
    ok = false;
  }
  if (ok && std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    *error = systemError("cannot replace " + target_);
    ok = false;
  }
  if (!ok && !tempPath_.empty()) unlink(tempPath_.c_str());
  tempPath_.clear();
  return ok;
}

bool moveFile(const std::string& from, const std::string& to, std::string* error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) {
    *error = systemError("cannot replace " + to);
    return false;
  }
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) {
    *error = systemError("cannot read " + from);
    return false;
  }
  ReplacementFile out;
  bool ok = out.open(to, error) && copyStream(in, out.stream(), error) && out.commit(error);
  std::fclose(in);
  if (ok) unlink(from.c_str());
  return ok;
}

}  // namespace workbook
