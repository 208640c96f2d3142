// The ODBC engine: one unixODBC connection per session, reached with SQLDriverConnect on the
// text after "odbc:". What the server is (SQL_DBMS_NAME) decides the dialect: Oracle's own SQL,
// functions, NLS and error numbers pass through; PostgreSQL and SQLite get what the native
// engines give them (the same SQL rewrites, type rules and SQL functions).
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

#include "ocidb/engine.h"
#include "ocidb/odbc/odbc_block_reader.h"
#include "ocidb/odbc/odbc_errors.h"
#include "ocidb/oracle_errors.h"
#include "ocidb/postgres/pg_connect.h"
#include "ocidb/postgres/pg_dialect.h"
#include "ocidb/postgres/pg_nls_functions.h"
#include "ocidb/postgres/pg_types.h"
#include "ocidb/session/date_time.h"
#include "ocidb/session/nls.h"
#include "ocidb/session/sql_text.h"
#include "ocidb/sqlite/sqlite_types.h"

namespace ocidb {

namespace {

using odbc::Dialect;

// Rows psqlODBC reads from its server cursor at a time (its whole result otherwise).
constexpr int kDriverFetchRows = 2000;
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

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool hasAttribute(std::string_view connectionString, std::string_view upperKey) {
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
std::string sqliteFunctionsModule() {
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
bool canonicalDecimal(std::string_view text, std::string& out) {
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
unsigned postgresTypeId(std::string_view name, const pg::SessionTypes& types) {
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
bool hasTopLevelArithmetic(std::string_view expression) {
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
  std::string fetchSql_;     // its FETCH of a block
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
    std::string quoted = "\"";
    for (char c : oracleName) {
      quoted += c;
      if (c == '"') quoted += '"';
    }
    return quoted + "\"";
  }
  void setSessionFormats(const SessionFormats& formats) override;
  std::string versionText() override;
  bool alive() override { return connected_ && !lost_; }
  void close(bool commitFirst) override;

  Dialect dialect() const { return dialect_; }
  SQLHDBC dbc() const { return dbc_.get(); }
  const pg::SessionTypes& pgTypes() const { return pgTypes_; }
  bool savepoints() const { return dialect_ != Dialect::Other; }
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
    if (!connected_ || lost_ || abortedCause_) return;
    try {
      guarded([&] { exec("CLOSE " + name); });
    } catch (const EngineError&) {
    }
  }
  // The first column of a query's rows as text (NULL as empty); empty when the query fails.
  std::vector<std::string> columnTexts(const std::string& sql);
  std::string scalarText(const std::string& sql);

 private:
  void connect(const std::string& connectionString);
  std::string infoText(SQLUSMALLINT what);
  void endTransaction(SQLSMALLINT completion);
  // What the end of a transaction (or a rollback to a savepoint) did to functions created in it.
  void nlsFunctionsAfter(SQLSMALLINT completion, bool toSavepoint);
  std::string sqliteSql(const std::string& sql, FitWritten which);

  Handle env_;
  Handle dbc_;
  bool connected_ = false;
  bool lost_ = false;
  std::string lostText_;
  Dialect dialect_ = Dialect::Other;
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
};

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
        d.text.find("password authentication failed") != std::string::npos || d.native == 1017) {
      code = 1017;
    } else if (d.sqlstate.starts_with("IM") || d.sqlstate.starts_with("01")) {
      // The driver manager found no such data source or could not load its driver.
      code = 12154;
    } else if (code == 28500 || code == ora::kEndOfChannel) {
      code = 12541;  // no answer from the server or the driver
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
    inTransaction_ = false;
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
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), completion);
  inTransaction_ = false;
  nlsFunctionsAfter(SQL_SUCCEEDED(rc) ? completion : SQL_ROLLBACK, false);
  if (!SQL_SUCCEEDED(rc)) {
    throw noted(odbc::odbcError(SQL_HANDLE_DBC, dbc_.get(), dialect_,
                                completion == SQL_COMMIT ? "at commit" : "at rollback"));
  }
  if (completion == SQL_ROLLBACK) reapplySettings();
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
    std::string upper = upperName(sql_);
    writes_ = upper.find("INSERT") != std::string::npos ||
              upper.find("UPDATE") != std::string::npos ||
              upper.find("DELETE") != std::string::npos;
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
  // psqlODBC has the server parse the statement to describe it: an error there aborts the
  // transaction as a failing statement does.
  engine_.guarded([&] {
    SQLRETURN rc = SQLPrepare(stmt_.get(), reinterpret_cast<SQLCHAR*>(sql_.data()),
                              static_cast<SQLINTEGER>(sql_.size()));
    if (!SQL_SUCCEEDED(rc)) fail();
    describe();
  });
  if (engine_.dialect() == Dialect::Postgres) chooseOwnCursor();
}

OdbcStatement::~OdbcStatement() {
  if (reader_) {
    reader_->close();
    engine_.removeReader(reader_.get());
  }
  if (cursorOpen_ && cursorName_.empty()) SQLFreeStmt(stmt_.get(), SQL_CLOSE);
  try {
    closeServerCursor();
  } catch (...) {
    // Nothing to be done: the server drops the cursor with the session.
  }
}

void OdbcStatement::failOn(SQLHSTMT stmt, std::string_view context) {
  throw engine_.noted(odbc::odbcError(SQL_HANDLE_STMT, stmt, engine_.dialect(), context));
}

void OdbcStatement::describe() {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_.get(), &count))) fail();
  columns_.clear();
  slots_.assign(static_cast<std::size_t>(std::max<SQLSMALLINT>(count, 0)), ColumnSlot{});
  Dialect dialect = engine_.dialect();
  std::vector<std::string> items;
  bool itemsRead = false;
  DateColumnTest dateColumns;  // SQLite: read when an expression is described
  std::vector<std::string> writtenItems;
  bool writtenRead = false;
  for (SQLUSMALLINT i = 1; i <= count; ++i) {
    char name[512] = {};
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(stmt_.get(), i, reinterpret_cast<SQLCHAR*>(name), sizeof name,
                                      &nameLength, &sqlType, &size, &digits, &nullable))) {
      fail();
    }
    char typeName[256] = {};
    SQLSMALLINT typeNameLength = 0;
    SQLColAttribute(stmt_.get(), i, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeNameLength,
                    nullptr);
    ColumnSlot& slot = slots_[i - 1];
    ColumnInfo c;
    std::string columnName(name);
    if (dialect == Dialect::Sqlite) {
      // SQLite's values have their own types; the declared type says what they mean. The
      // driver names the declared type without its length, which it gives as the size (its
      // defaults where none was declared).
      char baseTable[512] = {};
      SQLColAttribute(stmt_.get(), i, SQL_DESC_BASE_TABLE_NAME, baseTable, sizeof baseTable,
                      nullptr, nullptr);
      if (baseTable[0] && typeName[0]) {
        std::string declared = typeName;
        // Only a length of text, bytes or a decimal is the declaration's own.
        std::string upperType = upperName(declared);
        bool sized = upperType.find("CHAR") != std::string::npos ||
                     upperType.find("RAW") != std::string::npos ||
                     upperType.find("NUM") != std::string::npos ||
                     upperType.find("DEC") != std::string::npos;
        bool defaultSize = !sized || size == 0 || size == 255 || size == 65536 || size == 54;
        if (declared.find('(') == std::string::npos && !defaultSize) {
          declared +=
              "(" + std::to_string(size) + (digits > 0 ? "," + std::to_string(digits) : "") + ")";
        }
        c = sqliteColumnFromDeclaredType(columnName, declared.c_str());
        slot.sqliteDeclaredLength = !defaultSize;
      } else {
        if (!itemsRead) {
          items = sqliteSelectListItems(sql_);
          itemsRead = true;
        }
        std::string_view expression = static_cast<int>(items.size()) == count
                                          ? std::string_view(items[i - 1])
                                          : std::string_view(columnName);
        if (!dateColumns) dateColumns = engine_.sqliteDateColumnsOf(sql_);
        c = sqliteColumnFromExpression(columnName, expression, dateColumns);
        // The native engine reads each value's own storage class; through the driver every
        // expression value comes as text, so arithmetic is taken for the number it gives.
        if (c.type == OracleType::Varchar && hasTopLevelArithmetic(expression)) {
          c = sqliteColumnFromDeclaredType(columnName, "NUMBER");
        }
        // An expression the rewrite changed (d + 1, n / 4) keeps the name it was written with.
        if (!written_.empty() && static_cast<int>(items.size()) == count &&
            items[i - 1] == columnName) {
          if (!writtenRead) {
            writtenItems = sqliteSelectListItems(written_);
            writtenRead = true;
          }
          if (writtenItems.size() == items.size()) c.name = upperName(writtenItems[i - 1]);
        }
        for (const char* wrapper : {"OCIDB_DIVISOR", "OCIDB_CONCAT"}) {
          if (c.name.find(wrapper) != std::string::npos) c.name = withoutCallsOf(c.name, wrapper);
        }
      }
      if (upperName(columnName) == "SYSDATE()") c.name = "SYSDATE";
      slot.read = c.type == OracleType::LongRaw || c.type == OracleType::Raw
                      ? ColumnSlot::Read::Bytes
                      : ColumnSlot::Read::SqliteValue;
    } else if (dialect == Dialect::Postgres) {
      unsigned oid = postgresTypeId(typeName, engine_.pgTypes());
      // psqlODBC leaves the name of a plain interval (what date - date gives) empty and
      // reports it as text of 32 characters.
      if (!typeName[0] && sqlType == SQL_VARCHAR && size == 32) oid = 1186;
      int typmod = -1;
      if (oid == 1700 && size > 0 && size < 1000 && digits >= 0) {
        typmod = static_cast<int>((size << 16) | static_cast<SQLULEN>(digits)) + 4;
      } else if ((oid == 1043 || oid == 1042 ||
                  (oid != 0 &&
                   (oid == engine_.pgTypes().varchar2 || oid == engine_.pgTypes().nvarchar2))) &&
                 size > 0 && size <= kPgMaxVarcharLength && sqlType != SQL_LONGVARCHAR) {
        typmod = static_cast<int>(size) + 4;
      }
      pg::ColumnType t = pg::describeColumn(columnName, oid, typmod, engine_.pgTypes());
      c = t.info;
      slot.pgType = oid;
      slot.read =
          t.decoder == pg::Decoder::Bytes ? ColumnSlot::Read::Bytes : ColumnSlot::Read::PgText;
      // A date or timestamp comes as the driver's structure, which spares it printing the value
      // again as text and us reading that text; a year before Christ is read again as text.
      if (t.decoder == pg::Decoder::Date && engine_.rereadsInBlocks()) {
        slot.read = ColumnSlot::Read::PgTimestamp;
      }
      // Whole numbers of PostgreSQL's integer types, which a 64-bit integer holds.
      if (t.decoder == pg::Decoder::Integer) slot.read = ColumnSlot::Read::BigInt;
      slot.pgDecoder = t.decoder;
    } else {
      c.name = dialect == Dialect::Oracle ? columnName : pg::oracleColumnName(columnName);
      switch (sqlType) {
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
        case SQL_BIT:
          c.type = OracleType::Number;
          c.size = 22;
          c.precision = static_cast<std::int16_t>(std::min<SQLULEN>(size, 38));
          c.displaySize = static_cast<std::int32_t>(std::min<SQLULEN>(size, 38)) + 2;
          slot.read = ColumnSlot::Read::Integer;
          break;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
          c.type = OracleType::Number;
          c.size = 22;
          c.precision = static_cast<std::int16_t>(std::min<SQLULEN>(size, 38));
          c.scale = digits;
          c.displaySize =
              size > 0 ? static_cast<std::int32_t>(std::min<SQLULEN>(size, 38)) + 2 : 40;
          slot.read = ColumnSlot::Read::Decimal;
          break;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
          c.type = OracleType::Number;
          c.size = 22;
          c.precision = 126;
          c.scale = -127;
          c.displaySize = 40;
          slot.read = ColumnSlot::Read::Double;
          break;
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIMESTAMP:
        case SQL_DATETIME:
          c.type = OracleType::Date;
          c.size = 7;
          c.displaySize = 19;
          slot.read = ColumnSlot::Read::Timestamp;
          break;
        case SQL_BINARY:
        case SQL_VARBINARY:
          c.type = OracleType::Raw;
          c.size = static_cast<std::int32_t>(std::min<SQLULEN>(size, 2000));
          c.displaySize = c.size * 2;
          slot.read = ColumnSlot::Read::Bytes;
          break;
        case SQL_LONGVARBINARY:
          c.type = OracleType::LongRaw;
          slot.read = ColumnSlot::Read::Bytes;
          break;
        case SQL_LONGVARCHAR:
        case SQL_WLONGVARCHAR:
          c.type = OracleType::Long;
          break;
        case SQL_CHAR:
        case SQL_WCHAR:
          c.type = OracleType::Char;
          c.size = static_cast<std::int32_t>(std::min<SQLULEN>(size, 32767));
          c.displaySize = c.size;
          break;
        default:
          c.type = OracleType::Varchar;
          c.size = size > 0 ? static_cast<std::int32_t>(std::min<SQLULEN>(size, 32767)) : 4000;
          c.displaySize = c.size;
          break;
      }
    }
    c.nullable = nullable != SQL_NO_NULLS;
    columns_.push_back(std::move(c));
  }
  setUpFetch();
}

