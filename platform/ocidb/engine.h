// The engine seam: what a database engine (SQLite, PostgreSQL, ODBC) gives the Oracle session
// layer behind the OCI7 calls. The session layer owns every Oracle rule (placeholders by name,
// NLS text forms, PL/SQL blocks, 7-byte dates, error numbers the class library relies on); an
// engine only runs engine SQL and moves canonical values. Engines throw EngineError, nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ocidb/oracle_errors.h"

namespace ocidb {

// The step of a call in which an error arose.
enum class ErrorPhase : std::uint8_t {
  Unknown,
  Logon,
  Parse,     // reading the statement, preparing it
  Describe,  // the select list
  Bind,      // binds and defines, reading bound values
  Execute,
  Fetch,
  Commit,  // commit, rollback, savepoints
  Logoff,
};
// "parse", "execute", ...; "" for Unknown.
const char* phaseName(ErrorPhase phase);

// An error crossing the seam: the Oracle error number the class library and the modes see (the
// table of oracle_errors.h; otherwise the engine's own code) and the engine's own message text,
// unchanged. The layer that knows them adds the statement and the step that failed, so that a
// log line can name what to fix; the message text never changes for it.
class EngineError : public std::runtime_error {
 public:
  EngineError(int oracleCode, const std::string& engineText)
      : std::runtime_error(engineText), code_(oracleCode) {}
  int code() const { return code_; }
  const std::string& statement() const { return statement_; }  // empty when not known
  ErrorPhase phase() const { return phase_; }

  // Names the statement and the step, unless a layer closer to the failure named them already.
  void setContext(std::string_view statement, ErrorPhase phase) {
    if (phase_ != ErrorPhase::Unknown) return;
    statement_.assign(statement);
    phase_ = phase;
  }

 private:
  int code_;
  std::string statement_;
  ErrorPhase phase_ = ErrorPhase::Unknown;
};

// Calendar fields of a date or timestamp, no time zone. Fractions of a second are dropped.
struct DateTime {
  int year = 0;  // 1..9999 (negative years are not supported)
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

enum class ValueKind : std::uint8_t {
  Null,
  Integer,  // integer
  Double,   // real
  Decimal,  // text: canonical decimal, "-" sign, "." point, no exponent ("-12.5", "1000", "0.25")
  Text,     // text: bytes, passed through unchanged
  Blob,     // text: bytes
  Date,     // date
};

// One canonical value. Engines reuse Value objects from row to row (fetch assigns into them),
// so the text member keeps its capacity and fetching allocates nothing in the steady state.
struct Value {
  ValueKind kind = ValueKind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
  DateTime date;

