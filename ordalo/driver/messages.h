// The message convention of ordalo: one line per message, a fixed label followed by its text.
//  - verbose messages: only under -D; to the log file when one is in use, else the console;
//  - log messages: only when a log file is in use;
//  - console messages: always, to the standard error stream.
#pragma once

#include <string>
#include <string_view>

#include "driver/text_sink.h"

namespace ordalo {

void verboseMessage(std::string_view label, std::string_view text = {});
void logMessage(std::string_view label, std::string_view text = {});
void consoleMessage(std::string_view label, std::string_view text = {});
// Console text without a line end (progress marks).
void consoleText(std::string_view text);

// A progress line may use the console: no verbose message goes there (-D without a log).
bool progressWanted();

// Opens the log file named by a log option. A second log option, or a file that cannot be
// opened, leaves the log stream failed: nothing more is written to it in this run.
void openLogFile(const std::string& path, bool append);
void closeLogFile();
// From now on every log line starts with the local date and time ("2024-05-31 23:59:58 ").
void stampLogLines();

TextSink& consoleSink();
TextSink& logSink();
// Where export lines go: the output file, or standard output when there is none.
TextSink& outputSink();

}  // namespace ordalo
