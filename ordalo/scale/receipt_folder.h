// The scales' receipt folder: the lock-file protocol shared with the scale software, the work
// copy that a receipt file becomes once taken, and the load id that ties a part of a work copy
// to the transaction that commits its rows.
//
// One collector works a folder: it holds an exclusive lock on "WSW00SCON.LCK" (released by the
// kernel when the process ends) before it touches any other file there. A work copy is loaded
// once it has stopped growing and deleted only after its rows are committed and only when it
// holds no byte beyond those loaded; bytes written to it later are the next load. Each load has
// an id and the byte range it covers, kept in "WSW00SCON.ID" and written with the rows into the
// load ledger: a work copy found with an id is looked up in the ledger before it is loaded
// again. Failures are logged once per change of state and retried at the next poll; a work copy
// that cannot be read throws ReceiptReadError, a folder held by another collector FolderInUse.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "scale/receipt_line.h"

namespace ordalo {

// The open work copy could not be read; the message is the log line.
class ReceiptReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Another collector holds the folder; the message is the log line.
class FolderInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Logs a problem once, until it changes or a poll goes through without one.
class TroubleLog {
 public:
  void beginPoll() { reportedThisPoll_ = false; }
  void report(const std::string& line);
  // Ends the problem reported last, unless this poll reported one.
  void endPoll();

 private:
  std::string last_;
  bool reportedThisPoll_ = false;
};

class ReceiptFolder {
 public:
  // Paths are `folder`, "/" and the file name.
  explicit ReceiptFolder(const std::string& folder);
  ~ReceiptFolder();
  ReceiptFolder(const ReceiptFolder&) = delete;
  ReceiptFolder& operator=(const ReceiptFolder&) = delete;

  // Takes the folder's collector lock when it is free; throws FolderInUse when another process
  // holds it. A lock that cannot be made (folder missing, no rights) is tried again by
  // waitForWorkCopy, which touches nothing else in the folder before it holds the lock.
  void lockFolder();
  // Polls every `waitMilliseconds` until a part of a work copy is ready to load: the one left by
  // an earlier run first, else a receipt file taken under the lock.
  void waitForWorkCopy(int waitMilliseconds);
  // The next record of the load; false at its end.
  bool readReceiptLine(ReceiptLine& line);
  // The bytes of the record readReceiptLine cut last, as they stand in the work copy, and its
  // 1-based number within the work copy.
  const std::string& recordAsRead() const { return recordAsRead_; }
  std::uint64_t recordNumber() const { return recordNumber_; }
  // Reads the load again from its start.
  void rewind();
  // The id of the load, and whether an earlier attempt may have committed it.
  const std::string& loadId() const { return loadId_; }
  bool loadedBefore() const { return loadedBefore_; }
  // The load is not committed: it is read (and looked up) again later.
  void abandonWorkCopy();
  // The load's rows are committed: deletes the work copy, or, when it has grown beyond the
  // load, makes the rest the next load.
  void finishWorkCopy();

  const std::string& receiptPath() const { return receiptPath_; }
  const std::string& workCopyPath() const { return workCopyPath_; }

 private:
  enum class Lock { kHeld, kInUse, kFailed };
  Lock tryLock();
  bool pollOnce();
  void start();
  bool openLoadIdFile();
  bool writeLoadIdFile(const std::string& text);
  bool takeReceiptFile();
  bool clearLeftovers();
  bool openWorkCopy();
  bool settled();
  bool prepareLoadId();
  void deleteOwnLock();
  void closeWorkCopy();

  std::string folder_;
  std::string receiptPath_;
  std::string workCopyPath_;
  std::string scaleLockPath_;
  std::string ownLockPath_;
  std::string loadIdPath_;
  std::string folderLockPath_;
  int folderLock_ = -1;             // the collector lock, held for the life of the process
  bool started_ = false;            // leftovers of an earlier run looked at
  int loadIdFile_ = -1;             // "WSW00SCON.ID", rewritten in place
  int workCopy_ = -1;               // open work copy, or -1
  bool workCopyPending_ = false;    // a work copy is on disk whose rows are not all committed
  bool committedCopyLeft_ = false;  // a committed work copy is still to be deleted
  bool staleLoadId_ = false;        // the id file still names a committed load
  std::string loadId_;
  bool loadedBefore_ = false;
  std::uint64_t loadStart_ = 0;  // byte range of the load within the work copy
  std::uint64_t loadEnd_ = 0;
  bool loadEndKnown_ = false;
  std::uint64_t readPosition_ = 0;
  off_t seenSize_ = -1;  // the work copy's size and time at the last poll that saw them change
  std::int64_t seenTime_ = 0;
  std::chrono::steady_clock::time_point seenChange_;
  int waitMilliseconds_ = 100;
  std::string recordAsRead_;
  std::uint64_t recordNumber_ = 0;
  TroubleLog trouble_;
};

}  // namespace ordalo
