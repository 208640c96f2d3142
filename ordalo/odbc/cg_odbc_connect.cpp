/*
 * Implements CGOdbcConnect on the ODBC API. The constructor allocates the environment that every
 * connection and the data source listing use, and the destructor closes the connection before
 * freeing that environment. Statements are created on the current hdbc; executeSelect,
 * executeUpdate and the catalog lists either hand a statement back bound or delete it, so a thrown
 * CGOdbcEx never leaves one behind. Each failure copies the driver's diagnostics into errorText
 * and throws a new CGOdbcEx pointer that the catcher must delete.
 */
#include "odbc_internal.h"

using namespace cgodbc;

namespace {

// Filled by diagnosticText with the native error code, the SQL state and the driver's message.
constexpr const char* kConnectionErrorLayout = "Error = %i\nSQL state = %s\n%s";
constexpr SQLSMALLINT kDriverNameBytes = 260;

}  // namespace

CGOdbcConnect::CGOdbcConnect() {
  SQLAllocEnv(&henv);
}

CGOdbcConnect::~CGOdbcConnect() {
  // The connection handle was allocated from henv, so it must be released before the environment
  // is freed.
  close();
  SQLFreeEnv(henv);
}

void CGOdbcConnect::_throwError() {
  SQLINTEGER native = 0;
  errorText = diagnosticText(SQL_HANDLE_DBC, hdbc, kConnectionErrorLayout, native);
  throw new CGOdbcEx(false, native, errorText.c_str());
}

template <class Call>
void CGOdbcConnect::connectWith(Call call) {
  // Closing first means a second connect drops the previous connection (disconnecting it unless it
  // was attached) instead of leaking its handle.
  close();
  SQLAllocConnect(henv, &hdbc);
  // The driver's own cursors: unixODBC's cursor library refuses SQLGetData, by which long
  // values are read, on the forward-only cursors it serves.
  SQLSetConnectOption(hdbc, SQL_ODBC_CURSORS, SQL_CUR_USE_DRIVER);
  SQLRETURN result = call();
  // A handle allocated here is owned, so close will disconnect and free it.
  attached = false;
  // SQL_SUCCESS_WITH_INFO counts as connected; only these two results fail. The diagnostics are
  // read before the handle is freed, because they live on it.
  if (result == SQL_ERROR || result == SQL_INVALID_HANDLE) {
    SQLINTEGER native = 0;
    errorText = diagnosticText(SQL_HANDLE_DBC, hdbc, kConnectionErrorLayout, native);
    SQLFreeConnect(hdbc);
    // Reset so that close and later calls see no connection.
    hdbc = nullptr;
    throw new CGOdbcEx(false, native, errorText.c_str());
  }
  SQLCHAR name[kDriverNameBytes] = "";
  SQLSMALLINT length = 0;
  SQLRETURN info = SQLGetInfo(hdbc, SQL_DRIVER_NAME, name, sizeof name, &length);
  // A driver that does not report its name leaves "unknown".
  driverName = SQL_SUCCEEDED(info) ? reinterpret_cast<char*>(name) : "unknown";
  errorText.clear();
}

void CGOdbcConnect::connect(const char* connectionString, HWND) {
  connectWith([&] {
    // Receives the completed connection string, which is not used afterwards.
    SQLCHAR completed[1024];
    SQLSMALLINT completedLength = 0;
    // No window: the driver cannot prompt for what the string lacks.
    return SQLDriverConnect(
        hdbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString)), SQL_NTS,
        completed, sizeof completed, &completedLength, SQL_DRIVER_COMPLETE_REQUIRED);
  });
}

void CGOdbcConnect::connect(const char* dataSource, const char* user, const char* password) {
  auto text = [](const char* value) {
    // A null argument is passed as an empty string.
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(value ? value : ""));
  };
  connectWith([&] {
    return SQLConnect(hdbc, text(dataSource), SQL_NTS, text(user), SQL_NTS, text(password),
                      SQL_NTS);
  });
}

void CGOdbcConnect::close() {
  if (hdbc != nullptr) {
    // A handle from setConnect belongs to its caller, so it is only forgotten.
    if (!attached) {
      SQLDisconnect(hdbc);
      SQLFreeConnect(hdbc);
    }
    hdbc = nullptr;
  }
  attached = false;
  errorText.clear();
  driverName.clear();
}

CGOdbcStmt* CGOdbcConnect::createStatement() {
  return new CGOdbcStmt(hdbc);
}

void CGOdbcConnect::freeStatement(CGOdbcStmt* statement) {
  delete statement;
}