// Columns are read a block of rows at a time through bound buffers; a value longer than its
// buffer is read again whole (the row positioned with SQLSetPos, then SQLGetData in pieces).
// Where the driver cannot do that, a select list with an unbounded column (long text, bytes) is
// read a row at a time with SQLGetData, and so is every SQLite result, whose declared lengths
// SQLite does not hold to.
void OdbcStatement::setUpFetch() {
  bound_ = !columns_.empty() && engine_.dialect() != Dialect::Sqlite;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    ColumnSlot& slot = slots_[i];
    const ColumnInfo& c = columns_[i];
    switch (slot.read) {
      case ColumnSlot::Read::Double:
        slot.cType = SQL_C_DOUBLE;
        slot.width = sizeof(double);
        break;
      case ColumnSlot::Read::BigInt:
        slot.cType = SQL_C_SBIGINT;
        slot.width = sizeof(std::int64_t);
        break;
      case ColumnSlot::Read::Timestamp:
      case ColumnSlot::Read::PgTimestamp:
        slot.cType = SQL_C_TYPE_TIMESTAMP;
        slot.width = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
      case ColumnSlot::Read::Bytes:
        slot.cType = SQL_C_BINARY;
        slot.width = c.type == OracleType::Raw && c.size > 0 ? c.size
                     : engine_.rereadsInBlocks()             ? kLongBoundBytes
                                                             : 0;
        break;
      default:
        slot.cType = SQL_C_CHAR;
        if (c.type == OracleType::Long || c.type == OracleType::LongRaw) {
          slot.width = engine_.rereadsInBlocks() ? kLongBoundBytes : 0;
        } else if (c.type == OracleType::Number) {
          slot.width = 64;
        } else if (c.type == OracleType::Date) {
          slot.width = 64;
        } else {
          // Up to four bytes a character in UTF-8.
          slot.width =
              std::min<SQLLEN>(static_cast<SQLLEN>(std::max(c.size, 1)) * 4 + 1, kMaxBoundText);
        }
        break;
    }
    if (slot.width == 0) bound_ = false;
  }
  if (reader_) {
    engine_.removeReader(reader_.get());
    reader_.reset();
  }
  if (!bound_) return;
  std::vector<odbc::BlockReader::Column> layout;
  for (const ColumnSlot& slot : slots_) {
    bool checked = slot.cType == SQL_C_CHAR || slot.cType == SQL_C_BINARY ||
                   slot.read == ColumnSlot::Read::PgTimestamp;
    layout.push_back({slot.cType, slot.width, checked});
  }
  reader_ = std::make_unique<odbc::BlockReader>(
      stmt_.get(), engine_.dialect(), std::move(layout), kFetchBlockBytes, kFetchRows,
      [this](std::size_t column, const char* data, SQLLEN indicator) {
        return wholeType(column, data, indicator, nullptr);
      });
  engine_.addReader(reader_.get());
}

