#include "scale/scale_import.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/column_variables.h"
#include "driver/counters.h"
#include "driver/messages.h"
#include "driver/run_settings.h"
#include "driver/text_helpers.h"
#include "import/reject_file.h"
#include "import/value_expressions.h"
#include "oci7/auto_cursor.h"
#include "oci7/connect.h"
#include "oci7/exception.h"
#include "oci7/field.h"
#include "scale/load_failure.h"
#include "scale/load_ledger.h"
#include "scale/receipt_folder.h"
#include "scale/receipt_line.h"

namespace ordalo {

namespace {

constexpr const char* kMovementTable = "pv_imp_mov";
constexpr std::int32_t kMaxRowsPerFetch = 60;
constexpr std::int32_t kMaxFetchBytes = 32768;
constexpr std::size_t kMaxPlanEntries = 1000;

// The movement table's columns in the order their values are listed by fixedValue.
constexpr const char* kFixedColumns[] = {"w_id_scontrino", "w_nr_riga",         "w_id_bilancia",
                                         "w_id_operatore", "w_codice_prodotto", "w_unita_misura",
                                         "w_quantita",     "w_descrizione",     "tipo_scontrino"};
constexpr std::size_t kFixedColumnCount = sizeof kFixedColumns / sizeof kFixedColumns[0];

std::string fixedValue(std::size_t column, const ReceiptLine& line) {
  switch (column) {
    case 0:
      return "BZ" + line.receiptId;
    case 1:
      return line.lineNumber;
    case 2:
      return line.scaleId;
    case 3:
      return line.operatorId;
    case 4:
      return line.productCode;
    case 5:
      return line.unit;
    case 6:
      return line.quantity;
    case 7:
      return descriptionColumn(line);
    default:
      return line.receiptType;
  }
}

// A poll interval below this spins the processor; WAIT=0 and a WAIT= that is not a number
// are raised to it.
constexpr int kMinimumWaitMilliseconds = 10;

bool isLostConnection(const Oci7::Exception& e) {
  return classifyLoadFailure(e) == LoadFailure::kConnectionLost;
}

enum class Mark { kSkip = 0, kFixed = 1, kVariable = 2 };

struct PlanEntry {
  Mark mark;
  std::size_t fixedColumn;  // index in kFixedColumns for a fixed column's entry
};

class ScaleImport {
 public:
  ScaleImport(Oci7::Connect& database, std::chrono::milliseconds pauseBetweenTries)
      : connection(database),
        reconnectPause(pauseBetweenTries),
        folder(settings.scaleSource),
        ledger(database),
        cursor(&database, kMaxRowsPerFetch, kMaxFetchBytes, true) {}

  void run();

 private:
  bool setUp();
  void loadWorkCopy();
  void insertLine(ReceiptLine& line);
  void logOnAgain(const char* reason);
  void reconnect(const char* reason);
  void rollbackQuietly();
  void closeCursorQuietly();
  void holdBack(const Oci7::Exception& e);
  std::string keepRefused();

  Oci7::Connect& connection;
  std::chrono::milliseconds reconnectPause;
  ReceiptFolder folder;
  LoadLedger ledger;
  Oci7::AutoCursor cursor;
  std::vector<PlanEntry> plan;
  std::string insertText;
  ReceiptLineCounter counter;
  std::string refused;      // the refused records of the work copy, as read
  std::string readFailure;  // the work copy's read failure logged last
};

// Run again from the start when the connection is lost meanwhile.
bool ScaleImport::setUp() {
  settings.tableName = kMovementTable;
  plan.clear();
  rowsRead = 0;

  const std::string allColumns = "SELECT * FROM " + settings.tableName;
  cursor.open();
  cursor.parseText(allColumns.c_str(), -1);
  cursor.execute();
  tableColumns.clear();
  for (int i = 0; i < cursor.getFieldCount(); ++i) {
    tableColumns.emplace_back(cursor.getField(i)->getName());
  }
  cursor.close(false);
  ledger.prepare();

  std::string columnText;
  auto addColumn = [&](const std::string& name) {
    if (!columnText.empty()) columnText += ",";
    columnText += name;
  };
  upperCaseVariableNames();
  for (int i = 0; variableName(i); ++i) {
    const std::string name = *variableName(i);
    if (findColumnName(name) < 0) {
      plan.push_back({Mark::kSkip, 0});
      if (!name.empty()) logMessage("SET: Colonna non definita su tavola e non importata: ", name);
    } else {
      plan.push_back({Mark::kVariable, 0});
      addColumn(upperCased(name));
    }
  }
  for (std::size_t n = 0; n < kFixedColumnCount; ++n) {
    const std::string name = upperCased(kFixedColumns[n]);
    if (findVariable(name) >= 0 || findColumnName(name) < 0) {
      plan.push_back({Mark::kSkip, n});
      logMessage("Colonna non definita su tavola e non importata: ", kFixedColumns[n]);
    } else {
      plan.push_back({Mark::kFixed, n});
      addColumn(name);
    }
  }
  if (plan.size() >= kMaxPlanEntries) {
    logMessage("ERRORE:troppe colonne; limite max ammesso: 1000;");
    rowsRead = kFatalError;
    return false;
  }

  // The types of the imported columns decide which values need a date conversion.
  const std::string typeQuery = "SELECT " + columnText + " FROM " + settings.tableName;
  cursor.open();
  verboseMessage(typeQuery);
  cursor.parseText(typeQuery.c_str(), -1);
  cursor.execute();
  std::string valueText;
  int field = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].mark == Mark::kSkip) continue;
    const int type = cursor.getField(field++)->getType();
    const std::string value = plan[i].mark == Mark::kFixed
                                  ? ":C" + std::to_string(i)
                                  : variableValue(static_cast<int>(i)).value_or("");
    if (!valueText.empty()) valueText += ",";
    valueText += dateExpression(type, value);
  }
  cursor.close(false);
  connection.setAutoCommit(false);
  cursor.open();
  insertText =
      "INSERT INTO " + settings.tableName + " (" + columnText + ") VALUES(" + valueText + ")";
  verboseMessage(insertText);
  cursor.parseText(insertText.c_str(), -1);
  return true;
}

