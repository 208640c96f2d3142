#include "scale/load_ledger.h"

#include <ctime>

#include "driver/messages.h"
#include "oci7/auto_cursor.h"
#include "oci7/connect.h"
#include "oci7/exception.h"

namespace ordalo {

const char* const kLoadLedgerTable = "pv_imp_mov_carichi";

namespace {

constexpr std::int32_t kMaxRows = 1;
constexpr std::int32_t kMaxBufferBytes = 4096;
constexpr std::int32_t kNoSuchTable = 942;
constexpr std::int32_t kUniqueKey = 1;

// Portable types only: the same text creates it on every engine and on Oracle.
constexpr const char* kCreateLedger =
    "CREATE TABLE pv_imp_mov_carichi (id_carico VARCHAR(40) NOT NULL PRIMARY KEY, "
    "righe_lette INTEGER, righe_errate INTEGER, data_carico VARCHAR(19))";

std::string now() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

// Two collectors starting on a new database may both find the table missing: the one whose
// CREATE fails (955 or, on PostgreSQL, a unique key of the catalog) finds it made by the other.
void LoadLedger::prepare() {
  if (exists()) return;
  try {
    connection.executeStatement(kCreateLedger);
    connection.commit();
  } catch (const Oci7::Exception&) {
    if (exists()) return;
    throw;
  }
  logMessage("Creata tavola ", kLoadLedgerTable);
}

bool LoadLedger::exists() {
  Oci7::AutoCursor cursor(&connection, kMaxRows, kMaxBufferBytes, true);
  cursor.open();
  try {
    cursor.parse(std::string("SELECT id_carico FROM ") + kLoadLedgerTable);
    cursor.execute();
    return true;
  } catch (const Oci7::Exception& e) {
    if (e.getCode() != kNoSuchTable) throw;
  }
  return false;
}

bool LoadLedger::contains(const std::string& loadId) {
  Oci7::AutoCursor cursor(&connection, kMaxRows, kMaxBufferBytes, true);
  cursor.open();
  cursor.parse(std::string("SELECT id_carico FROM ") + kLoadLedgerTable + " WHERE id_carico = :C0");
  cursor.bindValue(":C0", loadId.c_str());
  cursor.execute();
  return cursor.fetch();
}

bool LoadLedger::record(const std::string& loadId, std::uint32_t rowsRead,
                        std::uint32_t rowsRejected) {
  Oci7::AutoCursor cursor(&connection, kMaxRows, kMaxBufferBytes, true);
  cursor.open();
  cursor.parse(std::string("INSERT INTO ") + kLoadLedgerTable +
               " (id_carico, righe_lette, righe_errate, data_carico) VALUES(:C0, :C1, :C2, :C3)");
  cursor.bindValue(":C0", loadId.c_str());
  cursor.bindValue(":C1", std::to_string(rowsRead).c_str());
  cursor.bindValue(":C2", std::to_string(rowsRejected).c_str());
  cursor.bindValue(":C3", now().c_str());
  try {
    cursor.execute();
  } catch (const Oci7::Exception& e) {
    if (e.getCode() == kUniqueKey) return false;
    throw;
  }
  return true;
}

}  // namespace ordalo
