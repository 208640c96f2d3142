// A prepared statement of the PostgreSQL engine. Queries stream through a server cursor
// (WITH HOLD, so a commit in the middle of a fetch keeps it) in batches, the next batch on the
// wire while the caller reads the current one; other statements run under a savepoint in one
// round trip; array executes are pipelined in batches. Throws EngineError.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ocidb/engine.h"
#include "ocidb/postgres/pg_session.h"

namespace ocidb::pg {

// The rows a command reports (INSERT 0 5 gives 5); 0 when it reports none.
std::uint64_t commandRows(const PGresult* r);

class PgStatement final : public Statement {
 public:
  PgStatement(Session& session, std::string_view sql);
  ~PgStatement() override;

  int parameterCount() const override { return static_cast<int>(paramTypes_.size()); }
  std::vector<ParameterHint> parameterHints() override;
  const std::vector<ColumnInfo>& columns() const override { return columns_; }
  void execute(std::span<const Value> params) override;
  bool fetch(std::vector<Value>& row) override;
  std::uint64_t rowsAffected() const override { return rowsAffected_; }
  std::size_t executeArray(std::span<const std::vector<Value>> rows,
                           std::optional<EngineError>& error, std::uint64_t& affected) override;
  bool executeArrayAll(std::span<const std::vector<Value>> rows, std::vector<RowFailure>& failures,
                       std::uint64_t& affected) override;
  bool executeArrayStream(RowSource& source, std::uint64_t& affected) override;

  // Rows per server fetch at most, and the bytes a fetch may bring: the rows asked for follow
  // the widest row seen so far, so that the batches held (the one read and those on the wire)
  // stay within a few times this whatever the width of a row. Rows per pipelined batch of an
  // array execute.
  static constexpr int kFetchRows = 2000;
  static constexpr std::size_t kFetchBytes = 8u << 20;
  static constexpr std::size_t kArrayBatchRows = 1000;
  static constexpr std::size_t kMultiRowMax = 250;  // rows per multi-row INSERT
  // A slice of a failed batch this small is replayed row by row rather than halved again.
  static constexpr std::size_t kReplaySliceRows = 16;
  // Rows a COPY carries after a refused row at least (fewer only at the end of the batch).
  static constexpr std::size_t kMinCopyTailRows = 64;
  // Rows encoded and handed to the connection at a time while a COPY streams.
  static constexpr std::size_t kCopyPieceRows = 512;
  // The bytes of COPY text a window of a streamed array execute holds at most: its rows are
  // kept until the COPY went through, to go again without a refused one. Few, long COPYs cost
  // the server least.
  static constexpr std::size_t kCopyWindowBytes = 16u << 20;
  static constexpr std::size_t kCopyWindowSlack = 1u << 20;
  // How long an open window waits for the stream's next rows before it ends.
  static constexpr int kCopyWaitMs = 250;
  // A window's rows past which a window that keeps going through is no longer counted in rows.
  static constexpr std::size_t kOpenWindowRows = 1u << 20;

 private:
  enum class Kind : std::uint8_t {
    Query,
    RowsAtOnce,
    Command,
    Commit,
    Rollback,
    Savepoint,
    RollbackTo,
    Release,
    NoOp
  };

