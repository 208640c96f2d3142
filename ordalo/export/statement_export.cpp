#include "export/statement_export.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "cg_odbc.h"
#include "console/progress_line.h"
#include "driver/counters.h"
#include "driver/messages.h"
#include "driver/return_variables.h"
#include "driver/run_settings.h"
#include "driver/text_helpers.h"
#include "oci7/auto_cursor.h"
#include "oci7/exception.h"
#include "oci7/field.h"
#include "odbc/access_link.h"

namespace ordalo {

namespace {

constexpr std::int32_t kMaxRowsPerFetch = 60;
constexpr std::int32_t kMaxFetchBytes = 32768;
constexpr std::size_t kStatementLogChars = 29;
constexpr int kDotEveryRows = 10;

// Characters of a UTF-8 text, counted by the bytes that start one: column widths count
// characters, as the database's do.
std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Appends `value` padded to `width` characters: width - length + 1 blanks, none for a longer
// value.
void appendFixed(std::string& line, const std::string& value, std::size_t width) {
  line += value;
  const std::size_t length = characterCount(value);
  if (length <= width) line.append(width - length + 1, ' ');
}

// Appends `value` between quotes, with quotes doubled and line ends and zeros escaped. Plain runs
// of characters are copied whole: this is the export's inner loop.
void appendQuoted(std::string& line, const std::string& value) {
  line += quoteChar;
  const char* run = value.data();
  const char* const end = run + value.size();
  for (const char* p = run; p != end; ++p) {
    const char c = *p;
    if (c != quoteChar && c != '\n' && c != '\r' && c != '\0') continue;
    line.append(run, p);
    run = p + 1;
    switch (c) {
      case quoteChar:
        line += escapeChar;
        line += quoteChar;
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      default:
        line += "\\0";
    }
  }
  line.append(run, end);
  line += quoteChar;
}

// Length of a date written with the output date format (the widest day of the year).
std::size_t dateWidth() {
  std::tm widest{};
  widest.tm_year = 2000 - 1900;
  widest.tm_mon = 11;
  widest.tm_mday = 31;
  widest.tm_hour = 23;
  widest.tm_min = 59;
  widest.tm_sec = 59;
  widest.tm_wday = 0;
  widest.tm_yday = 365;
  char text[80];
  return std::strftime(text, sizeof text, settings.outputDateFormat.c_str(), &widest);
}

// The widest column width of the fixed-width layout: Oracle's widest text column
// (VARCHAR2(4000)). A column declared wider (databases without length limits hold
// VARCHAR(2147483647)) would pad every row with that many blanks; it gets this width, and a
// longer value is still written whole, only without padding, as any value longer than its width.
constexpr std::size_t kMaxFixedWidth = 4000;

// Column widths of the fixed-width layout: what the column's values need (its display size,
// or the output date format's length for a date), at least its name.
std::vector<std::size_t> fixedWidths(const Oci7::AutoCursor& cursor) {
  std::vector<std::size_t> widths;
  for (int i = 0; i < cursor.getFieldCount(); ++i) {
    const Oci7::Field* field = cursor.getField(i);
    std::size_t name = characterCount(field->getName());
    std::size_t values = field->getType() == Oci7::Field::kDate
                             ? dateWidth()
                             : static_cast<std::size_t>(std::max(field->getDisplaySize(), 0));
    values = std::min(values, kMaxFixedWidth);
    widths.push_back(std::max(name, values));
  }
  return widths;
}

std::string headerLine(const Oci7::AutoCursor& cursor, const std::vector<std::size_t>& widths) {
  std::string line;
  for (int i = 0; i < cursor.getFieldCount(); ++i) {
    std::string name = cursor.getField(i)->getName();
    if (settings.fixedWidth) {
      appendFixed(line, name, widths[static_cast<std::size_t>(i)]);
      continue;
    }
    if (i > 0) line += settings.delimiter;
    line += quoteChar;
    for (char c : name) {
      if (c == quoteChar) line += escapeChar;
      line += c;
    }
    line += quoteChar;
  }
  return line;
}

// A line that did not reach the output ends the run (253): the lines after it would be counted
// and logged as written. A reader that went away (a closed pipe) is no failure: see main.
void checkOutput() {
  const TextSink& output = outputSink();
  if (output.writeError() != 0 && output.writeError() != EPIPE) {
    throw std::runtime_error("Errore su Scrittura:" + output.writeErrorText());
  }
}

void writeOutputLine(const std::string& line) {
  outputSink().writeLine(line);
  checkOutput();
}

// Executes one fetched row as a statement; its errors are logged and the run goes on.
void executeRow(Oci7::AutoCursor& rowCursor, std::string line) {
  if (!line.empty() && line.back() == ';') line.back() = ' ';
  try {
    if (rowCursor.isArrayMode()) {
      // A fresh select list cannot be described on an array cursor already executed.
      rowCursor.close(false);
      rowCursor.open();
    }
    rowCursor.parse(line);
    rowCursor.execute();
  } catch (const Oci7::Exception& e) {
    logMessage("ERROR:", e.getMessage());
  }
}

// The Access target of one statement: each row becomes one INSERT into the table MDB= names.
// The values are bound as parameters; the text with quoted literals is what the verbose and
// log lines show of each row.
class AccessTarget {
 public:
  // Makes the INSERT statement; false (and rowsRead -3) when the wrapper fails.
  bool prepare(const Oci7::AutoCursor& cursor, const std::string& header) {
    verboseMessage("INSERT:", header);
    std::string columns;
    for (int i = 0; i < cursor.getFieldCount(); ++i) {
      if (i > 0) columns += ",";
      columns += cursor.getField(i)->getName();
      markers_ += i > 0 ? ",?" : "?";
    }
    prefix_ = "insert into " + settings.accessName + " (" + columns + ") values ( ";
    verboseMessage("stm:", prefix_);
    columnCount_ = cursor.getFieldCount();
    try {
      mdbStatement() = mdbConnection().createStatement();
    } catch (CGOdbcEx* e) {
      logMessage("Errore:", e->getMsg());
      delete e;
      rowsRead = kFatalError;
      return false;
    }
    return true;
  }

