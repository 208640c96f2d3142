// The SQLite engine: one sqlite3 connection per session, dates as ISO-8601 text, Oracle-style
// functions registered on the connection, Oracle error numbers for the errors users meet.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "ocidb/dialect/sqlite/sqlite_expressions.h"
#include "ocidb/dialect/sqlite/sqlite_numbers.h"
#include "ocidb/dialect/sqlite/sqlite_types.h"
#include "ocidb/engine.h"
#include "ocidb/oracle_errors.h"
#include "ocidb/session/date_time.h"
#include "ocidb/session/nls.h"
#include "ocidb/session/sql_text.h"
#include "ocidb/sqlite/sqlite_functions.h"

namespace ocidb {

namespace {

// How long a session waits for another session's transaction on the same file to end, as an
// Oracle session waits for a row lock: generous, since two nightly jobs may write one file.
// ORDALO_LOCK_WAIT (seconds) changes it (on every engine).
constexpr int kDefaultLockWaitSeconds = 3600;
constexpr const char* kLockWaitSetting = "ORDALO_LOCK_WAIT";
using ora::kResourceBusy;
using ora::kSqliteCodeBase;
using ora::kTransactionRolledBack;

int lockWaitMilliseconds() {
  const char* setting = std::getenv(kLockWaitSetting);
  if (!setting || !*setting) return kDefaultLockWaitSeconds * 1000;
  char* end = nullptr;
  double seconds = std::strtod(setting, &end);
  if (end == setting || *end != '\0' || !(seconds >= 0)) return kDefaultLockWaitSeconds * 1000;
  return static_cast<int>(std::min(seconds * 1000.0, 2.0e9));
}

// The one place where SQLite results become errors: the Oracle number a user expects where there
// is one, otherwise SQLite's extended code, with SQLite's own text. Reads the connection's error
// state, so it is called before anything else touches the connection.
EngineError sqliteError(sqlite3* db, int rc, std::string_view context = {}) {
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int extended = db ? sqlite3_extended_errcode(db) : rc;
  // A failing read or write says what the system said (no space, file too large, ...).
  if (int primary = extended & 0xff;
      db && (primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN)) {
    if (int systemError = sqlite3_system_errno(db); systemError != 0)
      text += ": " + std::string(std::strerror(systemError));
  }
  int code = extended;
  // Errors raised by our own SQL functions carry their Oracle number: "ORA-01722: ...".
  if (text.size() > 11 && text.compare(0, 4, "ORA-") == 0 && text[9] == ':') {
    int parsed = 0;
    auto result = std::from_chars(text.data() + 4, text.data() + 9, parsed);
    if (result.ec == std::errc()) {
      code = parsed;
      text.erase(0, 11);
    }
  } else if (text.starts_with("no such table")) {
    code = ora::kNoSuchTable;
  } else if (text.starts_with("no such column")) {
    code = ora::kInvalidIdentifier;
  } else if (text.find("already exists") != std::string::npos) {
    code = ora::kNameInUse;
  } else if (text.find("syntax error") != std::string::npos ||
             text.starts_with("incomplete input")) {
    code = ora::kInvalidStatement;
  } else if (text.starts_with("no such function")) {
    code = ora::kInvalidIdentifier;
  } else if (text.starts_with("no such savepoint")) {
    code = ora::kSavepointNeverEstablished;
  } else {
    switch (extended) {
      case SQLITE_CONSTRAINT_UNIQUE:
      case SQLITE_CONSTRAINT_PRIMARYKEY:
        code = ora::kUniqueKey;
        break;
      case SQLITE_CONSTRAINT_NOTNULL:
        code = ora::kNullIntoNotNull;
        break;
      case SQLITE_CONSTRAINT_CHECK:
        code = ora::kCheckViolated;
        break;
      case SQLITE_CONSTRAINT_FOREIGNKEY:
        code = ora::kParentKeyNotFound;
        break;
      case SQLITE_MISMATCH:
        code = ora::kInconsistentTypes;
        break;
      case SQLITE_BUSY:
      case SQLITE_BUSY_SNAPSHOT:
      case SQLITE_LOCKED:
        code = kResourceBusy;
        if (context.empty()) {
          text += " (another session's transaction on this file did not end in time; " +
                  std::string(kLockWaitSetting) + " sets the wait in seconds)";
        }
        break;
      default:
        // SQLite's own codes start at 1, which would read as Oracle's unique-key error; they
        // are shown offset past the numbers the system gives a meaning to.
        code = kSqliteCodeBase + extended;
        break;
    }
  }
  if (!context.empty()) text += " (" + std::string(context) + ")";
  return EngineError(code, text);
}

[[noreturn]] void throwSqlite(sqlite3* db, int rc, std::string_view context = {}) {
  throw sqliteError(db, rc, context);
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;
}  // namespace

namespace {

class SqliteEngine;

class SqliteStatement final : public Statement {
 public:
  // `written` is the statement as the session wrote it, before the engine's own rewrite of its
  // operators: a select-list expression is named as written there.
  SqliteStatement(SqliteEngine& engine, sqlite3* db, std::string_view sql,
                  std::string_view written = {});

