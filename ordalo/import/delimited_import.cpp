#include "import/delimited_import.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>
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
#include "odbc/access_link.h"

namespace ordalo {

namespace {

constexpr std::int32_t kMaxRowsPerFetch = 60;
constexpr std::int32_t kMaxFetchBytes = 32768;
constexpr std::size_t kMaxSlots = 1000;
// Records sent to the database in one array execute: the first batches, and at most as batches
// where few records fail double (fewer when their values fill kMaxBatchBytes). A batch costs the
// server a statement and the client a round trip or two.
constexpr std::size_t kRecordsPerBatch = 500;
constexpr std::size_t kMaxRecordsPerBatch = 16000;
constexpr std::size_t kMaxBatchBytes = 8u << 20;
// A batch with more failing records than one in this many halves the next; one with fewer
// doubles it. Scattered bad records then cost few batches; where most records fail, the batches
// stay small.
constexpr std::size_t kDenseFailures = 32;
// Bytes a value costs a batch beside its text.
constexpr std::size_t kValueOverheadBytes = 16;

enum class Slot { kSkip = 0, kRecord = 1, kVariable = 2 };

constexpr const char* kUndefinedColumn = "Colonna non definita su tavola e non importata: ";
// The database rolled back the whole transaction (a full disk, an I/O error): no record of
// this import is saved, and none that follows could be.
constexpr std::int32_t kTransactionRolledBack = 2091;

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

  void add(Slot slot, const std::string& column) {
    slots.push_back(slot);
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
    if (findVariable(name) >= 0 || findColumnName(name) < 0) {
      plan.add(Slot::kSkip, name);
      if (!name.empty()) logMessage(kUndefinedColumn, name);
    } else {
      plan.add(Slot::kRecord, name);
    }
  }
  return plan;
}

// The server side is gone (killed session, not logged on, end of channel, not connected).
bool isConnectionLost(std::int32_t code) {
  return code == 28 || code == 1012 || code == 3113 || code == 3114;
}

// Size of a regular file, 0 for anything else (a pipe has no share to show).
std::uint64_t regularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// The array execute of one batch on a thread of its own, so that the next batch is read and
// split while the database takes this one. The cursor is the thread's until `wait` returns;
// the failing rows are kept in order, each with whether the connection was still there when it
// failed, for the reading thread to report.
class BackgroundBatch {
 public:
  struct Failure {
    std::size_t row;
    Oci7::Exception error;
    bool connectionLost;
  };

  BackgroundBatch() = default;
  BackgroundBatch(const BackgroundBatch&) = delete;
  BackgroundBatch& operator=(const BackgroundBatch&) = delete;
  ~BackgroundBatch() { wait(); }

  bool active() const { return worker_.joinable(); }
  void start(Oci7::ArrayCursor& cursor, Oci7::Connect& connection) {
    failures_.clear();
    thrown_ = nullptr;
    worker_ = std::thread([this, &cursor, &connection] {
      try {
        cursor.executePending([&](std::size_t row, const Oci7::Exception& e) {
          const bool lost = isConnectionLost(e.getCode()) || !connection.isConnected();
          failures_.push_back({row, e, lost});
          // Past a lost connection or a transaction the engine gave up, no row is tried.
          if (lost || e.getCode() == kTransactionRolledBack) throw e;
        });
      } catch (...) {
        thrown_ = std::current_exception();
      }
    });
  }
  void wait() {
    if (worker_.joinable()) worker_.join();
  }
  const std::vector<Failure>& failures() const { return failures_; }
  // What stopped the batch besides its failing rows (the last of them, when one did), or null.
  std::exception_ptr thrown() const { return thrown_; }

