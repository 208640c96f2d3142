#include "files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace files {

namespace {

constexpr int kMaxLinkHops = 40;
constexpr size_t kReplacementBufferBytes = 1 << 20;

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

// The descriptor that a name of the process's own streams stands for, or -1. Such a name is
// written through the descriptor itself: opened again, a file behind it would be written from
// its start, and one a shell opened for appending would lose what it held.
int descriptorNamed(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string_view p(prefix);
    if (path.compare(0, p.size(), p) != 0) continue;
    const std::string digits = path.substr(p.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return -1;
    }
    return std::atoi(digits.c_str());
  }
  return -1;
}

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
  bool inPlace() const { return exists && !S_ISREG(st.st_mode); }
};

// What stands at `path`, and whether an OutputFile may write there.
bool inspectTarget(const std::string& path, const ReplaceOptions& options, Target* t,
                   std::string* error) {
  if (path.empty()) {
    errno = ENOENT;
    *error = systemError("''");
    return false;
  }
  if (options.followLinks) {
    if (!followOwnLinks(path, &t->path, error)) return false;
  } else {
    t->path = path;
  }
  if (lstat(t->path.c_str(), &t->st) == 0) {
    t->exists = true;
  } else if (errno != ENOENT) {
    *error = systemError(path);
    return false;
  }
  if (!t->exists) return true;
  if (S_ISLNK(t->st.st_mode)) {
    *error = path + ": a symbolic link";
    return false;
  }
  if (S_ISREG(t->st.st_mode)) {
    if (faccessat(AT_FDCWD, t->path.c_str(), W_OK, AT_EACCESS) != 0) {
      *error = systemError(path);
      return false;
    }
    return true;
  }
  if (options.streamsInPlace && (S_ISFIFO(t->st.st_mode) || S_ISCHR(t->st.st_mode))) return true;
  *error = path + ": not a regular file";
  return false;
}

bool writeAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    ssize_t n = ::writev(fd, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

// Makes a rename in `dir` last through a crash; a file system that cannot sync a folder has
// nothing more to do.
void syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

}  // namespace

int makeTemp(std::string& pathTemplate) {
  std::vector<char> buf(pathTemplate.begin(), pathTemplate.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd >= 0) pathTemplate.assign(buf.data());
  return fd;
}

std::string systemError(const std::string& path) {
  return path + ": " + std::strerror(errno);
}

std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? std::string(dir) : std::string("/tmp");
}

bool followOwnLinks(const std::string& path, std::string* resolved, std::string* error) {
  std::string p = path;
  const uid_t self = geteuid();
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == kMaxLinkHops) {
      errno = ELOOP;
      *error = systemError(path);
      return false;
    }
    // The rule the kernel applies in shared folders (fs.protected_symlinks), whatever the
    // folder: a link is trusted when it is ours or its folder's owner's.
    struct stat folder;
    if (st.st_uid != self &&
        (lstat(directoryOf(p).c_str(), &folder) != 0 || folder.st_uid != st.st_uid)) {
      *error = path + ": a symbolic link of another user";
      return false;
    }
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) {
      *error = systemError(path);
      return false;
    }
    std::string link(buf.data(), static_cast<size_t>(n));
    p = link.front() == '/' ? link : directoryOf(p) + "/" + link;
  }
  *resolved = p;
  return true;
}

bool checkReplaceable(const std::string& path, const ReplaceOptions& options, std::string* error) {
  if (int named = descriptorNamed(path); named >= 0) {
    if (!options.streamsInPlace) {
      *error = path + ": not a regular file";
      return false;
    }
    if (fcntl(named, F_GETFD) < 0) {
      *error = systemError(path);
      return false;
    }
    return true;
  }
  Target t;
  if (!inspectTarget(path, options, &t, error)) return false;
  if (t.inPlace()) return true;
  // Proves that a new file can be made beside the target, and leaves none.
  OutputFile probe;
  return probe.open(path, options, error);
}

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
  }
  tempPath_.clear();
  inPlace_ = false;
  writeErrno_ = 0;
}

bool OutputFile::write(std::string_view bytes) {
  if (writeErrno_ != 0) return false;
  if (!file_) {
    writeErrno_ = EBADF;
  } else if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    writeErrno_ = errno != 0 ? errno : EIO;
  }
  return writeErrno_ == 0;
}

bool OutputFile::openInPlace(int fd, std::string* error) {
  file_ = fdopen(fd, "w");
  if (!file_) {
    *error = systemError(path_);
    ::close(fd);
    return false;
  }
  inPlace_ = true;
  return true;
}

