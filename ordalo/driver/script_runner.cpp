/*
 * Splits a script into statements at lines starting with "/", joining each statement line with a
 * leading line feed, and hands each statement to the caller's runner. The line after each "/" is
 * consumed as a possible "#RETURN#" declaration, which is made before that statement runs. Text
 * left after the last "/" is still run, with its final semicolon blanked but without the block
 * check.
 */
#include "driver/script_runner.h"

#include <fstream>

#include "driver/counters.h"
#include "driver/messages.h"
#include "driver/return_variables.h"
#include "driver/text_helpers.h"

namespace ordalo {

namespace {

constexpr std::string_view kReturnMarker = "#RETURN#";

// Reads one line without its line end; a carriage return before the line feed is dropped.
bool readLine(std::ifstream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Blanks the semicolon rather than erasing it, so "select 1 from dual;" becomes "select 1 from
// dual ".
void replaceFinalSemicolon(std::string& statement) {
  if (!statement.empty() && statement.back() == ';') statement.back() = ' ';
}

// A block must end with ";": look back over at most four characters, skipping blanks and line
// ends; anything else means the semicolon is missing.
void terminateBlock(std::string& statement) {
  // Any occurrence counts, so a column such as begin_date makes a block too. This runs after
  // replaceFinalSemicolon: "begin null; end;" first becomes "begin null; end " and then ends as
  // "begin null; end ;".
  if (!findNoCase(statement, "begin")) return;
  std::size_t n = statement.size();
  // When the last four characters are all blanks or line ends, the loop runs out without appending
  // anything.
  for (std::size_t i = 0; i < 4 && i < n; ++i) {
    char c = statement[n - 1 - i];
    if (c == ';') return;
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    statement += ';';
    return;
  }
}

}  // namespace

bool runScript(const std::string& path, const StatementRunner& run) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    logMessage("Errore su Apertura:", path);
    rowsRead = kFatalError;
    return false;
  }
  std::string statement;
  bool pending = false;
  std::string line;
  while (readLine(in, line)) {
    verboseMessage("IN:", line);
    pending = true;
    if (!line.empty() && line.front() == '/') {
      verboseMessage("EXECUTING: ", statement);
      replaceFinalSemicolon(statement);
      terminateBlock(statement);
      std::string returnLine;
      // The line after "/" is always consumed, so it never joins the next statement; at end of
      // file it counts as empty.
      if (!readLine(in, returnLine)) returnLine.clear();
      verboseMessage("RETURN_line:", returnLine);
      if (returnLine.size() >= kReturnMarker.size() &&
          upperCased(std::string_view(returnLine).substr(0, kReturnMarker.size())) ==
              kReturnMarker) {
        // Until another "#RETURN#" line comes, the previous declaration stays in force.
        declareReturnVariables(returnLine.substr(kReturnMarker.size()));
      }
      run(statement);
      verboseMessage("OK");
      statement.clear();
      pending = false;
      continue;
    }
    expandEnvironment(line);
    statement += '\n';
    statement += line;
  }
  // A last statement with no closing "/" is still run.
  if (pending) {
    verboseMessage("EXECUTING: ", statement);
    replaceFinalSemicolon(statement);
    run(statement);
    verboseMessage("OK");
  }
  return true;
}

}  // namespace ordalo