  int parameterCount() const override { return sqlite3_bind_parameter_count(stmt_.get()); }
  std::vector<ParameterHint> parameterHints() override;
  const std::vector<ColumnInfo>& columns() const override { return columns_; }
  void execute(std::span<const Value> params) override;
  bool fetch(std::vector<Value>& row) override;
  std::uint64_t rowsAffected() const override { return affected_; }

 private:
  void bind(std::span<const Value> params);
  std::vector<ParameterHint> readParameterHints();
  void readRow(std::vector<Value>& row);
  void checkWrittenLengths();
  template <typename Tokens, typename Replacements>
  void checkNumberLiteral(const Tokens& tokens, std::size_t j, const std::string& table,
                          const std::string& column, const std::optional<NumberLimit>& limit,
                          Replacements& replacements);
  void checkLiteralsKeptWhole();
  void step();

  SqliteEngine& engine_;
  sqlite3* db_;
  StmtHandle stmt_;
  std::string sql_;
  std::vector<ColumnInfo> columns_;
  std::vector<bool> dateColumns_;
  std::vector<bool> padChar_;  // a CHAR(n) column with its length declared
  bool pendingRow_ = false;
  bool done_ = true;
  std::uint64_t affected_ = 0;
  std::string scratch_;
  std::string guardTable_;                   // written with computed text: run guarded
  std::optional<EngineError> literalError_;  // a literal too long for its column
  bool savepoint_ = false;                   // a user's SAVEPOINT statement
  // Per parameter: the number column it writes, whose rounding and precision the value meets.
  std::vector<std::optional<NumberLimit>> limits_;
  std::vector<std::string> limitColumns_;
  bool limitsRead_ = false;
  std::string fitted_;  // a bound number after its column's rounding
};

class SqliteEngine final : public Engine {
 public:
  SqliteEngine(DbHandle db, const EngineOptions& options) : db_(std::move(db)) {
    functions_.utf8 = isUtf8Charset(options.oracleCharset);
    int rc = registerOracleFunctions(db_.get(), &functions_);
    if (rc != SQLITE_OK) throwSqlite(db_.get(), rc);
  }
  ~SqliteEngine() override {
    if (db_ && !sqlite3_get_autocommit(db_.get()))
      sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }

  std::unique_ptr<Statement> prepare(std::string_view sql) override {
    checkUsable();
    std::vector<SqlToken> words;
    for (const SqlToken& t : tokenizeSql(sql)) {
      if (isSignificant(t)) words.push_back(t);
      if (words.size() == 3) break;
    }
    // A table or view of the database's own named DUAL takes the place of the session's.
    if (words.size() == 3 && upperName(words[0].text) == "CREATE" &&
        (upperName(words[1].text) == "TABLE" || upperName(words[1].text) == "VIEW") &&
        upperName(words[2].text) == "DUAL") {
      exec("DROP VIEW IF EXISTS temp.dual");
    }
    // A computed value meets its column's NUMBER(p,s) as the engine fits bound and literal ones.
    std::string adapted = sqliteStatementText(
        sql,
        [this](const std::string& table, std::vector<std::string>* ordered)
            -> const std::map<std::string, std::string>& { return tableColumns(table, ordered); },
        FitWritten::Computed);
    return std::make_unique<SqliteStatement>(*this, db_.get(), adapted, sql);
  }
  // SQLite's own state says whether a transaction is open: a statement such as COMMIT
  // TRANSACTION or a trigger's RAISE(ROLLBACK) may have ended it.
  void commit() override {
    checkOpen();
    if (lostCause_) {
      EngineError lost = transactionLost();
      lostCause_.reset();
      throw lost;
    }
    began_ = false;
    if (sqlite3_get_autocommit(db_.get())) return;
    int rc = sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      EngineError error = sqliteError(db_.get(), rc, "at commit");
      // A commit that could not finish leaves the transaction open, or (disk full, I/O error)
      // rolled back by SQLite; either way nothing of it is saved yet.
      if (!sqlite3_get_autocommit(db_.get())) began_ = true;
      throw EngineError(error.code(), std::string(error.what()) +
                                          (began_ ? "; the transaction is still open"
                                                  : "; the database rolled back the transaction: "
                                                    "nothing since the last commit is saved"));
    }
  }
  void rollback() override {
    checkOpen();
    lostCause_.reset();
    began_ = false;
    if (sqlite3_get_autocommit(db_.get())) return;
    exec("ROLLBACK");
  }
  void savepoint(std::string_view name) override {
    beginTransaction(false);
    exec("SAVEPOINT " + std::string(name));
  }
  void rollbackToSavepoint(std::string_view name) override {
    checkUsable();
    exec("ROLLBACK TO SAVEPOINT " + std::string(name));
  }
  void releaseSavepoint(std::string_view name) override {
    checkUsable();
    exec("RELEASE SAVEPOINT " + std::string(name));
  }
  std::string positionalMarker(int index) const override { return "?" + std::to_string(index); }
  // The date arrives as SQLite's own date text; the wrapper makes the describe say DATE.
  std::optional<std::string> dateMarker(int index) const override {
    return "OCIDB_DATE(" + positionalMarker(index) + ")";
  }
  // The divisor function refuses zero (1476) and gives a real, so that 7 / 2 is 3.5.
  std::pair<std::string, std::string> divisorWrapping() const override {
    return {"OCIDB_DIVISOR(", ")"};
  }
  std::pair<std::string, std::string> concatOperandWrapping() const override {
    return {"OCIDB_CONCAT(", ")"};
  }
  std::string quoteIdentifier(std::string_view oracleName) const override {
    std::string quoted = "\"";
    for (char c : oracleName) {
      quoted += c;
      if (c == '"') quoted += '"';
    }
    return quoted + "\"";
  }
  void setSessionFormats(const SessionFormats& formats) override { functions_.formats = formats; }
  char decimalChar() const { return functions_.formats.decimalChar; }
  std::string versionText() override { return sqlite3_libversion(); }
  bool alive() override { return db_ != nullptr; }
  void close(bool commitFirst) override {
    if (!db_) return;
    DbHandle db = std::move(db_);
    bool lost = lostCause_.has_value();
    std::string cause = lost ? *lostCause_ : std::string();
    lostCause_.reset();
    if (lost && commitFirst) {
      throw EngineError(kTransactionRolledBack, lostText(cause) + " (at logoff)");
    }
    if (sqlite3_get_autocommit(db.get())) return;
    int rc = sqlite3_exec(db.get(), commitFirst ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      // The error is read before the rollback, which would replace it.
      EngineError error = sqliteError(db.get(), rc, "at logoff; the transaction is rolled back");
      if (!sqlite3_get_autocommit(db.get()))
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw error;
    }
  }

