// The ODBC engine's two classes, shared by the files that define them (odbc_engine.cpp,
// odbc_statement.cpp, odbc_parameters.cpp); nothing outside the engine includes it.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ocidb/connect/connect_string.h"
#include "ocidb/dialect/postgres/pg_dialect.h"
#include "ocidb/dialect/postgres/pg_nls_functions.h"
#include "ocidb/dialect/postgres/pg_settings.h"
#include "ocidb/dialect/postgres/pg_types.h"
#include "ocidb/dialect/sqlite/sqlite_types.h"
#include "ocidb/engine.h"
#include "ocidb/odbc/odbc_block_reader.h"
#include "ocidb/odbc/odbc_errors.h"
#include "ocidb/oracle_errors.h"
#include "ocidb/session/date_time.h"
#include "ocidb/session/nls.h"
#include "ocidb/session/sql_text.h"

namespace ocidb::odbc {

// Rows psqlODBC reads from its server cursor at a time (its whole result otherwise).
constexpr int kDriverFetchRows = 2000;
// What psqlODBC gives as the precision and scale of a numeric the server gave none.
constexpr SQLULEN kDriverNumericPrecision = 28;
constexpr SQLSMALLINT kDriverNumericScale = 6;
// Rows per block fetch, and the most bytes the bound buffers of one block may take: a wide
// select list gets fewer rows per block. Through psqlODBC each block is one read of its server
// cursor. (The block reader holds a few blocks: the one read and those fetched ahead.)
constexpr SQLULEN kFetchRows = kDriverFetchRows;
constexpr std::size_t kFetchBlockBytes = 3u << 20;
// PostgreSQL's longest declared varchar. psqlODBC describes a varchar as long as its
// MaxVarcharSize setting allows (else as long text) and one without a length as exactly that
// long: one more than any declaration, it gives every declared length as it is and tells a
// varchar without one apart.
constexpr SQLULEN kPgMaxVarcharLength = 10485760;
constexpr SQLULEN kPsqlodbcMaxVarcharSize = kPgMaxVarcharLength + 1;
// Rows per parameter array of an array execute.
constexpr std::size_t kArrayBatchRows = 1000;
// A bound text column holds up to this many bytes per value; a longer one is read in pieces.
constexpr SQLLEN kMaxBoundText = 32768;
// A long column's bound buffer, where the driver can read a longer value again whole.
constexpr SQLLEN kLongBoundBytes = 4096;
constexpr const char* kArraySavepoint = "ocidb_array";
constexpr const char* kGuardSavepoint = "ocidb_guard";
// Set after the queries' cursors that began a transaction, once something else runs in it: a
// rollback goes back to it and commits those cursors, which so outlive it.
constexpr const char* kCursorsSavepoint = "ocidb_cursors";
using ora::kTransactionRolledBack;

// An ODBC handle with exactly one owner.

class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_))) {
      handle_ = SQL_NULL_HANDLE;
      throw EngineError(ora::kClientOutOfMemory,
                        "the ODBC driver manager could not allocate a handle");
    }
  }
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : type_(other.type_), handle_(other.handle_) {
    other.handle_ = SQL_NULL_HANDLE;
  }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      type_ = other.type_;
      handle_ = other.handle_;
      other.handle_ = SQL_NULL_HANDLE;
    }
    return *this;
  }
  SQLHANDLE get() const { return handle_; }
  void reset() {
    // psqlODBC keeps a prepared statement's describe until its cursor is closed, and loses it
    // when the handle is freed with the statement never executed: closed first.
    if (handle_ != SQL_NULL_HANDLE && type_ == SQL_HANDLE_STMT) SQLFreeStmt(handle_, SQL_CLOSE);
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
    handle_ = SQL_NULL_HANDLE;
  }

 private:
  SQLSMALLINT type_ = SQL_HANDLE_STMT;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

inline std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

