#include "scale/receipt_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include "driver/messages.h"
#include "driver/text_helpers.h"

namespace ordalo {

namespace {

constexpr const char* kReceiptFile = "SW00SCON.DAT";
constexpr const char* kWorkCopyFile = "WSW00SCON.DAT";
constexpr const char* kScaleLockFile = "LOCKBIL.DAT";
constexpr const char* kOwnLockFile = "LOCKPOS.DAT";
constexpr const char* kLoadIdFile = "WSW00SCON.ID";
constexpr std::size_t kLoadIdBytes = 64;

std::string systemError() {
  return std::strerror(errno);
}

// A 128-bit random id as 32 hexadecimal digits.
std::string freshLoadId() {
  std::random_device random;
  std::string id;
  constexpr char kDigits[] = "0123456789abcdef";
  for (int word = 0; word < 4; ++word) {
    std::uint32_t bits = random();
    for (int digit = 0; digit < 8; ++digit, bits >>= 4) id += kDigits[bits & 0xF];
  }
  return id;
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

std::string readSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[kLoadIdBytes];
  ssize_t got;
  do {
    got = ::read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Makes the folder's entries (renames, new and deleted files) durable before the next step
// relies on them. A folder that cannot be synced (some network file systems) is taken as is.
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

ReceiptFolder::ReceiptFolder(const std::string& folder)
    : folder_(folder),
      receiptPath_(folder + "/" + kReceiptFile),
      workCopyPath_(folder + "/" + kWorkCopyFile),
      scaleLockPath_(folder + "/" + kScaleLockFile),
      ownLockPath_(folder + "/" + kOwnLockFile),
      loadIdPath_(folder + "/" + kLoadIdFile) {}

ReceiptFolder::~ReceiptFolder() {
  closeWorkCopy();
}

void ReceiptFolder::start() {
  deleteOwnLock();
  if (fileExists(workCopyPath_)) {
    workCopyPending_ = true;
    loadId_ = readSmallFile(loadIdPath_);
    loadedBefore_ = !loadId_.empty();
  } else {
    // An id file without its work copy belongs to a copy whose rows are committed.
    committedCopyLeft_ = false;
    staleLoadId_ = true;
  }
}

void ReceiptFolder::waitForWorkCopy(int waitMilliseconds) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(waitMilliseconds, 0)));
    if (!clearLeftovers()) continue;
    if (!workCopyPending_ && !takeReceiptFile()) continue;
    if (!prepareLoadId()) continue;
    if (openWorkCopy()) return;
  }
}

bool ReceiptFolder::takeReceiptFile() {
  if (!fileExists(receiptPath_)) {
    deleteOwnLock();
    return false;
  }
  int lock = ::open(ownLockPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (lock < 0) {
    logMessage("***Errore su creazione lock_pos");
    deleteOwnLock();
    return false;
  }
  ::close(lock);
  if (fileExists(scaleLockPath_)) {
    deleteOwnLock();
    return false;
  }
  if (std::rename(receiptPath_.c_str(), workCopyPath_.c_str()) != 0) {
    logMessage("***Errore su Rename scontrino");
    deleteOwnLock();
    return false;
  }
  deleteOwnLock();
  workCopyPending_ = true;
  loadId_.clear();
  loadedBefore_ = false;
  return true;
}

// A committed work copy goes before its id file; a new receipt file is taken only once both
// are gone, so an id file never names a work copy other than its own.
bool ReceiptFolder::clearLeftovers() {
  if (committedCopyLeft_) {
    if (::unlink(workCopyPath_.c_str()) != 0 && errno != ENOENT) {
      logMessage("***Errore su cancellazione copia scontrino:", systemError());
      return false;
    }
    syncFolder(folder_);
    committedCopyLeft_ = false;
    staleLoadId_ = true;
  }
  if (staleLoadId_) {
    if (::unlink(loadIdPath_.c_str()) == 0) {
      syncFolder(folder_);
    } else if (errno != ENOENT) {
      logMessage("***Errore su cancellazione id copia scontrino:", systemError());
      return false;
    }
    staleLoadId_ = false;
  }
  return true;
}

// The id reaches the disk before any row of the copy is inserted: a work copy without an id
// file has never had rows sent.
bool ReceiptFolder::prepareLoadId() {
  if (!loadId_.empty()) return true;
  const std::string id = freshLoadId();
  const std::string temporary = loadIdPath_ + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool written = fd >= 0 && writeAll(fd, id + "\n") && ::fsync(fd) == 0;
  const std::string failure = written ? std::string() : systemError();
  if (fd >= 0) ::close(fd);
  if (written && std::rename(temporary.c_str(), loadIdPath_.c_str()) == 0) {
    syncFolder(folder_);
    loadId_ = id;
    loadedBefore_ = false;
    return true;
  }
  logMessage("***Errore su scrittura id copia scontrino:", written ? systemError() : failure);
  ::unlink(temporary.c_str());
  return false;
}

bool ReceiptFolder::openWorkCopy() {
  workCopy_ = ::open(workCopyPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (workCopy_ < 0) {
    logMessage("***Errore su Apertura copia scontrino");
    return false;
  }
  return true;
}

bool ReceiptFolder::readReceiptLine(ReceiptLine& line) {
  char record[kReceiptRecordBytes];
  std::size_t size = 0;
  while (size < sizeof record) {
    ssize_t got = ::read(workCopy_, record + size, sizeof record - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw ReceiptReadError("***Errore su lettura copia scontrino:" + systemError());
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size == 0) return false;
  recordAsRead_.assign(record, size);
  cutReceiptLine(record, size, line);
  return true;
}

void ReceiptFolder::rewind() {
  if (::lseek(workCopy_, 0, SEEK_SET) != 0) {
    throw ReceiptReadError("***Errore su lettura copia scontrino:" + systemError());
  }
}

void ReceiptFolder::abandonWorkCopy() {
  closeWorkCopy();
  loadedBefore_ = true;
}

void ReceiptFolder::finishWorkCopy() {
  closeWorkCopy();
  workCopyPending_ = false;
  committedCopyLeft_ = true;
  loadId_.clear();
  loadedBefore_ = false;
  clearLeftovers();
}

void ReceiptFolder::deleteOwnLock() {
  ::unlink(ownLockPath_.c_str());
}

void ReceiptFolder::closeWorkCopy() {
  if (workCopy_ >= 0) ::close(workCopy_);
  workCopy_ = -1;
}

}  // namespace ordalo
