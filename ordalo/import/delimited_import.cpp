#include "import/delimited_import.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "console/progress_line.h"
#include "driver/column_variables.h"
#include "driver/counters.h"
#include "driver/messages.h"
#include "driver/run_settings.h"
#include "driver/text_helpers.h"
#include "import/line_reader.h"
#include "import/reject_file.h"
#include "import/value_expressions.h"
#include "oci7/array_cursor.h"
#include "oci7/auto_cursor.h"
#include "oci7/connect.h"
#include "oci7/exception.h"
#include "oci7/field.h"
#include "oci7/throw_error.h"
#include "ocidb/oracle_errors.h"
#include "odbc/access_link.h"

namespace ordalo {

namespace {

constexpr std::int32_t kMaxRowsPerFetch = 60;
constexpr std::int32_t kMaxFetchBytes = 32768;
constexpr std::size_t kMaxSlots = 1000;
// Records handed to the database side at a time: the first two batches, and at most as the
// batches double (fewer when their values fill kMaxBatchBytes).
constexpr std::size_t kRecordsPerBatch = 500;
constexpr std::size_t kMaxRecordsPerBatch = 8000;
constexpr std::size_t kMaxBatchBytes = 8u << 20;
// Bytes a value costs a batch beside its text.
constexpr std::size_t kValueOverheadBytes = 16;

enum class Slot { kSkip = 0, kRecord = 1, kVariable = 2 };

constexpr const char* kUndefinedColumn = "Colonna non definita su tavola e non importata: ";
// The database rolled back the whole transaction (a full disk, an I/O error): no record of
// this import is saved, and none that follows could be.
constexpr std::int32_t kTransactionRolledBack = 2091;
// The server cancelled the call (a statement timeout): no fault of a record.
constexpr std::int32_t kCancelled = 1013;

std::string placeholder(std::size_t slot) {
  return ":C" + std::to_string(slot);
}

// printf-style formatting into a string of any length.
[[gnu::format(printf, 1, 2)]] std::string textf(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, pattern, copy);
  va_end(copy);
  std::string result(static_cast<std::size_t>(std::max(needed, 0)) + 1, '\0');
  std::vsnprintf(result.data(), result.size(), pattern, args);
  va_end(args);
  result.pop_back();
  return result;
}

// Reads the header record into currentRecord; false when there is none. The data file's lines
// that the header takes (its first line, unless a header file stands in for it and that line is
// not skipped) go to `rejects`, so that a reject file loads again with the same options.
bool readHeader(RejectFile& rejects) {
  if (!settings.headerGiven) {
    bool read = readNextRecord();
    if (read) rejects.setLeadingLines(currentRecordAsRead());
    return read;
  }
  if (settings.skipFileHeader && readNextRecord()) rejects.setLeadingLines(currentRecordAsRead());
  bool read = readHeaderLine(settings.headerFile);
  verboseMessage("Fine lettura:", settings.headerFile);
  verboseMessage("File Dati:", settings.dataFile);
  return read;
}

struct Plan {
  std::vector<Slot> slots;
  std::string columnList;
  std::size_t variableSlots = 0;
  // Header fields that name a column of the table, those a column variable covers included.
  std::size_t headerColumns = 0;
  // A column the header names a second time: which of the two values to store is no guess to
  // make, so the file is refused.
  std::string namedTwice;

  std::vector<std::string> names;  // per slot, upper case