inline bool hasAttribute(std::string_view connectionString, std::string_view upperKey) {
  for (const OdbcAttribute& a : readOdbcAttributes(connectionString)) {
    std::string key = upperAscii(a.key);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!key.empty() && key.front() == ' ') key.erase(0, 1);
    if (key == upperKey) return true;
  }
  return false;
}

// Where the SQLite functions' loadable module is: under the install prefix of the running
// program, else, in a test build only, in the build tree.
inline std::string sqliteFunctionsModule() {
  std::vector<std::string> candidates;
  char self[4096];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string program(self, static_cast<std::size_t>(length));
    std::string bin = program.substr(0, program.rfind('/'));
    std::string prefix = bin.substr(0, bin.rfind('/'));
    candidates.push_back(prefix + "/" + OCIDB_SQLITE_MODULE_INSTALLED);
  }
#ifdef OCIDB_SQLITE_MODULE_BUILT
  candidates.push_back(OCIDB_SQLITE_MODULE_BUILT);  // test builds only
#endif
  for (const std::string& path : candidates) {
    if (::access(path.c_str(), R_OK) == 0) return path;
  }
  return {};
}

// A canonical decimal ("-12.5", "0.25", "1000") from a driver's number text ("12.50", "-.25",
// "+1000", "1.5E3"); false when the text is no plain number.
inline bool canonicalDecimal(std::string_view text, std::string& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return tryParseNlsNumber(text, '.', out);
}

// One select-list column: how it is fetched and read.
struct ColumnSlot {
  enum class Read : std::uint8_t {
    Text,         // SQL_C_CHAR, as text
    Integer,      // SQL_C_CHAR, a whole number
    Decimal,      // SQL_C_CHAR, a number's text
    Double,       // SQL_C_DOUBLE
    BigInt,       // SQL_C_SBIGINT
    Timestamp,    // SQL_C_TYPE_TIMESTAMP
    PgTimestamp,  // SQL_C_TYPE_TIMESTAMP from psqlODBC; what it cannot give as one, read as text
    Bytes,        // SQL_C_BINARY
    PgText,       // SQL_C_CHAR, read by the PostgreSQL engine's decoder
    SqliteValue   // SQL_C_CHAR, SQLite's dynamic type read as the column's declared type says
  } read = Read::Text;
  pg::Decoder pgDecoder = pg::Decoder::Text;
  SQLSMALLINT cType = SQL_C_CHAR;
  SQLLEN width = 0;                   // bytes per bound value; 0: read with SQLGetData
  bool sqliteDeclaredLength = false;  // SQLite: CHAR(n) declared with its length
  unsigned pgType = 0;                // PostgreSQL: the column's type id
  // PostgreSQL: a date or time the statement's own cursor gives as the server's text, which
  // psqlODBC then copies as it stands; `driverRead` is how it is read from psqlODBC's cursor.
  bool serverText = false;
  Read driverRead = Read::Text;
};

// A PostgreSQL type name as psqlODBC reports it, as the type id the native engine's rules read.
inline unsigned postgresTypeId(std::string_view name, const pg::SessionTypes& types) {
  struct Pair {
    const char* name;
    unsigned oid;
  };
  static constexpr Pair kTypes[] = {
      {"bool", 16},
      {"bytea", 17},
      {"name", 19},
      {"int8", 20},
      {"int2", 21},
      {"int4", 23},
      {"text", 25},
      {"oid", 26},
      {"float4", 700},
      {"float8", 701},
      {"bpchar", 1042},
      {"varchar", 1043},
      {"date", 1082},
      {"time", 1083},
      {"timestamp", 1114},
      {"timestamptz", 1184},
      {"interval", 1186},
      {"timetz", 1266},
      {"numeric", 1700},
      {"uuid", 2950},
      {"character varying", 1043},
      {"character", 1042},
      {"timestamp without time zone", 1114},
      {"timestamp with time zone", 1184},
      {"time without time zone", 1083},
      {"time with time zone", 1266},
  };
  for (const Pair& p : kTypes) {
    if (name == p.name) return p.oid;
  }
  // psqlODBC names an interval with its fields ("interval day to second").
  if (name.starts_with("interval")) return 1186;
  // psqlODBC names CHAR(n) "char", as PostgreSQL's one-byte "char" is named.
  if (name == "char") return 1042;
  if (name == "varchar2") return types.varchar2;
  if (name == "nvarchar2") return types.nvarchar2;
  return 0;
}