void OdbcStatement::closeCursor() {
  if (reader_) reader_->close();
  if (cursorOpen_ && cursorName_.empty()) SQLFreeStmt(stmt_.get(), SQL_CLOSE);
  cursorOpen_ = false;
  exhausted_ = true;
  closeServerCursor();
}

void OdbcStatement::closeServerCursor() {
  if (cursorName_.empty()) return;
  std::string name = std::move(cursorName_);
  cursorName_.clear();
  engine_.closeCursor(name);
}

void OdbcStatement::chooseOwnCursor() {
  // A query that writes, locks rows or makes a table cannot be a held cursor, nor one read
  // through a block reader that the driver cannot position.
  if (!bound_ || writes_ || !engine_.rereadsInBlocks()) return;
  std::string first = firstKeyword(sql_);
  if (first != "SELECT" && first != "WITH" && first != "VALUES" && first != "TABLE") return;
  std::vector<SqlToken> tokens = tokenizeSql(sql_);
  std::string previous;
  for (const SqlToken& t : tokens) {
    if (t.type == SqlToken::Type::Space || t.type == SqlToken::Type::Comment) continue;
    std::string word = t.type == SqlToken::Type::Word ? upperName(t.text) : std::string();
    if (word == "INTO") return;
    if (previous == "FOR" &&
        (word == "UPDATE" || word == "SHARE" || word == "NO" || word == "KEY")) {
      return;
    }
    previous = word;
  }
  // psqlODBC reads a date or time in C with sscanf, and what it then gives as text it prints
  // again, without a year before Christ or infinity: the cursor gives such a column as the
  // server's own text, read as the native engine reads it.
  std::string list, names;
  bool cast = false;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    ColumnSlot& slot = slots_[i];
    std::string name = "c" + std::to_string(i + 1);
    names += (i ? ", " : "") + name;
    list += (i ? ", " : "") + name;
    switch (slot.pgType) {
      case 1082:  // date
      case 1083:  // time
      case 1114:  // timestamp
      case 1184:  // timestamp with time zone
      case 1266:  // time with time zone
        slot.serverText = true;
        slot.driverRead = slot.read;
        slot.read = ColumnSlot::Read::PgText;
        list += "::text";
        cast = true;
        break;
      default:
        break;
    }
  }
  // The query's own lines end before the closing parenthesis: a closing line comment there
  // stays within it.
  cursorQuery_ =
      cast ? "SELECT " + list + " FROM (\n" + sql_ + "\n) AS ocidb_rows(" + names + ")" : sql_;
  ownCursor_ = true;
  if (cast) setUpFetch();
}

void OdbcStatement::disownCursor() {
  ownCursor_ = false;
  bool cast = false;
  for (ColumnSlot& slot : slots_) {
    if (!slot.serverText) continue;
    slot.serverText = false;
    slot.read = slot.driverRead;
    cast = true;
  }
  if (cast) setUpFetch();
}