  void prepare();
  void endQuery();
  void executeQuery(std::span<const Value> params);
  void executePlain(std::span<const Value> params);
  // Runs rows [from, to) as one pipelined batch under one savepoint; returns the index of the
  // failing row (error set) or `to`.
  std::size_t runRows(std::span<const std::vector<Value>> rows, std::size_t from, std::size_t to,
                      std::optional<EngineError>& error, std::uint64_t& affected);
  void decodeRow(const PGresult* result, int row, std::vector<Value>& out) const;
  // Rows of the first fetch: as many as kFetchBytes holds of the widest row the select list's
  // declared sizes allow, few when a column is unbounded.
  int firstFetchRows() const;
  // Sets fetchRows_ from the widest row of a batch.
  void sizeFetches(const PGresult* batch);
  // The fast path of the array execute for INSERT ... VALUES (...): many rows per execution
  // of one multi-row INSERT, prepared once (false when the statement has no multi-row form).
  bool findValuesTuple();
  void addColumnLimits(std::vector<ParameterHint>& hints);
  std::string arrayInsertSql() const;
  std::string valuesInsertSql() const;
  bool findArrayTypes();
  // Runs a catalog query over the array $1 of type oids; its result, or nullopt when it failed
  // or did not give one row per oid.
  std::optional<Session::Outcome> queryPerType(const std::vector<unsigned>& types, const char* sql);
  // Runs `body` in one round trip, inside a savepoint when a transaction is open, so that a
  // failure undoes only these steps; the outcome's results are the body's own.
  Session::Outcome runGuarded(std::vector<Step> body);
  bool prepareStatement(const std::string& name, const std::string& sql,
                        const std::vector<unsigned>& types);
  bool prepareMultiRow();
  // Done: the rows ran; Failed: a row failed and the rows were undone; Unsuitable: nothing ran,
  // the rows must go one by one (bytes, which an array cannot hold).
  enum class Multi : std::uint8_t { Done, Failed, Unsuitable };
  Multi runMultiRow(std::span<const std::vector<Value>> rows, std::size_t from, std::size_t to,
                    std::uint64_t& affected);
  std::size_t runArray(std::span<const std::vector<Value>> rows, std::optional<EngineError>& error,
                       std::uint64_t& affected);
  // The COPY form of the array execute, for a plain INSERT INTO t (columns) VALUES (...) whose
  // values are all placeholders into an ordinary table without INSERT rules: the rows stream
  // with COPY ... FROM STDIN in its text format (false when the statement has no such form).
  bool prepareCopy();
  // Whether every row can go through COPY: false when a value has no text form the target
  // takes as the INSERT would (bytes into a column that is not bytea). Throws 1008 for a row
  // without a value per placeholder.
  bool copyRowsFit(std::span<const std::vector<Value>> rows) const;
  bool copyRowFits(const std::vector<Value>& row) const;
  // The rows of this array execute: a span, or a stream (rows taken as the COPY needs them).
  // They are written in COPY's text format into copyData_ as the windows that take them are
  // sent, so that the server reads the first rows while the client writes the next.
  void startCopyRows(std::span<const std::vector<Value>> rows, RowSource* stream);
  void encodeCopyRow(const std::vector<Value>& row);
  // Encodes the rows up to `to` that are not yet: false when the rows end before it, or (in a
  // stream, after one row) when the producer has none ready.
  bool encodeCopyRowsTo(std::size_t to);
  // The rows encoded so far, counted from the first row of the array execute.
  std::size_t copyRowsHeld() const { return copyBase_ + copyRowEnds_.size(); }
  std::size_t copyRowStart(std::size_t row) const;  // where a held row starts in copyData_
  // Rows done: their text is no longer needed; `now`: it goes at once.
  void dropCopyRowsBefore(std::size_t row, bool now);
  // COPY of rows [from, to) save the `skipped` ones (in order): true when they all went in;
  // otherwise they are undone, `error` has the server's error and `failedRow` the row it named
  // (kNoRow when none). `refused`: the server would not start the COPY.
  // `to` may be kOpenEnd: the window ends with the stream or at kCopyWindowBytes, and `to` is
  // set to where it ended.
  static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
  static constexpr std::size_t kOpenEnd = static_cast<std::size_t>(-1);
  bool copyRows(std::size_t from, std::size_t& to, const std::vector<std::size_t>& skipped,
                std::uint64_t& affected, std::optional<EngineError>& error, std::size_t& failedRow,
                bool& refused);
  // The rows through COPY: a failed COPY leaves out the row the server names (or is halved when
  // it names none) and goes again, so that the work grows with the number of refused rows, not
  // with the rows of the batch. Without `failures` it stops at the first
  // refused row; with them it appends each refused row and goes on from the next, stopping only
  // at an error that ends the transaction. Returns the row it stopped at (error set) or the
  // rows' count. `refused`: the server would not start the COPY (row security, a lock it could
  // not take): the rows from the one returned on must take the other path.
  std::size_t runCopy(std::vector<RowFailure>* failures, std::optional<EngineError>& error,
                      std::uint64_t& affected, bool& refused);
  void finishRestore();
  std::size_t replayFailedBatch(std::span<const std::vector<Value>> rows, std::size_t from,
                                std::size_t to, std::optional<EngineError>& error,
                                std::uint64_t& affected);