// Whether an expression applies + - * / at its own level (not inside a call or a string).
inline bool hasTopLevelArithmetic(std::string_view expression) {
  int depth = 0;
  for (const SqlToken& t : tokenizeSql(expression)) {
    if (t.type != SqlToken::Type::Symbol) continue;
    if (t.text == "(") ++depth;
    if (t.text == ")") --depth;
    if (depth == 0 && (t.text == "+" || t.text == "-" || t.text == "*" || t.text == "/")) {
      return true;
    }
  }
  return false;
}

class OdbcEngine;

class OdbcStatement final : public Statement {
 public:
  // `hintSql`: the statement the parameters' hints are read from, when not `sql` itself;
  // `written`: the statement before the engine's rewrite, whose select list names the columns.
  OdbcStatement(OdbcEngine& engine, std::string sql, std::string hintSql = {},
                std::string written = {});
  ~OdbcStatement() override;

  int parameterCount() const override { return parameterCount_; }
  std::vector<ParameterHint> parameterHints() override;
  const std::vector<ColumnInfo>& columns() const override { return columns_; }
  void execute(std::span<const Value> params) override;
  bool fetch(std::vector<Value>& row) override;
  std::uint64_t rowsAffected() const override { return affected_; }
  std::size_t executeArray(std::span<const std::vector<Value>> rows,
                           std::optional<EngineError>& error, std::uint64_t& affected) override;

 private:
  // One bound parameter value of a single execute.
  struct ParamSlot {
    std::string text;
    std::int64_t integer = 0;
    double real = 0;
    SQL_TIMESTAMP_STRUCT timestamp{};
    SQLLEN indicator = 0;
  };
  // One parameter's column of an array execute.
  struct ParamArray {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLLEN width = 0;
    std::vector<char> data;
    std::vector<SQLLEN> indicators;
  };

  void describe();
  // PostgreSQL: the type and type modifier the catalogue declares for result column `column`
  // (from 1), where it is a table's column (the server's base type for a domain's).
  std::optional<std::pair<unsigned, int>> catalogueType(SQLUSMALLINT column);
  void setUpFetch();
  void closeCursor();
  // PostgreSQL: whether the query's rows are read from a server cursor of the statement's own.
  void chooseOwnCursor();
  void disownCursor();
  // Declares the statement's cursor for `params`; false where the server refused the query as
  // one (the statement then runs as it is, from now on).
  bool declareCursor(std::span<const Value> params, bool guarded);
  void closeServerCursor();
  bool readRow();
  void bindOne(SQLHSTMT stmt, SQLUSMALLINT number, const Value& v, ParamSlot& slot);
  // `guarded`: the statement runs under the engine's savepoint.
  void run(std::span<const Value> params, bool guarded);
  void readValue(std::size_t column, Value& out);
  // Whether a value its buffer holds (`data`, with its `indicator`) is read again whole, as
  // which C type (0: it is not), and why.
  SQLSMALLINT wholeType(std::size_t column, const char* data, SQLLEN indicator,
                        std::string* why) const;
  // A value of the current row read again whole, as `cType`: from the block reader where the
  // column is bound, else positioned and read here.
  void readWholeValue(std::size_t column, SQLSMALLINT cType, const std::string& why, Value& out);
  // The whole value of a column of the current row, in pieces.
  bool getWhole(SQLUSMALLINT column, SQLSMALLINT cType, std::string& out);
  void decode(std::size_t column, const char* text, std::size_t length, Value& out);
  void addColumnLimits(std::vector<ParameterHint>& hints);
  bool arrayShape(std::span<const std::vector<Value>> rows, std::vector<ParamArray>& arrays);
  bool runArray(std::span<const std::vector<Value>> rows, std::vector<ParamArray>& arrays);
  [[noreturn]] void fail(std::string_view context = {}) { failOn(stmt_.get(), context); }
  [[noreturn]] void failOn(SQLHSTMT stmt, std::string_view context = {});

