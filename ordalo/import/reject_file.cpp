#include "import/reject_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "driver/messages.h"

namespace ordalo {

namespace {

// A reject file gets the permissions of a new file: whoever mends it may not be its maker.
constexpr mode_t kRejectFileMode = 0666;

}  // namespace

bool writeRejectFile(const std::string& path, std::string_view bytes, std::string& error) {
  // Never through a link: the name may stand in a shared folder.
  files::OutputFile file;
  return file.open(path, {.followLinks = false}, &error) && file.write(bytes) &&
         file.commit(&error);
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
  std::string error;
  if (file_.isOpen() && !file_.close(&error)) fail(error);
}

void RejectFile::fail(const std::string& error) {
  failed_ = true;
  logMessage("Errore su Scrittura:", error);
  verboseMessage("Errore su Scrittura:", error);
}

bool RejectFile::open() {
  if (file_.isOpen()) return true;
  if (failed_) return false;
  // As the return-variable file: the path may stand in a shared folder, so only ever a regular
  // file of this user, never through a link, never waiting on a pipe.
  std::string error;
  if (!file_.open(path_, kRejectFileMode, &error)) {
    failed_ = true;
    logMessage("Errore su Apertura:", error);
    verboseMessage("Errore su Apertura:", error);
    return false;
  }
  if (file_.wasEmpty() && !leadingLines_.empty() && !file_.append(leadingLines_, &error)) {
    fail(error);
    return false;
  }
  return true;
}

void RejectFile::append(std::string_view record) {
  if (!wanted() || !open()) return;
  std::string error;
  if (!file_.append(record, &error)) {
    fail(error);
    file_.close(&error);
    return;
  }
  ++written_;
}

}  // namespace ordalo