 private:
  std::thread worker_;
  std::vector<Failure> failures_;
  std::exception_ptr thrown_;
};

void runStatementOnce(Oci7::AutoCursor& cursor, const std::string& statement) {
  cursor.open();
  cursor.parse(statement);
  cursor.execute();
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

  if (settings.truncateTable && dataReadable) {
    runStatementOnce(importCursor, "DELETE " + settings.tableName);
    importCursor.close(false);
  }

  runStatementOnce(importCursor, "SELECT * FROM " + settings.tableName);
  tableColumns.clear();
  for (int i = 0; i < importCursor.getFieldCount(); ++i) {
    tableColumns.emplace_back(importCursor.getField(i)->getName());
  }
  importCursor.close(false);

  RejectFile rejects(settings.rejectFile);
  if (!readHeader(rejects)) {
    rowsRead = 0;
    logMessage(textf("Errore su def campi %s:lette:%u errate:%u",
                     (settings.headerGiven ? settings.headerFile : settings.dataFile).c_str(), 0u,
                     rowsRejected));
    return;
  }

  Plan plan = makePlan();
  if (plan.slots.size() >= kMaxSlots) {
    logMessage("ERRORE:troppe colonne; limite max ammesso: 1000;");
    rowsRead = kFatalError;
    return;
  }

  // The types of the listed columns decide which values need a date conversion.
  std::string typeQuery = "SELECT " + plan.columnList + " FROM " + settings.tableName;
  verboseMessage(typeQuery);
  runStatementOnce(importCursor, typeQuery);
  std::string valueList;
  std::vector<std::string> placeholders;
  std::vector<std::size_t> recordSlots;
  int column = 0;
  for (std::size_t i = 0; i < plan.slots.size(); ++i) {
    if (plan.slots[i] == Slot::kSkip) continue;
    int type = importCursor.getField(column++)->getType();
    std::string value;
    if (plan.slots[i] == Slot::kRecord) {
      value = placeholder(i);
      placeholders.push_back(value);
      recordSlots.push_back(i);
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
  // The batch being read: one value list per record, the records' bytes (only for BAD=).
  std::vector<std::vector<std::string>> readValues;
  std::vector<std::string> readAsRead;
  std::size_t readRows = 0, readBytes = 0;
  std::size_t batchLimit = kRecordsPerBatch;
  // The batch with the database: its first record's number, the number of the record after it.
  BackgroundBatch running;
  std::vector<std::string> runningAsRead;
  std::uint32_t runningFirst = 1, runningEnd = 1;
  std::size_t runningRows = 0;

  // Waits for the batch with the database and reports its failing records in order. A lost
  // connection or a transaction the engine gave up ends the import; the records counted as
  // read are then those up to the end of that batch.
  auto collect = [&] {
    if (!running.active()) return;
    running.wait();
    for (const BackgroundBatch::Failure& f : running.failures()) {
      const Oci7::Exception& e = f.error;
      if (f.connectionLost) {
        rowsRead = runningEnd - 1;
        throw e;
      }
      if (e.getCode() == kTransactionRolledBack) {
        rowsRead = runningEnd - 1;
        rowsRejected = rowsRead;
        throw e;
      }
      logMessage(textf("riga <%u>:", runningFirst + static_cast<std::uint32_t>(f.row)),
                 e.getMessage());
      ++rowsRejected;
      if (f.row < runningAsRead.size()) rejects.append(runningAsRead[f.row]);
    }
    if (running.thrown()) {
      rowsRead = runningEnd - 1;
      std::rethrow_exception(running.thrown());
    }
    batchLimit = running.failures().size() * kDenseFailures > runningRows
                     ? std::max(kRecordsPerBatch, batchLimit / 2)
                     : std::min(kMaxRecordsPerBatch, batchLimit * 2);
  };
  // Hands the batch read to the database once the one before it is reported.
  auto handOver = [&] {
    collect();
    for (std::size_t r = 0; r < readRows; ++r) insertCursor.addRow(readValues[r]);
    runningAsRead.swap(readAsRead);
    readAsRead.clear();
    runningFirst = rowsRead - static_cast<std::uint32_t>(readRows) + 1;
    runningEnd = rowsRead + 1;
    runningRows = readRows;
    readRows = 0;
    readBytes = 0;
    running.start(insertCursor, connection);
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
  try {
    while (readNextRecord()) {
      for (auto& f : fields) f.clear();
      for (std::size_t slot = plan.variableSlots; nextField(field); ++slot) {
        if (slot < fields.size()) fields[slot].swap(field);
      }
      if (readValues.size() <= readRows) readValues.emplace_back(placeholders.size());
      std::vector<std::string>& values = readValues[readRows];
      for (std::size_t p = 0; p < recordSlots.size(); ++p) {
        values[p].swap(fields[recordSlots[p]]);
        readBytes += values[p].size() + kValueOverheadBytes;
      }
      if (rejects.wanted()) readAsRead.push_back(currentRecordAsRead());
      ++readRows;
      ++rowsRead;
      if (readRows >= batchLimit || readBytes >= kMaxBatchBytes) handOver();
      progress.update(rowsRead);
    }
    if (readRows > 0) handOver();
    collect();
  } catch (const Oci7::Exception& e) {
    running.wait();
    if (!isConnectionLost(e.getCode()) && connection.isConnected()) throw;
    progress.finish();
    // The open transaction went with the connection: no record read so far is saved. The run
    // driver names the lost connection.
    logMessage(textf("%s:lette:%u; inserite:0; errate:%u; non salvate:%u",
                     settings.tableName.c_str(), rowsRead, rowsRejected, rowsRead - rowsRejected));
    throw;
  }
  progress.finish();
  insertCursor.close(false);
  // The counts are logged once the rows are saved: a commit that fails saves none of them.
  try {
    connection.commit();
  } catch (const Oci7::Exception&) {
    rowsRejected = rowsRead;
    throw;
  }

  std::string summary = textf("%s:lette:%u; inserite:%u; errate:%u", settings.tableName.c_str(),
                              rowsRead, rowsRead - rowsRejected, rowsRejected);
  if (rejects.written() != 0) summary += "; scarti:" + rejects.path();
  logMessage(summary);
  if (rowsRejected != 0) rowsRead = kRejectedRecords;
}

}  // namespace ordalo