  OdbcEngine& engine_;
  Handle stmt_;
  std::string sql_;
  std::vector<int> occurrences_;  // per "?" in the driver's SQL: the parameter (from 1) it takes
  int parameterCount_ = 0;
  std::vector<ColumnInfo> columns_;
  std::vector<ColumnSlot> slots_;
  std::vector<ParamSlot> params_;
  bool bound_ = false;  // block fetch through bound buffers (else SQLGetData, a row at a time)
  std::unique_ptr<odbc::BlockReader> reader_;  // bound_: the cursor's rows, a block at a time
  bool cursorOpen_ = false;
  bool exhausted_ = true;
  std::uint64_t affected_ = 0;
  bool insertValues_ = false;  // INSERT ... VALUES (...): one row per parameter set
  // PostgreSQL: it calls the session's conversion functions, which a rollback since its prepare
  // may have taken away.
  bool callsNlsFunctions_ = false;
  // How a statement is guarded on PostgreSQL, where a failing statement aborts the whole
  // transaction: under a savepoint of ours, released after success (Plain); kept, below the
  // user's new savepoint (Establishes); gone with the user's ROLLBACK TO or RELEASE (Ends);
  // none for the statements that end the transaction themselves (Unguarded).
  enum class Guard : std::uint8_t { Plain, Establishes, Ends, Unguarded } guard_ = Guard::Plain;
  std::string dollarSql_;  // PostgreSQL: the SQL with $n markers, for the server's describe
  // PostgreSQL, while describing: the tables' columns read from the catalogue, by
  // "schema.table", each column's name to its type and type modifier.
  std::map<std::string, std::map<std::string, std::pair<unsigned, int>>> catalogue_;
  std::string markedSql_;  // the SQL with the session layer's "?n" markers
  bool writes_ = true;     // SQLite: the statement may write (a read runs outside a transaction)
  std::string written_;    // the statement before the engine's rewrite; empty: sql_'s
  std::string sqliteWritten_;  // SQLite: the table an INSERT, UPDATE or REPLACE writes
  std::optional<EngineError> arrayFailure_;  // why the last batch of parameter arrays failed
  std::string piece_;
  // PostgreSQL: a query's rows come from a NO SCROLL cursor of the statement's own, fetched
  // through two handles in turn (see BlockReader::openCursor). psqlODBC's own cursor would be
  // scrollable where the plan allows it, which costs the server a sort it can go back in, and
  // its fetches leave the server idle while the driver converts each block.
  bool ownCursor_ = false;
  std::string cursorQuery_;  // what the cursor is declared for
  std::string cursorName_;   // the server cursor open now; empty: none
  SQLLEN firstRows_ = -1;    // rows of its first block, fetched at the execute
  Handle cursorStmts_[2];
};

