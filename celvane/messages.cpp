#include "celvane/messages.h"

#include <cerrno>
#include <cstring>

namespace celvane {

void Messages::writeLine(std::FILE* f, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

void Messages::openLog(const std::string& path) {
  logFile_.reset(std::fopen(path.c_str(), "w"));
  logOpen_ = true;
  if (!logFile_) {
    console("Impossibile creare il file di log " + path + ": " + std::strerror(errno));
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