  // Writes run in a transaction the session ends with commit or rollback, begun IMMEDIATE so
  // that a second writer waits here, before it has done anything, for the first to commit.
  // Reads run on their own, so that a long session holds no lock while it only reads; in WAL
  // mode they never hold up another session's commit.
  void beginTransaction(bool forWrite) {
    checkUsable();
    if (!sqlite3_get_autocommit(db_.get())) return;
    int rc =
        sqlite3_exec(db_.get(), forWrite ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throwSqlite(db_.get(), rc);
    began_ = true;
  }
  // Called with the error of a failed statement, before anything else touches the connection.
  // When SQLite has rolled back the whole transaction (disk full, I/O error, RAISE(ROLLBACK)),
  // the session has lost its work: the error says so, and every later statement is refused
  // (2091) until the session rolls back, so that no later statement runs in a fresh
  // transaction that a commit would then save as if nothing had happened.
  EngineError statementFailed(const EngineError& error) {
    if (began_ && sqlite3_get_autocommit(db_.get())) {
      began_ = false;
      lostCause_ = error.what();
      return EngineError(error.code(),
                         std::string(error.what()) +
                             " (the database rolled back the whole transaction: nothing since "
                             "the last commit is saved)");
    }
    return error;
  }
  // After a statement that succeeded: it may have ended the transaction itself.
  void statementDone() {
    if (began_ && sqlite3_get_autocommit(db_.get())) began_ = false;
  }
  void checkUsable() const {
    checkOpen();
    if (lostCause_) throw transactionLost();
  }

  // Declared column types of a table, upper-case names (cached until the schema changes).
  const std::map<std::string, std::string>& tableColumns(const std::string& table,
                                                         std::vector<std::string>* ordered);

 public:
  // SQLite keeps any length in a VARCHAR(n); Oracle refuses it with 12899. Bound values are
  // checked before they reach SQLite, literals when the statement is prepared; a statement that
  // writes computed text (INSERT ... SELECT, SET c = c || 'x') runs between temp triggers
  // (this connection only) that refuse what is too long. Triggers on every write would double
  // the cost of an import, so they exist only while such a statement runs.
  void installLengthGuard(const std::string& table);
  void removeLengthGuard(const std::string& table);
  // The text columns of a table with a declared length: name -> length.
  std::map<std::string, int> limitedColumns(const std::string& table);
  // Which names are date columns of the tables a statement names.
  DateColumnTest dateColumnsOf(std::string_view sql);

 private:
  void checkOpen() const {
    if (!db_) throw EngineError(ora::kNotLoggedOn, "not logged on");
  }
  static std::string lostText(const std::string& cause) {
    return "transaction rolled back: the database ended the transaction after \"" + cause +
           "\"; nothing since the last commit is saved";
  }
  EngineError transactionLost() const {
    return EngineError(kTransactionRolledBack, lostText(*lostCause_) + " (ROLLBACK to go on)");
  }
  void exec(const std::string& sql) {
    checkOpen();
    int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throwSqlite(db_.get(), rc);
  }

  DbHandle db_;
  bool began_ = false;                    // this session began the open transaction
  std::optional<std::string> lostCause_;  // SQLite rolled back the transaction: why
  OracleFunctionContext functions_;
  struct TableInfo {
    std::map<std::string, std::string> types;
    std::vector<std::string> order;
  };
  std::map<std::string, TableInfo> tables_;
  int schemaVersion_ = -1;
};

std::map<std::string, int> SqliteEngine::limitedColumns(const std::string& table) {
  return sqliteLimitedTextColumns(tableColumns(table, nullptr));
}

DateColumnTest SqliteEngine::dateColumnsOf(std::string_view sql) {
  return sqliteDateColumnsOf(
      sql,
      [this](const std::string& table, std::vector<std::string>* ordered)
          -> const std::map<std::string, std::string>& { return tableColumns(table, ordered); });
}

void SqliteEngine::installLengthGuard(const std::string& table) {
  for (const std::string& create : sqliteLengthGuard(table, tableColumns(table, nullptr)).creates)
    exec(create);
}

void SqliteEngine::removeLengthGuard(const std::string& table) {
  for (const char* event : {"INSERT", "UPDATE"}) {
    sqlite3_exec(db_.get(),
                 ("DROP TRIGGER IF EXISTS temp." + sqliteLengthGuardName(table, event)).c_str(),
                 nullptr, nullptr, nullptr);
  }
}

const std::map<std::string, std::string>& SqliteEngine::tableColumns(
    const std::string& table, std::vector<std::string>* ordered) {
  int version = 0;
  {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "PRAGMA schema_version", -1, &raw, nullptr) == SQLITE_OK) {
      StmtHandle s(raw);
      if (sqlite3_step(raw) == SQLITE_ROW) version = sqlite3_column_int(raw, 0);
    }
  }
  if (version != schemaVersion_) {
    tables_.clear();
    schemaVersion_ = version;
  }
  std::string key = upperName(table);
  auto found = tables_.find(key);
  if (found == tables_.end()) {
    TableInfo info;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "SELECT name, type FROM pragma_table_info(?1)", -1, &raw,
                           nullptr) == SQLITE_OK) {
      StmtHandle s(raw);
      sqlite3_bind_text(raw, 1, table.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(raw) == SQLITE_ROW) {
        std::string column = upperName(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
        const unsigned char* type = sqlite3_column_text(raw, 1);
        info.types[column] = type ? reinterpret_cast<const char*>(type) : "";
        info.order.push_back(column);
      }
    }
    found = tables_.emplace(key, std::move(info)).first;
  }
  if (ordered) *ordered = found->second.order;
  return found->second.types;
}