  void setNull() { kind = ValueKind::Null; }
  void setInteger(std::int64_t v) {
    kind = ValueKind::Integer;
    integer = v;
  }
  void setDouble(double v) {
    kind = ValueKind::Double;
    real = v;
  }
  void setDecimal(std::string_view v) {
    kind = ValueKind::Decimal;
    text.assign(v);
  }
  void setText(std::string_view v) {
    kind = ValueKind::Text;
    text.assign(v);
  }
  void setBlob(std::string_view v) {
    kind = ValueKind::Blob;
    text.assign(v);
  }
  void setDate(const DateTime& v) {
    kind = ValueKind::Date;
    date = v;
  }
};

// Oracle internal type codes reported for a column (mirrors the codes odescr publishes).
enum class OracleType : std::int16_t {
  Varchar = 1,  // text with a declared length (size = that length)
  Number = 2,   // any numeric column
  Long = 8,     // unbounded text (size 0 or the engine's limit)
  RowId = 11,
  Date = 12,     // dates and timestamps (size 7)
  Raw = 23,      // bytes with a declared length
  LongRaw = 24,  // unbounded bytes
  Char = 96,     // fixed-length text
};

// One select-list column as Oracle's describe reports it. The engine gives the name already in
// Oracle's dictionary form: SQLite names upper case always; PostgreSQL names upper case when the
// engine's name is all lower case (folded), unchanged otherwise.
struct ColumnInfo {
  std::string name;
  OracleType type = OracleType::Varchar;
  std::int32_t size = 0;         // bytes: declared length; 22 for numbers; 7 for dates
  std::int32_t displaySize = 0;  // characters needed to show any value
  std::int16_t precision = 0;    // numbers: declared precision, 0 when not declared
  std::int16_t scale = 0;        // numbers: declared scale (-127 for a float when unknown)
  bool nullable = true;
};

// What an engine knows about a positional parameter of a prepared statement: the type of the
// column or expression it meets. The session layer uses it to read a bound text the Oracle way
// (a number with the session's decimal character, a date with the session's date format) and to
// refuse a text longer than the target column (12899), and to read a text bound to bytes as the
// hex digits that spell them, as Oracle's implicit HEXTORAW (1465 for bad hex). Unknown leaves
// the value as bound.
struct ParameterHint {
  // Bytes: a byte column; a text bound there spells its bytes in hex (1465 when it does not).
  enum class Kind : std::uint8_t { Unknown, Number, Text, Date, Bytes } kind = Kind::Unknown;
  std::int32_t maxLength = 0;  // Text: declared maximum length in characters, 0 when unbounded
  std::string table;           // target table and column names for the 12899 message, if known
  std::string column;
};

// One prepared statement. Created by Engine::prepare, owned by the session layer, never outlives
// its engine. The SQL it was prepared from already has the engine's positional markers
// (Engine::positionalMarker) in place of Oracle's named placeholders.
class Statement {
 public:
  virtual ~Statement() = default;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Number of distinct positional parameters (the highest marker index).
  virtual int parameterCount() const = 0;
  // One hint per parameter (index 0 is marker 1); Unknown where the engine cannot tell.
  virtual std::vector<ParameterHint> parameterHints() = 0;

  // The select list, available after prepare and before any execute. Empty for a statement
  // that returns no rows.
  virtual const std::vector<ColumnInfo>& columns() const = 0;

  // Runs the statement with `params` (size == parameterCount()). For a query, positions before
  // the first row; rows are then read with fetch. The engine guarantees statement-level
  // atomicity: when execute throws, every effect of this execution is undone and the
  // transaction stays open and usable.
  virtual void execute(std::span<const Value> params) = 0;

  // Reads the next row of the last executed query into `row` (resized to columns().size(),
  // values assigned in place). Returns false at the end of the rows. Streams: an engine never
  // holds a whole result in memory.
  virtual bool fetch(std::vector<Value>& row) = 0;

  // Rows inserted, updated or deleted by the last execute; 0 for a query.
  virtual std::uint64_t rowsAffected() const = 0;

  // Array execute: runs the statement once per entry of `rows`, in order, as one call.
  // Stops at the first failing row: returns its index in `rows` and leaves its error in
  // `error`; every row before it stays done, the failing row alone is undone. Returns
  // rows.size() when every row ran. The default runs execute row by row; an engine with round
  // trips overrides it to batch rows (replaying a failed batch row by row so that exactly the
  // failing row fails). `affected` receives the sum of rowsAffected of the rows done.
  virtual std::size_t executeArray(std::span<const std::vector<Value>> rows,
                                   std::optional<EngineError>& error, std::uint64_t& affected);

  // Array execute that goes on past refused rows: every row runs in order, as if each ran
  // alone; a row that fails is undone alone and appended to `failures` (in row order) and the
  // rows after it still run. An error that ends the transaction or the session, or a call the
  // server cancelled (ora::stopsArrayExecute, oracle_errors.h), stops the call: it is appended
  // last and the result is false; the rows after it did not run. `affected` receives the sum of
  // rowsAffected of the rows done. The default calls executeArray again after each failing row; an
  // engine with round trips overrides it to carry on inside one batch.
  struct RowFailure {
    std::size_t row;
    EngineError error;
  };
  virtual bool executeArrayAll(std::span<const std::vector<Value>> rows,
                               std::vector<RowFailure>& failures, std::uint64_t& affected);

