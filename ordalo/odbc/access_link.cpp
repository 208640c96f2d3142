#include "odbc/access_link.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cg_odbc.h"
#include "driver/counters.h"
#include "driver/messages.h"
#include "driver/run_settings.h"
#include "driver/text_helpers.h"

namespace ordalo {

namespace {

constexpr const char* kDefaultTemplate =
    "Driver={Microsoft Access Driver (*.mdb)};DBQ=${path};PWD=${password};";

// SQL and value types of the INSERT's parameters: every value goes as text of any length.
constexpr short kSqlLongText = -1;     // SQL_LONGVARCHAR
constexpr short kValueText = 1;        // SQL_C_CHAR
constexpr short kValueDouble = 8;      // SQL_C_DOUBLE
constexpr short kValueDate = 9;        // SQL_C_DATE
constexpr short kValueTimestamp = 11;  // SQL_C_TIMESTAMP
constexpr short kValueBinary = -2;     // SQL_C_BINARY

// The date form of the import's default I_DATEFORMAT (DD/MM/YYYY HH24:MI:SS).
constexpr const char* kDefaultInputDateFormat = "DD/MM/YYYY HH24:MI:SS";

// The Access link's state; the statement is freed before the connection closes at exit.
struct AccessLink {
  CGOdbcConnect connection;
  CGOdbcStmt* statement = nullptr;
  bool connected = false;
  int columnCount = 0;
  bool atEnd = true;
  unsigned recordCount = 0;
  std::string queryText;