void ScaleImport::run() {
  int waitMilliseconds = settings.waitValue;
  if (waitMilliseconds < kMinimumWaitMilliseconds) {
    logMessage("***WAIT= non valido o troppo breve (" + std::to_string(settings.waitValue) + "):",
               "attesa di " + std::to_string(kMinimumWaitMilliseconds) + " ms");
    waitMilliseconds = kMinimumWaitMilliseconds;
  }
  try {
    folder.lockFolder();
  } catch (const FolderInUse& e) {
    logMessage(e.what());
    rowsRead = kFatalError;
    return;
  }
  for (;;) {
    try {
      if (!setUp()) return;
      break;
    } catch (const Oci7::Exception& e) {
      const LoadFailure kind = classifyLoadFailure(e);
      if (kind == LoadFailure::kConnectionLost || !connection.isConnected()) {
        logOnAgain(e.getMessage());
        continue;
      }
      // Another session holding the table at start-up holds the collector back, no more.
      if (kind != LoadFailure::kBusy) throw;
      holdBack(e);
    }
  }
  for (;;) {
    try {
      folder.waitForWorkCopy(waitMilliseconds);
    } catch (const FolderInUse& e) {
      logMessage(e.what());
      rowsRead = kFatalError;
      return;
    }
    loadWorkCopy();
  }
}

// One transaction per load: its rows and its ledger entry, committed together. After a failure
// that is not a record's (a lost connection, a lock wait or a timeout that ran out, a full disk)
// the load is rolled back and read again from its start; the ledger says whether a commit whose
// answer was lost went through.
void ScaleImport::loadWorkCopy() {
  const std::uint32_t startRead = rowsRead;
  const std::uint32_t startRejected = rowsRejected;
  bool lookUp = folder.loadedBefore();
  std::string deferred;  // the failure that held the load back, as logged
  for (;;) {
    rowsRead = startRead;
    rowsRejected = startRejected;
    counter.reset();
    refused.clear();
    try {
      if (lookUp && ledger.contains(folder.loadId())) {
        logMessage("Copia scontrino gia' caricata:", folder.loadId());
        break;
      }
      folder.rewind();
      ReceiptLine line;
      while (folder.readReceiptLine(line)) insertLine(line);
      if (!ledger.record(folder.loadId(), rowsRead - startRead, rowsRejected - startRejected)) {
        rollbackQuietly();
        rowsRead = startRead;
        rowsRejected = startRejected;
        logMessage("Copia scontrino gia' caricata:", folder.loadId());
        break;
      }
      const std::string rejectPath = keepRefused();
      connection.commit();
      if (!rejectPath.empty()) logMessage("scarti:", rejectPath);
      break;
    } catch (const Oci7::Exception& e) {
      lookUp = true;
      if (isLostConnection(e) || !connection.isConnected()) {
        reconnect(e.getMessage());
        continue;
      }
      rollbackQuietly();
      const std::string reason = folder.workCopyPath() + ": " + e.getMessage();
      if (reason != deferred) {
        logMessage("***Caricamento rinviato:", reason);
        verboseMessage("***Caricamento rinviato:", reason);
        deferred = reason;
      }
      std::this_thread::sleep_for(reconnectPause);
    } catch (const ReceiptReadError& e) {
      // Said once while the same failure repeats at every poll.
      if (readFailure != e.what()) logMessage(e.what());
      readFailure = e.what();
      rollbackQuietly();
      rowsRead = startRead;
      rowsRejected = startRejected;
      folder.abandonWorkCopy();
      return;
    } catch (...) {
      rollbackQuietly();
      throw;
    }
  }
  if (!deferred.empty()) logMessage("***Caricamento ripreso:", folder.workCopyPath());
  readFailure.clear();
  counter.reset();
  folder.finishWorkCopy();
}