  // The rows of a streamed array execute and where its outcome goes. Rows are numbered from 0
  // over the whole stream.
  class RowSource {
   public:
    virtual ~RowSource() = default;
    // The next row, valid until the next call; null at the end of the rows.
    virtual const std::vector<Value>* next() = 0;
    // Whether next() has a row at hand, waiting for its producer up to `waitMs` milliseconds.
    virtual bool ready(int waitMs = 0) = 0;
    // Row `row` failed and was undone alone; called in row order.
    virtual void failed(std::size_t row, const EngineError& error) = 0;
    // Every row before `rows` is done: in, or handed to failed().
    virtual void done(std::size_t rows) = 0;
  };
  // Array execute over rows that arrive while it runs, with the rules of executeArrayAll: every
  // row runs as if alone, a refused row goes to source.failed() and the rows after it still run;
  // an error that ends the transaction or the session is handed to failed() last and the result
  // is false. The default runs executeArrayAll on the rows at hand, piece by piece; an engine
  // that streams rows to its server overrides it to keep one stream open across the pieces.
  virtual bool executeArrayStream(RowSource& source, std::uint64_t& affected);
};

// The session's text forms, handed to the engine whenever they change (at open and on ALTER
// SESSION), for the Oracle-style SQL functions that run inside the engine (TO_CHAR, TO_NUMBER,
// TO_DATE without a format model). Formats are Oracle format models.
struct SessionFormats {
  char decimalChar = ',';
  char groupChar = '.';
  std::string dateFormat = "DD-MON-RR";
  std::string language = "ITALIAN";  // month and day names of MON, MONTH, DY, DAY
};

// One open session on a database. Auto-commit is off: a transaction is open from the first
// statement after open, commit or rollback. Closing without commit rolls back; a process that
// dies leaves the engine to roll back.
class Engine {
 public:
  virtual ~Engine() = default;
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Prepares one engine SQL statement (no trailing semicolon needed). Errors of the statement
  // may surface here or at execute. The text is copied.
  virtual std::unique_ptr<Statement> prepare(std::string_view sql) = 0;

  virtual void commit() = 0;
  virtual void rollback() = 0;

  // Savepoints inside the open transaction, used by the session layer to make a multi-statement
  // PL/SQL block undo itself as one statement. Names are plain identifiers.
  virtual void savepoint(std::string_view name) = 0;
  virtual void rollbackToSavepoint(std::string_view name) = 0;
  virtual void releaseSavepoint(std::string_view name) = 0;

  // The engine's positional parameter marker for index n (from 1): "?1" on SQLite, "$1" on
  // PostgreSQL. The session layer writes it in place of each distinct :name. The session layer
  // also writes `DELETE t` as `DELETE FROM t` and a bare SYSDATE as SYSDATE(), on every engine.
  virtual std::string positionalMarker(int index) const = 0;

  // An unquoted Oracle identifier that the engine cannot take unquoted (it holds "$" or "#"),
  // written as the engine's quoted identifier that an unquoted Oracle name means: as is on
  // SQLite (case-blind), folded to lower case on PostgreSQL.
  virtual std::string quoteIdentifier(std::string_view oracleName) const = 0;

  // The marker of parameter n when the session layer has read its value itself as a date (the
  // bound text of TO_DATE(:name, 'model')) and passes it as a ValueKind::Date: an expression
  // the engine's SQL and describe take as a date. nullopt leaves such TO_DATE calls in the SQL.
  virtual std::optional<std::string> dateMarker(int index) const {
    (void)index;
    return std::nullopt;
  }