  ~AccessLink() {
    connection.freeStatement(statement);
    statement = nullptr;
  }
};

AccessLink& link() {
  static AccessLink state;
  return state;
}

// Whether a value can stand in a connection string as it is. A ";" ends a keyword's value and
// starts another keyword, and braces are quoting that only some drivers understand (the SQLite
// driver reads "PWD={x;LoadExt=lib.so}" as a LoadExt key): such values are refused, not quoted.
bool safeConnectionValue(const std::string& value) {
  for (unsigned char c : value) {
    if (c == ';' || c == '{' || c == '}' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// Appends a field of the Access record format: quoted, the quote doubled, line ends escaped.
// A backslash that the splitter would read as part of an escape (one before n, r, a backslash,
// a line feed or a carriage return) is doubled, so that a memo's own backslash-n stays text;
// every other backslash stays single, as in the delimited files the same splitter reads. Right
// after a doubled quote the splitter takes one character as it is, so a backslash there is not
// doubled.
void appendField(std::string& record, const char* text) {
  record += quoteChar;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case quoteChar:
        record += escapeChar;
        record += quoteChar;
        if (p[1] == '\\') record += *++p;
        break;
      case '\\':
        record += '\\';
        if (std::strchr("nr\\\n\r", p[1]) != nullptr && p[1] != '\0') record += '\\';
        break;
      case '\n':
        record += "\\n";
        break;
      case '\r':
        record += "\\r";
        break;
      default:
        record += *p;
    }
  }
  record += quoteChar;
  record += ';';
}

// A date and time in the form the import's default I_DATEFORMAT reads, with all four digits of
// the year.
std::string defaultDateText(const CGOdbcStmt::TIMESTAMP& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%02u/%02u/%04d %02u:%02u:%02u", t.day, t.month, t.year, t.hour,
                t.minute, t.second);
  return text;
}

// A date and time written in an I_DATEFORMAT model made of numeric elements (YYYY, RRRR, YY,
// RR, MM, DD, HH24, HH12, HH, MI, SS, AM, PM), punctuation and quoted text, so that TO_DATE
// reads it back with that model; false for a model with other elements (month names, ...).
bool modelDateText(const CGOdbcStmt::TIMESTAMP& t, const std::string& model, std::string& out) {
  out.clear();
  char number[16];
  auto put = [&](int value, int digits) {
    std::snprintf(number, sizeof number, "%0*d", digits, value);
    out += number;
  };
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  for (std::size_t i = 0; i < model.size();) {
    auto at = [&](const char* element) {
      std::size_t n = std::strlen(element);
      if (strncasecmp(model.c_str() + i, element, n) != 0) return false;
      i += n;
      return true;
    };
    const char c = model[i];
    if (c == '"') {
      std::size_t close = model.find('"', i + 1);
      if (close == std::string::npos) return false;
      out.append(model, i + 1, close - i - 1);
      i = close + 1;
    } else if (at("YYYY") || at("RRRR")) {
      put(t.year, 4);
    } else if (at("YY") || at("RR")) {
      put(t.year % 100, 2);
    } else if (at("MM")) {
      put(t.month, 2);
    } else if (at("DD")) {
      put(t.day, 2);
    } else if (at("HH24")) {
      put(t.hour, 2);
    } else if (at("HH12") || at("HH")) {
      put(hour12, 2);
    } else if (at("MI")) {
      put(t.minute, 2);
    } else if (at("SS")) {
      put(t.second, 2);
    } else if (at("AM") || at("PM")) {
      out += t.hour < 12 ? "AM" : "PM";
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      return false;
    } else {
      out += c;
      ++i;
    }
  }
  return true;
}

// The text of a value: null as the empty field (which the import stores as NULL), numbers
// fetched as doubles with six decimals and the decimal comma, dates whole in the import's date
// form (the default one, or I_DATEFORMAT's; the user's short date and time forms, as the
// wrapper gives them, for a model of names), every other value as the wrapper gives it. A binary
// value has no text: it raises, naming its column.
std::string fieldText(CGOdbcStmt& statement, int index) {
  const CGOdbcStmt::COLUMN* column = statement.getColumn(index);
  if (column->valueType == kValueBinary) {
    throw new CGOdbcEx(false, 0,
                       (std::string("la colonna \"") + column->name +
                        "\" e' binaria (OLE, immagine): i suoi valori non diventano testo; "
                        "escluderla con una query (MDB= che nomina un file di query)")
                           .c_str());
  }
  // A long value is known to be null only once it has been read.
  if (column->isLong) statement.getLength(index);
  if (statement.isNull(index)) return "";
  if (column->valueType == kValueTimestamp || column->valueType == kValueDate) {
    CGOdbcStmt::TIMESTAMP whole{};
    if (column->valueType == kValueTimestamp) {
      whole = *statement.getTimeStamp(index);
    } else {
      const CGOdbcStmt::DATE* date = statement.getDate(index);
      whole.year = date->year;
      whole.month = date->month;
      whole.day = date->day;
    }
    if (settings.inputDateFormat == kDefaultInputDateFormat || settings.toDataFunction) {
      return defaultDateText(whole);
    }
    std::string text;
    if (modelDateText(whole, settings.inputDateFormat, text)) return text;
    return statement.getChar(index);
  }
  if (column->valueType != kValueDouble) return statement.getChar(index);
  char number[512];
  std::snprintf(number, sizeof number, "%f", statement.getNumber(index));
  std::string text = number;
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text;
}

void logError(const CGOdbcEx* e) {
  logMessage("Errore:", e->getMsg());
}

}  // namespace

CGOdbcConnect& mdbConnection() {
  return link().connection;
}

CGOdbcStmt*& mdbStatement() {
  return link().statement;
}

bool mdbConnected() {
  return link().connected;
}

bool accessDefaultDriver() {
  const char* custom = std::getenv(kAccessConnectVariable);
  return custom == nullptr || *custom == '\0';
}

std::string refusedConnectionValue(const std::string& path, const std::string& password) {
  if (!safeConnectionValue(path)) {
    return "il nome del file Access contiene \";\", \"{\", \"}\" o un carattere di controllo, "
           "che la stringa di connessione ODBC non puo' portare: rinominare il file o la "
           "cartella (" +
           path + ")";
  }
  if (!safeConnectionValue(password)) {
    return "la password (PWD=) contiene \";\", \"{\", \"}\" o un carattere di controllo, che "
           "la stringa di connessione ODBC non puo' portare: connessione non tentata";
  }
  return "";
}

std::string accessFileProblem(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? "file non trovato" : std::string(std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) return "e' una cartella, non un file Access";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::strerror(errno);
  // Jet (.mdb) and ACE (.accdb) files name their engine at byte 4.
  char head[19] = {};
  std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  std::string engine(head + 4, got > 4 ? got - 4 : 0);
  if (engine != "Standard Jet DB" && engine != "Standard ACE DB") {
    return "non e' un file Access (.mdb)";
  }
  return "";
}

std::string accessConnectionString(const std::string& path, const std::string& password) {
  std::string text = accessDefaultDriver() ? kDefaultTemplate : std::getenv(kAccessConnectVariable);
  // Filled in one pass per placeholder, values last, so that a value is never read as one.
  const std::string pathMark = "\x01path\x01";
  const std::string passwordMark = "\x01password\x01";
  replaceAll(text, "${path}", pathMark);
  replaceAll(text, "${password}", passwordMark);
  replaceAll(text, pathMark, path);
  replaceAll(text, passwordMark, password);
  return text;
}

int mdbConnect(const std::string& path) {
  AccessLink& state = link();
  logMessage("Connecting MDB...", path);
  state.connected = false;
  state.columnCount = 0;
  state.atEnd = true;
  state.recordCount = 0;
  // The reason always names the file: a script reading the log tells a file that could not be
  // opened ("connection error:") from a table without rows ("mdb_open_curs:ok", "lette:0").
  std::string refused = refusedConnectionValue(path, settings.accessPassword);
  if (refused.empty() && accessDefaultDriver()) {
    // The Access driver posts no diagnostic when it cannot open a file: the reason is ours.
    std::string problem = accessFileProblem(path);
    if (!problem.empty()) refused = path + ": " + problem;
  }
  if (!refused.empty()) {
    logMessage("connection error:", refused);
    return -1;
  }
  std::string connection = accessConnectionString(path, settings.accessPassword);
  try {
    state.connection.connect(connection.c_str(), nullptr);
    state.connected = true;
    return 0;
  } catch (CGOdbcEx* e) {
    std::string reason = e->getMsg();
    if (e->getCode() == 0 && reason.find("SQL state = \n") != std::string::npos) {
      reason += "il driver non ha aperto il file e non ha detto perche'";
    }
    logMessage("connection error:", path + ": " + reason);
    delete e;
    return -1;
  }
}

int loadQueryFile(const std::string& path) {
  std::string& query = link().queryText;
  query.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    logMessage("Errore su Apertura:", path);
    return -1;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    verboseMessage("IN:", line);
    if (!line.empty() && line.front() == '/') break;
    if (settings.envReferences) expandEnvironment(line);
    if (!query.empty()) query += '\n';
    query += line;
  }
  return 0;
}