bool OdbcStatement::declareCursor(std::span<const Value> params, bool guarded) {
  for (Handle& h : cursorStmts_) {
    if (h.get() == SQL_NULL_HANDLE) h = Handle(SQL_HANDLE_STMT, engine_.dbc());
  }
  SQLHSTMT stmt = cursorStmts_[0].get();
  for (std::size_t i = 0; i < occurrences_.size(); ++i) {
    bindOne(stmt, static_cast<SQLUSMALLINT>(i + 1),
            params[static_cast<std::size_t>(occurrences_[i] - 1)], params_[i]);
  }
  std::string name = engine_.nextCursorName();
  std::string declare = "DECLARE " + name + " NO SCROLL CURSOR WITH HOLD FOR " + cursorQuery_;
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(declare.data()),
                               static_cast<SQLINTEGER>(declare.size()));
  if (SQL_SUCCEEDED(rc)) {
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // The first block is fetched here, under the statement's savepoint, so that a row the
    // server cannot compute fails the execute and undoes only the statement, as a plain query's
    // execute does.
    fetchSql_ = "FETCH FORWARD " + std::to_string(reader_->blockRows()) + " FROM " + name;
    rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(fetchSql_.data()),
                       static_cast<SQLINTEGER>(fetchSql_.size()));
    if (!SQL_SUCCEEDED(rc)) failOn(stmt);  // the statement's undoing drops the cursor too
    cursorName_ = name;
    firstRows_ = -1;
    SQLRowCount(stmt, &firstRows_);
    return true;
  }
  EngineError error = engine_.noted(odbc::odbcError(SQL_HANDLE_STMT, stmt, engine_.dialect()));
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  if (ora::isConnectionLost(error.code())) throw error;
  // The refusal aborted the transaction: back to the statement's savepoint, or, where the
  // cursor began the transaction, the whole of it; the query then runs as it is.
  if (guarded) {
    engine_.exec(std::string("ROLLBACK TO SAVEPOINT ") + kGuardSavepoint);
  } else {
    engine_.rollback();
    engine_.statementRan();
  }
  disownCursor();
  return false;
}

void OdbcStatement::bindOne(SQLHSTMT stmt, SQLUSMALLINT number, const Value& v, ParamSlot& slot) {
  Dialect dialect = engine_.dialect();
  SQLSMALLINT cType = SQL_C_CHAR, sqlType = SQL_VARCHAR;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLPOINTER data = nullptr;
  SQLLEN bufferLength = 0;
  slot.indicator = 0;
  auto asText = [&](SQLSMALLINT type) {
    cType = SQL_C_CHAR;
    sqlType = type;
    data = slot.text.data();
    bufferLength = static_cast<SQLLEN>(slot.text.size());
    slot.indicator = bufferLength;
    size = std::max<SQLULEN>(slot.text.size(), 1);
  };
  switch (v.kind) {
    case ValueKind::Null:
      slot.text.clear();
      asText(SQL_VARCHAR);
      slot.indicator = SQL_NULL_DATA;
      break;
    case ValueKind::Integer:
      slot.integer = v.integer;
      cType = SQL_C_SBIGINT;
      sqlType = SQL_BIGINT;
      data = &slot.integer;
      size = 19;
      break;
    case ValueKind::Double:
      slot.real = v.real;
      cType = SQL_C_DOUBLE;
      sqlType = SQL_DOUBLE;
      data = &slot.real;
      size = 15;
      break;
    case ValueKind::Decimal: {
      std::int64_t whole = 0;
      auto result = std::from_chars(v.text.data(), v.text.data() + v.text.size(), whole);
      if (result.ec == std::errc() && result.ptr == v.text.data() + v.text.size()) {
        slot.integer = whole;
        cType = SQL_C_SBIGINT;
        sqlType = SQL_BIGINT;
        data = &slot.integer;
        size = 19;
      } else if (dialect == Dialect::Sqlite) {
        // A SQLite column keeps a number that is no whole 64-bit one as a double.
        sqliteCheckKeptWhole(v.text);
        slot.real = std::strtod(v.text.c_str(), nullptr);
        cType = SQL_C_DOUBLE;
        sqlType = SQL_DOUBLE;
        data = &slot.real;
        size = 15;
      } else {
        slot.text = v.text;
        asText(SQL_NUMERIC);
        std::size_t point = slot.text.find('.');
        digits =
            point == std::string::npos ? 0 : static_cast<SQLSMALLINT>(slot.text.size() - point - 1);
      }
      break;
    }
    case ValueKind::Text:
      slot.text = v.text;
      asText(slot.text.size() > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR);
      break;
    case ValueKind::Blob:
      slot.text = v.text;
      asText(slot.text.size() > 2000 ? SQL_LONGVARBINARY : SQL_VARBINARY);
      cType = SQL_C_BINARY;
      break;
    case ValueKind::Date:
      if (dialect == Dialect::Sqlite) {
        // SQLite keeps a date as its ISO-8601 text.
        slot.text.clear();
        appendIsoDateTime(slot.text, v.date);
        asText(SQL_VARCHAR);
      } else {
        slot.timestamp = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(v.date.year),
                                              static_cast<SQLUSMALLINT>(v.date.month),
                                              static_cast<SQLUSMALLINT>(v.date.day),
                                              static_cast<SQLUSMALLINT>(v.date.hour),
                                              static_cast<SQLUSMALLINT>(v.date.minute),
                                              static_cast<SQLUSMALLINT>(v.date.second),
                                              0};
        cType = SQL_C_TYPE_TIMESTAMP;
        sqlType = SQL_TYPE_TIMESTAMP;
        data = &slot.timestamp;
        size = 19;
        slot.indicator = sizeof slot.timestamp;
      }
      break;
  }
  if (!SQL_SUCCEEDED(SQLBindParameter(stmt, number, SQL_PARAM_INPUT, cType, sqlType, size, digits,
                                      data, bufferLength, &slot.indicator))) {
    failOn(stmt);
  }
}

void OdbcStatement::run(std::span<const Value> params, bool guarded) {
  if (static_cast<int>(params.size()) < parameterCount_) {
    throw EngineError(ora::kNotAllBound, "not all variables bound");
  }
  params_.resize(occurrences_.size());
  if (ownCursor_ && declareCursor(params, guarded)) return;
  for (std::size_t i = 0; i < occurrences_.size(); ++i) {
    bindOne(stmt_.get(), static_cast<SQLUSMALLINT>(i + 1),
            params[static_cast<std::size_t>(occurrences_[i] - 1)], params_[i]);
  }
  SQLRETURN rc = SQLExecute(stmt_.get());
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) fail();
}

