// The ODBC engine: one unixODBC connection per session, reached with SQLDriverConnect on the
// text after "odbc:". What the server is (SQL_DBMS_NAME) decides the dialect: Oracle's own SQL,
// functions, NLS and error numbers pass through; PostgreSQL and SQLite get what the native
// engines give them (the same SQL rewrites, type rules and SQL functions).
#include "ocidb/odbc/odbc_engine.h"

#include "ocidb/heap.h"

namespace ocidb::odbc {

OdbcEngine::OdbcEngine(const ConnectTarget& target, const EngineOptions& options)
    : env_(SQL_HANDLE_ENV, SQL_NULL_HANDLE) {
  SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  utf8_ = isUtf8Charset(options.oracleCharset);
  std::string connectionString = target.location;
  connect(connectionString);
  std::string dbms = upperAscii(infoText(SQL_DBMS_NAME));
  if (dbms.find("ORACLE") != std::string::npos) {
    dialect_ = Dialect::Oracle;
  } else if (dbms.find("POSTGRES") != std::string::npos) {
    dialect_ = Dialect::Postgres;
  } else if (dbms.find("SQLITE") != std::string::npos) {
    dialect_ = Dialect::Sqlite;
  }
  mysqlFamily_ =
      dbms.find("MARIADB") != std::string::npos || dbms.find("MYSQL") != std::string::npos;
  // Some settings a driver reads only at connect: psqlODBC reads a query's rows through a
  // server cursor, a block at a time, instead of holding the whole result; SQLite's driver
  // loads the Oracle-style functions into its connection.
  std::string extra;
  if (dialect_ == Dialect::Postgres && !hasAttribute(connectionString, "USEDECLAREFETCH")) {
    extra = "UseDeclareFetch=1;Fetch=" + std::to_string(kDriverFetchRows) + ";";
  }
  if (dialect_ == Dialect::Postgres && !hasAttribute(connectionString, "PROTOCOL")) {
    extra += "Protocol=7.4-0;";  // no rollback of the driver's own on an error: ours
  }
  if (dialect_ == Dialect::Postgres && !hasAttribute(connectionString, "MAXVARCHARSIZE")) {
    extra += "MaxVarcharSize=" + std::to_string(kPsqlodbcMaxVarcharSize) + ";";
  }
  // A lock of another session's transaction is waited for as the native engines wait:
  // ORDALO_LOCK_WAIT seconds, else an hour on SQLite and as long as it takes on PostgreSQL.
  std::optional<double> lockWait;
  if (const char* setting = std::getenv("ORDALO_LOCK_WAIT"); setting && *setting) {
    char* end = nullptr;
    double seconds = std::strtod(setting, &end);
    if (end != setting && *end == '\0' && seconds >= 0 && seconds < 2.0e6) lockWait = seconds;
  }
  // Write-ahead logging lets readers and one writer work side by side, as on the native engine.
  if (dialect_ == Dialect::Sqlite && !hasAttribute(connectionString, "JOURNALMODE")) {
    extra += "JournalMode=WAL;";
  }
  if (dialect_ == Dialect::Sqlite && !hasAttribute(connectionString, "TIMEOUT")) {
    extra += "Timeout=" + std::to_string(static_cast<long>(lockWait.value_or(3600) * 1000)) + ";";
  }
  if (dialect_ == Dialect::Sqlite && !hasAttribute(connectionString, "LOADEXT")) {
    std::string module = sqliteFunctionsModule();
    if (module.empty()) {
      throw EngineError(ora::kUnresolvedConnectId,
                        "the SQLite functions module (ocidb_sqlite_functions.so) is not installed: "
                        "the ODBC engine cannot give a SQLite database Oracle's functions");
    }
    extra += "LoadExt=" + module + ";";
  }
  if (!extra.empty()) {
    SQLDisconnect(dbc_.get());
    connected_ = false;
    if (!connectionString.empty() && connectionString.back() != ';') connectionString += ';';
    connect(connectionString + extra);
  }
  if (dialect_ == Dialect::Postgres) {
    std::string setup =
        "SET DateStyle = 'ISO, YMD'; SET IntervalStyle = 'postgres'; "
        "SET extra_float_digits = 1; SET client_encoding = '" +
        pg::clientEncodingFor(options.oracleCharset) + "'";
    if (lockWait) {
      setup += "; SET lock_timeout = " +
               std::to_string(std::max<long>(1, static_cast<long>(*lockWait * 1000.0)));
    }
    exec(setup);
    std::string path = scalarText("SELECT current_setting('search_path')");
    pgTypes_.readDomains(
        scalarText("SELECT string_agg(oid::text || ':' || typbasetype::text, ',') "
                   "FROM pg_type WHERE typtype = 'd'"));
    pgTypes_.orafce =
        scalarText(
            "SELECT (EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'orafce') AND "
            "to_regnamespace('oracle') IS NOT NULL)::int") == "1";
    if (pgTypes_.orafce) {
      pgTypes_.varchar2 = static_cast<unsigned>(std::strtoul(
          scalarText("SELECT to_regtype('oracle.varchar2')::oid").c_str(), nullptr, 10));
      pgTypes_.nvarchar2 = static_cast<unsigned>(std::strtoul(
          scalarText("SELECT to_regtype('oracle.nvarchar2')::oid").c_str(), nullptr, 10));
      exec("SELECT set_config('search_path', " + quotedLiteral(pg::searchPathWithOracle(path)) +
           ", false)");
    }
  } else if (dialect_ == Dialect::Oracle) {
    // Numbers travel as text with "." whatever the session's characters; the session layer
    // writes them in the session's form.
    exec("ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '.,'");
  }
  SQLUINTEGER getData = 0;
  if (SQL_SUCCEEDED(
          SQLGetInfo(dbc_.get(), SQL_GETDATA_EXTENSIONS, &getData, sizeof getData, nullptr))) {
    rereadsInBlocks_ = (getData & SQL_GD_BLOCK) && (getData & SQL_GD_BOUND);
  }
  // MariaDB's driver claims both, but after SQLSetPos its SQLGetData still reads the block's
  // first row: another row's value, or NULL, would be exported in place of a long one.
  if (mysqlFamily_) rereadsInBlocks_ = false;
  // SQLite's driver would begin a transaction for a read too, which holds every later read to
  // its first snapshot: its connection stays in auto-commit, and the engine begins a
  // transaction itself before the first write, as the native engine does.
  if (dialect_ != Dialect::Sqlite &&
      !SQL_SUCCEEDED(SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                       reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                       SQL_IS_UINTEGER))) {
    throw odbc::odbcError(SQL_HANDLE_DBC, dbc_.get(), dialect_, "auto-commit off");
  }
  inTransaction_ = false;
}

