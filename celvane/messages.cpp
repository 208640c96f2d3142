#include "celvane/messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace celvane {

void Messages::writeLine(std::FILE* f, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

void Messages::openLog(const std::string& path) {
  logOpen_ = true;
  logFile_.reset();
  // Without blocking, and only a regular file: a pipe of that name must not hang the run, nor
  // a device be written to.
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  // The cause of the failure, kept before any later call can change errno.
  int cause = fd < 0 ? errno : 0;
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
    cause = EINVAL;
  } else if (fd < 0 && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    cause = EINVAL;  // a pipe nobody reads, a device that refuses
  }
  if (fd >= 0) {
    logFile_.reset(fdopen(fd, "w"));
    if (!logFile_) {
      cause = errno;
      ::close(fd);
    }
  }
  if (!logFile_) {
    const char* why = cause == EINVAL ? "non e' un file regolare" : std::strerror(cause);
    console("Impossibile creare il file di log " + path + ": " + why);
  }
}

void Messages::closeLog() {
  logFile_.reset();
}

void Messages::log(const std::string& line) {
  if (logFile_) writeLine(logFile_.get(), line);
}

void Messages::trace(const std::string& line) {
  if (!verbose_) return;
  if (logOpen_) {
    log(line);
  } else {
    console(line);
  }
}

void Messages::console(const std::string& line) {
  writeLine(stderr, line);
}

}  // namespace celvane