void OdbcStatement::execute(std::span<const Value> params) {
  engine_.checkUsable();
  closeCursor();
  affected_ = 0;
  if (callsNlsFunctions_) engine_.nlsFunctionsReady();
  if (!sqliteWritten_.empty()) engine_.sqliteGuardLengths(sqliteWritten_);
  if (engine_.guardsStatements() && guard_ != Guard::Unguarded) {
    engine_.exec(std::string("SAVEPOINT ") + kGuardSavepoint);
    try {
      run(params, true);
    } catch (const EngineError& e) {
      if (!ora::isConnectionLost(e.code())) {
        engine_.exec(std::string("ROLLBACK TO SAVEPOINT ") + kGuardSavepoint);
        engine_.exec(std::string("RELEASE SAVEPOINT ") + kGuardSavepoint);
      }
      throw;
    }
    if (guard_ == Guard::Plain) engine_.exec(std::string("RELEASE SAVEPOINT ") + kGuardSavepoint);
  } else {
    try {
      if (writes_) engine_.beginForWrite();
      engine_.statementRan();
      run(params, false);
    } catch (const EngineError& e) {
      // The statement that opened the transaction failed: nothing else is in it.
      if (engine_.dialect() == Dialect::Postgres && !ora::isConnectionLost(e.code()) &&
          guard_ != Guard::Unguarded) {
        engine_.rollback();
      }
      if (engine_.dialect() == Dialect::Sqlite) throw engine_.sqliteStatementFailed(e);
      throw;
    }
  }
  engine_.statementRan();
  if (columns_.empty()) {
    SQLLEN count = 0;
    if (SQL_SUCCEEDED(SQLRowCount(stmt_.get(), &count)) && count > 0) {
      affected_ = static_cast<std::uint64_t>(count);
    }
    SQLFreeStmt(stmt_.get(), SQL_CLOSE);
    return;
  }
  cursorOpen_ = true;
  exhausted_ = false;
  if (!cursorName_.empty()) {
    if (!reader_->openCursor(cursorStmts_[0].get(), cursorStmts_[1].get(), fetchSql_, firstRows_)) {
      failOn(reader_->failedHandle());
    }
    return;
  }
  if (bound_ && !reader_->open()) fail();
}

// The next row, through the block reader or, unbound, a row per SQLFetch; false at the end.
bool OdbcStatement::readRow() {
  if (bound_) {
    switch (reader_->next()) {
      case odbc::BlockReader::Step::Row:
        return true;
      case odbc::BlockReader::Step::End:
        closeCursor();
        return false;
      case odbc::BlockReader::Step::Failed: {
        EngineError error = engine_.transactionAborted(engine_.noted(reader_->failure()));
        closeCursor();
        throw error;
      }
    }
  }
  SQLRETURN rc = SQLFetch(stmt_.get());
  if (rc == SQL_NO_DATA) {
    closeCursor();
    return false;
  }
  if (!SQL_SUCCEEDED(rc)) {
    EngineError error =
        engine_.noted(odbc::odbcError(SQL_HANDLE_STMT, stmt_.get(), engine_.dialect()));
    closeCursor();
    throw engine_.transactionAborted(error);
  }
  return true;
}

bool OdbcStatement::fetch(std::vector<Value>& row) {
  if (!cursorOpen_ || exhausted_) return false;
  if (!readRow()) return false;
  if (row.size() != columns_.size()) row.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) readValue(i, row[i]);
  return true;
}

bool OdbcStatement::getWhole(SQLUSMALLINT column, SQLSMALLINT cType, std::string& out) {
  switch (odbc::readWhole(stmt_.get(), column, cType, out)) {
    case odbc::WholeRead::Value:
      return true;
    case odbc::WholeRead::Null:
      return false;
    case odbc::WholeRead::Failed:
      break;
  }
  fail("reading a long value");
}

void OdbcStatement::readValue(std::size_t column, Value& out) {
  const ColumnSlot& slot = slots_[column];
  SQLLEN indicator = 0;
  const char* data = nullptr;
  // A fixed-size value read with SQLGetData (a timestamp structure at most).
  alignas(std::int64_t) char fixed[sizeof(SQL_TIMESTAMP_STRUCT)] = {};
  if (!bound_) {
    auto number = static_cast<SQLUSMALLINT>(column + 1);
    if (slot.cType == SQL_C_CHAR || slot.cType == SQL_C_BINARY) {
      if (!getWhole(number, slot.cType, piece_)) {
        out.setNull();
        return;
      }
      decode(column, piece_.data(), piece_.size(), out);
      return;
    }
    if (!SQL_SUCCEEDED(
            SQLGetData(stmt_.get(), number, slot.cType, fixed, sizeof fixed, &indicator))) {
      fail();
    }
    data = fixed;
  } else {
    indicator = reader_->indicator(column);
    data = reader_->data(column);
  }
  if (indicator == SQL_NULL_DATA) {
    out.setNull();
    return;
  }
  std::string why;
  if (SQLSMALLINT cType = wholeType(column, data, indicator, &why)) {
    readWholeValue(column, cType, why, out);
    return;
  }
  switch (slot.cType) {
    case SQL_C_DOUBLE: {
      double v = 0;
      std::memcpy(&v, data, sizeof v);
      out.setDouble(v);
      return;
    }
    case SQL_C_SBIGINT: {
      std::int64_t v = 0;
      std::memcpy(&v, data, sizeof v);
      out.setInteger(v);
      return;
    }
    case SQL_C_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT t{};
      std::memcpy(&t, data, sizeof t);
      if (slot.read == ColumnSlot::Read::PgTimestamp && (t.year < 1 || t.month < 1)) {
        out.setText("-infinity");  // the one such value wholeType lets stand
        return;
      }
      out.setDate(DateTime{t.year, t.month, t.day, t.hour, t.minute, t.second});
      return;
    }
    default:
      break;
  }
  decode(column, data, static_cast<std::size_t>(indicator), out);
}

SQLSMALLINT OdbcStatement::wholeType(std::size_t column, const char* data, SQLLEN indicator,
                                     std::string* why) const {
  const ColumnSlot& slot = slots_[column];
  if (indicator == SQL_NULL_DATA) return 0;
  switch (slot.cType) {
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
      return 0;
    case SQL_C_TYPE_TIMESTAMP: {
      if (slot.read != ColumnSlot::Read::PgTimestamp) return 0;
      SQL_TIMESTAMP_STRUCT t{};
      std::memcpy(&t, data, sizeof t);
      if (t.year >= 1 && t.month >= 1) return 0;
      // psqlODBC gives a year before Christ as a negative one, which its text names as the
      // server does, and -infinity as 9999 BC, which PostgreSQL cannot hold.
      if (t.year == -9999 && t.month == 1 && t.day == 1 && t.hour == 0 && t.minute == 0 &&
          t.second == 0) {
        return 0;
      }
      if (why) *why = "is no plain date";
      return SQL_C_CHAR;
    }
    default:
      break;
  }
  std::size_t room = static_cast<std::size_t>(slot.width) - (slot.cType == SQL_C_CHAR ? 1 : 0);
  if (indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) <= room) return 0;
  if (why) *why = "is longer than " + std::to_string(room) + " bytes";
  return slot.cType;
}