void OdbcEngine::connect(const std::string& connectionString) {
  dbc_ = Handle(SQL_HANDLE_DBC, env_.get());
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  SQLRETURN rc = SQLDriverConnect(
      dbc_.get(), nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
      static_cast<SQLSMALLINT>(connectionString.size()), out, sizeof out, &outLength,
      SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    odbc::Diagnostic d = odbc::readDiagnostic(SQL_HANDLE_DBC, dbc_.get());
    int code = odbc::oracleCodeFor(d, Dialect::Other);
    // A server that answered and refused the login: logon denied, whatever the driver calls it.
    if (d.sqlstate == "28000" || d.sqlstate == "28P01" ||
        d.text.find("password authentication failed") != std::string::npos ||
        d.native == ora::kLogonDenied) {
      code = ora::kLogonDenied;
    } else if (d.sqlstate.starts_with("IM") || d.sqlstate.starts_with("01")) {
      // The driver manager found no such data source or could not load its driver.
      code = ora::kUnresolvedConnectId;
    } else if (code == ora::kForeignEngine || code == ora::kEndOfChannel) {
      code = ora::kNoListener;  // no answer from the server or the driver
    }
    throw EngineError(code, d.sqlstate + ": " + d.text);
  }
  connected_ = true;
}

std::string OdbcEngine::infoText(SQLUSMALLINT what) {
  char text[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc_.get(), what, text, sizeof text, &length))) return {};
  return text;
}

void OdbcEngine::exec(const std::string& sql) {
  checkUsable();
  Handle stmt(SQL_HANDLE_STMT, dbc_.get());
  SQLRETURN rc =
      SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                    static_cast<SQLINTEGER>(sql.size()));
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    throw noted(odbc::odbcError(SQL_HANDLE_STMT, stmt.get(), dialect_));
  }
  inTransaction_ = true;
}