  void startRow() {
    text_ = prefix_;
    values_.clear();
  }

  void addValue(const std::string& value) {
    verboseMessage("MDB_Bind:", value);
    if (!values_.empty()) text_ += ",";
    text_ += '\'';
    for (char c : value) {
      if (c == '\'') text_ += '\'';
      text_ += c;
    }
    text_ += '\'';
    values_.push_back(value);
  }

  // Inserts the row; false (and rowsRead -3) when the wrapper fails.
  bool insertRow() {
    text_ += ")";
    verboseMessage("Mdb_prepare:", text_);
    try {
      // Prepared at the first row, so that a query without rows inserts nothing and fails on
      // nothing, as a statement executed per row would.
      if (!prepared_) {
        mdbPrepareInsert(prefix_ + markers_ + ")", columnCount_);
        prepared_ = true;
      }
      mdbInsertRow(values_);
    } catch (CGOdbcEx* e) {
      logMessage("Mdb_Insert:", e->getMsg());
      delete e;
      rowsRead = kFatalError;
      return false;
    }
    logMessage("Mdb_Insert:", text_);
    return true;
  }

  // Commits, frees the statement and closes the Access connection.
  void finish() {
    try {
      if (mdbConnected()) mdbConnection().commit();
    } catch (CGOdbcEx* e) {
      logMessage("Errore:", e->getMsg());
      delete e;
      rowsRead = kFatalError;
    }
    mdbConnection().freeStatement(mdbStatement());
    mdbStatement() = nullptr;
    mdbClose();
  }

