// A query's rows read through bound column buffers, a block of rows per SQLFetch. While the
// caller reads one block, a worker thread of the reader's own fetches the next ones into further
// sets of buffers, so that the driver's work on a block overlaps the caller's work on the one
// before; a block the worker has not begun when the caller needs it, the caller fetches itself. A
// value its buffer cannot hold is read again whole (SQLSetPos, then SQLGetData in pieces) right
// after its block's fetch, before the next fetch moves the cursor.
//
// The reader owns the statement handle from open() until close(): between them the caller makes
// no call on it. At most kBufferSets - 1 blocks are fetched ahead, and pause() keeps the worker
// off the connection until the caller reads on, so that the session's other calls (another
// statement, a commit) never meet a fetch in flight. Nothing is thrown on the worker: a failed
// fetch or value read is handed to the caller at the row where a reader without a worker would
// meet it, and what a step of the worker threw is thrown again to the caller at its block.
//
// A server cursor of the session's own may be read instead (openCursor): the reader then runs
// its FETCH statements itself, through two statement handles in turn, on a thread of their own.
// While the worker moves the rows one handle fetched into buffers, the server already computes
// and sends the next block to the other: a driver that runs each fetch of a cursor of its own
// to the end before it converts a row (psqlODBC) leaves the server idle meanwhile.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ocidb/engine.h"
#include "ocidb/odbc/odbc_errors.h"
#include "ocidb/thread_annotations.h"

namespace ocidb::odbc {

// How reading a value whole with SQLGetData ended.
enum class WholeRead : std::uint8_t {
  Value,  // `out` holds it
  Null,
  Failed  // a call failed; its diagnostics are on the handle
};

// Reads column `column` (from 1) of the statement's current row whole, in pieces, as `cType`
// (SQL_C_CHAR or SQL_C_BINARY).
WholeRead readWhole(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, std::string& out);

class BlockReader {
 public:
  // Sets of bound buffers: the block the caller reads and those fetched ahead of it. Two ahead
  // rather than one evens out blocks that cost the driver more than others.
  static constexpr int kBufferSets = 3;
  struct Column {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLLEN width = 0;      // bytes of one bound value
    bool checked = false;  // its values may need reading again whole: the test is asked
  };
  // Which bound values of a checked column are read again whole, as which C type; 0 where the
  // bound value stands. Not asked of NULLs. Called on the worker thread: it reads only its
  // arguments and what never changes while a cursor is open.
  using WholeTest =
      std::function<SQLSMALLINT(std::size_t column, const char* data, SQLLEN indicator)>;
  // A value read again whole.
  struct Whole {
    enum class State : std::uint8_t {
      Value,
      Null,
      Unpositioned,  // the driver could not position the row (SQLSetPos refused)
      Failed         // reading it failed: `error`
    } state = State::Value;
    std::string bytes;
    std::optional<EngineError> error;
  };
  enum class Step : std::uint8_t {
    Row,    // positioned on the next row
    End,    // no more rows
    Failed  // the fetch failed: failure()
  };

