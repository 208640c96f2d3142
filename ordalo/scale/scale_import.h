// Scale receipt mode: a collector that never ends by itself. It takes the receipt files the
// scales leave in the BIZERBA= folder, inserts one row of "pv_imp_mov" per record and commits
// each file's rows together with its entry in the load ledger. A lost connection is opened again
// and the file read again from its start; a record the table refuses is logged and counted.
// Oracle errors while setting up leave as Oci7::Exception.
#pragma once

#include <chrono>

namespace Oci7 {
class Connect;
}

namespace ordalo {

// The run flow waits this long before connecting in scale receipt mode.
constexpr std::chrono::milliseconds kScalePauseBeforeConnect{130000};
// Between two tries to open a lost connection again.
constexpr std::chrono::milliseconds kScaleReconnectPause{10000};

// Runs the mode on the open connection; returns only when the column plan is too large
// (rowsRead is then -3).
void runScaleImport(Oci7::Connect& connection,
                    std::chrono::milliseconds reconnectPause = kScaleReconnectPause);

}  // namespace ordalo