SqliteStatement::SqliteStatement(SqliteEngine& engine, sqlite3* db, std::string_view sql,
                                 std::string_view written)
    : engine_(engine), db_(db), sql_(sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql_.data(), static_cast<int>(sql_.size()), &raw, &tail);
  if (rc != SQLITE_OK) throwSqlite(db, rc);
  if (!raw)
    throw EngineError(ora::kInvalidStatement, "invalid SQL statement: the text holds no statement");
  stmt_.reset(raw);
  for (const char* p = tail; p && *p; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
      throw EngineError(ora::kInvalidCharacter,
                        "invalid character: more than one statement in one call");
    }
  }
  int count = sqlite3_column_count(raw);
  DateColumnTest dateColumns = engine_.dateColumnsOf(sql_);
  std::vector<std::string> items, writtenItems;
  bool itemsRead = false, writtenRead = false;
  for (int i = 0; i < count; ++i) {
    const char* declared = sqlite3_column_decltype(raw, i);
    const char* name = sqlite3_column_name(raw, i);
    if (declared) {
      columns_.push_back(sqliteColumnFromDeclaredType(name ? name : "", declared));
    } else {
      if (!itemsRead) {
        items = sqliteSelectListItems(sql_);
        itemsRead = true;
      }
      std::string_view expression = static_cast<int>(items.size()) == count
                                        ? std::string_view(items[static_cast<std::size_t>(i)])
                                        : std::string_view(name ? name : "");
      columns_.push_back(sqliteColumnFromExpression(name ? name : "", expression, dateColumns));
    }
    dateColumns_.push_back(columns_.back().type == OracleType::Date);
    padChar_.push_back(declared && columns_.back().type == OracleType::Char &&
                       std::strchr(declared, '(') != nullptr);
    // A bare SYSDATE is run as SYSDATE(); its column keeps Oracle's name.
    if (!declared && name && upperName(name) == "SYSDATE()") columns_.back().name = "SYSDATE";
    // An expression the engine rewrote (d + 1, a / b) keeps the name it was written with.
    if (!declared && name && !written.empty() && written != sql_ &&
        static_cast<int>(items.size()) == count && items[static_cast<std::size_t>(i)] == name) {
      if (!writtenRead) {
        writtenItems = sqliteSelectListItems(written);
        writtenRead = true;
      }
      if (writtenItems.size() == items.size())
        columns_.back().name = upperName(writtenItems[static_cast<std::size_t>(i)]);
    }
    // The session layer wraps every divisor; the name shows the division as written.
    for (const char* wrapper : {"OCIDB_DIVISOR", "OCIDB_CONCAT"}) {
      if (!declared && columns_.back().name.find(wrapper) != std::string::npos)
        columns_.back().name = withoutCallsOf(columns_.back().name, wrapper);
    }
  }
  if (count == 0) checkWrittenLengths();
  checkLiteralsKeptWhole();
  savepoint_ = firstKeyword(sql_) == "SAVEPOINT";
}

