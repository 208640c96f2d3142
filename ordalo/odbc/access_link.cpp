#include "odbc/access_link.h"

#include <cstdlib>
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
constexpr short kSqlLongText = -1;  // SQL_LONGVARCHAR
constexpr short kValueText = 1;     // SQL_C_CHAR
constexpr short kValueDouble = 8;   // SQL_C_DOUBLE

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

// A value of a connection string: braced (with "}" doubled) when it holds ";", "{" or "}" or
// starts or ends with a blank, so that it cannot end its keyword or add another.
std::string connectionValue(const std::string& value) {
  bool plain = value.find_first_of(";{}") == std::string::npos &&
               (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return value;
  std::string braced = "{";
  for (char c : value) {
    braced += c;
    if (c == '}') braced += '}';
  }
  return braced + "}";
}

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// Appends a field of the Access record format: quoted, the quote doubled, line ends escaped.
void appendField(std::string& record, const char* text) {
  record += quoteChar;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case quoteChar:
        record += escapeChar;
        record += quoteChar;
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

// The text of a value: numbers fetched as doubles with six decimals and the decimal comma,
// every other value as the wrapper gives it.
std::string fieldText(CGOdbcStmt& statement, int index) {
  const CGOdbcStmt::COLUMN* column = statement.getColumn(index);
  if (column->valueType != kValueDouble || statement.isNull(index)) {
    return statement.getChar(index);
  }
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

std::string accessConnectionString(const std::string& path, const std::string& password) {
  const char* custom = std::getenv(kAccessConnectVariable);
  std::string text = custom != nullptr && *custom != '\0' ? custom : kDefaultTemplate;
  // Filled in one pass per placeholder, values last, so that a value is never read as one.
  const std::string pathMark = "\x01path\x01";
  const std::string passwordMark = "\x01password\x01";
  replaceAll(text, "${path}", pathMark);
  replaceAll(text, "${password}", passwordMark);
  replaceAll(text, pathMark, connectionValue(path));
  replaceAll(text, passwordMark, connectionValue(password));
  return text;
}

int mdbConnect(const std::string& path) {
  AccessLink& state = link();
  std::string connection = accessConnectionString(path, settings.accessPassword);
  logMessage("Connecting MDB...", path);
  state.connected = false;
  state.columnCount = 0;
  state.atEnd = true;
  state.recordCount = 0;
  try {
    state.connection.connect(connection.c_str(), nullptr);
    state.connected = true;
    return 0;
  } catch (CGOdbcEx* e) {
    logMessage("connection error:", e->getMsg());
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