void OdbcStatement::readWholeValue(std::size_t column, SQLSMALLINT cType, const std::string& why,
                                   Value& out) {
  if (bound_) {
    if (const odbc::BlockReader::Whole* whole = reader_->whole(column)) {
      switch (whole->state) {
        case odbc::BlockReader::Whole::State::Value:
          decode(column, whole->bytes.data(), whole->bytes.size(), out);
          return;
        case odbc::BlockReader::Whole::State::Null:
          out.setNull();
          return;
        case odbc::BlockReader::Whole::State::Failed:
          throw engine_.noted(*whole->error);
        case odbc::BlockReader::Whole::State::Unpositioned:
          break;
      }
    }
  } else if (SQL_SUCCEEDED(SQLSetPos(stmt_.get(), 1, SQL_POSITION, SQL_LOCK_NO_CHANGE))) {
    if (!getWhole(static_cast<SQLUSMALLINT>(column + 1), cType, piece_)) {
      out.setNull();
      return;
    }
    decode(column, piece_.data(), piece_.size(), out);
    return;
  }
  throw EngineError(ora::kValueCut, "fetched column value was truncated: a value of column " +
                                        columns_[column].name + " " + why +
                                        " and the ODBC driver cannot read it again whole");
}

void OdbcStatement::decode(std::size_t column, const char* text, std::size_t length, Value& out) {
  ColumnSlot& slot = slots_[column];
  std::string_view s(text, length);
  switch (slot.read) {
    case ColumnSlot::Read::Bytes:
      out.setBlob(s);
      return;
    case ColumnSlot::Read::Integer: {
      std::int64_t v = 0;
      auto result = std::from_chars(s.data(), s.data() + s.size(), v);
      if (result.ec == std::errc() && result.ptr == s.data() + s.size()) {
        out.setInteger(v);
        return;
      }
      [[fallthrough]];
    }
    case ColumnSlot::Read::Decimal: {
      std::string canonical;
      if (canonicalDecimal(s, canonical)) {
        out.setDecimal(canonical);
      } else {
        out.setText(s);
      }
      return;
    }
    case ColumnSlot::Read::PgText:
    case ColumnSlot::Read::PgTimestamp:
      if (slot.pgDecoder == pg::Decoder::Boolean) {
        // psqlODBC gives a boolean as 1 or 0.
        out.setInteger(!s.empty() && (s[0] == '1' || s[0] == 't') ? 1 : 0);
        return;
      }
      pg::decodeValue(slot.pgDecoder, s.data(), static_cast<int>(s.size()), out);
      return;
    case ColumnSlot::Read::SqliteValue: {
      const ColumnInfo& c = columns_[column];
      if (c.type == OracleType::Date) {
        if (parseIsoDateTime(s, out.date)) {
          out.kind = ValueKind::Date;
        } else if (s.find_first_not_of(" \t") == std::string_view::npos) {
          out.setNull();  // a blank date is no date
        } else {
          out.setText(s);
        }
        return;
      }
      if (c.type == OracleType::Number) {
        std::int64_t v = 0;
        auto result = std::from_chars(s.data(), s.data() + s.size(), v);
        if (result.ec == std::errc() && result.ptr == s.data() + s.size()) {
          out.setInteger(v);
          return;
        }
        std::string canonical;
        if (canonicalDecimal(s, canonical)) {
          double real = std::strtod(std::string(s).c_str(), nullptr);
          out.setDouble(real);
          return;
        }
      }
      out.setText(s);
      if (c.type == OracleType::Char && slot.sqliteDeclaredLength) {
        // CHAR(n) is blank-padded to its length, as Oracle stores it.
        std::size_t characters = 0;
        for (char ch : out.text) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        std::size_t wanted = static_cast<std::size_t>(c.size);
        if (characters < wanted) out.text.append(wanted - characters, ' ');
      }
      return;
    }
    default:
      out.setText(s);
      return;
  }
}

std::vector<ParameterHint> OdbcStatement::parameterHints() {
  engine_.settleFetches();
  if (engine_.dialect() == Dialect::Sqlite) {
    return sqliteParameterHints(
        markedSql_, parameterCount_,
        [this](const std::string& table,
               std::vector<std::string>* ordered) -> const std::map<std::string, std::string>& {
          return engine_.sqliteTableColumns(table, ordered);
        });
  }
  std::vector<ParameterHint> hints(static_cast<std::size_t>(parameterCount_));
  if (engine_.dialect() == Dialect::Postgres && parameterCount_ > 0) {
    // The server's own reading of the parameters (domains such as orafce's DATE included),
    // as the native engine has it: the statement prepared under a name of ours and described.
    std::vector<std::string> types;
    try {
      engine_.guarded([&] {
        engine_.exec("PREPARE ocidb_hints AS " + dollarSql_);
        types = engine_.columnTexts(
            "SELECT unnest(parameter_types)::oid FROM pg_prepared_statements "
            "WHERE name = 'ocidb_hints'");
        engine_.exec("DEALLOCATE ocidb_hints");
      });
    } catch (const EngineError& e) {
      // A statement the server cannot prepare fails at its execute with its own error.
      if (ora::isConnectionLost(e.code())) throw;
    }
    if (types.size() == hints.size()) {
      for (std::size_t i = 0; i < types.size(); ++i) {
        hints[i] = pg::hintForParameter(
            static_cast<unsigned>(std::strtoul(types[i].c_str(), nullptr, 10)), engine_.pgTypes());
      }
      if (insertValues_) addColumnLimits(hints);
      return hints;
    }
  }
  for (std::size_t i = 0; i < occurrences_.size(); ++i) {
    ParameterHint& h = hints[static_cast<std::size_t>(occurrences_[i] - 1)];
    if (h.kind != ParameterHint::Kind::Unknown) continue;
    SQLSMALLINT sqlType = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeParam(stmt_.get(), static_cast<SQLUSMALLINT>(i + 1), &sqlType,
                                        &size, &digits, &nullable))) {
      continue;
    }
    switch (sqlType) {
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT:
      case SQL_NUMERIC:
      case SQL_DECIMAL:
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE:
        h.kind = ParameterHint::Kind::Number;
        break;
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIMESTAMP:
        h.kind = ParameterHint::Kind::Date;
        break;
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY:
        h.kind = ParameterHint::Kind::Bytes;
        break;
      default:
        // A driver that cannot tell says VARCHAR of some default length: no limit is read
        // into it.
        break;
    }
  }
  return hints;
}