  // `blockBytes`: the most the buffers of one block take; `maxRows`: the most rows of one block.
  BlockReader(SQLHSTMT stmt, Dialect dialect, std::vector<Column> columns, std::size_t blockBytes,
              SQLULEN maxRows, WholeTest test);
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Binds the buffers to the statement, whose query has just been executed; false when the
  // driver refused (diagnostics on the handle).
  bool open();
  // Reads the rows of the server cursor `cursor`: FETCHes of at most blockRows() rows run on
  // `first` and `second` in turn until a fetch returns fewer rows than it asked for. Its first
  // block (firstFetchRows() rows asked for) is already fetched through `first` and holds
  // `firstRows` rows (-1: the driver did not count them). The rows a FETCH asks for follow the
  // widest row seen so far, so that what the driver holds of the fetches in flight stays within
  // a few times kCursorFetchBytes however wide a row is. False when the driver refused the
  // buffers (diagnostics on failedHandle()).
  bool openCursor(SQLHSTMT first, SQLHSTMT second, std::string cursor, SQLLEN firstRows);
  // Rows the first FETCH of a cursor asks for: a few where a column's values have no declared
  // width (text), whose rows may be of any size; else a block.
  SQLULEN firstFetchRows() const { return checked_.empty() ? blockRows_ : kUnsizedFirstRows; }
  static constexpr std::size_t kCursorFetchBytes = 8u << 20;
  static constexpr SQLULEN kUnsizedFirstRows = 8;
  SQLHSTMT failedHandle() const { return failedHandle_; }
  // Moves to the next row.
  Step next();
  // The current row's bound value of `column` (from 0) and its length or indicator.
  const char* data(std::size_t column) const;
  SQLLEN indicator(std::size_t column) const;
  // The current row's value of `column` read again whole, if the test asked for it.
  const Whole* whole(std::size_t column) const;
  // Why the fetch failed, after Step::Failed.
  const EngineError& failure() const { return *failure_; }
  // Waits until no fetch is in flight, nor a FETCH of the cursor; none starts again until next().
  void pause();
  // Ends the reading: waits for a fetch in flight and drops what was fetched ahead. The caller
  // closes the cursor after it.
  void close();
  SQLULEN blockRows() const { return blockRows_; }

 private:
  struct WholeEntry {
    SQLULEN row = 0;
    std::size_t column = 0;
    Whole whole;
  };
  // Rows [first, end) of the block in buffer set `set`, or the end of the rows, or a failure.
  struct Segment {
    int set = 0;
    SQLULEN first = 0;
    SQLULEN end = 0;
    std::vector<WholeEntry> wholes;  // in row order
    Step step = Step::Row;
    std::optional<EngineError> error;
    std::exception_ptr thrown;  // what the worker's step threw, rethrown to the caller
  };

  char* valueAt(int set, std::size_t column, SQLULEN row) const;
  SQLLEN* indicatorAt(int set, std::size_t column, SQLULEN row) const;
  // One step of the producer: a fetch, then the whole values of its rows up to a budget, or
  // the next rows of the block already fetched. Runs on the caller's thread until the worker
  // takes over, then on the worker's; never both at once.
  Segment produce();
  // Whether the producer may take its next step: the buffers it fetches into are free and the
  // caller has no more than one segment waiting.
  bool roomToProduce() const OCIDB_REQUIRES(mutex_);
  void work();
  void take(Segment&& segment);
  bool bind(SQLHSTMT stmt, SQLULEN* bindOffset, SQLULEN* rowsFetched);
  // Cursor reading: the FETCH statements' thread, and whether the block the producer fetches
  // next has come (or the cursor's end); under mutex_.
  void runFetches();
  bool cursorBlockReady() const OCIDB_REQUIRES(mutex_);
  struct FetchOutcome {
    SQLRETURN rc = SQL_SUCCESS;
    SQLLEN rows = -1;
  };
  // The FETCH of the next block through `handle`, its rows asked for noted in feed_.
  std::string nextFetch(int handle) OCIDB_REQUIRES(mutex_);
  // Runs `sql` through `handle`, which the calling thread holds (handles_): outside mutex_.
  FetchOutcome runFetch(int handle, const std::string& sql) OCIDB_EXCLUDES(mutex_);
  // The widest row of the block just fetched into `set` counts for the next FETCHes; takes
  // mutex_ to tell the FETCH thread.
  void measureRows(int set) OCIDB_EXCLUDES(mutex_);
  void fetched(int handle, FetchOutcome outcome) OCIDB_REQUIRES(mutex_);
  // The next block of the cursor into buffer set `set`, its rows counted in rowsFetched_.
  Step fetchCursorBlock(int set, Segment& segment);
  // The producer is done with the current block's rows: its handle fetches again.
  void releaseCursorBlock();

  SQLHSTMT stmt_;
  Dialect dialect_;
  std::vector<Column> columns_;
  std::vector<std::size_t> dataOffsets_;       // per column, within a buffer set
  std::vector<std::size_t> indicatorOffsets_;  // per column, within a buffer set
  std::vector<std::size_t> checked_;           // the checked columns
  std::size_t setBytes_ = 0;
  int sets_ = kBufferSets;  // buffer sets in use: 1 where the driver has no bind offset
  SQLULEN blockRows_ = 1;
  std::unique_ptr<SQLLEN[]> storage_;  // the buffer sets, set n at n * setBytes_
  WholeTest test_;