// Takes ownership of the statement: it is deleted when it has no result set or when bindAuto
// throws, and the same exception pointer is rethrown.
CGOdbcStmt* CGOdbcConnect::bindOrDrop(CGOdbcStmt* statement) {
  try {
    if (statement->bindAuto()) return statement;
  } catch (CGOdbcEx*) {
    delete statement;
    throw;
  }
  delete statement;
  return nullptr;
}

CGOdbcStmt* CGOdbcConnect::executeSelect(const char* sql) {
  CGOdbcStmt* statement = createStatement();
  try {
    statement->execute(sql);
  } catch (CGOdbcEx*) {
    delete statement;
    throw;
  }
  return bindOrDrop(statement);
}

int CGOdbcConnect::executeUpdate(const char* sql) {
  CGOdbcStmt* statement = createStatement();
  try {
    statement->execute(sql);
  } catch (CGOdbcEx*) {
    delete statement;
    throw;
  }
  // The row count is read before the statement is destroyed.
  int rows = static_cast<int>(statement->getRowCount());
  delete statement;
  return rows;
}

void CGOdbcConnect::setTransMode(bool autoCommit) {
  SQLRETURN result = SQLSetConnectOption(hdbc, SQL_AUTOCOMMIT,
                                         autoCommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
  if (!SQL_SUCCEEDED(result)) _throwError();
}

void CGOdbcConnect::commit() {
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, hdbc, SQL_COMMIT))) _throwError();
}

void CGOdbcConnect::rollback() {
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, hdbc, SQL_ROLLBACK))) _throwError();
}

// The owned connection, if any, is closed first; attached makes the next close skip the
// disconnect.
void CGOdbcConnect::setConnect(void* connection) {
  close();
  hdbc = connection;
  attached = true;
}

namespace {

// Runs a catalog call on a new statement; its failure raises that statement's error.
template <class Call>
CGOdbcStmt* catalogStatement(CGOdbcConnect& connection, Call call) {
  CGOdbcStmt* statement = connection.createStatement();
  // Success with info is accepted; on failure the error is read from the statement handle before
  // the statement is freed.
  if (!SQL_SUCCEEDED(call(statement->getStmt()))) {
    SQLINTEGER native = 0;
    std::string text = diagnosticText(SQL_HANDLE_STMT, statement->getStmt(),
                                      "Error:=%i\nSql state:=%s\n%s", native);
    connection.freeStatement(statement);
    throw new CGOdbcEx(false, native, text.c_str());
  }
  return statement;
}

SQLCHAR* sqlText(const char* text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

}  // namespace

CGOdbcStmt* CGOdbcConnect::getListOfTypes() {
  return bindOrDrop(
      catalogStatement(*this, [](SQLHSTMT stmt) { return SQLGetTypeInfo(stmt, SQL_ALL_TYPES); }));
}

CGOdbcStmt* CGOdbcConnect::getListOfTables(const char* tableNamePattern) {
  return bindOrDrop(catalogStatement(*this, [&](SQLHSTMT stmt) {
    return SQLTables(stmt, nullptr, SQL_NTS, nullptr, SQL_NTS, sqlText(tableNamePattern), SQL_NTS,
                     nullptr, SQL_NTS);
  }));
}

CGOdbcStmt* CGOdbcConnect::getListOfColumns(const char* tableName) {
  return bindOrDrop(catalogStatement(*this, [&](SQLHSTMT stmt) {
    return SQLColumns(stmt, nullptr, SQL_NTS, nullptr, SQL_NTS, sqlText(tableName), SQL_NTS,
                      nullptr, SQL_NTS);
  }));
}

// The description is fetched and discarded; the name is cut to bufferSize. false both at the end
// of the list and on error.
bool CGOdbcConnect::dataSource(unsigned short direction, char* buffer, int bufferSize) {
  SQLCHAR description[256];
  SQLSMALLINT nameLength = 0;
  SQLSMALLINT descriptionLength = 0;
  SQLRETURN result = SQLDataSources(henv, direction, reinterpret_cast<SQLCHAR*>(buffer),
                                    static_cast<SQLSMALLINT>(bufferSize), &nameLength, description,
                                    sizeof description, &descriptionLength);
  return SQL_SUCCEEDED(result);
}

bool CGOdbcConnect::firstDSN(char* buffer, int bufferSize) {
  return dataSource(SQL_FETCH_FIRST, buffer, bufferSize);
}

bool CGOdbcConnect::nextDSN(char* buffer, int bufferSize) {
  return dataSource(SQL_FETCH_NEXT, buffer, bufferSize);
}
