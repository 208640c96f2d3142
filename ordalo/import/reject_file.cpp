#include "import/reject_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