// A record is refused only for what is wrong with its values; any other failure leaves, and
// the whole load is tried again.
void ScaleImport::insertLine(ReceiptLine& line) {
  try {
    counter.number(line);
    verboseMessage("id_scontrino:", line.receiptId);
    verboseMessage("riga:", line.lineNumber);
    verboseMessage("bilancia:", line.scaleId);
    verboseMessage("operatore:", line.operatorId);
    verboseMessage("plu:", line.productCode);
    verboseMessage("um:", line.unit);
    verboseMessage("qta:", line.quantity);
    verboseMessage("descr:", line.description);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (plan[i].mark != Mark::kFixed) continue;
      const std::string name = ":C" + std::to_string(i);
      cursor.bindValue(name.c_str(), fixedValue(plan[i].fixedColumn, line).c_str(), -1);
    }
    cursor.execute();
  } catch (const Oci7::Exception& e) {
    if (classifyLoadFailure(e) != LoadFailure::kRecordRefused) throw;
    char number[32];
    std::snprintf(number, sizeof number, "riga <%u>:", rowsRead + 1);
    logMessage(number, std::string(e.getMessage()) + " [" + folder.workCopyPath() + " record " +
                           std::to_string(folder.recordNumber()) + ", carico " + folder.loadId() +
                           "]");
    ++rowsRejected;
    if (!settings.rejectFile.empty()) refused += folder.recordAsRead();
  }
  ++rowsRead;
}

// Logs on again after every pause until the database answers, each failure logged.
void ScaleImport::logOnAgain(const char* reason) {
  logMessage("***Connessione persa:", reason);
  verboseMessage("***Connessione persa:", reason);
  for (;;) {
    if (connection.isConnected()) connection.close(true);
    std::this_thread::sleep_for(reconnectPause);
    try {
      connection.open(settings.connectString.c_str());
      logMessage("***Connessione ripristinata");
      verboseMessage("Connected.\n");
      return;
    } catch (const Oci7::Exception& e) {
      logMessage("***Errore su riconnessione:", e.getMessage());
      verboseMessage("***Errore su riconnessione:", e.getMessage());
    }
  }
}

// The insert is parsed again on the new logon. Parsing takes a lock on the table on some
// engines, so another session holding it holds the collector back, as at start-up; any other
// error there than a lost connection is the set-up's and leaves.
void ScaleImport::reconnect(const char* reason) {
  logOnAgain(reason);
  for (;;) {
    try {
      cursor.open();
      cursor.parseText(insertText.c_str(), -1);
      return;
    } catch (const Oci7::Exception& e) {
      const LoadFailure kind = classifyLoadFailure(e);
      if (kind == LoadFailure::kConnectionLost || !connection.isConnected()) {
        logOnAgain(e.getMessage());
        continue;
      }
      if (kind != LoadFailure::kBusy) throw;
      holdBack(e);
    }
  }
}

// Says that another session holds the table, undoes what was begun and waits before the next try.
void ScaleImport::holdBack(const Oci7::Exception& e) {
  logMessage("***Avvio rinviato:", e.getMessage());
  rollbackQuietly();
  closeCursorQuietly();
  std::this_thread::sleep_for(reconnectPause);
}

// With BAD=, the refused records of the work copy go to a reject file of its own, named after
// its load id and written before its rows are committed: a copy loaded again after a stop or a
// lost connection rewrites the same file, so each refused record is there exactly once. Its
// path, or empty when there is none.
std::string ScaleImport::keepRefused() {
  if (settings.rejectFile.empty()) return {};
  const std::string path = settings.rejectFile + "." + folder.loadId();
  if (refused.empty()) {
    // An earlier attempt at the same copy may have refused records that this one took.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      logMessage("Errore su cancellazione:", path + ": " + std::strerror(errno));
    }
    return {};
  }
  std::string error;
  if (!writeRejectFile(path, refused, error)) {
    logMessage("Errore su Scrittura:", error);
    verboseMessage("Errore su Scrittura:", error);
    return {};
  }
  return path;
}

void ScaleImport::closeCursorQuietly() {
  try {
    cursor.close(true);
  } catch (const Oci7::Exception&) {
    // The cursor is opened again from scratch.
  }
}

// A copy's rows are never left to a later commit (the logoff at the end of the run commits).
void ScaleImport::rollbackQuietly() {
  if (!connection.isConnected()) return;
  try {
    connection.executeStatement("ROLLBACK");
  } catch (const Oci7::Exception&) {
    // A connection lost meanwhile has rolled the transaction back on its own.
  }
}

}  // namespace

void runScaleImport(Oci7::Connect& connection, std::chrono::milliseconds reconnectPause) {
  ScaleImport(connection, reconnectPause).run();
}

}  // namespace ordalo