  // The producer's state: the block the cursor is on and how far its values are read.
  SQLULEN bindOffset_ = 0;  // the driver's SQL_ATTR_ROW_BIND_OFFSET_PTR
  SQLULEN rowsFetched_ = 0;
  SQLHSTMT blockStmt_ = SQL_NULL_HANDLE;  // the handle the current block was fetched through
  // Reading a cursor through feed_ (openCursor) rather than stmt_'s result; set while neither
  // the worker nor the FETCH thread runs.
  bool cursorMode_ = false;
  SQLHSTMT failedHandle_ = SQL_NULL_HANDLE;
  int fetchSet_ = 1;
  SQLULEN rowsInSet_ = 0;
  SQLULEN produced_ = 0;       // rows of the current block handed on
  std::size_t widestRow_ = 0;  // reading a cursor: bytes of the widest row fetched so far
  bool fetchDue_ = true;

  // Shared with the worker, under mutex_.
  mutable Mutex mutex_;
  std::condition_variable changed_;
  std::deque<Segment> ready_ OCIDB_GUARDED_BY(mutex_);
  // Segments of each buffer set handed on and not yet read through.
  int setUse_[kBufferSets] OCIDB_GUARDED_BY(mutex_) = {};
  bool async_ OCIDB_GUARDED_BY(mutex_) = false;   // the worker produces
  bool busy_ OCIDB_GUARDED_BY(mutex_) = false;    // the worker is in a driver call
  bool paused_ OCIDB_GUARDED_BY(mutex_) = false;  // the worker waits for the caller's next row
  bool producedLast_ OCIDB_GUARDED_BY(mutex_) = false;  // the end or a failure is produced
  bool quit_ OCIDB_GUARDED_BY(mutex_) = false;
  std::thread worker_;

  // A server cursor read through two handles, shared with its FETCH thread under mutex_. Block
  // n is fetched through handle n % 2; a handle is free again once the producer has taken its
  // block's rows and closed its result.
  struct CursorFeed {
    enum class Handle : std::uint8_t { Free, Fetching, Fetched };
    bool on = false;
    Handle state[2] = {Handle::Free, Handle::Free};
    SQLRETURN outcome[2] = {SQL_SUCCESS, SQL_SUCCESS};
    std::string cursor;         // the server cursor's name, for the FETCH statements
    SQLULEN asked[2] = {0, 0};  // rows the FETCH through each handle asked for
    SQLULEN fetchRows = 1;      // rows the next FETCH asks for (the producer measures rows)
    std::uint64_t sent = 0;     // FETCH statements run
    std::uint64_t taken = 0;    // blocks the producer is done with
    bool lastSent = false;      // a FETCH failed or came back short: no more are run
    bool busy = false;          // a FETCH is in the driver
    bool inline_ = false;       // no thread of its own: the producer runs each FETCH
  } feed_ OCIDB_GUARDED_BY(mutex_);
  // The cursor's two handles and what is bound to them. Set while no thread runs; after that a
  // handle and its counters belong to the thread its state in feed_ names (Fetching: the FETCH
  // thread; Fetched: the producer), handed over under mutex_, so they are used without it.
  struct CursorHandles {
    SQLHSTMT stmts[2] = {SQL_NULL_HANDLE, SQL_NULL_HANDLE};
    SQLULEN bindOffsets[2] = {0, 0};
    SQLULEN rowsFetched[2] = {0, 0};
  } handles_;
  std::thread fetcher_;
  std::condition_variable fetchWanted_;  // what the FETCH thread waits for may have come

  // The caller's position.
  Segment current_;
  bool haveCurrent_ = false;
  SQLULEN row_ = 0;
  std::size_t wholeAt_ = 0;  // the first of current_.wholes at or after row_
  std::optional<Step> finished_;
  std::optional<EngineError> failure_;
};

}  // namespace ocidb::odbc
