// The scale receipt mode entered below ordalo's run flow, for the tests: the same command line,
// log and connection, without the pause before connecting and with short pauses between
// reconnection tries. "Connecting..." and "Connected." are logged around the logon.
#include <chrono>

#include "driver/command_line.h"
#include "driver/counters.h"
#include "driver/messages.h"
#include "driver/run_settings.h"
#include "oci7/basic_exception.h"
#include "oci7/connect.h"
#include "scale/scale_import.h"

int main(int argc, char** argv) {
  using namespace ordalo;
  constexpr std::chrono::milliseconds kReconnectPause{200};
  if (parseCommandLine(argc, argv) == -1) return exitStatusFor(kRejectedCommandLine);
  stampLogLines();
  try {
    Oci7::Connect connection;
    logMessage("Connecting...");
    connection.open(settings.connectString.c_str());
    logMessage("Connected.");
    runScaleImport(connection, kReconnectPause);
  } catch (const Common::BasicException& e) {
    logMessage("ERROR:", e.getMessage());
    rowsRead = kFatalError;
  }
  closeLogFile();
  return exitStatusFor(rowsRead);
}