std::vector<std::string> OdbcEngine::columnTexts(const std::string& sql) {
  checkUsable();
  std::vector<std::string> texts;
  Handle stmt(SQL_HANDLE_STMT, dbc_.get());
  SQLRETURN rc =
      SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                    static_cast<SQLINTEGER>(sql.size()));
  inTransaction_ = true;
  if (!SQL_SUCCEEDED(rc)) {
    noted(odbc::odbcError(SQL_HANDLE_STMT, stmt.get(), dialect_));
    return texts;
  }
  while (SQL_SUCCEEDED(SQLFetch(stmt.get()))) {
    char text[256] = {};
    SQLLEN indicator = 0;
    rc = SQLGetData(stmt.get(), 1, SQL_C_CHAR, text, sizeof text, &indicator);
    texts.emplace_back(SQL_SUCCEEDED(rc) && indicator != SQL_NULL_DATA ? text : "");
  }
  return texts;
}

std::string OdbcEngine::scalarText(const std::string& sql) {
  Handle stmt(SQL_HANDLE_STMT, dbc_.get());
  SQLRETURN rc =
      SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                    static_cast<SQLINTEGER>(sql.size()));
  if (!SQL_SUCCEEDED(rc)) throw noted(odbc::odbcError(SQL_HANDLE_STMT, stmt.get(), dialect_));
  rc = SQLFetch(stmt.get());
  if (!SQL_SUCCEEDED(rc)) return {};
  char text[4096] = {};
  SQLLEN indicator = 0;
  rc = SQLGetData(stmt.get(), 1, SQL_C_CHAR, text, sizeof text, &indicator);
  if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) return {};
  return text;
}

void OdbcEngine::endTransaction(SQLSMALLINT completion) {
  checkOpen();
  if (abortedCause_) {
    std::string cause = *abortedCause_;
    abortedCause_.reset();
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    transactionOver();
    nlsFunctionsAfter(SQL_ROLLBACK, false);
    if (SQL_SUCCEEDED(rc)) reapplySettings();
    if (completion == SQL_COMMIT) {
      throw EngineError(kTransactionRolledBack,
                        "transaction rolled back: the server aborted the transaction after \"" +
                            cause + "\"; nothing since the last commit is saved");
    }
    return;
  }
  if (dialect_ == Dialect::Sqlite) {
    inTransaction_ = false;
    if (completion == SQL_ROLLBACK) sqliteGuarded_.clear();
    if (!sqliteOpen_) return;
    sqliteOpen_ = false;
    try {
      exec(completion == SQL_COMMIT ? "COMMIT" : "ROLLBACK");
    } catch (const EngineError& e) {
      // SQLite ended the transaction itself (a trigger's RAISE(ROLLBACK), a full disk): none
      // of its work is saved, which a commit must not report as done.
      if (std::string(e.what()).find("no transaction is active") != std::string::npos) {
        sqliteGuarded_.clear();
        if (completion == SQL_ROLLBACK) return;
        throw EngineError(kTransactionRolledBack,
                          "transaction rolled back: SQLite ended the transaction before the "
                          "commit; nothing since the last commit is saved");
      }
      throw;
    }
    return;
  }
  if (completion == SQL_ROLLBACK && rollbackKeepingCursors()) return;
  SQLRETURN rc = SQL_SUCCESS;
  Handle rollbackStmt;
  if (completion == SQL_ROLLBACK && dialect_ == Dialect::Postgres) {
    // The driver manager closes every statement's result at SQLEndTran's rollback, the blocks
    // of held cursors fetched ahead too, which the server has already sent on: the rollback
    // goes as a statement of its own, which leaves them be.
    rollbackStmt = Handle(SQL_HANDLE_STMT, dbc_.get());
    rc = SQLExecDirect(rollbackStmt.get(),
                       reinterpret_cast<SQLCHAR*>(const_cast<char*>("ROLLBACK")), SQL_NTS);
  } else {
    rc = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), completion);
  }
  transactionOver();
  nlsFunctionsAfter(SQL_SUCCEEDED(rc) ? completion : SQL_ROLLBACK, false);
  if (!SQL_SUCCEEDED(rc)) {
    throw noted(rollbackStmt.get() != SQL_NULL_HANDLE
                    ? odbc::odbcError(SQL_HANDLE_STMT, rollbackStmt.get(), dialect_, "at rollback")
                    : odbc::odbcError(SQL_HANDLE_DBC, dbc_.get(), dialect_,
                                      completion == SQL_COMMIT ? "at commit" : "at rollback"));
  }
  if (completion == SQL_ROLLBACK) reapplySettings();
}

