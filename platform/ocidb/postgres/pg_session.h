// One PostgreSQL session in pipeline mode: owns the PGconn, the transaction (opened lazily,
// auto-commit off), the savepoint stack that gives statement-level atomicity, the server cursors
// queries stream through, and the clean-up commands that ride along with the next round trip.
// Throws EngineError: the statement's own error, 3113 when the connection breaks during a call,
// 3114 once it is gone.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ocidb/dialect/postgres/pg_types.h"
#include "ocidb/engine.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace ocidb::pg {

struct ResultDeleter {
  void operator()(PGresult* r) const;
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Parameter values in libpq's arrays; the texts live here.
struct ParamBuffer {
  std::vector<std::string> texts;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  void fill(std::span<const Value> params);
  void fillRows(std::span<const std::vector<Value>> rows);  // the rows' values one after another
  // One array literal per column of the rows ({"v1","v2",NULL,...}); false when a value must
  // travel in binary form (bytes), which an array literal cannot hold.
  bool fillArrays(std::span<const std::vector<Value>> rows);

 private:
  void resize(std::size_t n);
  void set(std::size_t i, const Value& v);
};

// One command of a round trip.
struct Step {
  enum class Kind : std::uint8_t { Sql, Prepare, Describe, ExecPrepared } kind = Kind::Sql;
  std::string text;                              // SQL, or the prepared statement's name
  std::string sql;                               // Prepare: the statement
  const std::vector<unsigned>* types = nullptr;  // Prepare, Sql: parameter type ids
  const ParamBuffer* params = nullptr;           // Sql, ExecPrepared
};

// A server cursor a query streams through.
struct CursorState {
  std::string name;
  std::uint64_t seq = 0;
  std::uint64_t savepoint = 0;  // seq of the savepoint guarding its fetches; 0 when none
  bool inCurrentTransaction = true;
  bool valid = true;  // the server still has it
  bool exhausted = false;
  bool endSeen = false;   // a short batch arrived: nothing more to ask for
  int inFlight = 0;       // fetches sent and not yet read
  std::deque<int> asked;  // rows each fetch on the wire asked for, oldest first
  std::deque<Result> prefetched;
  std::optional<EngineError> failure;
};

class Session {
 public:
  Session(PGconn* conn, SessionTypes types);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const SessionTypes& types() const { return types_; }
  std::string serverVersion() const;
  bool alive();
  std::uint64_t nextSeq() { return ++seq_; }

  // What a round trip gives back: the results of the caller's steps up to the failing one.
  struct Outcome {
    std::vector<Result> results;
    Result failedResult;  // the failing step's result (its SQLSTATE), when a step failed
    int failedStep = -1;
    std::optional<EngineError> error;
    bool copyStarted = false;  // copyIn: the server took the COPY's data
  };

  // A savepoint the caller puts at `stepIndex` of its steps: a failure after it rolls back to
  // it. `keep`: it stays after success (a query's cursor); otherwise the caller's steps end with
  // its RELEASE. `deferRestore`: that rollback rides at the head of the next round trip instead
  // of taking one of its own; the caller calls finishRestore() before it hands control back.
  struct Guard {
    std::string name;
    std::uint64_t seq = 0;
    int stepIndex = 0;
    bool keep = false;
    bool deferRestore = false;
  };
  Guard newGuard(int stepIndex, bool keep);
  static Step sql(std::string text);

  // One round trip: BEGIN when `transactional` and none is open, the queued clean-up, then the
  // steps, then a sync. On a failing step the transaction is brought back to the guard (or
  // rolled back whole when there is none) and the outcome holds the error.
  Outcome run(std::vector<Step>& steps, bool transactional, const Guard* guard);

  // One COPY ... FROM STDIN (`copySql`) reading `data`, under `guard` (step 0 its SAVEPOINT,
  // step 1 the COPY, step 2 its RELEASE), with the queued prefix, as run() does: on success the
  // results are those three steps'; on failure the outcome holds the COPY's error and result.
  // Once `data` is sent, `more` (when given) is called for the data that follows it until it
  // gives none, so that the caller prepares the rest while the server reads the first part.
  Outcome copyIn(const std::string& copySql, std::string_view data, const Guard& guard,
                 const std::function<std::string_view()>& more = {});
  // Whether `guard`, which a failed copyIn left to roll back to, can guard a copyIn again: its
  // rollback then takes the place of a new savepoint, in the same round trip as the COPY.
  bool canCopyAgain(const Guard& guard) const;
  // The server's last word when the session ended in the middle of a copyIn (its context may
  // name the row it was at), or null.
  const PGresult* lostCopyResult() const { return lostCopyResult_.get(); }

  // Sends the rollback a failure under a deferRestore guard left pending, if any.
  void finishRestore();

  void commit();
  void rollback();
  void savepoint(std::string_view name);
  void rollbackToSavepoint(std::string_view name);
  void releaseSavepoint(std::string_view name);
  bool inTransaction() const { return inTransaction_; }