int mdbOpenQuery() {
  AccessLink& state = link();
  std::string query;
  if (fileExists(settings.accessName)) {
    loadQueryFile(settings.accessName);
    query = state.queryText;
  } else {
    query = "Select * from " + settings.accessName;
  }
  verboseMessage("MDB_QRY:", query);
  try {
    state.connection.freeStatement(state.statement);
    state.statement = nullptr;
    state.statement = state.connection.executeSelect(query.c_str());
    // The columns are known before any row: a table without rows still names them.
    if (state.statement != nullptr) {
      state.columnCount = state.statement->getColCount();
      state.atEnd = !state.statement->first();
    }
    logMessage("mdb_open_curs:", "ok");
    return 0;
  } catch (CGOdbcEx* e) {
    logError(e);
    delete e;
    return -1;
  }
}

bool mdbHeaderRecord(std::string& record) {
  AccessLink& state = link();
  record.clear();
  try {
    for (int i = 0; i < state.columnCount; ++i) {
      record += quoteChar;
      record += state.statement->getColumn(i)->name;
      record += quoteChar;
      record += ';';
    }
  } catch (CGOdbcEx* e) {
    logError(e);
    delete e;
    rowsRead = kRejectedCommandLine;
    return false;
  }
  ++state.recordCount;
  return true;
}

bool mdbReadNextRecord(std::string& record) {
  AccessLink& state = link();
  record.clear();
  // Without a result (no connection, a failed query) there is not even a header record.
  if (state.statement == nullptr) return false;
  if (state.recordCount == 0) return mdbHeaderRecord(record);
  if (state.atEnd) return false;
  try {
    for (int i = 0; i < state.columnCount; ++i) {
      appendField(record, fieldText(*state.statement, i).c_str());
    }
  } catch (CGOdbcEx* e) {
    logError(e);
    delete e;
    // A source that fails ends the import with -1.
    rowsRead = kRejectedCommandLine;
    record.clear();
    return false;
  }
  if (state.statement->next()) {
    ++state.recordCount;
  } else {
    state.atEnd = true;
  }
  verboseMessage("mdb_read:", record);
  return true;
}

void mdbClose() {
  AccessLink& state = link();
  if (!state.connected) return;
  state.connection.close();
  state.connected = false;
}

void mdbPrepareInsert(const std::string& statement, int columnCount) {
  CGOdbcStmt* insert = link().statement;
  insert->prepare(statement.c_str());
  insert->setParamNumber(columnCount);
  for (int i = 0; i < columnCount; ++i) insert->bindParam(i, kSqlLongText, kValueText, 0, 0, 0);
}

void mdbInsertRow(const std::vector<std::string>& values) {
  CGOdbcStmt* insert = link().statement;
  for (std::size_t i = 0; i < values.size(); ++i) {
    insert->setChar(static_cast<int>(i), values[i].c_str());
  }
  insert->execute();
}

}  // namespace ordalo