bool OdbcEngine::rollbackKeepingCursors() {
  if (!cursorsSavepoint_ || firstCursors_.empty()) return false;
  try {
    exec(std::string("ROLLBACK TO SAVEPOINT ") + kCursorsSavepoint);
  } catch (const EngineError& e) {
    if (ora::isConnectionLost(e.code())) throw;
    return false;  // a plain rollback then
  }
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_COMMIT);
  transactionOver();
  // To the session, what was after the savepoint is rolled back.
  nlsFunctionsAfter(SQL_ROLLBACK, false);
  if (!SQL_SUCCEEDED(rc)) {
    throw noted(odbc::odbcError(SQL_HANDLE_DBC, dbc_.get(), dialect_, "at rollback"));
  }
  reapplySettings();
  return true;
}

void OdbcEngine::endReadOnlyTransaction() {
  if (dialect_ != Dialect::Postgres || !inTransaction_ || !openCursors_.empty() ||
      userSavepoints_ || abortedCause_ || lost_) {
    return;
  }
  try {
    if (nothingWritten()) endTransaction(SQL_COMMIT);
  } catch (const EngineError&) {
    // The connection is gone: the caller's next call reports it.
  }
}

// A server setting made inside a transaction is undone with it; the session's formats are set
// again after a rollback.
void OdbcEngine::reapplySettings() {
  for (const std::string& sql : settings_) exec(sql);
}

void OdbcEngine::setSessionFormats(const SessionFormats& formats) {
  settings_.clear();
  switch (dialect_) {
    case Dialect::Postgres: {
      // The session's conversion functions read these settings, as on the native engine.
      std::string sql = "SELECT ";
      for (const auto& [name, value] : pg::nlsSettings(formats, pgTypes_.orafce)) {
        if (sql.size() > 7) sql += ", ";
        sql += "set_config(" + quotedLiteral(name) + ", " + quotedLiteral(value) + ", false)";
      }
      settings_.push_back(sql);
      break;
    }
    case Dialect::Sqlite:
      // The functions module keeps the formats with the connection.
      settings_.push_back("SELECT OCIDB_SESSION_FORMATS(" +
                          quotedLiteral(std::string(1, formats.decimalChar)) + ", " +
                          quotedLiteral(std::string(1, formats.groupChar)) + ", " +
                          quotedLiteral(formats.dateFormat) + ", " +
                          quotedLiteral(formats.language) + ", " + (utf8_ ? "1" : "0") + ")");
      break;
    case Dialect::Oracle:
      settings_.push_back(
          "ALTER SESSION SET NLS_DATE_FORMAT = " + quotedLiteral(formats.dateFormat) +
          " NLS_DATE_LANGUAGE = " + quotedLiteral(formats.language));
      break;
    case Dialect::Other:
      break;
  }
  bool wasOpen = inTransaction_;
  reapplySettings();
  // A setting is no work of the user's: it leaves the transaction as it found it.
  if (dialect_ != Dialect::Postgres) inTransaction_ = wasOpen;
}

bool OdbcEngine::nlsFunctionsReady() {
  if (nlsFunctions_ == NlsFunctions::Unsure) {
    // They were created together, in one transaction or under one savepoint: one is all.
    nlsFunctions_ = scalarText(
                        "SELECT count(*) FROM pg_catalog.pg_proc WHERE proname = 'to_date' AND "
                        "pronamespace = pg_catalog.pg_my_temp_schema()") == "0"
                        ? NlsFunctions::Absent
                        : NlsFunctions::Ready;
  }
  if (nlsFunctions_ != NlsFunctions::Absent) return nlsFunctions_ == NlsFunctions::Ready;
  bool ownTransaction = !inTransaction_;
  try {
    guarded([&] {
      // In a transaction of its own the bodies are left unchecked (the engine's tests call every
      // one), which keeps their creation cheap; that setting ends with the transaction.
      if (ownTransaction) exec("SET LOCAL check_function_bodies = off");
      for (const char* statement : pg::nlsFunctionStatements()) exec(statement);
    });
    if (ownTransaction) endTransaction(SQL_COMMIT);
  } catch (const EngineError& e) {
    if (ora::isConnectionLost(e.code())) throw;
    nlsFunctions_ = NlsFunctions::Refused;
    return false;
  }
  nlsFunctions_ = NlsFunctions::Ready;
  nlsFunctionsUncommitted_ = !ownTransaction;
  return true;
}