// A placeholder that is a whole value of INSERT INTO t [(columns)] VALUES (...) gets its target
// column's declared length, so that a text too long for it is refused with the column named
// (12899), as the native engine does.
void OdbcStatement::addColumnLimits(std::vector<ParameterHint>& hints) {
  std::vector<SqlToken> tokens;
  for (const SqlToken& t : tokenizeSql(sql_)) {
    if (isSignificant(t)) tokens.push_back(t);
  }
  if (tokens.size() < 4 || upperName(tokens[1].text) != "INTO") return;
  std::string table(tokens[2].text);
  std::size_t k = 3;
  while (k + 1 < tokens.size() && tokens[k].text == ".") {
    table += "." + std::string(tokens[k + 1].text);
    k += 2;
  }
  auto serverName = [](std::string_view name) {
    if (name.size() >= 2 && name.front() == '"')
      return std::string(name.substr(1, name.size() - 2));
    std::string folded(name);
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
  };
  std::vector<std::string> targets;
  if (k < tokens.size() && tokens[k].text == "(") {
    for (++k; k < tokens.size() && tokens[k].text != ")"; ++k) {
      if (tokens[k].text != ",") targets.push_back(serverName(tokens[k].text));
    }
    ++k;
  }
  if (k + 1 >= tokens.size() || upperName(tokens[k].text) != "VALUES" || tokens[k + 1].text != "(")
    return;
  // The markers that stand alone as a value, by position in the VALUES list.
  std::vector<int> valueMarkers;
  std::size_t marker = 0;
  int depth = 0;
  bool alone = true;
  int found = 0;
  for (std::size_t j = k + 2; j < tokens.size(); ++j) {
    std::string_view text = tokens[j].text;
    if (text == "(") ++depth;
    bool end = text == ")" && depth == 0;
    if (text == ")" && depth > 0) --depth;
    if ((text == "," && depth == 0) || end) {
      valueMarkers.push_back(alone ? found : 0);
      alone = true;
      found = 0;
      if (end) break;
      continue;
    }
    if (text == "?") {
      if (found || depth > 0) alone = false;
      found = marker < occurrences_.size() ? occurrences_[marker] : 0;
      ++marker;
    } else {
      alone = false;
    }
  }
  std::vector<std::string> rows;
  try {
    engine_.guarded([&] {
      rows = engine_.columnTexts(
          "SELECT attname || ':' || atttypmod || ':' || "
          "(format_type(atttypid, NULL) IN ('character varying', 'character', 'varchar2', "
          "'nvarchar2'))::int FROM pg_attribute WHERE attrelid = " +
          quotedLiteral(table) + "::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum");
    });
  } catch (const EngineError& e) {
    if (ora::isConnectionLost(e.code())) throw;
    return;  // no such table: the statement's own execute reports it
  }
  std::vector<std::pair<std::string, int>> limits;  // column, declared length (0: none)
  for (const std::string& row : rows) {
    std::size_t second = row.rfind(':'), first = row.rfind(':', second - 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    int typmod = std::atoi(row.c_str() + first + 1);
    bool text = row.compare(second + 1, std::string::npos, "1") == 0;
    limits.emplace_back(row.substr(0, first), text && typmod > 4 ? typmod - 4 : 0);
  }
  if (targets.empty()) {
    for (const auto& [column, limit] : limits) targets.push_back(column);
  }
  for (std::size_t v = 0; v < valueMarkers.size() && v < targets.size(); ++v) {
    int index = valueMarkers[v];
    if (index < 1 || index > static_cast<int>(hints.size())) continue;
    ParameterHint& h = hints[static_cast<std::size_t>(index - 1)];
    for (const auto& [column, limit] : limits) {
      if (column != targets[v] || limit == 0) continue;
      if (h.kind == ParameterHint::Kind::Unknown) h.kind = ParameterHint::Kind::Text;
      if (h.kind == ParameterHint::Kind::Text) {
        h.maxLength = limit;
        h.table = pg::oracleColumnName(serverName(table));
        h.column = pg::oracleColumnName(column);
      }
    }
  }
}

// The parameters of a batch as arrays, one C type per parameter: false when the rows' values
// do not share one (they then go one at a time).
bool OdbcStatement::arrayShape(std::span<const std::vector<Value>> rows,
                               std::vector<ParamArray>& arrays) {
  Dialect dialect = engine_.dialect();
  arrays.assign(occurrences_.size(), ParamArray{});
  for (std::size_t p = 0; p < occurrences_.size(); ++p) {
    std::size_t index = static_cast<std::size_t>(occurrences_[p] - 1);
    ValueKind kind = ValueKind::Null;
    SQLLEN widest = 1;
    for (const std::vector<Value>& row : rows) {
      const Value& v = row[index];
      if (v.kind == ValueKind::Null) continue;
      ValueKind k = v.kind;
      if (k == ValueKind::Integer && kind == ValueKind::Decimal) k = ValueKind::Decimal;
      if (k == ValueKind::Decimal && kind == ValueKind::Integer) kind = ValueKind::Decimal;
      if (kind != ValueKind::Null && kind != k) return false;
      kind = k;
      if (k == ValueKind::Text || k == ValueKind::Blob || k == ValueKind::Decimal) {
        widest = std::max<SQLLEN>(widest, static_cast<SQLLEN>(v.text.size()) + 1);
      }
    }
    if (widest > kMaxBoundText) return false;
    ParamArray& a = arrays[p];
    switch (kind) {
      case ValueKind::Integer:
        a.cType = SQL_C_SBIGINT;
        a.sqlType = SQL_BIGINT;
        a.width = sizeof(std::int64_t);
        break;
      case ValueKind::Double:
        a.cType = SQL_C_DOUBLE;
        a.sqlType = SQL_DOUBLE;
        a.width = sizeof(double);
        break;
      case ValueKind::Decimal:
        if (dialect == Dialect::Sqlite) return false;
        a.sqlType = SQL_NUMERIC;
        a.width = widest;
        break;
      case ValueKind::Blob:
        a.cType = SQL_C_BINARY;
        a.sqlType = SQL_VARBINARY;
        a.width = widest;
        break;
      case ValueKind::Date:
        if (dialect == Dialect::Sqlite) {
          a.width = 20;
        } else {
          a.cType = SQL_C_TYPE_TIMESTAMP;
          a.sqlType = SQL_TYPE_TIMESTAMP;
          a.width = sizeof(SQL_TIMESTAMP_STRUCT);
        }
        break;
      default:
        a.width = widest;
        break;
    }
    a.data.assign(static_cast<std::size_t>(a.width) * rows.size(), '\0');
    a.indicators.assign(rows.size(), SQL_NULL_DATA);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const Value& v = rows[r][index];
      if (v.kind == ValueKind::Null) continue;
      char* at = a.data.data() + static_cast<std::size_t>(a.width) * r;
      switch (a.cType) {
        case SQL_C_SBIGINT:
          std::memcpy(at, &v.integer, sizeof v.integer);
          a.indicators[r] = sizeof v.integer;
          break;
        case SQL_C_DOUBLE:
          std::memcpy(at, &v.real, sizeof v.real);
          a.indicators[r] = sizeof v.real;
          break;
        case SQL_C_TYPE_TIMESTAMP: {
          SQL_TIMESTAMP_STRUCT t{static_cast<SQLSMALLINT>(v.date.year),
                                 static_cast<SQLUSMALLINT>(v.date.month),
                                 static_cast<SQLUSMALLINT>(v.date.day),
                                 static_cast<SQLUSMALLINT>(v.date.hour),
                                 static_cast<SQLUSMALLINT>(v.date.minute),
                                 static_cast<SQLUSMALLINT>(v.date.second),
                                 0};
          std::memcpy(at, &t, sizeof t);
          a.indicators[r] = sizeof t;
          break;
        }
        default:
          if (v.kind == ValueKind::Date) {
            piece_.clear();
            appendIsoDateTime(piece_, v.date);
            std::memcpy(at, piece_.data(), piece_.size());
            a.indicators[r] = static_cast<SQLLEN>(piece_.size());
          } else {
            std::memcpy(at, v.text.data(), v.text.size());
            a.indicators[r] = static_cast<SQLLEN>(v.text.size());
          }
          break;
      }
    }
  }
  return true;
}