// A number literal anywhere in the statement (a select list, a return variable's value) that a
// double cannot hold: SQLite would round it silently, so the statement is refused instead.
// Literals written into NUMBER(p,s) columns were fitted to their columns before.
void SqliteStatement::checkLiteralsKeptWhole() {
  if (literalError_) return;
  try {
    sqliteCheckLiteralsKeptWhole(sql_);
  } catch (const EngineError& e) {
    literalError_ = e;
  }
}

std::vector<ParameterHint> SqliteStatement::parameterHints() {
  std::vector<ParameterHint> hints = readParameterHints();
  limitsRead_ = true;
  limits_.assign(hints.size(), std::nullopt);
  limitColumns_.assign(hints.size(), std::string());
  for (std::size_t i = 0; i < hints.size(); ++i) {
    const ParameterHint& h = hints[i];
    if (h.kind != ParameterHint::Kind::Number || h.column.empty()) continue;
    const auto& types = engine_.tableColumns(h.table, nullptr);
    if (auto found = types.find(h.column); found != types.end()) {
      limits_[i] = sqliteNumberLimitOf(found->second);
      limitColumns_[i] = "\"" + h.table + "\".\"" + h.column + "\"";
    }
  }
  return hints;
}

std::vector<ParameterHint> SqliteStatement::readParameterHints() {
  return sqliteParameterHints(
      sql_, parameterCount(),
      [this](const std::string& table,
             std::vector<std::string>* ordered) -> const std::map<std::string, std::string>& {
        return engine_.tableColumns(table, ordered);
      });
}

void SqliteStatement::bind(std::span<const Value> params) {
  sqlite3_stmt* s = stmt_.get();
  int count = parameterCount();
  if (static_cast<int>(params.size()) < count) {
    throw EngineError(ora::kNotAllBound, "not all variables bound");
  }
  // A statement without rows runs to its end inside execute, so its texts need no copy; a
  // query reads its parameters while its rows are fetched, after the caller's values may change.
  sqlite3_destructor_type lifetime = columns_.empty() ? SQLITE_STATIC : SQLITE_TRANSIENT;
  if (!limitsRead_) parameterHints();
  Value fitted;
  for (int i = 0; i < count; ++i) {
    const Value* value = &params[static_cast<std::size_t>(i)];
    const std::size_t index = static_cast<std::size_t>(i);
    if (index < limits_.size() && limits_[index] &&
        (value->kind == ValueKind::Decimal || value->kind == ValueKind::Double ||
         (value->kind == ValueKind::Integer &&
          (limits_[index]->precision > 0 || limits_[index]->scale < 0)))) {
      // The value as its column keeps it: rounded to the scale, or refused (1438).
      fitted_.clear();
      if (value->kind == ValueKind::Decimal) {
        fitted_ = value->text;
      } else {
        char text[40];
        auto result = value->kind == ValueKind::Integer
                          ? std::to_chars(text, text + sizeof text, value->integer)
                          : std::to_chars(text, text + sizeof text, value->real);
        fitted_.assign(text, result.ptr);
      }
      fitted.setDecimal(fitNumber(fitted_, *limits_[index], limitColumns_[index]));
      value = &fitted;
    }
    const Value& v = *value;
    int rc = SQLITE_OK;
    switch (v.kind) {
      case ValueKind::Null:
        rc = sqlite3_bind_null(s, i + 1);
        break;
      case ValueKind::Integer:
        rc = sqlite3_bind_int64(s, i + 1, v.integer);
        break;
      case ValueKind::Double:
        rc = sqlite3_bind_double(s, i + 1, v.real);
        break;
      case ValueKind::Decimal: {
        std::int64_t whole = 0;
        const char* first = v.text.data();
        const char* last = first + v.text.size();
        auto result = std::from_chars(first, last, whole);
        if (result.ec == std::errc() && result.ptr == last) {
          rc = sqlite3_bind_int64(s, i + 1, whole);
        } else {
          sqliteCheckKeptWhole(v.text);
          double real = 0;
          std::from_chars(first, last, real);
          rc = sqlite3_bind_double(s, i + 1, real);
        }
        break;
      }
      case ValueKind::Text: {
        // Given as terminated text (a std::string always is), SQLite hands it to SQL functions
        // as it is instead of copying it to add the terminator; text holding a NUL byte keeps
        // its length.
        int length = static_cast<int>(v.text.size());
        if (lifetime == SQLITE_STATIC && !std::memchr(v.text.data(), 0, v.text.size())) length = -1;
        rc = sqlite3_bind_text(s, i + 1, v.text.c_str(), length, lifetime);
        break;
      }
      case ValueKind::Blob:
        rc = sqlite3_bind_blob(s, i + 1, v.text.data(), static_cast<int>(v.text.size()),
                               SQLITE_TRANSIENT);
        break;
      case ValueKind::Date:
        scratch_.clear();
        appendIsoDateTime(scratch_, v.date);
        rc = sqlite3_bind_text(s, i + 1, scratch_.data(), static_cast<int>(scratch_.size()),
                               SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) throwSqlite(db_, rc);
  }
}

void SqliteStatement::execute(std::span<const Value> params) {
  pendingRow_ = false;
  done_ = false;
  affected_ = 0;
  if (literalError_) throw *literalError_;
  if (guardTable_.empty()) {
    sqlite3_reset(stmt_.get());
    bind(params);
    step();
    return;
  }
  engine_.beginTransaction(true);
  engine_.installLengthGuard(guardTable_);
  try {
    // Prepared again, so that the program holds the triggers.
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql_.data(), static_cast<int>(sql_.size()), &raw, nullptr);
    if (rc != SQLITE_OK) throwSqlite(db_, rc);
    stmt_.reset(raw);
    bind(params);
    step();
  } catch (...) {
    engine_.removeLengthGuard(guardTable_);
    throw;
  }
  engine_.removeLengthGuard(guardTable_);
}

