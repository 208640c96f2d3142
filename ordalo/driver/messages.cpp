/*
 * Routes each message kind to one of three process-wide sinks: the console on standard error, the
 * log, and the output on standard output. The routing reads settings.verbose and
 * settings.logToFile at each call, so a message follows whatever the parser has set so far.
 * openLogFile sets logToFile before trying the open, so after a failed or second open, log-bound
 * lines go to a sink that does not write them instead of the console.
 */
#include "driver/messages.h"

#include <cstdio>

#include "driver/run_settings.h"

namespace ordalo {

TextSink& consoleSink() {
  static TextSink sink;
  if (!sink.isOpen()) sink.attach(stderr, TextSink::Flush::kEveryLine);
  return sink;
}

TextSink& logSink() {
  static TextSink sink;
  return sink;
}

TextSink& outputSink() {
  static TextSink sink;
  if (!sink.isOpen()) sink.attach(stdout, TextSink::Flush::kAuto, "standard output");
  return sink;
}

void verboseMessage(std::string_view label, std::string_view text) {
  if (!settings.verbose) return;
  if (settings.logToFile) {
    logSink().writeLine(label, text);
  } else {
    consoleSink().writeLine(label, text);
  }
}

void logMessage(std::string_view label, std::string_view text) {
  if (settings.logToFile) logSink().writeLine(label, text);
}

void consoleMessage(std::string_view label, std::string_view text) {
  consoleSink().writeLine(label, text);
}

void consoleText(std::string_view text) {
  consoleSink().write(text);
}

void openLogFile(const std::string& path, bool append) {
  settings.logToFile = 1;
  TextSink& log = logSink();
  if (log.isOpen()) {
    log.setFailed();
    return;
  }
  if (!log.open(path, append, TextSink::Flush::kEveryLine)) {
    // Nothing to close: an unopened sink already swallows every line.
    return;
  }
}

void stampLogLines() {
  logSink().stampTimes();
}

void closeLogFile() {
  logSink().close();
}

// False only under -D without a log, when verbose lines already use the console.
bool progressWanted() {
  return !(settings.verbose && !settings.logToFile);
}

}  // namespace ordalo
