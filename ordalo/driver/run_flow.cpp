#include "driver/run_flow.h"

#include "driver/command_line.h"
#include "driver/counters.h"
#include "driver/messages.h"
#include "driver/run_settings.h"

namespace ordalo {

namespace {

// Closes what the run opened and applies -NOREC.
std::uint32_t endRun() {
  closeLogFile();
  if (settings.noRecordCount && rowsRead != 0) rowsRead = 0;
  return rowsRead;
}

}  // namespace

int runOrdalo(int argc, const char* const* argv) {
  if (argc < 3) {
    consoleText(usageBanner());
    return exitStatusFor(kRejectedCommandLine);
  }
  rowsRead = 0;
  rowsRejected = 0;
  if (parseCommandLine(argc, argv) == -1) {
    closeLogFile();
    return exitStatusFor(kRejectedCommandLine);
  }
  verboseMessage("Connecting...");
  logMessage("Connecting...");
  // The database layer joins here: until it does, every run that gets this far fails.
  logMessage("ERROR:", "database access is not available in this build");
  verboseMessage("ERROR:", "database access is not available in this build");
  rowsRead = kFatalError;
  return exitStatusFor(endRun());
}

}  // namespace ordalo