bool OutputFile::open(const std::string& path, const ReplaceOptions& options, std::string* error) {
  discard();
  path_ = path;
  if (int named = descriptorNamed(path); named >= 0) {
    if (!options.streamsInPlace) {
      *error = path + ": not a regular file";
      return false;
    }
    int fd = fcntl(named, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      *error = systemError(path);
      return false;
    }
    target_ = path;
    return openInPlace(fd, error);
  }
  Target t;
  if (!inspectTarget(path, options, &t, error)) return false;
  target_ = t.path;
  if (t.inPlace()) {
    int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
      *error = systemError(path);
      return false;
    }
    if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
      ::close(fd);
      *error = path + ": not a regular file";
      return false;
    }
    return openInPlace(fd, error);
  }

  const std::string dir = directoryOf(target_);
  int fd = -1;
  // Without a name until the commit, so that a killed process leaves nothing behind; the
  // commit names it through /proc, so only where /proc is there to do it.
  if (access("/proc/self/fd", X_OK) == 0) {
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    tempPath_ = dir + "/." + baseNameOf(target_) + ".XXXXXX";
    fd = makeTemp(tempPath_);
    if (fd < 0) {
      tempPath_.clear();
      *error = systemError(path);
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
    *error = systemError(path);
    ::close(fd);
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
    tempPath_.clear();
    return false;
  }
  if (!buffer_) buffer_ = std::make_unique<char[]>(kReplacementBufferBytes);
  std::setvbuf(file_, buffer_.get(), _IOFBF, kReplacementBufferBytes);
  return true;
}

std::string OutputFile::writePath() const {
  if (!tempPath_.empty()) return tempPath_;
  if (inPlace_ || !file_) return target_;
  return "/proc/self/fd/" + std::to_string(fileno(file_));
}

// Gives the unnamed file a hidden name beside the target, ready for the rename.
bool OutputFile::nameFile(std::string* error) {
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
  *error = systemError(path_);
  return false;
}

bool OutputFile::commit(std::string* error) {
  if (!file_) {
    errno = EBADF;
    *error = systemError(path_);
    return false;
  }
  // The first failure is the one to report: later calls fail for its sake, or not at all
  // (a stream whose write failed may flush an empty buffer without complaint).
  int failure = writeErrno_;
  if (failure == 0 && std::fflush(file_) != 0) failure = errno;
  if (failure == 0 && std::ferror(file_)) failure = EIO;
  if (failure == 0 && !inPlace_ && fsync(fileno(file_)) != 0) failure = errno;
  bool ok = failure == 0;
  if (!ok) {
    errno = failure;
    *error = systemError(path_);
  }
  if (ok && !inPlace_) ok = nameFile(error);
  if (std::fclose(std::exchange(file_, nullptr)) != 0 && ok) {
    *error = systemError(path_);
    ok = false;
  }
  if (!inPlace_) {
    if (ok && std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
      *error = systemError(path_);
      ok = false;
    }
    if (ok) syncDirectory(directoryOf(target_));
    if (!ok && !tempPath_.empty()) unlink(tempPath_.c_str());
  }
  tempPath_.clear();
  inPlace_ = false;
  writeErrno_ = 0;
  return ok;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool AppendFile::open(const std::string& path, mode_t mode, std::string* error) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_ = path;
  lastLineChecked_ = false;
  // Read as well, to see how the file ends. Not blocking on a pipe: the name may be known in
  // advance, and anyone may have put something there.
  int fd =
      ::open(path.c_str(),
             O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    *error = errno == ELOOP ? path + ": a symbolic link" : systemError(path);
    return false;
  }
  struct stat st;
  const char* refusal = nullptr;
  if (fstat(fd, &st) != 0) {
    *error = systemError(path);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    refusal = "not a regular file";
  } else if (st.st_uid != geteuid()) {
    refusal = "a file of another user";
  }
  if (refusal) {
    ::close(fd);
    *error = path + ": " + refusal;
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  wasEmpty_ = st.st_size == 0;
  return true;
}

bool AppendFile::append(std::string_view record, std::string* error) {
  if (fd_ < 0) {
    errno = EBADF;
    *error = systemError(path_);
    return false;
  }
  if (record.empty()) return true;
  char lineFeed = '\n';
  iovec parts[3];
  int count = 0;
  if (!lastLineChecked_) {
    lastLineChecked_ = true;
    struct stat st;
    char last = '\n';
    if (fstat(fd_, &st) == 0 && st.st_size > 0 && pread(fd_, &last, 1, st.st_size - 1) == 1 &&
        last != '\n') {
      parts[count++] = {&lineFeed, 1};
    }
  }
  parts[count++] = {const_cast<char*>(record.data()), record.size()};
  if (record.back() != '\n') parts[count++] = {&lineFeed, 1};
  if (!writeAll(fd_, parts, count)) {
    *error = systemError(path_);
    return false;
  }
  return true;
}

bool AppendFile::close(std::string* error) {
  if (fd_ < 0) return true;
  bool ok = fsync(fd_) == 0;
  if (!ok) *error = systemError(path_);
  if (::close(std::exchange(fd_, -1)) != 0 && ok) {
    *error = systemError(path_);
    ok = false;
  }
  return ok;
}

}  // namespace files