void SqliteStatement::step() {
  sqlite3_stmt* s = stmt_.get();
  // A user's SAVEPOINT opens a transaction as any write does, so that it is never the
  // outermost one, whose release would commit.
  if (!sqlite3_stmt_readonly(s) || savepoint_) {
    engine_.beginTransaction(!savepoint_);
  } else {
    engine_.checkUsable();
  }
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    pendingRow_ = true;
  } else if (rc == SQLITE_DONE) {
    done_ = true;
    if (columns_.empty()) affected_ = static_cast<std::uint64_t>(sqlite3_changes64(db_));
    sqlite3_reset(s);
    engine_.statementDone();
  } else {
    EngineError error = sqliteError(db_, rc);
    done_ = true;
    sqlite3_reset(s);
    throw engine_.statementFailed(error);
  }
}

// Decides how the declared text lengths of the written table are held: values that are bound
// markers are checked by the session layer (their hints carry the length), literals here;
// anything else makes the statement run guarded.
void SqliteStatement::checkWrittenLengths() {
  std::vector<SqlToken> tokens;
  for (const SqlToken& t : tokenizeSql(sql_)) {
    if (t.type != SqlToken::Type::Space && t.type != SqlToken::Type::Comment) tokens.push_back(t);
  }
  if (tokens.size() < 3) return;
  std::string first = upperName(tokens[0].text);
  std::size_t at = 0;
  if (first == "UPDATE") {
    at = 1;
    if (at + 1 < tokens.size() && upperName(tokens[at].text) == "OR") at += 2;
  } else if (first == "INSERT" || first == "REPLACE") {
    for (std::size_t k = 1; k < tokens.size() && k < 5; ++k) {
      if (upperName(tokens[k].text) == "INTO") {
        at = k + 1;
        break;
      }
    }
  }
  if (at == 0 || at >= tokens.size()) return;
  auto nameOf = [](const SqlToken& t) {
    std::string text(t.text);
    if (t.type == SqlToken::Type::QuotedName) text = text.substr(1, text.size() - 2);
    return text;
  };
  std::string table = nameOf(tokens[at]);
  std::size_t k = at + 1;
  if (k + 1 < tokens.size() && tokens[k].text == ".") {  // main.t
    table = nameOf(tokens[k + 1]);
    k += 2;
  }
  std::map<std::string, int> limited = engine_.limitedColumns(table);
  // Number columns: a literal written there is read and rounded as Oracle would store it.
  std::map<std::string, std::optional<NumberLimit>> numbers;
  for (const auto& [column, declared] : engine_.tableColumns(table, nullptr)) {
    if (sqliteColumnFromDeclaredType(column, declared.c_str()).type == OracleType::Number)
      numbers[column] = sqliteNumberLimitOf(declared);
  }
  if (limited.empty() && numbers.empty()) return;
  struct Replacement {
    std::size_t offset, length;
    std::string text;
  };
  std::vector<Replacement> replacements;
  // One value: a marker, a literal or NULL is simple; its end is the returned index.
  auto simpleValue = [&](std::size_t j, std::size_t& end) {
    if (j + 1 < tokens.size() && tokens[j].text == "?" &&
        tokens[j + 1].type == SqlToken::Type::Number) {
      end = j + 2;
    } else if (j + 1 < tokens.size() && (tokens[j].text == "-" || tokens[j].text == "+") &&
               tokens[j + 1].type == SqlToken::Type::Number) {
      end = j + 2;
    } else if (j < tokens.size() &&
               (tokens[j].type == SqlToken::Type::String ||
                tokens[j].type == SqlToken::Type::Number || upperName(tokens[j].text) == "NULL")) {
      end = j + 1;
    } else {
      return false;
    }
    // Simple only when the value ends there ('a' || 'b' is computed).
    if (end == tokens.size()) return true;
    std::string next = upperName(tokens[end].text);
    return next == "," || next == ")" || next == "WHERE" || next == "RETURNING" || next == "FROM" ||
           next == "ON" || next == ";";
  };
  auto checkLiteral = [&](const std::string& column, std::size_t j) {
    if (auto number = numbers.find(upperName(column)); number != numbers.end()) {
      checkNumberLiteral(tokens, j, table, number->first, number->second, replacements);
      return;
    }
    auto found = limited.find(upperName(column));
    if (found == limited.end() || tokens[j].type != SqlToken::Type::String) return;
    std::string_view text = tokens[j].text.substr(1, tokens[j].text.size() - 2);
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++length;
    }
    if (length > static_cast<std::size_t>(found->second) && !literalError_) {
      literalError_ = EngineError(ora::kValueTooLarge,
                                  "value too large for column \"" + upperName(table) + "\".\"" +
                                      found->first + "\" (actual: " + std::to_string(length) +
                                      ", maximum: " + std::to_string(found->second) + ")");
    }
  };
  bool checked = false;
  if (first == "UPDATE") {
    if (k < tokens.size() && upperName(tokens[k].text) == "SET") {
      checked = true;
      for (std::size_t j = k + 1; j < tokens.size();) {
        std::string word = upperName(tokens[j].text);
        if (word == "WHERE" || word == "RETURNING" || word == "FROM") break;
        std::size_t end = 0;
        if (j + 2 < tokens.size() && tokens[j + 1].text == "=" && simpleValue(j + 2, end)) {
          checkLiteral(nameOf(tokens[j]), j + 2);
        } else if (j + 1 < tokens.size() && tokens[j + 1].text == "=" &&
                   !limited.count(upperName(nameOf(tokens[j])))) {
          // A computed value for a column without a length: skip to the next assignment.
          int depth = 0;
          end = j + 2;
          while (end < tokens.size()) {
            if (tokens[end].text == "(") ++depth;
            if (tokens[end].text == ")") --depth;
            std::string w = upperName(tokens[end].text);
            if (depth == 0 &&
                (tokens[end].text == "," || w == "WHERE" || w == "RETURNING" || w == "FROM"))
              break;
            ++end;
          }
        } else {
          checked = false;
          break;
        }
        j = end;
        if (j < tokens.size() && tokens[j].text == ",") ++j;
      }
    }
  } else {
    std::vector<std::string> columns;
    if (k < tokens.size() && tokens[k].text == "(") {
      for (++k; k < tokens.size() && tokens[k].text != ")"; ++k) {
        if (tokens[k].text != ",") columns.push_back(nameOf(tokens[k]));
      }
      ++k;
    } else {
      engine_.tableColumns(table, &columns);
    }
    if (k < tokens.size() && upperName(tokens[k].text) == "VALUES") {
      checked = true;
      ++k;
      while (checked && k < tokens.size() && tokens[k].text == "(") {
        std::size_t index = 0;
        ++k;
        for (;;) {
          std::size_t end = 0;
          if (!simpleValue(k, end)) {
            // A computed value is fine only for a column without a length.
            if (index >= columns.size() || limited.count(upperName(columns[index]))) {
              checked = false;
              break;
            }
            int depth = 0;
            end = k;
            while (end < tokens.size() &&
                   !(depth == 0 && (tokens[end].text == "," || tokens[end].text == ")"))) {
              if (tokens[end].text == "(") ++depth;
              if (tokens[end].text == ")") --depth;
              ++end;
            }
          } else if (index < columns.size()) {
            checkLiteral(columns[index], k);
          }
          k = end;
          ++index;
          if (k < tokens.size() && tokens[k].text == ",") {
            ++k;
            continue;
          }
          if (k < tokens.size() && tokens[k].text == ")") ++k;
          break;
        }
        if (k < tokens.size() && tokens[k].text == ",") ++k;
      }
    }
  }
  if (!checked && !limited.empty()) guardTable_ = table;
  if (replacements.empty() || literalError_) return;
  for (auto r = replacements.rbegin(); r != replacements.rend(); ++r) {
    sql_.replace(r->offset, r->length, r->text);
  }
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql_.data(), static_cast<int>(sql_.size()), &raw, nullptr);
  if (rc != SQLITE_OK) throwSqlite(db_, rc);
  stmt_.reset(raw);
}