 private:
  std::string prefix_;
  std::string markers_;
  int columnCount_ = 0;
  bool prepared_ = false;
  std::string text_;
  std::vector<std::string> values_;
};

}  // namespace

void runStatement(Oci7::Connect& connection, const std::string& statement) {
  const bool block = findNoCase(statement, "begin") != 0;
  Oci7::AutoCursor exportCursor(&connection, kMaxRowsPerFetch, kMaxFetchBytes, true);
  Oci7::AutoCursor rowCursor(&connection, kMaxRowsPerFetch, kMaxFetchBytes, true);

  exportCursor.open();
  exportCursor.parse(statement);
  for (int i = 0; i < returnCount(); ++i) {
    std::string placeholder = ":" + returnNames()[static_cast<std::size_t>(i)];
    verboseMessage("bind_buff:", placeholder);
    exportCursor.bind(&returnField(i), placeholder.c_str());
  }
  exportCursor.execute();
  const bool executeRows = settings.executeRows && !block;
  AccessTarget access;
  if (executeRows) rowCursor.open();

  if (block) {
    verboseMessage("SET_RETURN_VAR:", std::to_string(returnCount()));
    writeReturnVariables();
  } else {
    std::vector<std::size_t> widths;
    if (settings.fixedWidth) widths = fixedWidths(exportCursor);
    if (settings.exportFormat && !settings.tableName.empty()) {
      logMessage("<<", settings.tableName + ":");
    } else {
      logMessage(statement.substr(0, kStatementLogChars));
    }
    if (settings.executeRows) consoleText("In esecuzione ...");

    std::string header;
    if (settings.exportFormat && !settings.noHeader) {
      header = headerLine(exportCursor, widths);
      writeOutputLine(header);
      ++rowsRead;
    }
    if (settings.accessMode && !access.prepare(exportCursor, header)) return;

    const int columns = exportCursor.getFieldCount();
    const std::string nullText;
    // Not under -R (it draws its own dots), nor when the lines themselves go to the terminal.
    console::ProgressLine progress(
        progressWanted() && !executeRows &&
            !(settings.outputTarget == kOutputToStdout && ::isatty(STDOUT_FILENO) == 1),
        "righe scritte");
    std::string line;
    std::string value;
    int executed = 0;
    // A statement without a select list has no rows to fetch: asking for them would only get
    // an error from the database.
    while (columns > 0 && exportCursor.fetch()) {
      line.clear();
      if (settings.accessMode) access.startRow();
      for (int i = 0; i < columns; ++i) {
        exportCursor.getField(i)->toString(value, nullText, settings.outputDateFormat.c_str());
        if (settings.fixedWidth) {
          appendFixed(line, value, widths[static_cast<std::size_t>(i)]);
        } else if (settings.accessMode) {
          access.addValue(value);
        } else if (settings.csvFormat) {
          if (i > 0) line += settings.delimiter;
          appendQuoted(line, value);
        } else {
          if (i > 0) line += '\t';
          line += value;
        }
      }
      if (settings.accessMode) {
        ++rowsRead;
        if (!access.insertRow()) return;
      } else if (executeRows) {
        ++rowsRead;
        executeRow(rowCursor, line);
        if (++executed % kDotEveryRows == 0) consoleText(".");
      } else {
        writeOutputLine(line);
        ++rowsRead;
      }
      progress.update(rowsRead);
    }
  }

  if (settings.executeRows) {
    logMessage("...Terminato");
  } else if (settings.quitLine) {
    writeOutputLine("Quit");
  }
  // The statement's lines reach the file before its count is logged.
  outputSink().flush();
  checkOutput();
  exportCursor.close(false);
  if (settings.accessMode) access.finish();
  if (settings.exportFormat) {
    char summary[64];
    std::snprintf(summary, sizeof summary, "  Righe estratte:%u", rowsRead);
    logMessage(summary);
  }
  rowCursor.close(false);
}

}  // namespace ordalo
