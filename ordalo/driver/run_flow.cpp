#include "driver/run_flow.h"

#include <cerrno>
#include <exception>
#include <thread>

#include "driver/command_line.h"
#include "driver/counters.h"
#include "driver/messages.h"
#include "driver/run_settings.h"
#include "driver/script_runner.h"
#include "driver/text_helpers.h"
#include "export/statement_export.h"
#include "files/output_file.h"
#include "import/delimited_import.h"
#include "import/line_reader.h"
#include "oci7/connect.h"
#include "oci7/exception.h"
#include "odbc/access_link.h"
#include "scale/scale_import.h"
#include "xmlimport/xml_import.h"

namespace ordalo {

namespace {

// The export's FILE=: written beside the file it replaces, or a pipe or terminal written in
// place. Owned by the run; the output sink writes to its stream.
files::OutputFile& exportFile() {
  static files::OutputFile file;
  return file;
}

void runExport(Oci7::Connect& connection) {
  if (!settings.dataFile.empty() && settings.accessMode) {
    // Rows go into a table of the Access file; a failed connection shows in failing inserts.
    mdbConnect(settings.dataFile);
    settings.outputTarget = kOutputToAccess;
  } else if (!settings.dataFile.empty()) {
    std::string error;
    if (!exportFile().open(settings.dataFile, {.streamsInPlace = true}, &error)) {
      // Rows written nowhere must not be counted as a successful export.
      logMessage("Errore su Apertura:", error);
      verboseMessage("Errore su Apertura:", error);
      rowsRead = kFatalError;
      return;
    }
    outputSink().attach(exportFile().stream(), TextSink::Flush::kAuto, settings.dataFile);
    settings.outputTarget = kOutputToFile;
  }
  if (!settings.tableName.empty()) {
    runStatement(connection, "SELECT * FROM " + settings.tableName);
  } else if (fileExists(settings.querySource)) {
    runScript(settings.querySource,
              [&](const std::string& statement) { runStatement(connection, statement); });
  } else {
    runStatement(connection, settings.querySource);
    verboseMessage("QUERY:", settings.querySource);
  }
}

void runModes() {
  if (settings.scaleImport) std::this_thread::sleep_for(kScalePauseBeforeConnect);
  Oci7::Connect connection;
  connection.open(settings.connectString.c_str(), nullptr, nullptr);
  verboseMessage("Connected.\n");
  if (settings.scaleImport) {
    runScaleImport(connection);
  } else if (settings.importMode && settings.xmlImport) {
    // The file import hands an XML run to the XML import as a whole.
    runXmlImport(connection);
  } else if (settings.importMode) {
    runImport(connection);
  } else {
    runExport(connection);
  }
  verboseMessage("EXIT OK");
}

void reportError(const char* message) {
  if ((settings.exportFormat || settings.importMode || settings.csvFormat) && settings.logToFile) {
    char summary[64];
    std::snprintf(summary, sizeof summary, ":lette:%u errate:%u", rowsRead, rowsRejected);
    logMessage(settings.tableName, summary);
  }
  logMessage("ERROR:", message);
  verboseMessage("ERROR:", message);
  rowsRead = kFatalError;
}

void failOutput(const std::string& error) {
  logMessage("Errore su Scrittura:", error);
  verboseMessage("Errore su Scrittura:", error);
  rowsRead = kFatalError;
}

// The export's lines have all reached their output, or the run fails; only then does the new
// FILE= take the place of the previous one, which a failed run leaves as it was.
void finishOutput() {
  TextSink& output = outputSink();
  output.flush();
  // A reader that went away (a closed pipe) ends no run: see main.
  const int writeError = output.writeError();
  const bool readerGone = writeError == EPIPE;
  if (writeError != 0 && !readerGone && rowsRead != kFatalError) {
    failOutput(output.writeErrorText());
  }
  output.close();
  files::OutputFile& file = exportFile();
  if (!file.isOpen()) return;
  if (rowsRead == kFatalError || readerGone) {
    file.discard();
    return;
  }
  std::string error;
  if (!file.commit(&error)) failOutput(error);
}

// Closes what the run opened and applies -NOREC.
std::uint32_t endRun() {
  finishOutput();
  closeDataFile();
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
  // The collector never ends: its log lines tell when they were written.
  if (settings.scaleImport) stampLogLines();
  verboseMessage("Connecting...");
  logMessage("Connecting...");
  try {
    runModes();
  } catch (const Oci7::Exception& e) {
    reportError(e.getMessage());
  } catch (const Common::BasicException& e) {
    reportError(e.getMessage());
  } catch (const std::exception& e) {
    reportError(e.what());
  }
  return exitStatusFor(endRun());
}

}  // namespace ordalo