void OdbcEngine::nlsFunctionsAfter(SQLSMALLINT completion, bool toSavepoint) {
  if (!nlsFunctionsUncommitted_) return;
  if (toSavepoint) {
    nlsFunctions_ = NlsFunctions::Unsure;  // still uncommitted, if still there
    return;
  }
  nlsFunctionsUncommitted_ = false;
  if (completion != SQL_COMMIT) nlsFunctions_ = NlsFunctions::Absent;
}

std::string OdbcEngine::versionText() {
  checkUsable();
  switch (dialect_) {
    case Dialect::Postgres:
      return scalarText("SHOW server_version");
    case Dialect::Sqlite:
      return scalarText("SELECT sqlite_version()");
    default:
      return infoText(SQL_DBMS_VER);
  }
}

void OdbcEngine::close(bool commitFirst) {
  settleFetches();
  if (!connected_) return;
  std::optional<EngineError> failure;
  if (abortedCause_ && !lost_) {
    SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    if (commitFirst) {
      failure = EngineError(kTransactionRolledBack,
                            "transaction rolled back: the server aborted the transaction after \"" +
                                *abortedCause_ + "\" (at logoff)");
    }
    abortedCause_.reset();
  } else if (!lost_ && dialect_ == Dialect::Sqlite) {
    try {
      endTransaction(commitFirst ? SQL_COMMIT : SQL_ROLLBACK);
    } catch (const EngineError& e) {
      failure = EngineError(e.code(), std::string(e.what()) + " (at logoff)");
      if (sqliteOpen_) {
        sqliteOpen_ = false;
        Handle stmt(SQL_HANDLE_STMT, dbc_.get());
        SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>("ROLLBACK")),
                      SQL_NTS);
      }
    }
  } else if (!lost_) {
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), commitFirst ? SQL_COMMIT : SQL_ROLLBACK);
    if (!SQL_SUCCEEDED(rc)) {
      failure = odbc::odbcError(SQL_HANDLE_DBC, dbc_.get(), dialect_,
                                "at logoff; the transaction is rolled back");
      SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    }
  } else if (commitFirst) {
    failure = EngineError(ora::kNotConnected, "not connected to ORACLE: " + lostText_);
  }
  SQLDisconnect(dbc_.get());
  connected_ = false;
  if (failure) throw *failure;
}

const std::map<std::string, std::string>& OdbcEngine::sqliteTableColumns(
    const std::string& table, std::vector<std::string>* ordered) {
  std::string version = scalarText("PRAGMA schema_version");
  if (version != sqliteSchemaVersion_) {
    sqliteTables_.clear();
    sqliteGuarded_.clear();
    sqliteSchemaVersion_ = version;
  }
  std::string key = upperName(table);
  auto found = sqliteTables_.find(key);
  if (found == sqliteTables_.end()) {
    SqliteTable info;
    for (const std::string& row : columnTexts("SELECT name || ':' || type FROM pragma_table_info(" +
                                              quotedLiteral(table) + ")")) {
      std::size_t colon = row.find(':');
      if (colon == std::string::npos) continue;
      std::string column = upperName(row.substr(0, colon));
      info.types[column] = row.substr(colon + 1);
      info.order.push_back(column);
    }
    found = sqliteTables_.emplace(key, std::move(info)).first;
  }
  if (ordered) *ordered = found->second.order;
  return found->second.types;
}