  // The marker of parameter n when the session layer has read its value itself as a number (the
  // bound text or literal of TO_NUMBER) and passes it as a canonical decimal: an expression the
  // engine's SQL takes as a number. nullopt leaves such TO_NUMBER calls in the SQL.
  virtual std::optional<std::string> numberMarker(int index) const {
    return positionalMarker(index);
  }

  // The texts written before and after the right operand of every "/": Oracle's division is
  // exact (7 / 2 is 3.5, 1 / 24 a whole hour of a day) and a zero divisor is an error (1476),
  // where an engine's own "/" may divide whole numbers whole or give NULL.
  virtual std::pair<std::string, std::string> divisorWrapping() const { return {}; }

  // The texts written around each operand of "||": Oracle reads a NULL there as the empty text
  // ('v=' || NULL is 'v='), where an engine's own "||" may make the whole concatenation NULL.
  virtual std::pair<std::string, std::string> concatOperandWrapping() const { return {}; }

  // Takes the session's text forms. Engines whose SQL functions do not depend on them ignore
  // the call (PostgreSQL may map them to orafce's settings).
  virtual void setSessionFormats(const SessionFormats& formats) { (void)formats; }

  // The engine's version text, e.g. "3.40.1" or "15.5".
  virtual std::string versionText() = 0;

  // False once the engine knows the connection is gone (an engine without a connection, such
  // as SQLite, is always alive). Calls on a dead engine throw EngineError 3114.
  virtual bool alive() = 0;

  // Ends the session. commitFirst: commit the open transaction first (a normal logoff), else
  // roll it back. Throws EngineError when the commit fails (the session is closed anyway).
  // The destructor closes without commit and never throws.
  virtual void close(bool commitFirst) = 0;
};

// A stretch [offset, offset + length) of a text.
struct TextSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// Where olog's connect string points. Built by parseConnectString (connect/connect_string.h).
struct ConnectTarget {
  enum class Kind { Sqlite, Postgres, Odbc } kind = Kind::Sqlite;
  // Sqlite: the file path. Postgres: a postgresql:// URI or a libpq key=value text, or in the
  // Oracle form the alias (a libpq service name, or host[:port]/dbname). Odbc: the ODBC
  // connection string.
  std::string location;
  bool oracleForm = false;  // Postgres given as user/password@alias
  std::string user;         // Oracle form only
  std::string password;     // Oracle form only; never logged or shown
  bool create = false;      // Sqlite: "?mode=rwc" asked for a new file when it is missing
  // Every password the connect string holds, as the readers of its kind see it: spans of the
  // whole text (blanks around it trimmed), so that a masked echo hides just what they read.
  std::vector<TextSpan> passwordSpans;
  // A password is there that could not be placed in the text: the whole text is to be hidden.
  bool passwordUnplaced = false;
};

// Settings every engine receives at open.
struct EngineOptions {
  // Client character set from NLS_LANG, as Oracle names it (WE8MSWIN1252, WE8ISO8859P1,
  // AL32UTF8, ...); empty when unset. PostgreSQL maps it to its client encoding.
  std::string oracleCharset;
};

// Opens the engine a target names. Throws EngineError (1017 logon denied, 12154 unknown
// target, the engine's code for a missing SQLite file, ...).
std::unique_ptr<Engine> openEngine(const ConnectTarget& target, const EngineOptions& options);

// One factory per engine, each in its engine's source file (sqlite_engine.cpp,
// postgres_engine.cpp, odbc_engine.cpp). openEngine (open_engine.cpp) dispatches to them.
std::unique_ptr<Engine> openSqliteEngine(const ConnectTarget& target, const EngineOptions& options);
std::unique_ptr<Engine> openPostgresEngine(const ConnectTarget& target,
                                           const EngineOptions& options);
std::unique_ptr<Engine> openOdbcEngine(const ConnectTarget& target, const EngineOptions& options);

}  // namespace ocidb
