#include "scale/receipt_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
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
constexpr const char* kFolderLockFile = "WSW00SCON.LCK";
// The id file keeps this size and is rewritten in place: a folder whose disk is full can still
// start a load, and loading and deleting a work copy is what frees space there.
constexpr std::size_t kLoadIdFileBytes = 80;
constexpr const char* kNoLoad = "-";
// A work copy is loaded once its size and time have held still this long (at least three polls);
// one that ends inside a record, ten times as long.
constexpr std::chrono::milliseconds kMinimumSettleTime{300};
constexpr int kSettlePolls = 3;
constexpr int kShortRecordSettleFactor = 10;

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

bool writeAllAt(int fd, const char* bytes, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t put = ::pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Makes the folder's entries (renames, new and deleted files) durable before the next step
// relies on them. A folder that cannot be synced (some network file systems) is taken as is.
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::int64_t modificationTime(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

void TroubleLog::report(const std::string& line) {
  reportedThisPoll_ = true;
  if (line == last_) return;
  last_ = line;
  logMessage(line);
  verboseMessage(line);
}

void TroubleLog::endPoll() {
  if (reportedThisPoll_ || last_.empty()) return;
  logMessage("***Risolto:", last_);
  last_.clear();
}

ReceiptFolder::ReceiptFolder(const std::string& folder)
    : folder_(folder),
      receiptPath_(folder + "/" + kReceiptFile),
      workCopyPath_(folder + "/" + kWorkCopyFile),
      scaleLockPath_(folder + "/" + kScaleLockFile),
      ownLockPath_(folder + "/" + kOwnLockFile),
      loadIdPath_(folder + "/" + kLoadIdFile),
      folderLockPath_(folder + "/" + kFolderLockFile) {}

ReceiptFolder::~ReceiptFolder() {
  closeWorkCopy();
  if (loadIdFile_ >= 0) ::close(loadIdFile_);
  if (folderLock_ >= 0) ::close(folderLock_);
}

void ReceiptFolder::lockFolder() {
  tryLock();
}

// The lock file holds the process id of its holder, for the message of a second collector.
ReceiptFolder::Lock ReceiptFolder::tryLock() {
  if (folderLock_ >= 0) return Lock::kHeld;
  int fd = ::open(folderLockPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    trouble_.report("***Errore su creazione lock raccolta:" + folderLockPath_ + ": " +
                    systemError());
    return Lock::kFailed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool inUse = errno == EWOULDBLOCK;
    const std::string reason = systemError();
    if (inUse) {
      char holder[32] = {};
      ssize_t got = ::pread(fd, holder, sizeof holder - 1, 0);
      std::string pid(holder, got > 0 ? static_cast<std::size_t>(got) : 0);
      while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
      ::close(fd);
      throw FolderInUse("***Cartella gia' in uso da un'altra raccolta" +
                        (pid.empty() ? std::string() : " (pid " + pid + ")") + ":" + folder_);
    }
    ::close(fd);
    trouble_.report("***Errore su lock raccolta:" + folderLockPath_ + ": " + reason);
    return Lock::kFailed;
  }
  folderLock_ = fd;
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || !writeAllAt(fd, pid.data(), pid.size(), 0)) {
    // The lock holds all the same; only the name in a second collector's message is missing.
  }
  return Lock::kHeld;
}

// Leftovers of an earlier run: a lock of ours, a work copy and the id of its load.
void ReceiptFolder::start() {
  deleteOwnLock();
  std::string text(kLoadIdFileBytes, '\0');
  ssize_t got = ::pread(loadIdFile_, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  std::istringstream words(text);
  std::string id;
  words >> id;
  if (id == kNoLoad) id.clear();
  if (fileExists(workCopyPath_)) {
    workCopyPending_ = true;
    loadId_ = id;
    loadedBefore_ = !loadId_.empty();
    loadStart_ = 0;
    loadEndKnown_ = false;
    std::uint64_t start = 0, end = 0;
    if (loadedBefore_ && (words >> start >> end) && start <= end) {
      loadStart_ = start;
      loadEnd_ = end;
      loadEndKnown_ = true;
    }
  } else {
    // An id without its work copy belongs to a copy whose rows are committed.
    staleLoadId_ = !id.empty();
  }
  started_ = true;
}

bool ReceiptFolder::openLoadIdFile() {
  if (loadIdFile_ >= 0) return true;
  int fd = ::open(loadIdPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    trouble_.report("***Errore su apertura id copia scontrino:" + loadIdPath_ + ": " +
                    systemError());
    if (fd >= 0) ::close(fd);
    return false;
  }
  loadIdFile_ = fd;
  // A new file gets its whole size at once, so that rewriting it never needs more space.
  if (st.st_size < static_cast<off_t>(kLoadIdFileBytes)) {
    std::string text(kLoadIdFileBytes, ' ');
    if (st.st_size == 0) {
      text.replace(0, 1, kNoLoad);
    } else if (::pread(fd, text.data(), static_cast<std::size_t>(st.st_size), 0) != st.st_size) {
      text.assign(kLoadIdFileBytes, ' ');
      text.replace(0, 1, kNoLoad);
    }
    for (char& c : text) {
      if (c == '\n' || c == '\0') c = ' ';
    }
    text.back() = '\n';
    if (!writeAllAt(fd, text.data(), text.size(), 0) || ::fsync(fd) != 0) {
      trouble_.report("***Errore su scrittura id copia scontrino:" + loadIdPath_ + ": " +
                      systemError());
      ::close(fd);
      loadIdFile_ = -1;
      return false;
    }
    syncFolder(folder_);
  }
  return true;
}

// The id file is written in place, padded to its fixed size; one sector is written whole.
bool ReceiptFolder::writeLoadIdFile(const std::string& text) {
  std::string padded = text;
  padded.resize(kLoadIdFileBytes - 1, ' ');
  padded += '\n';
  if (writeAllAt(loadIdFile_, padded.data(), padded.size(), 0) && ::fdatasync(loadIdFile_) == 0) {
    return true;
  }
  trouble_.report("***Errore su scrittura id copia scontrino:" + loadIdPath_ + ": " +
                  systemError());
  return false;
}

void ReceiptFolder::waitForWorkCopy(int waitMilliseconds) {
  waitMilliseconds_ = waitMilliseconds;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMilliseconds));
    trouble_.beginPoll();
    const bool ready = pollOnce();
    trouble_.endPoll();
    if (ready) return;
  }
}

