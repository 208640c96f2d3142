// The load ledger: one row per committed work copy, written in the same transaction as the
// copy's rows, so that a work copy found again (after a stop between the commit and its
// deletion, or a connection lost while committing) is known to be in the table already.
// Table "pv_imp_mov_carichi", made at start-up when missing. Oracle errors as Oci7::Exception.
#pragma once

#include <cstdint>
#include <string>

namespace Oci7 {
class Connect;
}

namespace ordalo {

extern const char* const kLoadLedgerTable;

class LoadLedger {
 public:
  explicit LoadLedger(Oci7::Connect& database) : connection(database) {}

  // Creates the ledger table when the database has none; another collector creating it at the
  // same time is no error.
  void prepare();
  // True when a load with this id was committed.
  bool contains(const std::string& loadId);
  // Adds the load to the open transaction; false when a load with this id is there already.
  bool record(const std::string& loadId, std::uint32_t rowsRead, std::uint32_t rowsRejected);

 private:
  bool exists();

  Oci7::Connect& connection;
};

}  // namespace ordalo