class OdbcEngine final : public Engine {
 public:
  OdbcEngine(const ConnectTarget& target, const EngineOptions& options);
  ~OdbcEngine() override {
    settleFetches();
    if (dbc_.get() != SQL_NULL_HANDLE && connected_) {
      if (sqliteOpen_) {
        Handle stmt(SQL_HANDLE_STMT, dbc_.get());
        SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>("ROLLBACK")),
                      SQL_NTS);
      }
      SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
      SQLDisconnect(dbc_.get());
    }
  }

  std::unique_ptr<Statement> prepare(std::string_view sql) override {
    checkUsable();
    std::string text(sql);
    switch (dialect_) {
      case Dialect::Postgres:
        text = pg::postgresSql(text, pgTypes_.orafce, [this] { return nlsFunctionsReady(); });
        break;
      case Dialect::Sqlite: {
        // The parameters' hints are read from the statement before its values are wrapped in
        // the number columns' fitting, where each marker still meets its column.
        std::string hintText = sqliteSql(text, FitWritten::Computed);
        std::string driverText = sqliteSql(text, FitWritten::All);
        return std::make_unique<OdbcStatement>(*this, std::move(driverText), std::move(hintText),
                                               std::move(text));
      }
      default:
        break;
    }
    return std::make_unique<OdbcStatement>(*this, std::move(text));
  }

  void commit() override { endTransaction(SQL_COMMIT); }
  void rollback() override { endTransaction(SQL_ROLLBACK); }
  void savepoint(std::string_view name) override {
    beforeOtherWork();
    userSavepoints_ = true;
    beginForWrite();
    exec("SAVEPOINT " + std::string(name));
  }
  void rollbackToSavepoint(std::string_view name) override {
    exec("ROLLBACK TO SAVEPOINT " + std::string(name));
    nlsFunctionsAfter(SQL_ROLLBACK, true);
    sqliteGuarded_.clear();
    reapplySettings();
  }
  void releaseSavepoint(std::string_view name) override {
    // Oracle keeps a savepoint until the transaction ends; it has no RELEASE.
    if (dialect_ != Dialect::Oracle) exec("RELEASE SAVEPOINT " + std::string(name));
  }

  // "?n": the statement turns each into a plain "?" and repeats the value where n repeats.
  std::string positionalMarker(int index) const override { return "?" + std::to_string(index); }
  std::optional<std::string> dateMarker(int index) const override {
    switch (dialect_) {
      case Dialect::Postgres:
        return "CAST(" + positionalMarker(index) + " AS timestamp(0))";
      case Dialect::Sqlite:
        return "OCIDB_DATE(" + positionalMarker(index) + ")";
      case Dialect::Oracle:
        return "CAST(" + positionalMarker(index) + " AS DATE)";
      case Dialect::Other:
        // MariaDB and MySQL have no TO_DATE: the value read here travels as a timestamp.
        if (mysqlFamily_) return "CAST(" + positionalMarker(index) + " AS DATETIME)";
        break;
    }
    return std::nullopt;
  }
  std::optional<std::string> numberMarker(int index) const override {
    if (dialect_ == Dialect::Postgres) return "CAST(" + positionalMarker(index) + " AS numeric)";
    if (dialect_ == Dialect::Other) return std::nullopt;
    return positionalMarker(index);
  }
  // Division as Oracle has it: exact, and a zero divisor refused (1476). PostgreSQL refuses zero
  // itself once the divisor is numeric; on SQLite the functions module's divisor does both.
  std::pair<std::string, std::string> divisorWrapping() const override {
    if (dialect_ == Dialect::Postgres) return {"(", ")::numeric"};
    if (dialect_ == Dialect::Sqlite) return {"OCIDB_DIVISOR(", ")"};
    return {};
  }
  std::pair<std::string, std::string> concatOperandWrapping() const override {
    if (dialect_ == Dialect::Postgres) return {"COALESCE((", ")::text, '')"};
    if (dialect_ == Dialect::Sqlite) return {"OCIDB_CONCAT(", ")"};
    return {};
  }
  std::string quoteIdentifier(std::string_view oracleName) const override {
    if (dialect_ == Dialect::Postgres) return pg::foldedQuotedName(oracleName);
    // MariaDB reads "name" as a text literal (unless its sql_mode has ANSI_QUOTES): a column
    // named so would be exported as its own name.
    const char quote = mysqlFamily_ ? '`' : '"';
    std::string quoted(1, quote);
    for (char c : oracleName) {
      quoted += c;
      if (c == quote) quoted += quote;
    }
    return quoted + quote;
  }
  void setSessionFormats(const SessionFormats& formats) override;
  std::string versionText() override;
  bool alive() override { return connected_ && !lost_; }
  void close(bool commitFirst) override;

  Dialect dialect() const { return dialect_; }
  SQLHDBC dbc() const { return dbc_.get(); }
  const pg::SessionTypes& pgTypes() const { return pgTypes_; }
  bool savepoints() const { return dialect_ != Dialect::Other; }
  bool mysqlFamily() const { return mysqlFamily_; }
  // The driver positions a row of a block and reads its columns again with SQLGetData.
  bool rereadsInBlocks() const { return rereadsInBlocks_; }
  void statementRan() { inTransaction_ = true; }
  // SQLite: a write begins the transaction (IMMEDIATE, so that a second writer waits here,
  // before it has done anything); reads run on their own.
  void beginForWrite() {
    if (dialect_ != Dialect::Sqlite || sqliteOpen_) return;
    exec("BEGIN IMMEDIATE");
    sqliteOpen_ = true;
  }
  // SQLite: the declared types of a table's columns, cached until the schema changes.
  const std::map<std::string, std::string>& sqliteTableColumns(const std::string& table,
                                                               std::vector<std::string>* ordered);
  // SQLite: text longer than its column's declared length is refused whatever writes it, by
  // the native engine's length triggers on `table`, made once for the connection (again after a
  // rollback, which may have undone them).
  void sqliteGuardLengths(const std::string& table) {
    if (sqliteGuarded_.count(upperName(table))) return;
    for (const std::string& create :
         sqliteLengthGuard(table, sqliteTableColumns(table, nullptr)).creates) {
      exec(create);
    }
    sqliteGuarded_.insert(upperName(table));
  }
  DateColumnTest sqliteDateColumnsOf(std::string_view sql) {
    return ocidb::sqliteDateColumnsOf(
        sql,
        [this](const std::string& table,
               std::vector<std::string>* ordered) -> const std::map<std::string, std::string>& {
          return sqliteTableColumns(table, ordered);
        });
  }
  // Statements through a PostgreSQL server run under a savepoint of ours once the transaction
  // is open: a failing statement there aborts the whole transaction otherwise. (psqlODBC's own
  // statement savepoints are off: releasing them would release the user's savepoints too.)
  bool guardsStatements() const { return dialect_ == Dialect::Postgres && inTransaction_; }
  // A failure no savepoint covered (a row of a query's later fetch) aborted the transaction on
  // the server: the error says so, and the session refuses statements and commit (2091) until
  // it rolls back, so that no commit reports as saved what the server threw away.
  EngineError transactionAborted(const EngineError& error) {
    if (dialect_ != Dialect::Postgres || ora::isConnectionLost(error.code())) return error;
    abortedCause_ = error.what();
    return EngineError(error.code(), std::string(error.what()) +
                                         " (the server aborted the transaction: nothing since the "
                                         "last commit is saved)");
  }
  // SQLite: after a failed statement, whether SQLite ended the transaction itself (a trigger's
  // RAISE(ROLLBACK), a full disk, an I/O error), which the driver does not report: a BEGIN
  // succeeds only then. The error says so, and the session refuses statements and commit (2091)
  // until it rolls back, so that no later statement runs in a fresh transaction that a commit
  // would save as if nothing had happened.
  EngineError sqliteStatementFailed(const EngineError& error) {
    if (dialect_ != Dialect::Sqlite || !sqliteOpen_ || lost_ ||
        ora::isConnectionLost(error.code())) {
      return error;
    }
    {
      Handle probe(SQL_HANDLE_STMT, dbc_.get());
      if (!SQL_SUCCEEDED(SQLExecDirect(
              probe.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>("BEGIN")), SQL_NTS))) {
        return error;  // the transaction is still open
      }
    }
    Handle end(SQL_HANDLE_STMT, dbc_.get());
    SQLExecDirect(end.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>("ROLLBACK")), SQL_NTS);
    sqliteOpen_ = false;
    inTransaction_ = false;
    sqliteGuarded_.clear();
    abortedCause_ = error.what();
    return EngineError(error.code(), std::string(error.what()) +
                                         " (SQLite rolled back the transaction: nothing since the "
                                         "last commit is saved)");
  }
  // Every call of the session on the connection begins here: no statement's reader fetches
  // ahead while it runs.
  void checkOpen() {
    settleFetches();
    if (!connected_) throw EngineError(ora::kNotLoggedOn, "not logged on");
    if (lost_) throw EngineError(ora::kNotConnected, "not connected to ORACLE: " + lostText_);
  }
  void checkUsable() {
    checkOpen();
    if (abortedCause_) {
      throw EngineError(kTransactionRolledBack,
                        "transaction rolled back: the server aborted the transaction after \"" +
                            *abortedCause_ +
                            "\"; nothing since the last commit is saved "
                            "(ROLLBACK to go on)");
    }
  }
  // The block readers of the session's statements, whose workers fetch ahead.
  void addReader(odbc::BlockReader* reader) { readers_.push_back(reader); }
  void removeReader(odbc::BlockReader* reader) {
    readers_.erase(std::remove(readers_.begin(), readers_.end(), reader), readers_.end());
  }
  void settleFetches() {
    for (odbc::BlockReader* reader : readers_) reader->pause();
  }
  // Called with every error of a call: a lost connection makes the session unusable.
  EngineError noted(EngineError error) {
    if (ora::isConnectionLost(error.code())) {
      lost_ = true;
      lostText_ = error.what();
    }
    return error;
  }
  void exec(const std::string& sql);
  void reapplySettings();
  // PostgreSQL: the session's TO_CHAR, TO_NUMBER and TO_DATE (pg_nls_functions.h) are there,
  // created when first needed; false where the server refuses them (the server's own then).
  bool nlsFunctionsReady();
  // Runs `work` so that its failure undoes only itself where the server aborts a transaction on
  // an error (PostgreSQL): under a savepoint of ours, or alone in a transaction of its own.
  template <class Work>
  void guarded(Work&& work) {
    if (dialect_ != Dialect::Postgres) {
      work();
      return;
    }
    if (!inTransaction_) {
      // The transaction begins here: a failure leaves nothing else to keep.
      try {
        inTransaction_ = true;
        work();
      } catch (const EngineError& e) {
        if (!ora::isConnectionLost(e.code())) rollback();
        throw;
      }
      return;
    }
    exec(std::string("SAVEPOINT ") + kGuardSavepoint);
    try {
      work();
    } catch (const EngineError& e) {
      if (!ora::isConnectionLost(e.code())) {
        exec(std::string("ROLLBACK TO SAVEPOINT ") + kGuardSavepoint);
        exec(std::string("RELEASE SAVEPOINT ") + kGuardSavepoint);
      }
      throw;
    }
    exec(std::string("RELEASE SAVEPOINT ") + kGuardSavepoint);
  }
  // A name for a statement's server cursor, unique in the session.
  std::string nextCursorName() { return "ocidb_cursor" + std::to_string(++cursors_); }
  // Closes a statement's server cursor. A rollback may have dropped it already, or left the
  // transaction aborted, which drops it at the user's rollback: a failure here changes nothing.
  void closeCursor(const std::string& name) {
    bool ours = openCursors_.erase(name) > 0;
    firstCursors_.erase(name);
    if (!connected_ || lost_ || abortedCause_) return;
    try {
      guarded([&] { exec("CLOSE " + name); });
    } catch (const EngineError&) {
      return;
    }
    if (ours) endReadOnlyTransaction();
  }
  // A query's cursor is declared.
  void cursorDeclared(const std::string& name) {
    openCursors_.insert(name);
    if (cursorsOnly_) firstCursors_.insert(name);
  }
  // A statement other than a query read through its own cursor is about to run (PostgreSQL).
  // Where only such queries (and describes) ran in the transaction so far, and nothing was
  // written, a savepoint marks the point a rollback goes back to: the cursors before it outlive
  // the rollback, as Oracle's do.
  void beforeOtherWork() {
    if (!cursorsOnly_) return;
    cursorsOnly_ = false;
    if (firstCursors_.empty() || !inTransaction_) return;
    if (nothingWritten()) {
      exec(std::string("SAVEPOINT ") + kCursorsSavepoint);
      cursorsSavepoint_ = true;
    } else {
      firstCursors_.clear();
    }
  }
  // A statement of the user's establishes a savepoint: a transaction that only read stays open
  // at its queries' end for the user's rollback to it.
  void userSavepoint() { userSavepoints_ = true; }
  // Whether the open transaction wrote nothing so far (PostgreSQL).
  bool nothingWritten() {
    return scalarText("SELECT 'none' WHERE pg_catalog.txid_current_if_assigned() IS NULL") ==
           "none";
  }
  // The first column of a query's rows as text (NULL as empty); empty when the query fails.
  std::vector<std::string> columnTexts(const std::string& sql);
  std::string scalarText(const std::string& sql);

 private:
  void connect(const std::string& connectionString);
  std::string infoText(SQLUSMALLINT what);
  void endTransaction(SQLSMALLINT completion);
  // The open transaction is over: what it held of the cursors is forgotten.
  void transactionOver() {
    inTransaction_ = false;
    openCursors_.clear();
    firstCursors_.clear();
    cursorsOnly_ = true;
    cursorsSavepoint_ = false;
    userSavepoints_ = false;
  }
  // A rollback that keeps the cursors declared before kCursorsSavepoint: back to it, then a
  // commit of what is before it (only those cursors). False where there is none to keep.
  bool rollbackKeepingCursors();
  // A transaction that has only read ends when its last query's cursor is closed, so that the
  // locks its queries took do not keep another session's TRUNCATE or ALTER waiting until the
  // session's next commit. The server is asked whether it wrote anything after all (a function
  // a query calls may): such a transaction stays open for the user's commit or rollback.
  void endReadOnlyTransaction();
  // What the end of a transaction (or a rollback to a savepoint) did to functions created in it.
  void nlsFunctionsAfter(SQLSMALLINT completion, bool toSavepoint);
  std::string sqliteSql(const std::string& sql, FitWritten which);

  Handle env_;
  Handle dbc_;
  bool connected_ = false;
  bool lost_ = false;
  std::string lostText_;
  Dialect dialect_ = Dialect::Other;
  bool mysqlFamily_ = false;  // MariaDB or MySQL, among the other servers
  pg::SessionTypes pgTypes_;
  bool rereadsInBlocks_ = false;
  bool utf8_ = true;  // the client's text is UTF-8 (NLS_LANG's character set)
  bool inTransaction_ = false;
  std::optional<std::string> abortedCause_;  // the server aborted the transaction: why
  bool sqliteOpen_ = false;                  // SQLite: this session began a transaction
  struct SqliteTable {
    std::map<std::string, std::string> types;
    std::vector<std::string> order;
  };
  std::map<std::string, SqliteTable> sqliteTables_;
  std::string sqliteSchemaVersion_;
  std::set<std::string> sqliteGuarded_;  // SQLite: tables whose length triggers this session made
  std::vector<std::string> settings_;    // statements that set the session's formats on the server
  // The session's conversion functions: not yet created, there, refused by the server, or
  // perhaps gone (a rollback to a savepoint of the transaction they were created in).
  enum class NlsFunctions : std::uint8_t { Absent, Ready, Refused, Unsure };
  NlsFunctions nlsFunctions_ = NlsFunctions::Absent;
  bool nlsFunctionsUncommitted_ = false;  // created in the open transaction
  std::vector<odbc::BlockReader*> readers_;
  std::uint64_t cursors_ = 0;
  // PostgreSQL: the queries' cursors declared in the open transaction and not yet closed; of
  // them, those declared while nothing else ran in it (cursorsOnly_), which kCursorsSavepoint
  // (once set) follows.
  std::set<std::string> openCursors_;
  std::set<std::string> firstCursors_;
  bool cursorsOnly_ = true;
  bool cursorsSavepoint_ = false;
  bool userSavepoints_ = false;  // the user set a savepoint in the open transaction
};

}  // namespace ocidb::odbc