bool ReceiptFolder::pollOnce() {
  if (tryLock() != Lock::kHeld) return false;
  if (!openLoadIdFile()) return false;
  if (!started_) start();
  if (!clearLeftovers()) return false;
  if (!workCopyPending_ && !takeReceiptFile()) return false;
  if (!openWorkCopy()) return false;
  if (!settled()) return false;
  return prepareLoadId();
}

bool ReceiptFolder::takeReceiptFile() {
  if (!fileExists(receiptPath_)) {
    deleteOwnLock();
    return false;
  }
  int lock = ::open(ownLockPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (lock < 0) {
    trouble_.report("***Errore su creazione lock_pos:" + ownLockPath_ + ": " + systemError());
    deleteOwnLock();
    return false;
  }
  ::close(lock);
  if (fileExists(scaleLockPath_)) {
    deleteOwnLock();
    return false;
  }
  if (std::rename(receiptPath_.c_str(), workCopyPath_.c_str()) != 0) {
    trouble_.report("***Errore su Rename scontrino:" + receiptPath_ + ": " + systemError());
    deleteOwnLock();
    return false;
  }
  deleteOwnLock();
  workCopyPending_ = true;
  loadId_.clear();
  loadedBefore_ = false;
  loadStart_ = 0;
  loadEndKnown_ = false;
  return true;
}

// A committed work copy goes before its id; a new receipt file is taken only once both are
// gone, so the id file never names a work copy other than its own.
bool ReceiptFolder::clearLeftovers() {
  if (committedCopyLeft_) {
    if (::unlink(workCopyPath_.c_str()) != 0 && errno != ENOENT) {
      trouble_.report("***Errore su cancellazione copia scontrino:" + workCopyPath_ + ": " +
                      systemError());
      return false;
    }
    syncFolder(folder_);
    committedCopyLeft_ = false;
    staleLoadId_ = true;
  }
  if (staleLoadId_) {
    if (!writeLoadIdFile(kNoLoad)) return false;
    staleLoadId_ = false;
  }
  return true;
}

bool ReceiptFolder::openWorkCopy() {
  if (workCopy_ >= 0) return true;
  workCopy_ = ::open(workCopyPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (workCopy_ < 0) {
    trouble_.report("***Errore su Apertura copia scontrino:" + workCopyPath_ + ": " +
                    systemError());
    return false;
  }
  seenSize_ = -1;
  return true;
}

// A writer that does not keep to the lock may still be writing the work copy: its end is
// fixed once size and time have held still. The bytes of a load already started stay fixed.
bool ReceiptFolder::settled() {
  if (loadedBefore_ && loadEndKnown_) return true;
  struct stat st {};
  if (::fstat(workCopy_, &st) != 0) {
    trouble_.report("***Errore su lettura copia scontrino:" + workCopyPath_ + ": " + systemError());
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (st.st_size != seenSize_ || modificationTime(st) != seenTime_) {
    seenSize_ = st.st_size;
    seenTime_ = modificationTime(st);
    seenChange_ = now;
    return false;
  }
  auto settle = std::max<std::chrono::milliseconds>(
      kMinimumSettleTime, std::chrono::milliseconds(waitMilliseconds_) * kSettlePolls);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > loadStart_ && (size - loadStart_) % kReceiptRecordBytes != 0) {
    settle *= kShortRecordSettleFactor;
  }
  if (now - seenChange_ < settle) return false;
  if (size < loadStart_) {
    trouble_.report("***Copia scontrino accorciata:" + workCopyPath_ + ": " + std::to_string(size) +
                    " byte");
    return false;
  }
  loadEnd_ = size;
  loadEndKnown_ = true;
  return true;
}

// The id and the byte range reach the disk before any row of the load is inserted: a work copy
// whose id file names no load has never had rows sent.
bool ReceiptFolder::prepareLoadId() {
  if (!loadId_.empty() && loadedBefore_) {
    if (!writeLoadIdFile(loadId_ + " " + std::to_string(loadStart_) + " " +
                         std::to_string(loadEnd_))) {
      return false;
    }
  } else {
    const std::string id = freshLoadId();
    if (!writeLoadIdFile(id + " " + std::to_string(loadStart_) + " " + std::to_string(loadEnd_))) {
      return false;
    }
    loadId_ = id;
    loadedBefore_ = false;
  }
  readPosition_ = loadStart_;
  return true;
}

bool ReceiptFolder::readReceiptLine(ReceiptLine& line) {
  if (readPosition_ >= loadEnd_) return false;
  char record[kReceiptRecordBytes];
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(sizeof record, loadEnd_ - readPosition_));
  std::size_t size = 0;
  while (size < want) {
    ssize_t got =
        ::pread(workCopy_, record + size, want - size, static_cast<off_t>(readPosition_ + size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw ReceiptReadError("***Errore su lettura copia scontrino:" + workCopyPath_ + ": " +
                             systemError());
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size == 0) return false;
  recordNumber_ = readPosition_ / kReceiptRecordBytes + 1;
  readPosition_ += size;
  if (size < kReceiptRecordBytes) {
    logMessage("***Record incompleto:", workCopyPath_ + " riga " + std::to_string(recordNumber_) +
                                            ": " + std::to_string(size) + " byte");
  }
  recordAsRead_.assign(record, size);
  cutReceiptLine(record, size, line);
  return true;
}

void ReceiptFolder::rewind() {
  readPosition_ = loadStart_;
}

void ReceiptFolder::abandonWorkCopy() {
  closeWorkCopy();
  loadedBefore_ = !loadId_.empty();
}

void ReceiptFolder::finishWorkCopy() {
  struct stat st {};
  if (workCopy_ >= 0 && ::fstat(workCopy_, &st) == 0 &&
      static_cast<std::uint64_t>(st.st_size) > loadEnd_) {
    logMessage("***Copia scontrino cresciuta dopo il caricamento:",
               workCopyPath_ + ": caricati " + std::to_string(loadEnd_) + " byte di " +
                   std::to_string(st.st_size) + "; il resto sara' caricato a parte");
    loadStart_ = loadEnd_;
    loadEndKnown_ = false;
    loadId_.clear();
    loadedBefore_ = false;
    seenSize_ = -1;
    return;
  }
  closeWorkCopy();
  workCopyPending_ = false;
  committedCopyLeft_ = true;
  loadId_.clear();
  loadedBefore_ = false;
  loadStart_ = 0;
  loadEndKnown_ = false;
  trouble_.beginPoll();
  clearLeftovers();
  trouble_.endPoll();
}

void ReceiptFolder::deleteOwnLock() {
  ::unlink(ownLockPath_.c_str());
}

void ReceiptFolder::closeWorkCopy() {
  if (workCopy_ >= 0) ::close(workCopy_);
  workCopy_ = -1;
}

}  // namespace ordalo