// A literal written into a number column: text is read with the session's decimal character
// (1722 when it is no number), and the number is rounded to the column's scale or refused
// (1438), as Oracle stores it. The literal is replaced by what is to be stored.
template <typename Tokens, typename Replacements>
void SqliteStatement::checkNumberLiteral(const Tokens& tokens, std::size_t j,
                                         const std::string& table, const std::string& column,
                                         const std::optional<NumberLimit>& limit,
                                         Replacements& replacements) {
  if (literalError_) return;
  const auto& first = tokens[j];
  std::size_t last = j;
  std::string canonical;
  if (first.type == SqlToken::Type::String) {
    if (!tryParseNlsNumber(stringLiteralValue(first.text), engine_.decimalChar(), canonical)) {
      literalError_ = EngineError(ora::kInvalidNumber,
                                  "invalid number: " + std::string(first.text) + " for column \"" +
                                      upperName(table) + "\".\"" + column + "\"");
      return;
    }
  } else if (first.type == SqlToken::Type::Number ||
             ((first.text == "-" || first.text == "+") && j + 1 < tokens.size() &&
              tokens[j + 1].type == SqlToken::Type::Number)) {
    if (first.type != SqlToken::Type::Number) last = j + 1;
    canonical = (first.text == "-" ? "-" : "") + std::string(tokens[last].text);
  } else {
    return;
  }
  try {
    std::string stored =
        limit ? fitNumber(canonical, *limit, "\"" + upperName(table) + "\".\"" + column + "\"")
              : canonical;
    std::int64_t whole = 0;
    auto result = std::from_chars(stored.data(), stored.data() + stored.size(), whole);
    if (result.ec != std::errc() || result.ptr != stored.data() + stored.size()) {
      sqliteCheckKeptWhole(stored);
    }
    std::size_t offset = static_cast<std::size_t>(first.text.data() - sql_.data());
    std::size_t end =
        static_cast<std::size_t>(tokens[last].text.data() - sql_.data()) + tokens[last].text.size();
    std::string_view written(sql_.data() + offset, end - offset);
    if (written != stored) replacements.push_back({offset, end - offset, stored});
  } catch (const EngineError& e) {
    literalError_ = e;
  }
}