  // Cursors: registration after a successful DECLARE, the next batch of rows, and the end.
  void adoptCursor(const std::shared_ptr<CursorState>& cursor);
  Result nextBatch(CursorState& cursor, int rows);
  void finishCursor(CursorState& cursor);
  void queueCleanup(std::string sql);
  // A server setting the session keeps through rollbacks (which undo a SET on the server): sent
  // with the next round trip, and again after every rollback.
  void keepSetting(const std::string& name, const std::string& value);
  // Makes sure the session's conversion functions (pg_nls_functions.h) exist on the server:
  // created on first need, outside any transaction when none is open, else under a savepoint of
  // the open one (and again after a rollback undid them). False when the server refuses them (no
  // right to temporary objects, a read-only transaction): the caller keeps the server's own.
  bool ensureNlsFunctions();
  // Keeps the cursor's next batches on the wire, so the server works while the caller reads.
  void topUp(CursorState& cursor, int rows);
  // Reads whatever is still on the wire (a cursor's prefetch) before a new command.
  void settle() { drainOutstanding(); }

  // Ends the session; commits first when asked. Throws the commit's error after closing.
  void close(bool commitFirst);

  [[noreturn]] void throwLost(std::string_view message);
  void ensureAlive();

 private:
  struct SavepointEntry {
    std::string name;
    std::uint64_t seq;
    bool done = false;
  };
  struct Pending {
    std::string sql;
    bool needsTransaction;  // RELEASE SAVEPOINT: dropped when the transaction ends
    bool setting = false;   // one of the kept settings
  };

  std::vector<Step> takePrefix(bool transactional, const Guard* guard);
  void conclude(Outcome& out, bool prefixFailed, const std::optional<EngineError>& prefixError,
                bool transactional, const Guard* guard);
  void send(const Step& step);
  void sendSync();
  Result readResult();
  void readSync();
  void drainOutstanding();
  void readPrefetch(CursorState& cursor);
  void sendPrefetch(CursorState& cursor, int rows);
  void restoreTo(const SavepointEntry& entry);
  void abandonTransaction();
  // `keptBefore`: the transaction was rolled back except for the queries' cursors declared
  // before that seq, which it committed.
  void transactionEnded(bool committed, std::uint64_t keptBefore = 0);
  void markSavepointDone(std::uint64_t seq);
  void invalidateCursorsAfter(std::uint64_t seq);
  void endReadOnlyTransaction();
  // Whether the open transaction has written nothing on the server (a query's function may).
  bool nothingWritten();
  // Whether a query declared before `seq` in the open transaction still has its cursor.
  bool cursorsBefore(std::uint64_t seq) const;
  // Before the first statement of a transaction that is not a query read through its cursor:
  // where only such queries ran in it and they wrote nothing, a savepoint (kCursorsSavepoint)
  // marks the point a rollback goes back to before it commits, so that their cursors outlive the
  // rollback, as Oracle's do.
  void markCursorsPoint(bool transactional, const Guard* guard);
  // A rollback that keeps the cursors of the queries that began the transaction: false where
  // there are none to keep or they cannot be kept (the caller then rolls back whole).
  bool rollbackKeepingCursors();
  void queueSettings();
  // Queues the kept settings again when a rollback to `entry` undid them.
  void settingsRolledBackTo(const SavepointEntry& entry);

  std::unique_ptr<PGconn, void (*)(PGconn*)> conn_;
  SessionTypes types_;
  bool alive_ = true;
  Result lostCopyResult_;
  bool inTransaction_ = false;
  bool wrote_ = false;  // the open transaction has run more than queries
  // The seq of kCursorsSavepoint in the open transaction, 0 when it has none.
  std::uint64_t cursorsPoint_ = 0;
  std::uint64_t seq_ = 0;
  std::vector<SavepointEntry> savepoints_;
  std::optional<SavepointEntry> deferredRestore_;  // rolled back to at the next round trip
  std::vector<Pending> pending_;
  std::vector<std::pair<std::string, std::string>> settings_;  // name, value
  // The innermost savepoint (its seq) open when the kept settings last ran, 0 when none was: a
  // rollback to that savepoint or one below it undoes them, a rollback to a later one does not.
  std::uint64_t settingsScope_ = 0;
  enum class NlsFunctions : std::uint8_t {
    Absent,
    Ready,
    Refused
  } nlsFunctions_ = NlsFunctions::Absent;
  // Ready, created in the open transaction after the savepoint of this seq: a rollback past it
  // takes them away again.
  std::optional<std::uint64_t> nlsFunctionsSeq_;
  std::vector<std::weak_ptr<CursorState>> cursors_;
  std::shared_ptr<CursorState> outstanding_;  // cursor whose fetches are on the wire
};

// Opens a session: logon, encoding, date style, orafce on the search path, pipeline mode.
std::unique_ptr<Session> openSession(const ConnectTarget& target, const EngineOptions& options);

}  // namespace ocidb::pg
