// What an Oracle error met while loading a work copy says about the load: the record's own fault
// (the record is refused and the load goes on), a lost connection (opened again, the copy loaded
// again), a lock wait, deadlock or timeout that ran out (also tried again while setting up), or
// anything else about the session or the server (a full disk, a transaction the server ended):
// the load is rolled back and tried again.
#pragma once

namespace Oci7 {
class Exception;
}

namespace ordalo {

enum class LoadFailure { kRecordRefused, kConnectionLost, kBusy, kTryAgain };

// Only errors known to be about the values of the row refuse it: anything unknown keeps the
// work copy, so that no receipt is dropped for a fault of the server.
LoadFailure classifyLoadFailure(const Oci7::Exception& error);

}  // namespace ordalo