void SqliteStatement::readRow(std::vector<Value>& row) {
  sqlite3_stmt* s = stmt_.get();
  std::size_t count = columns_.size();
  if (row.size() != count) row.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    Value& v = row[i];
    int column = static_cast<int>(i);
    switch (sqlite3_column_type(s, column)) {
      case SQLITE_NULL:
        v.setNull();
        break;
      case SQLITE_INTEGER:
        v.setInteger(sqlite3_column_int64(s, column));
        break;
      case SQLITE_FLOAT: {
        // Computed in binary: the 15 digits the double holds for sure, not its noise.
        double real = sqlite3_column_double(s, column);
        if (std::isfinite(real)) {
          v.setDecimal(sqliteRealAsDecimal(real));
        } else {
          v.setDouble(real);
        }
        break;
      }
      case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(s, column);
        v.setBlob(std::string_view(static_cast<const char*>(data),
                                   static_cast<std::size_t>(sqlite3_column_bytes(s, column))));
        break;
      }
      default: {
        const unsigned char* data = sqlite3_column_text(s, column);
        std::string_view text(reinterpret_cast<const char*>(data),
                              static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
        if (dateColumns_[i] && parseIsoDateTime(text, v.date)) {
          v.kind = ValueKind::Date;
        } else if (dateColumns_[i] && text.find_first_not_of(" \t") == std::string_view::npos) {
          // An empty or blank text in a date column (files made by other tools hold them) is
          // no date: NULL, as Oracle would have stored it.
          v.setNull();
        } else {
          v.setText(text);
          // CHAR(n) is blank-padded to its length, as Oracle stores it.
          if (columns_[i].type == OracleType::Char && padChar_[i]) {
            std::size_t characters = 0;
            for (char c : v.text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            std::size_t wanted = static_cast<std::size_t>(columns_[i].size);
            if (characters < wanted) v.text.append(wanted - characters, ' ');
          }
        }
      }
    }
  }
}

bool SqliteStatement::fetch(std::vector<Value>& row) {
  if (pendingRow_) {
    pendingRow_ = false;
    readRow(row);
    return true;
  }
  if (done_) return false;
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) {
    readRow(row);
    return true;
  }
  if (rc != SQLITE_DONE) {
    EngineError error = sqliteError(db_, rc);
    done_ = true;
    sqlite3_reset(stmt_.get());
    throw engine_.statementFailed(error);
  }
  done_ = true;
  sqlite3_reset(stmt_.get());
  return false;
}

}  // namespace

std::unique_ptr<Engine> openSqliteEngine(const ConnectTarget& target,
                                         const EngineOptions& options) {
  struct stat info {};
  if (!target.create && ::stat(target.location.c_str(), &info) != 0) {
    throw EngineError(kSqliteCodeBase + SQLITE_CANTOPEN,
                      "unable to open database file: \"" + target.location +
                          "\" does not exist (sqlite:PATH?mode=rwc creates it)");
  }
  // The process keeps no memory statistics of SQLite: they take a global lock on every
  // allocation, several per inserted row. Fails harmlessly once SQLite is initialised.
  static std::once_flag memoryStatistics;
  std::call_once(memoryStatistics, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  sqlite3* raw = nullptr;
  int flags =
      SQLITE_OPEN_READWRITE | (target.create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(target.location.c_str(), &raw, flags, nullptr);
  DbHandle db(raw);
  if (rc != SQLITE_OK) throwSqlite(db.get(), rc, target.location);
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), lockWaitMilliseconds());
  // Reading the schema proves the file is a database; foreign keys are enforced, as in Oracle.
  rc = sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_master; PRAGMA foreign_keys = ON",
                    nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throwSqlite(db.get(), rc, target.location);
  // Write-ahead logging lets readers and one writer work side by side: an export reading the
  // file never holds up an import's commit. The mode stays with the file. Where it cannot be
  // had (a file system without shared memory, a read-only file) the file keeps its journal.
  sqlite3_exec(db.get(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  return std::make_unique<SqliteEngine>(std::move(db), options);
}

}  // namespace ocidb
