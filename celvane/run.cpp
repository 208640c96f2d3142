#include "celvane/run.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "celvane/command_line.h"
#include "celvane/converter.h"
#include "celvane/messages.h"
#include "celvane/settings.h"
#include "shell/shell_open.h"

namespace celvane {

int exitStatus(int result) {
  if (result < 0) return result >= -3 ? 256 + result : 255;
  return result > 252 ? 252 : result;
}

int run(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    // The version line and the command line's form (celvane --help lands here too).
    const std::string text = bannerText() + "\n" + usageText() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return -1;
  }
  RunSettings settings;
  settings.tempDir = temporaryFolder();
  Messages messages;
  if (!parseCommandLine(args, settings, messages)) return -1;
  settings.tempDir = temporaryFolder();

  ConversionResult result;
  bool failed = false;
  auto report = [&](const std::string& line) {
    failed = true;
    messages.log(line);
    messages.trace(line);
    // A failed conversion is always said on the console, where a batch log collects it.
    if (!messages.tracesOnConsole()) messages.console(line);
  };
  try {
    importCsv(settings, messages, result);
  } catch (const ConversionError& e) {
    report(e.what());
  } catch (const std::exception& e) {
    report(std::string("ERROR:") + e.what());
  }
  // A failed run leaves whatever stood at the workbook's path as it was.
  if (failed) result.rowsRead = -3;
  // The exit status stops at 252, so from 252 on the log keeps the count.
  if (result.rowsRead >= 252) messages.log("Righe lette:" + std::to_string(result.rowsRead));
  messages.closeLog();

  if (!failed && (settings.showWorkbook || settings.autoOpen)) {
    shell::openWithDesktop(settings.workbookPath);
  }
  return result.rowsRead;
}

}  // namespace celvane