// The statement as the native SQLite engine runs it: the same rewrites, through the functions
// module the driver loads. Comments are left out: the driver's own reading of the text takes a
// ";" inside one for the end of the statement.
std::string OdbcEngine::sqliteSql(const std::string& sql, FitWritten which) {
  std::string text = sqliteStatementText(
      sql,
      [this](const std::string& table,
             std::vector<std::string>* ordered) -> const std::map<std::string, std::string>& {
        return sqliteTableColumns(table, ordered);
      },
      which);
  sqliteCheckLiteralsKeptWhole(text);
  if (text.find("--") == std::string::npos && text.find("/*") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (const SqlToken& t : tokenizeSql(text)) {
    if (t.type == SqlToken::Type::Comment) {
      out += ' ';
    } else {
      out.append(t.text);
    }
  }
  return out;
}

namespace {

// Whether a statement that begins as a query writes: SELECT ... INTO makes a table, a WITH
// may hold an INSERT, UPDATE, DELETE or MERGE (a row lock, FOR UPDATE, is no write).
bool writesInQuery(std::string_view sql) {
  std::string previous;
  for (const SqlToken& t : tokenizeSql(sql)) {
    if (t.type == SqlToken::Type::Space || t.type == SqlToken::Type::Comment) continue;
    std::string word = t.type == SqlToken::Type::Word ? upperName(t.text) : std::string();
    if (word == "INTO" || word == "INSERT" || word == "DELETE" || word == "MERGE" ||
        (word == "UPDATE" && previous != "FOR" && previous != "NO" && previous != "KEY")) {
      return true;
    }
    previous = word;
  }
  return false;
}

}  // namespace

OdbcStatement::OdbcStatement(OdbcEngine& engine, std::string sql, std::string hintSql,
                             std::string written)
    : engine_(engine), stmt_(SQL_HANDLE_STMT, engine.dbc()), written_(std::move(written)) {
  markedSql_ = hintSql.empty() ? sql : std::move(hintSql);
  // "?n" markers become the driver's plain "?", in order of appearance.
  std::vector<SqlToken> tokens = tokenizeSql(sql);
  sql_.reserve(sql.size());
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].text == "?" && k + 1 < tokens.size() &&
        tokens[k + 1].type == SqlToken::Type::Number) {
      int index = std::atoi(std::string(tokens[k + 1].text).c_str());
      occurrences_.push_back(index);
      parameterCount_ = std::max(parameterCount_, index);
      sql_ += '?';
      ++k;
      continue;
    }
    sql_.append(tokens[k].text);
  }
  std::string first = firstKeyword(sql_);
  if (first == "SELECT" || first == "PRAGMA" || first == "EXPLAIN" || first == "VALUES") {
    writes_ = false;
  } else if (first == "WITH") {
    writes_ = writesInQuery(sql_);
  }
  if (engine_.dialect() == Dialect::Postgres) {
    callsNlsFunctions_ = sql_.find(pg::kNlsCallPrefix) != std::string::npos;
    bool rollbackTo = first == "ROLLBACK" && upperName(sql_).find(" TO ") != std::string::npos;
    if (first == "SAVEPOINT") {
      guard_ = Guard::Establishes;
    } else if (first == "RELEASE" || rollbackTo) {
      guard_ = Guard::Ends;
    } else if (first == "COMMIT" || first == "ROLLBACK" || first == "END" || first == "BEGIN" ||
               first == "START" || first == "ABORT") {
      guard_ = Guard::Unguarded;
    }
    std::size_t next = 0;
    for (const SqlToken& t : tokenizeSql(sql_)) {
      if (t.text == "?" && next < occurrences_.size()) {
        dollarSql_ += "$" + std::to_string(occurrences_[next++]);
      } else {
        dollarSql_.append(t.text);
      }
    }
  }
  if (engine_.dialect() == Dialect::Sqlite &&
      (first == "INSERT" || first == "UPDATE" || first == "REPLACE")) {
    std::vector<std::string> tables = tablesNamed(sql_);
    if (!tables.empty()) sqliteWritten_ = tables.front();
  }
  if (first == "INSERT") {
    std::string upper = upperName(sql_);
    insertValues_ =
        upper.find("VALUES") != std::string::npos && upper.find("SELECT") == std::string::npos;
  }
  // psqlODBC reads a query's rows through a cursor of its own, a DECLARE the server refuses
  // for a SELECT ... INTO and a WITH that writes: those run as plain statements, their rows
  // (a WITH's RETURNING) at once, as the native engine runs them. The driver tells a query by
  // its first word; a comment before it is no query to the driver.
  std::string driverSql = sql_;
  if (engine_.dialect() == Dialect::Postgres && (first == "SELECT" || first == "WITH") &&
      writesInQuery(sql_)) {
    driverSql = "/* plain */ " + sql_;
  }
  // psqlODBC has the server parse the statement to describe it: an error there aborts the
  // transaction as a failing statement does.
  engine_.guarded([&] {
    SQLRETURN rc = SQLPrepare(stmt_.get(), reinterpret_cast<SQLCHAR*>(driverSql.data()),
                              static_cast<SQLINTEGER>(driverSql.size()));
    if (!SQL_SUCCEEDED(rc)) fail();
    describe();
  });
  if (engine_.dialect() == Dialect::Postgres) chooseOwnCursor();
}

}  // namespace ocidb::odbc

namespace ocidb {

std::unique_ptr<Engine> openOdbcEngine(const ConnectTarget& target, const EngineOptions& options) {
  keepFreedMemory();
  return std::make_unique<odbc::OdbcEngine>(target, options);
}

}  // namespace ocidb
