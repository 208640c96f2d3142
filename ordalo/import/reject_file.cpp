#include "import/reject_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/messages.h"

namespace ordalo {

namespace {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool writeRejectFile(const std::string& path, std::string_view bytes, std::string& error) {
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  const bool synced = writeAll(fd, bytes) && ::fsync(fd) == 0;
  const bool written = ::close(fd) == 0 && synced;
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  error = path + ": " + std::strerror(errno);
  ::unlink(temporary.c_str());
  return false;
}

std::string freeRejectPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
  for (unsigned n = 1;; ++n) {
    std::string candidate = path + "." + std::to_string(n);
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
}

RejectFile::~RejectFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RejectFile::open() {
  if (fd_ >= 0) return true;
  if (failed_) return false;
  // Not blocking on a FIFO, and only ever a regular file of this user: the path may stand in a
  // shared folder.
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat st {};
  const char* why = nullptr;
  if (fd < 0) {
    why = std::strerror(errno);
  } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "non e' un file regolare";
  } else if (st.st_uid != ::geteuid()) {
    why = "appartiene a un altro utente";
  }
  if (why) {
    if (fd >= 0) ::close(fd);
    failed_ = true;
    logMessage("Errore su Apertura:", path_ + ": " + why);
    verboseMessage("Errore su Apertura:", path_ + ": " + why);
    return false;
  }
  ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  fd_ = fd;
  if (st.st_size == 0 && !leadingLines_.empty()) writeAll(fd_, leadingLines_);
  return true;
}

void RejectFile::append(std::string_view record) {
  if (!wanted() || !open()) return;
  if (!writeAll(fd_, record)) {
    logMessage("Errore su Scrittura:", path_ + ": " + std::strerror(errno));
    ::close(fd_);
    fd_ = -1;
    failed_ = true;
    return;
  }
  ++written_;
}

}  // namespace ordalo