// One execution of the statement over parameter arrays; true when every row ran.
bool OdbcStatement::runArray(std::span<const std::vector<Value>> rows,
                             std::vector<ParamArray>& arrays) {
  SQLULEN processed = 0;
  arrayFailure_.reset();
  std::vector<SQLUSMALLINT> status(rows.size(), SQL_PARAM_UNUSED);
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_BIND_TYPE,
                 reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows.size()), 0);
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  bool ok = true;
  for (std::size_t p = 0; p < arrays.size() && ok; ++p) {
    ParamArray& a = arrays[p];
    ok = SQL_SUCCEEDED(SQLBindParameter(stmt_.get(), static_cast<SQLUSMALLINT>(p + 1),
                                        SQL_PARAM_INPUT, a.cType, a.sqlType,
                                        static_cast<SQLULEN>(std::max<SQLLEN>(a.width, 1)), 0,
                                        a.data.data(), a.width, a.indicators.data()));
  }
  SQLRETURN rc = ok ? SQLExecute(stmt_.get()) : SQL_ERROR;
  // Back to one parameter set for the single executes.
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
  if (!ok || (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)) {
    odbc::Diagnostic d = odbc::readDiagnostic(SQL_HANDLE_STMT, stmt_.get());
    if (ora::isConnectionLost(odbc::oracleCodeFor(d, engine_.dialect()))) {
      throw engine_.noted(EngineError(odbc::oracleCodeFor(d, engine_.dialect()), d.text));
    }
    arrayFailure_ = EngineError(odbc::oracleCodeFor(d, engine_.dialect()), d.text);
    SQLFreeStmt(stmt_.get(), SQL_CLOSE);
    return false;
  }
  SQLFreeStmt(stmt_.get(), SQL_CLOSE);
  if (processed != rows.size()) return false;
  for (SQLUSMALLINT s : status) {
    if (s != SQL_PARAM_SUCCESS && s != SQL_PARAM_SUCCESS_WITH_INFO) return false;
  }
  return true;
}

// INSERT ... VALUES rows go in parameter arrays of a batch at a time, each batch under a
// savepoint: a batch with a failing row is undone and its rows run one at a time up to the
// failing one, so that exactly the rows before it stay done.
std::size_t OdbcStatement::executeArray(std::span<const std::vector<Value>> rows,
                                        std::optional<EngineError>& error,
                                        std::uint64_t& affected) {
  if (!insertValues_ || !engine_.savepoints() || rows.size() < 2 || occurrences_.empty()) {
    return Statement::executeArray(rows, error, affected);
  }
  engine_.checkUsable();
  closeCursor();
  affected = 0;
  if (!sqliteWritten_.empty()) engine_.sqliteGuardLengths(sqliteWritten_);
  std::vector<ParamArray> arrays;
  for (std::size_t from = 0; from < rows.size();) {
    std::size_t to = std::min(rows.size(), from + kArrayBatchRows);
    std::span<const std::vector<Value>> batch = rows.subspan(from, to - from);
    bool done = false;
    if (arrayShape(batch, arrays)) {
      engine_.beginForWrite();
      engine_.exec(std::string("SAVEPOINT ") + kArraySavepoint);
      engine_.statementRan();
      done = runArray(batch, arrays);
      if (done) {
        if (engine_.dialect() != Dialect::Oracle) {
          engine_.exec(std::string("RELEASE SAVEPOINT ") + kArraySavepoint);
        }
      } else {
        try {
          engine_.exec(std::string("ROLLBACK TO SAVEPOINT ") + kArraySavepoint);
        } catch (const EngineError& e) {
          // SQLite ended the whole transaction, savepoint and all (a trigger's RAISE(ROLLBACK),
          // a full disk): the rows are not run again in its place.
          if (engine_.dialect() != Dialect::Sqlite) throw;
          throw engine_.sqliteStatementFailed(arrayFailure_ ? *arrayFailure_ : e);
        }
        if (engine_.dialect() != Dialect::Oracle) {
          engine_.exec(std::string("RELEASE SAVEPOINT ") + kArraySavepoint);
        }
      }
    }
    if (done) {
      affected += batch.size();
    } else {
      std::uint64_t part = 0;
      std::size_t ran = Statement::executeArray(batch, error, part);
      affected += part;
      if (ran < batch.size()) return from + ran;
    }
    from = to;
  }
  affected_ = affected;
  return rows.size();
}

}  // namespace

std::unique_ptr<Engine> openOdbcEngine(const ConnectTarget& target, const EngineOptions& options) {
  return std::make_unique<OdbcEngine>(target, options);
}

}  // namespace ocidb