  Session& session_;
  std::string sql_;
  bool callsNlsFunctions_;  // the SQL calls the session's conversion functions
  std::string name_;
  std::string savepointArg_;  // the name a SAVEPOINT / ROLLBACK TO / RELEASE statement gives
  Kind kind_ = Kind::Command;
  bool prepared_ = false;
  std::vector<unsigned> paramTypes_;
  std::vector<ColumnInfo> columns_;
  std::vector<Decoder> decoders_;
  ParamBuffer params_;
  std::shared_ptr<CursorState> cursor_;
  Result batch_;
  int batchRow_ = 0;
  int fetchRows_ = kFetchRows;  // rows the next fetches ask for
  std::size_t widestRow_ = 0;   // bytes of the widest row the query has given
  std::uint64_t rowsAffected_ = 0;

  struct Marker {
    std::size_t offset, length;
    int number;
  };
  std::string insertHead_;    // "INSERT INTO t (...) VALUES "
  std::string insertTarget_;  // "INSERT INTO t (...) "
  std::string tuple_;         // "($1, TO_DATE($2, '...'))"
  std::vector<Marker> markers_;
  std::string insertTable_;                 // the INSERT's target, as written
  std::vector<std::string> insertColumns_;  // its column list, as written
  std::vector<std::string> insertValues_;   // the items of its tuple
  enum class MultiRow : std::uint8_t { Unknown, Ready, Unavailable } multiRow_ = MultiRow::Unknown;
  std::string multiName_;
  std::size_t multiRows_ = 0;  // rows per execution of the multi-row statement (from, in arrays)
  bool arrayForm_ = false;     // the multi-row statement takes one array per placeholder
  std::vector<unsigned> multiTypes_;  // its parameter types
  std::vector<ParamBuffer> arrayBuffers_;

  enum class CopyForm : std::uint8_t { Unknown, Ready, Unavailable } copyForm_ = CopyForm::Unknown;
  std::string copySql_;                  // "COPY t (...) FROM STDIN"
  std::string copyRelation_;             // the table's name as the server's COPY context gives it
  std::vector<std::size_t> copyParams_;  // per COPY column, the parameter (from 0) it takes
  std::vector<bool> copyBytes_;          // per parameter: its column is bytea
  std::span<const std::vector<Value>> copyRows_;  // the rows of the array execute, or
  RowSource* copyStream_ = nullptr;               // the stream they come from
  bool copyStreamEnded_ = false;
  std::optional<std::vector<Value>> copyMisfit_;  // a row of the stream COPY cannot carry
  // The rows encoded and not yet done, one line each, from row copyBase_ on; where each ends.
  std::size_t copyBase_ = 0;
  std::string copyData_;
  std::vector<std::size_t> copyRowEnds_;
  std::string element_;                        // one value's text while it is escaped
  std::optional<Session::Guard> failedGuard_;  // the guard of the last COPY, when it failed
  std::size_t lostRow_ = kNoRow;  // the row the session ended at in the last COPY, if known
  std::size_t copySentTo_ = 0;    // the rows before it went to the server in the last COPY
};

}  // namespace ocidb::pg
