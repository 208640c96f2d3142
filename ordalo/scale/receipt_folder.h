// The scales' receipt folder: the lock-file protocol shared with the scale software, the work
// copy that a receipt file becomes once taken, and the load id that ties a work copy to the
// transaction that commits its rows.
//
// A work copy is deleted only after its rows are committed, so one found at start-up has rows
// that may not be in the table yet. Before its first row is inserted a work copy gets a load
// id, kept beside it in "WSW00SCON.ID" and written with the rows into the load ledger: a work
// copy with an id file is looked up in the ledger before it is loaded again. Failures are
// logged and retried at the next poll; a work copy that cannot be read throws ReceiptReadError.
#pragma once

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

class ReceiptFolder {
 public:
  // Paths are `folder`, "/" and the file name.
  explicit ReceiptFolder(const std::string& folder);
  ~ReceiptFolder();
  ReceiptFolder(const ReceiptFolder&) = delete;
  ReceiptFolder& operator=(const ReceiptFolder&) = delete;

  // Deletes a lock file of ours left behind and looks for a work copy of an earlier run.
  void start();
  // Polls every `waitMilliseconds` until a work copy is open: the one left by an earlier run
  // first, else a receipt file taken under the lock.
  void waitForWorkCopy(int waitMilliseconds);
  // The next record of the open work copy; false at its end (the copy stays open).
  bool readReceiptLine(ReceiptLine& line);
  // The bytes of the record readReceiptLine cut last, as they stand in the work copy.
  const std::string& recordAsRead() const { return recordAsRead_; }
  // Reads the work copy again from its start.
  void rewind();
  // The id of the open work copy, and whether an earlier attempt may have committed it.
  const std::string& loadId() const { return loadId_; }
  bool loadedBefore() const { return loadedBefore_; }
  // Closes the work copy without committing it; it is opened (and looked up) again later.
  void abandonWorkCopy();
  // The rows of the work copy are committed: closes and deletes it, then its id file.
  void finishWorkCopy();

  const std::string& receiptPath() const { return receiptPath_; }
  const std::string& workCopyPath() const { return workCopyPath_; }

 private:
  bool takeReceiptFile();
  bool clearLeftovers();
  bool prepareLoadId();
  bool openWorkCopy();
  void deleteOwnLock();
  void closeWorkCopy();

  std::string folder_;
  std::string receiptPath_;
  std::string workCopyPath_;
  std::string scaleLockPath_;
  std::string ownLockPath_;
  std::string loadIdPath_;
  int workCopy_ = -1;               // open work copy, or -1 while waiting
  bool workCopyPending_ = false;    // a work copy is on disk whose rows are not committed
  bool committedCopyLeft_ = false;  // a committed work copy is still to be deleted
  bool staleLoadId_ = false;        // the id file is still to be deleted
  std::string loadId_;
  bool loadedBefore_ = false;
  std::string recordAsRead_;
};

}  // namespace ordalo