  void add(Slot slot, const std::string& column) {
    slots.push_back(slot);
    names.push_back(column);
    if (slot == Slot::kSkip) return;
    if (!columnList.empty()) columnList += ",";
    columnList += column;
  }
};

Plan makePlan() {
  Plan plan;
  upperCaseVariableNames();
  for (int i = 0;; ++i) {
    std::optional<std::string> stored = variableName(i);
    if (!stored) break;
    const std::string& name = *stored;
    if (findColumnName(name) < 0) {
      plan.add(Slot::kSkip, name);
      if (!name.empty()) logMessage(kUndefinedColumn, name);
    } else {
      plan.add(Slot::kVariable, name);
    }
  }
  plan.variableSlots = plan.slots.size();
  std::string field;
  while (nextField(field)) {
    std::string name = upperCased(field);
    const bool isColumn = findColumnName(name) >= 0;
    if (isColumn) ++plan.headerColumns;
    if (findVariable(name) >= 0 || !isColumn) {
      plan.add(Slot::kSkip, name);
      if (!name.empty()) logMessage(kUndefinedColumn, name);
    } else {
      if (plan.namedTwice.empty() &&
          std::find(plan.names.begin() + static_cast<std::ptrdiff_t>(plan.variableSlots),
                    plan.names.end(), name) != plan.names.end()) {
        plan.namedTwice = name;
      }
      plan.add(Slot::kRecord, name);
    }
  }
  return plan;
}

// The INSERT itself is at fault (invalid SQL, an unknown column or function, a table that is
// gone): every record would fail alike, whatever its values, since they are bound. Some engines
// report it only when a row is executed.
bool isStatementFault(std::int32_t code) {
  return code == ocidb::ora::kInvalidStatement || code == ocidb::ora::kInvalidIdentifier ||
         code == ocidb::ora::kNoSuchTable;
}

// Size of a regular file, 0 for anything else (a pipe has no share to show).
std::uint64_t regularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Records as read, one after another in one text (a string each would cost several times the
// record's own bytes).
class RecordTexts {
 public:
  void add(std::string_view record) {
    text_ += record;
    ends_.push_back(text_.size());
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(start, ends_[i] - start);
  }
  void clear() {
    text_.clear();
    ends_.clear();
  }
  void swap(RecordTexts& other) noexcept {
    text_.swap(other.text_);
    ends_.swap(other.ends_);
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

// The database's side of an import: one streamed array execute on a thread of its own, which
// takes batch after batch from the reading thread through a single slot, so that the next batch
// is read and split while the database takes this one, and the database never waits between
// batches. Failing records are queued, in order, for the reading thread to report; a record's
// text as read is kept (for BAD=) until the database is done with it.
class DatabaseFeed {
 public:
  struct Failure {
    std::uint64_t row;  // in the stream, from 0
    Oci7::Exception error;
    std::string asRead;
  };

  DatabaseFeed(Oci7::ArrayCursor& cursor, Oci7::Connect& connection)
      : cursor_(cursor), connection_(connection) {}
  DatabaseFeed(const DatabaseFeed&) = delete;
  DatabaseFeed& operator=(const DatabaseFeed&) = delete;
  ~DatabaseFeed() { finish(); }

  void start() {
    worker_ = std::thread([this] { run(); });
  }
  // Called, with no lock held, whenever failures wait to be taken while the reading thread
  // waits for the database side: they are reported as they become known, not held until the
  // database takes the next batch (which may be long after, many windows later).
  using FailuresWaiting = std::function<void()>;

  // Hands a batch over, swapping it with the slot's emptied one; false when the database side
  // has stopped and takes no more.
  bool handOver(std::vector<std::vector<std::string>>& values, std::size_t rows,
                RecordTexts& asRead, const FailuresWaiting& failuresWaiting) {
    std::unique_lock lock(mutex_);
    waitFor(
        lock, [&] { return !slotFull_ || stopped_; }, failuresWaiting);
    if (stopped_) return false;
    values.swap(slotValues_);
    asRead.swap(slotAsRead_);
    asRead.clear();
    slotRows_ = rows;
    slotFull_ = true;
    changed_.notify_all();
    return true;
  }
  // No more batches: waits for the database side to finish.
  void finish(const FailuresWaiting& failuresWaiting = nullptr) {
    if (worker_.joinable()) {
      std::unique_lock lock(mutex_);
      waitFor(
          lock, [&] { return !slotFull_ || stopped_; }, failuresWaiting);
      last_ = true;
      changed_.notify_all();
      waitFor(
          lock, [&] { return stopped_; }, failuresWaiting);
    }
    if (worker_.joinable()) worker_.join();
  }
  // The failures reported since the last call, in row order, and how many rows of the stream
  // are done: every failure among them has been taken by then.
  std::vector<Failure> takeFailures(std::uint64_t& doneRows) {
    std::lock_guard lock(mutex_);
    std::vector<Failure> taken;
    taken.swap(failures_);
    doneRows = doneRows_;
    return taken;
  }
  // After finish(): the failure that ended the stream (a lost connection, a transaction the
  // engine gave up) and the stream's rows up to the end of its batch, or what else stopped it.
  const std::optional<Failure>& fatal() const { return fatal_; }
  std::uint64_t fatalBatchEnd() const { return fatalBatchEnd_; }
  std::exception_ptr thrown() const { return thrown_; }

 private:
  struct Batch {
    std::uint64_t first, end;  // its rows' numbers in the stream
    RecordTexts asRead;
  };

  // Waits until `done` holds, handing failures that come meanwhile to `failuresWaiting`.
  template <typename Done>
  void waitFor(std::unique_lock<std::mutex>& lock, Done done,
               const FailuresWaiting& failuresWaiting) {
    for (;;) {
      changed_.wait(lock, [&] { return done() || (failuresWaiting && !failures_.empty()); });
      if (done()) return;
      lock.unlock();
      failuresWaiting();
      lock.lock();
    }
  }

  void run() {
    try {
      cursor_.executeStream([this](int waitMs) { return takeBatch(waitMs); },
                            [this](std::size_t row, const Oci7::Exception& e) { failed(row, e); },
                            [this](std::uint64_t rows) { doneTo(rows); });
    } catch (...) {
      if (!fatal_) thrown_ = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  Oci7::ArrayCursor::Batch takeBatch(int waitMs) {
    std::unique_lock lock(mutex_);
    auto arrived = [&] { return slotFull_ || last_; };
    if (waitMs < 0) {
      changed_.wait(lock, arrived);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(waitMs), arrived)) {
      return Oci7::ArrayCursor::Batch::NotReady;
    }
    if (!slotFull_) return Oci7::ArrayCursor::Batch::End;
    lock.unlock();
    // The reading thread leaves the slot alone until it is emptied.
    for (std::size_t r = 0; r < slotRows_; ++r) cursor_.addRow(slotValues_[r]);
    batches_.push_back({streamRows_, streamRows_ + slotRows_, {}});
    batches_.back().asRead.swap(slotAsRead_);
    streamRows_ += slotRows_;
    lock.lock();
    slotFull_ = false;
    changed_.notify_all();
    return Oci7::ArrayCursor::Batch::Added;
  }
  const Batch* batchOf(std::uint64_t row) const {
    for (const Batch& b : batches_) {
      if (row >= b.first && row < b.end) return &b;
    }
    return nullptr;
  }
  void failed(std::size_t row, const Oci7::Exception& e) {
    const Batch* batch = batchOf(row);
    Failure f{row, e, {}};
    if (batch && row - batch->first < batch->asRead.size()) {
      f.asRead.assign(batch->asRead[row - batch->first]);
    }
    // Past a lost connection, a transaction the engine gave up or a statement that cannot run,
    // no row is tried.
    if (Oci7::isConnectionLost(e.getCode()) || !connection_.isConnected() ||
        e.getCode() == kTransactionRolledBack || isStatementFault(e.getCode())) {
      fatalBatchEnd_ = static_cast<std::uint32_t>(batch ? batch->end : row + 1);
      fatal_ = std::move(f);
      throw e;
    }
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(f));
    changed_.notify_all();
  }
  void doneTo(std::uint64_t rows) {
    while (!batches_.empty() && batches_.front().end <= rows) batches_.pop_front();
    std::lock_guard lock(mutex_);
    doneRows_ = rows;
  }

  Oci7::ArrayCursor& cursor_;
  Oci7::Connect& connection_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The slot between the threads, and what the threads tell each other.
  std::vector<std::vector<std::string>> slotValues_;
  RecordTexts slotAsRead_;
  std::size_t slotRows_ = 0;
  bool slotFull_ = false;
  bool last_ = false;     // the reading thread has no more batches
  bool stopped_ = false;  // the database side has ended
  std::vector<Failure> failures_;
  std::uint64_t doneRows_ = 0;
  // The database side's own.
  std::deque<Batch> batches_;  // batches not yet done
  std::uint64_t streamRows_ = 0;
  std::optional<Failure> fatal_;
  std::uint64_t fatalBatchEnd_ = 0;
  std::exception_ptr thrown_;
};

void runStatementOnce(Oci7::AutoCursor& cursor, const std::string& statement) {
  cursor.open();
  cursor.parse(statement);
  cursor.execute();
}

// The "riga" reports of an import, in record order. A record the import refuses itself never
// reaches the database, whose rows therefore skip it: a database failure comes with its row in
// the stream, turned here into the record's number. A record refused here waits until every
// record before it is done, so that no failure of an earlier record is logged after it.
class RecordReports {
 public:
  explicit RecordReports(RejectFile& rejects) : rejects_(rejects) {}

  void refuse(std::uint32_t record, std::string message, std::string asRead) {
    refused_.push_back(record);
    pending_.emplace(record, Report{std::move(message), std::move(asRead), true});
  }
  void add(std::vector<DatabaseFeed::Failure> failures) {
    for (DatabaseFeed::Failure& f : failures) {
      pending_.emplace(recordOf(f.row), Report{f.error.getMessage(), std::move(f.asRead), false});
    }
  }
  // The number (from 1) of the record that went to the database as stream row `row`.
  std::uint32_t recordOf(std::uint64_t row) const {
    // The k-th refused record (k from 1) comes before it when refused_[k-1] - k <= row; that
    // holds for the first few k and no more.
    std::size_t low = 0, high = refused_.size();
    while (low < high) {
      const std::size_t mid = (low + high) / 2;
      if (refused_[mid] - (mid + 1) <= row) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return static_cast<std::uint32_t>(row + 1 + low);
  }
  // Logs the reports that no unknown one can come before, now that the database has done
  // `doneRows` rows of the stream; every report when the stream is over (nullopt).
  void log(std::optional<std::uint64_t> doneRows) {
    while (!pending_.empty()) {
      auto first = pending_.begin();
      if (first->second.refusedHere && doneRows && rowsBefore(first->first) > *doneRows) break;
      logMessage(textf("riga <%u>:", first->first), first->second.message);
      ++rowsRejected;
      if (rejects_.wanted()) rejects_.append(first->second.asRead);
      pending_.erase(first);
    }
  }

 private:
  struct Report {
    std::string message;
    std::string asRead;
    bool refusedHere;
  };
  // Rows of the stream that hold records before `record`.
  std::uint64_t rowsBefore(std::uint32_t record) const {
    auto refusedBefore = std::lower_bound(refused_.begin(), refused_.end(), record);
    return record - 1 - static_cast<std::uint64_t>(refusedBefore - refused_.begin());
  }

  RejectFile& rejects_;
  std::vector<std::uint32_t> refused_;  // ascending
  std::map<std::uint32_t, Report> pending_;
};

// Why a record cannot be loaded whole before it is sent, or nothing. The engines hold texts up
// to a NUL byte: one inside a value would cut it there.
std::optional<std::string> refusalOf(const std::vector<std::string>& values,
                                     const std::vector<std::string>& columns) {
  for (std::size_t p = 0; p < values.size(); ++p) {
    if (values[p].find('\0') != std::string::npos) {
      return "ERRORE:il valore di " + columns[p] +
             " contiene un byte NUL, che la tavola non salva: record non importato";
    }
  }
  return std::nullopt;
}

void emptyTable(Oci7::AutoCursor& cursor) {
  runStatementOnce(cursor, "DELETE " + settings.tableName);
  cursor.close(false);
}

// A run that fails keeps nothing of its load: the rows inserted so far, and the DELETE of
// -TRUNC with them, are rolled back (after a lost connection the server has done so). The log
// says what the table and the reject file hold now.
void abandonLoad(Oci7::Connect& connection, bool deleted, const RejectFile& rejects) {
  bool undone = true;
  try {
    connection.rollback();
  } catch (const Oci7::Exception& e) {
    undone = Oci7::isConnectionLost(e.getCode()) || !connection.isConnected();
    if (!undone) logMessage("ERRORE su rollback:", e.getMessage());
  }
  if (deleted && undone) {
    logMessage(settings.tableName, ":-TRUNC annullato, tavola lasciata com'era");
  }
  if (rejects.wanted() && rowsRead > rejects.written() && rowsRead < kFatalError) {
    // The records that were not saved are not in the reject file: reloading it alone would
    // lose them.
    const std::size_t unsaved = rowsRead - rejects.written();
    if (rejects.written() == 0) {
      logMessage(
          textf("scarti:%s non ha record; i %zu record letti non sono salvati: ricaricare "
                "il file dati intero",
                rejects.path().c_str(), unsaved));
    } else {
      logMessage(
          textf("scarti:%s contiene solo i %zu record errati; gli altri %zu record letti "
                "non sono salvati: ricaricare il file dati intero",
                rejects.path().c_str(), rejects.written(), unsaved));
    }
  }
}

// What the record loop ended with.
enum class Load { kSaved, kSourceFailed };

// Builds the INSERT for `plan`, loads every record of the source and commits.
Load loadRecords(Oci7::Connect& connection, Oci7::AutoCursor& importCursor, const Plan& plan,
                 RejectFile& rejects) {
  // The types of the listed columns decide which values need a date conversion.
  std::string typeQuery = "SELECT " + plan.columnList + " FROM " + settings.tableName;
  verboseMessage(typeQuery);
  runStatementOnce(importCursor, typeQuery);
  std::string valueList;
  std::vector<std::string> placeholders;
  std::vector<std::size_t> recordSlots;
  std::vector<std::string> recordColumns;
  int column = 0;
  for (std::size_t i = 0; i < plan.slots.size(); ++i) {
    if (plan.slots[i] == Slot::kSkip) continue;
    int type = importCursor.getField(column++)->getType();
    std::string value;
    if (plan.slots[i] == Slot::kRecord) {
      value = placeholder(i);
      placeholders.push_back(value);
      recordSlots.push_back(i);
      recordColumns.push_back(plan.names[i]);
    } else {
      value = variableValue(static_cast<int>(i)).value_or("");
    }
    if (!valueList.empty()) valueList += ",";
    valueList += dateExpression(type, value);
  }
  importCursor.close(false);

  std::string insert =
      "INSERT INTO " + settings.tableName + " (" + plan.columnList + ") VALUES(" + valueList + ")";
  verboseMessage(insert);
  // The batches' sizes are chosen here; the cursor takes whatever batch it is given.
  Oci7::ArrayCursor insertCursor(&connection, kMaxRecordsPerBatch, kMaxRecordsPerBatch,
                                 kMaxBatchBytes);
  insertCursor.open();
  insertCursor.prepare(insert, placeholders);

  rowsRead = 0;
  rowsRejected = 0;
  // The batch being read: one value list per record, the records' text as read (only for BAD=).
  std::vector<std::vector<std::string>> readValues;
  RecordTexts readAsRead;
  std::size_t readRows = 0, readBytes = 0;
  // The first batches are small, so that the database starts early; then they double.
  std::size_t batchLimit = kRecordsPerBatch;
  std::size_t batchesHanded = 0;
  DatabaseFeed database(insertCursor, connection);
  RecordReports reports(rejects);

  auto report = [&](bool streamOver) {
    std::uint64_t doneRows = 0;
    reports.add(database.takeFailures(doneRows));
    reports.log(streamOver ? std::nullopt : std::optional<std::uint64_t>(doneRows));
  };
  // Hands the batch read to the database side; false when that side has stopped.
  auto handOver = [&] {
    report(false);
    const bool taken = database.handOver(readValues, readRows, readAsRead, [&] { report(false); });
    readRows = 0;
    readBytes = 0;
    if (++batchesHanded >= 2) batchLimit = std::min(kMaxRecordsPerBatch, batchLimit * 2);
    return taken;
  };

  // Record fields go to the slots after the variables' ones; missing fields give the empty
  // text, fields beyond the plan are ignored.
  std::vector<std::string> fields(plan.slots.size());
  std::string field;
  console::ProgressLine progress(progressWanted(), "record letti");
  const std::uint64_t fileSize = regularFileSize(settings.dataFile);
  if (fileSize > 0) {
    progress.setShare([fileSize]() -> std::optional<double> {
      return static_cast<double>(dataFileOffset()) / static_cast<double>(fileSize);
    });
  }
  bool sourceFailed = false;
  database.start();
  try {
    for (;;) {
      const std::uint32_t readSoFar = rowsRead;
      if (!readNextRecord()) {
        // An Access source that fails says so in rowsRead.
        sourceFailed = rowsRead == kRejectedCommandLine;
        rowsRead = readSoFar;
        break;
      }
      for (auto& f : fields) f.clear();
      for (std::size_t slot = plan.variableSlots; nextField(field); ++slot) {
        if (slot < fields.size()) fields[slot].swap(field);
      }
      if (readValues.size() <= readRows) readValues.emplace_back(placeholders.size());
      std::vector<std::string>& values = readValues[readRows];
      std::size_t bytes = 0;
      for (std::size_t p = 0; p < recordSlots.size(); ++p) {
        values[p].swap(fields[recordSlots[p]]);
        bytes += values[p].size() + kValueOverheadBytes;
      }
      ++rowsRead;
      if (std::optional<std::string> refusal = refusalOf(values, recordColumns)) {
        reports.refuse(rowsRead, std::move(*refusal),
                       rejects.wanted() ? currentRecordAsRead() : std::string());
        progress.update(rowsRead);
        continue;
      }
      if (rejects.wanted()) readAsRead.add(currentRecordAsRead());
      readBytes += bytes;
      ++readRows;
      if ((readRows >= batchLimit || readBytes >= kMaxBatchBytes) && !handOver()) break;
      progress.update(rowsRead);
    }
    if (readRows > 0) handOver();
  } catch (...) {
    database.finish();
    throw;
  }
  database.finish([&] { report(false); });
  report(true);
  // The open transaction went with the connection: no record read so far is saved. The run
  // driver names the lost connection.
  auto logNothingSaved = [&] {
    progress.finish();
    logMessage(textf("%s:lette:%u; inserite:0; errate:%u; non salvate:%u",
                     settings.tableName.c_str(), rowsRead, rowsRejected, rowsRead - rowsRejected));
  };
  if (const auto& fatal = database.fatal()) {
    // A lost connection, a transaction the engine gave up or a statement that cannot run ends
    // the import; the records counted as read are then those up to the end of the batch it
    // happened in.
    rowsRead = reports.recordOf(database.fatalBatchEnd() - 1);
    const Oci7::Exception& e = fatal->error;
    if (e.getCode() == kTransactionRolledBack) {
      rowsRejected = rowsRead;
    } else {
      logNothingSaved();
    }
    throw e;
  }
  if (database.thrown()) {
    try {
      std::rethrow_exception(database.thrown());
    } catch (const Oci7::Exception& e) {
      if (e.getCode() == kCancelled) {
        // No record is at fault: the server cancels even a single record's insert (a statement
        // timeout shorter than one insert takes).
        logMessage(
            textf("%s:il server annulla l'inserimento anche di un record da solo "
                  "(statement_timeout troppo breve?): caricamento interrotto",
                  settings.tableName.c_str()));
        logNothingSaved();
      } else if (Oci7::isConnectionLost(e.getCode()) || !connection.isConnected()) {
        logNothingSaved();
      }
      throw;
    }
  }
  insertCursor.close(false);
  if (sourceFailed) {
    logNothingSaved();
    return Load::kSourceFailed;
  }
  progress.finish();
  // The counts are logged once the rows are saved: a commit that fails saves none of them.
  try {
    connection.commit();
  } catch (const Oci7::Exception&) {
    rowsRejected = rowsRead;
    throw;
  }

  // Signed: a source that failed has set rowsRead to -1.
  std::string summary = textf("%s:lette:%d; inserite:%d; errate:%d", settings.tableName.c_str(),
                              static_cast<int>(rowsRead), static_cast<int>(rowsRead - rowsRejected),
                              static_cast<int>(rowsRejected));
  if (rejects.written() != 0) summary += "; scarti:" + rejects.path();
  logMessage(summary);
  if (rowsRejected != 0) rowsRead = kRejectedRecords;
  return Load::kSaved;
}

}  // namespace

void runImport(Oci7::Connect& connection) {
  rowsRead = 0;
  logMessage(">>", settings.tableName + ":");
  Oci7::AutoCursor importCursor(&connection, kMaxRowsPerFetch, kMaxFetchBytes, true);

  // The table is emptied only for a source that can be read: a missing one reads as empty, and
  // must not cost the rows already there. An Access source that fails shows up as a source
  // without records; the log says why.
  const bool dataReadable = settings.accessMode
                                ? mdbConnect(settings.dataFile) == 0 && mdbOpenQuery() == 0
                                : openDataFile(settings.dataFile);
  const bool truncate = settings.truncateTable && dataReadable;

  runStatementOnce(importCursor, "SELECT * FROM " + settings.tableName);
  tableColumns.clear();
  for (int i = 0; i < importCursor.getFieldCount(); ++i) {
    tableColumns.emplace_back(importCursor.getField(i)->getName());
  }
  importCursor.close(false);

  RejectFile rejects(settings.rejectFile);
  const std::string& headerSource = settings.headerGiven ? settings.headerFile : settings.dataFile;
  if (!readHeader(rejects)) {
    // A source without records empties the table, and the run succeeds; one that failed
    // while its header was read leaves it alone.
    if (truncate && rowsRead != kRejectedCommandLine) emptyTable(importCursor);
    rowsRead = 0;
    logMessage(
        textf("Errore su def campi %s:lette:%u errate:%u", headerSource.c_str(), 0u, rowsRejected));
    return;
  }

  // Every check of the header comes before anything is deleted.
  Plan plan = makePlan();
  if (plan.slots.size() >= kMaxSlots) {
    logMessage("ERRORE:troppe colonne; limite max ammesso: 1000;");
    rowsRead = kFatalError;
    return;
  }
  if (plan.headerColumns == 0) {
    // Most often a file whose delimiter is not DELIM=: its whole header reads as one name.
    logMessage("ERRORE:", "no column of " + headerSource + " matches " + settings.tableName);
    rowsRead = kFatalError;
    return;
  }
  if (!plan.namedTwice.empty()) {
    logMessage("ERRORE:",
               "the header of " + headerSource + " names column " + plan.namedTwice + " twice");
    rowsRead = kFatalError;
    return;
  }

  // The DELETE of -TRUNC belongs to the load's transaction: a run that fails undoes both.
  bool deleted = false;
  try {
    if (truncate) {
      emptyTable(importCursor);
      deleted = true;
    }
    if (loadRecords(connection, importCursor, plan, rejects) == Load::kSourceFailed) {
      abandonLoad(connection, deleted, rejects);
      rowsRead = rowsRejected != 0 ? kRejectedRecords : kRejectedCommandLine;
    }
  } catch (...) {
    abandonLoad(connection, deleted, rejects);
    throw;
  }
}

}  // namespace ordalo
