#include "import/delimited_import.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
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
// Records sent to the database in one array execute: the first batches, and at most as clean
// batches double (fewer when their values fill the cursor's byte limit). A batch costs the
// server a statement and the client a round trip or two.
constexpr std::size_t kRecordsPerBatch = 500;
constexpr std::size_t kMaxRecordsPerBatch = 16000;
constexpr std::size_t kMaxBatchBytes = 8u << 20;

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
  Oci7::ArrayCursor insertCursor(&connection, kRecordsPerBatch, kMaxRecordsPerBatch,
                                 kMaxBatchBytes);
  insertCursor.open();
  insertCursor.prepare(insert, placeholders);

  rowsRead = 0;
  rowsRejected = 0;
  std::uint32_t batchFirstRecord = 1;    // number of the first record of the pending batch
  std::vector<std::string> batchAsRead;  // the pending records' bytes, kept only for BAD=
  auto flush = [&] {
    insertCursor.executePending([&](std::size_t row, const Oci7::Exception& e) {
      // A lost connection is the run's error, not the record's: the records after it in the
      // batch were never tried.
      if (isConnectionLost(e.getCode()) || !connection.isConnected()) throw e;
      // The engine gave up the whole transaction: nothing read so far is saved.
      if (e.getCode() == kTransactionRolledBack) {
        rowsRejected = rowsRead;
        throw e;
      }
      logMessage(textf("riga <%u>:", batchFirstRecord + static_cast<std::uint32_t>(row)),
                 e.getMessage());
      ++rowsRejected;
      if (row < batchAsRead.size()) rejects.append(batchAsRead[row]);
    });
    batchFirstRecord = rowsRead + 1;
    batchAsRead.clear();
  };

  // Record fields go to the slots after the variables' ones; missing fields give the empty
  // text, fields beyond the plan are ignored.
  std::vector<std::string> fields(plan.slots.size());
  std::vector<std::string> values(placeholders.size());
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
      for (std::size_t p = 0; p < recordSlots.size(); ++p) values[p].swap(fields[recordSlots[p]]);
      insertCursor.addRow(values);
      if (rejects.wanted()) batchAsRead.push_back(currentRecordAsRead());
      ++rowsRead;
      if (insertCursor.full()) flush();
      progress.update(rowsRead);
    }
    flush();
  } catch (const Oci7::Exception& e) {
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
