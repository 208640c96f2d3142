/*
 * Reads a query's rows a block at a time into column-bound buffer sets that share one allocation,
 * and hands them to the caller one row at a time through next(), data(), indicator() and whole().
 * produce() fetches a block, either by SQLFetch on stmt_ or through fetchCursorBlock, then reads
 * whole the checked values the test selects, cutting the block into segments under a byte budget.
 * It runs on the caller's thread until next() starts the worker, which queues segments in ready_.
 * setUse_ counts the segments of each set still held, so no fetch overwrites a set the caller is
 * reading. For a cursor, runFetches alternates two handles, whose feed_ state goes Free, Fetching,
 * Fetched, Free under mutex_; open() or openCursor() comes before next().
 */
#include "ocidb/odbc/odbc_block_reader.h"

#include <sqlext.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

namespace ocidb::odbc {

namespace {

// Bytes each SQLGetData call in readWhole may write; the string grows by this much per call.
constexpr std::size_t kGetDataPiece = 65536;
// The most bytes of values read again whole that one handed-on part of a block holds: a block
// of long values is handed on in parts, so that what is read ahead stays within this.
constexpr std::size_t kWholeBytesPerSegment = 4u << 20;
// Parts of blocks read ahead and not yet taken by the caller.
constexpr std::size_t kSegmentsAhead = BlockReader::kBufferSets;

// Rounds up so that every data and indicator region starts aligned for SQLLEN; with an 8-byte
// SQLLEN, kAlign is 16, so 17 becomes 32 and 16 stays 16.
std::size_t roundUp(std::size_t bytes) {
  constexpr std::size_t kAlign = sizeof(SQLLEN) * 2;
  return (bytes + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

// Appends one piece per pass and trims it to what the driver wrote; for SQL_C_CHAR each piece ends
// in a null terminator, which is cut off.
WholeRead readWhole(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, std::string& out) {
  out.clear();
  std::size_t terminator = cType == SQL_C_CHAR ? 1 : 0;
  for (;;) {
    std::size_t at = out.size();
    out.resize(at + kGetDataPiece);
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt, column, cType, out.data() + at,
                              static_cast<SQLLEN>(kGetDataPiece), &indicator);
    // No data after earlier pieces: everything has been read, so the empty tail is dropped.
    if (rc == SQL_NO_DATA) {
      out.resize(at);
      return WholeRead::Value;
    }
    if (!SQL_SUCCEEDED(rc)) {
      out.resize(at);
      return WholeRead::Failed;
    }
    // A NULL discards any bytes already read.
    if (indicator == SQL_NULL_DATA) {
      out.clear();
      return WholeRead::Null;
    }
    // More remains when the driver truncated and the length is unknown or longer than this piece
    // held. Example, a 100000-byte char value: the first call reports 100000 > 65535, so 65535
    // bytes are kept; the second reports 34465, giving 100000 in all.
    bool more =
        rc == SQL_SUCCESS_WITH_INFO &&
        (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(kGetDataPiece - terminator));
    if (more) {
      out.resize(at + kGetDataPiece - terminator);
      continue;
    }
    // On the last piece the indicator is the bytes left, terminator excluded.
    out.resize(at + static_cast<std::size_t>(indicator));
    return WholeRead::Value;
  }
}

BlockReader::BlockReader(SQLHSTMT stmt, Dialect dialect, std::vector<Column> columns,
                         std::size_t blockBytes, SQLULEN maxRows, WholeTest test)
    : stmt_(stmt), dialect_(dialect), columns_(std::move(columns)), test_(std::move(test)) {
  // A row costs each column's width plus one indicator.
  std::size_t rowBytes = 0;
  for (const Column& c : columns_) rowBytes += static_cast<std::size_t>(c.width) + sizeof(SQLLEN);
  // Rows per block are the budget divided by the row cost, kept within [1, maxRows]; with an
  // 8-byte SQLLEN and widths 56 and 8, a row costs 80, and 1 MiB gives 13107 rows.
  blockRows_ = std::clamp<SQLULEN>(blockBytes / std::max<std::size_t>(rowBytes, 1), 1, maxRows);
  std::size_t at = 0;
  for (const Column& c : columns_) {
    // Pushed before dataOffsets_ grows, so the value recorded is this column's index.
    if (c.checked) checked_.push_back(dataOffsets_.size());
    dataOffsets_.push_back(at);
    // Each set holds, per column, the column's value array and then its indicator array, each
    // rounded up.
    at += roundUp(static_cast<std::size_t>(c.width) * blockRows_);
    indicatorOffsets_.push_back(at);
    at += roundUp(sizeof(SQLLEN) * blockRows_);
  }
  setBytes_ = roundUp(at);
  // Allocated as SQLLEN so the base is aligned; setBytes_ is a multiple of kAlign, so the division
  // is exact.
  storage_ = std::make_unique<SQLLEN[]>(kBufferSets * setBytes_ / sizeof(SQLLEN));
}

// Wakes both threads out of their waits; a thread inside a driver call finishes that call before
// join returns.
BlockReader::~BlockReader() {
  {
    MutexLock lock(mutex_);
    quit_ = true;
    async_ = false;
  }
  changed_.notify_all();
  fetchWanted_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (fetcher_.joinable()) fetcher_.join();
}

char* BlockReader::valueAt(int set, std::size_t column, SQLULEN row) const {
  // Bindings point at set 0, so this address is the driver's bound address plus the set's bind
  // offset.
  return reinterpret_cast<char*>(storage_.get()) + static_cast<std::size_t>(set) * setBytes_ +
         dataOffsets_[column] + static_cast<std::size_t>(columns_[column].width) * row;
}

SQLLEN* BlockReader::indicatorAt(int set, std::size_t column, SQLULEN row) const {
  return reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(storage_.get()) +
                                   static_cast<std::size_t>(set) * setBytes_ +
                                   indicatorOffsets_[column]) +
         row;
}

bool BlockReader::bind(SQLHSTMT stmt, SQLULEN* bindOffset, SQLULEN* rowsFetched) {
  // Column-wise binding of blockRows_ rows; every fetch after this writes through these pointers
  // plus *bindOffset.
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows_), 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, rowsFetched, 0);
  // The further sets of buffers are reached through the bind offset; a driver without one reads
  // into the first alone, and without a worker.
  *bindOffset = 0;
  sets_ = SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, bindOffset, 0))
              ? kBufferSets
              : 1;
  // Makes the first fetch land in set (sets_ - 1 + 1) % sets_, that is 0.
  fetchSet_ = sets_ - 1;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!SQL_SUCCEEDED(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), columns_[i].cType,
                                  valueAt(0, i, 0), columns_[i].width, indicatorAt(0, i, 0)))) {
      // Records which handle refused, so the caller can read its diagnostics.
      failedHandle_ = stmt;
      return false;
    }
  }
  return true;
}

bool BlockReader::open() {
  // Clears everything left from an earlier reading.
  close();
  cursorMode_ = false;
  blockStmt_ = stmt_;
  return bind(stmt_, &bindOffset_, &rowsFetched_);
}

bool BlockReader::openCursor(SQLHSTMT first, SQLHSTMT second, std::string cursor,
                             SQLLEN firstRows) {
  close();
  cursorMode_ = true;
  widestRow_ = 0;
  // Both handles are bound to the same buffers, each with its own offset and row counter.
  if (!bind(first, &handles_.bindOffsets[0], &handles_.rowsFetched[0]) ||
      !bind(second, &handles_.bindOffsets[1], &handles_.rowsFetched[1])) {
    return false;
  }
  // A first block short of what it asked for is the whole result: no thread for more FETCHes.
  bool more = firstRows < 0 || firstRows >= static_cast<SQLLEN>(firstFetchRows());
  if (more && !fetcher_.joinable()) {
    try {
      fetcher_ = std::thread([this] { runFetches(); });
    } catch (const std::system_error&) {
      // No thread to be had: the producer runs each FETCH itself when it needs the block.
    }
  }
  {
    MutexLock lock(mutex_);
    handles_.stmts[0] = first;
    handles_.stmts[1] = second;
    feed_.cursor = std::move(cursor);
    feed_.inline_ = !fetcher_.joinable();
    feed_.on = true;
    feed_.state[0] = CursorFeed::Handle::Fetching;
    feed_.asked[0] = firstFetchRows();
    feed_.fetchRows = firstFetchRows();
    // The block already fetched through handle 0 is recorded as FETCH number 0, so sent becomes 1,
    // the next FETCH goes to handle 1, and a short first block sets lastSent.
    fetched(0, FetchOutcome{SQL_SUCCESS, firstRows});
  }
  fetchWanted_.notify_one();
  return true;
}

std::string BlockReader::nextFetch(int handle) {
  // Kept so that fetched() can tell a short block.
  feed_.asked[handle] = feed_.fetchRows;
  return "FETCH FORWARD " + std::to_string(feed_.fetchRows) + " FROM " + feed_.cursor;
}

BlockReader::FetchOutcome BlockReader::runFetch(int handle, const std::string& sql) {
  SQLHSTMT stmt = handles_.stmts[handle];
  FetchOutcome outcome;
  outcome.rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                             static_cast<SQLINTEGER>(sql.size()));
  // rows stays -1 when the statement failed.
  if (SQL_SUCCEEDED(outcome.rc)) SQLRowCount(stmt, &outcome.rows);
  return outcome;
}

void BlockReader::fetched(int handle, FetchOutcome outcome) {
  feed_.busy = false;
  feed_.state[handle] = CursorFeed::Handle::Fetched;
  feed_.outcome[handle] = outcome.rc;
  ++feed_.sent;
  // A short block is the last; where the driver does not count the rows, the FETCH after the
  // last block comes back empty.
  if (!SQL_SUCCEEDED(outcome.rc) ||
      (outcome.rows >= 0 && outcome.rows < static_cast<SQLLEN>(feed_.asked[handle]))) {
    feed_.lastSent = true;
  }
}

void BlockReader::runFetches() {
  MutexLock lock(mutex_);
  for (;;) {
    // The next FETCH goes to handle sent % 2 and waits for the producer to free it, so at most two
    // blocks are outstanding.
    while (!(quit_ || (feed_.on && !paused_ && !feed_.lastSent &&
                       feed_.state[feed_.sent % 2] == CursorFeed::Handle::Free)))
      lock.wait(fetchWanted_);
    if (quit_) return;
    int handle = static_cast<int>(feed_.sent % 2);
    feed_.state[handle] = CursorFeed::Handle::Fetching;
    feed_.busy = true;
    std::string sql = nextFetch(handle);
    // Runs the FETCH without the lock so that the producer and the caller carry on.
    lock.unlock();
    FetchOutcome outcome = runFetch(handle, sql);
    lock.lock();
    fetched(handle, outcome);
    changed_.notify_all();
  }
}

bool BlockReader::cursorBlockReady() const {
  // Ready when the cursor is off, when every block sent has been taken after the last FETCH, or
  // when the next block's handle has come back.
  return !feed_.on || (feed_.lastSent && feed_.taken == feed_.sent) ||
         feed_.state[feed_.taken % 2] == CursorFeed::Handle::Fetched;
}

BlockReader::Step BlockReader::fetchCursorBlock(int set, Segment& segment) {
  int handle = 0;
  SQLRETURN fetchRc = SQL_SUCCESS;
  {
    MutexLock lock(mutex_);
    handle = static_cast<int>(feed_.taken % 2);
    // With no FETCH thread, the producer runs the FETCH for its own next block.
    if (feed_.inline_ && !feed_.lastSent && feed_.state[handle] == CursorFeed::Handle::Free) {
      feed_.busy = true;
      std::string sql = nextFetch(handle);
      lock.unlock();
      FetchOutcome outcome = runFetch(handle, sql);
      lock.lock();
      fetched(handle, outcome);
    }
    while (!(quit_ || cursorBlockReady())) lock.wait(changed_);
    // End when quitting, when the cursor was closed, or when no block is left to take after the
    // last FETCH.
    if (quit_ || !feed_.on || feed_.state[handle] != CursorFeed::Handle::Fetched) {
      return Step::End;
    }
    fetchRc = feed_.outcome[handle];
  }
  SQLHSTMT stmt = handles_.stmts[handle];
  blockStmt_ = stmt;
  if (fetchRc == SQL_NO_DATA) return Step::End;
  if (!SQL_SUCCEEDED(fetchRc)) {
    segment.error = odbcError(SQL_HANDLE_STMT, stmt, dialect_);
    return Step::Failed;
  }
  // The FETCH left a result on the handle; SQLFetch moves its rows into `set` through the bind
  // offset.
  handles_.bindOffsets[handle] = static_cast<SQLULEN>(set) * setBytes_;
  handles_.rowsFetched[handle] = 0;
  SQLRETURN rc = SQLFetch(stmt);
  // Zero rows comes from the FETCH after the last block on drivers that do not count rows.
  if (rc == SQL_NO_DATA || (SQL_SUCCEEDED(rc) && handles_.rowsFetched[handle] == 0)) {
    return Step::End;
  }
  if (!SQL_SUCCEEDED(rc)) {
    segment.error = odbcError(SQL_HANDLE_STMT, stmt, dialect_);
    return Step::Failed;
  }
  // produce() reads the row count from rowsFetched_.
  rowsFetched_ = handles_.rowsFetched[handle];
  measureRows(set);
  return Step::Row;
}

void BlockReader::measureRows(int set) {
  // The driver holds each value whole, besides a length and a pointer of its own.
  constexpr std::size_t kValueOverhead = 24;
  std::size_t widest = widestRow_;
  // A NULL or unknown length (negative indicator) counts as overhead only. widestRow_ only grows
  // until openCursor resets it.
  for (SQLULEN row = 0; row < rowsFetched_; ++row) {
    std::size_t bytes = 0;
    for (std::size_t column = 0; column < columns_.size(); ++column) {
      SQLLEN length = *indicatorAt(set, column, row);
      bytes += (length > 0 ? static_cast<std::size_t>(length) : 0) + kValueOverhead;
    }
    widest = std::max(widest, bytes);
  }
  widestRow_ = widest;
  MutexLock lock(mutex_);
  // Example: a widest row of 4096 bytes gives 8388608 / 4096 = 2048 rows, capped at blockRows_.
  feed_.fetchRows =
      std::clamp<SQLULEN>(kCursorFetchBytes / std::max<std::size_t>(widest, 1), 1, blockRows_);
}

void BlockReader::releaseCursorBlock() {
  int handle = 0;
  {
    MutexLock lock(mutex_);
    handle = static_cast<int>(feed_.taken % 2);
  }
  // A Fetched handle belongs to the producer, so its result is closed outside mutex_ before it is
  // handed back as Free.
  SQLFreeStmt(handles_.stmts[handle], SQL_CLOSE);
  {
    MutexLock lock(mutex_);
    feed_.state[handle] = CursorFeed::Handle::Free;
    // The next block to take is on the other handle.
    ++feed_.taken;
  }
  fetchWanted_.notify_one();
}

void BlockReader::close() {
  bool cursor = false;
  {
    MutexLock lock(mutex_);
    async_ = false;
    paused_ = false;
    cursor = feed_.on;
    // Turning feed_ off stops new FETCHes and makes cursorBlockReady true; the threads stay alive,
    // idle, for the next open.
    feed_.on = false;
    while (busy_ || feed_.busy) lock.wait(changed_);
    feed_.sent = feed_.taken = 0;
    feed_.lastSent = false;
    feed_.state[0] = feed_.state[1] = CursorFeed::Handle::Free;
    ready_.clear();
    std::fill(std::begin(setUse_), std::end(setUse_), 0);
    producedLast_ = false;
    fetchSet_ = sets_ - 1;
    rowsInSet_ = produced_ = 0;
    // The next produce() starts with a fetch into set 0.
    fetchDue_ = true;
  }
  current_ = Segment{};
  haveCurrent_ = false;
  row_ = 0;
  wholeAt_ = 0;
  finished_.reset();
  failure_.reset();
  if (cursor) {
    SQLFreeStmt(handles_.stmts[0], SQL_CLOSE);
    SQLFreeStmt(handles_.stmts[1], SQL_CLOSE);
  }
}

void BlockReader::pause() {
  MutexLock lock(mutex_);
  // With no thread producing there is nothing to hold back.
  if (!async_ && !feed_.on) return;
  paused_ = true;
  while (busy_ || feed_.busy) lock.wait(changed_);
}

BlockReader::Segment BlockReader::produce() {
  Segment segment;
  if (fetchDue_) {
    // Next set in rotation; with sets_ 3 and fetchSet_ 2 this gives 0.
    int set = (fetchSet_ + 1) % sets_;
    if (cursorMode_) {
      segment.step = fetchCursorBlock(set, segment);
      if (segment.step != Step::Row) return segment;
    } else {
      bindOffset_ = static_cast<SQLULEN>(set) * setBytes_;
      rowsFetched_ = 0;
      SQLRETURN rc = SQLFetch(stmt_);
      if (rc == SQL_NO_DATA || (SQL_SUCCEEDED(rc) && rowsFetched_ == 0)) {
        segment.step = Step::End;
        return segment;
      }
      if (!SQL_SUCCEEDED(rc)) {
        segment.step = Step::Failed;
        segment.error = odbcError(SQL_HANDLE_STMT, stmt_, dialect_);
        return segment;
      }
    }
    fetchSet_ = set;
    rowsInSet_ = rowsFetched_;
    produced_ = 0;
    fetchDue_ = false;
  }
  segment.set = fetchSet_;
  segment.first = produced_;
  std::size_t wholeBytes = 0;
  SQLULEN row = produced_;
  // A segment holds at least one row and ends once whole bytes reach the budget; rows with 3 MiB
  // values give two rows per segment (3 MiB, then 6 MiB).
  for (; row < rowsInSet_ && (row == segment.first || wholeBytes < kWholeBytesPerSegment); ++row) {
    for (std::size_t c : checked_) {
      SQLLEN indicator = *indicatorAt(fetchSet_, c, row);
      if (indicator == SQL_NULL_DATA) continue;
      // The test sees the bound value and its length, and names the C type to read it as.
      SQLSMALLINT cType = test_(c, valueAt(fetchSet_, c, row), indicator);
      if (cType == 0) continue;
      WholeEntry entry;
      entry.row = row;
      entry.column = c;
      // SQLSetPos counts rows from 1 within the rowset; the read must happen before the next fetch
      // on blockStmt_ moves the rowset.
      if (!SQL_SUCCEEDED(SQLSetPos(blockStmt_, static_cast<SQLSETPOSIROW>(row + 1), SQL_POSITION,
                                   SQL_LOCK_NO_CHANGE))) {
        entry.whole.state = Whole::State::Unpositioned;
      } else {
        switch (readWhole(blockStmt_, static_cast<SQLUSMALLINT>(c + 1), cType, entry.whole.bytes)) {
          case WholeRead::Value:
            break;
          case WholeRead::Null:
            entry.whole.state = Whole::State::Null;
            break;
          case WholeRead::Failed:
            entry.whole.state = Whole::State::Failed;
            entry.whole.error =
                odbcError(SQL_HANDLE_STMT, blockStmt_, dialect_, "reading a long value");
            break;
        }
      }
      wholeBytes += entry.whole.bytes.size();
      segment.wholes.push_back(std::move(entry));
    }
  }
  segment.end = row;
  produced_ = row;
  // Once every row is handed on, the next call fetches; a cursor's handle is freed now, since the
  // rows stay in the buffers.
  fetchDue_ = produced_ == rowsInSet_;
  if (fetchDue_ && cursorMode_) releaseCursorBlock();
  return segment;
}

bool BlockReader::roomToProduce() const {
  // At most kSegmentsAhead segments wait for the caller.
  if (ready_.size() >= kSegmentsAhead) return false;
  // The worker takes a block of a cursor once its FETCH has come back, so that it never waits
  // in the driver for what a pause holds back.
  return !fetchDue_ || (setUse_[(fetchSet_ + 1) % sets_] == 0 &&
                        (!cursorMode_ || feed_.inline_ || cursorBlockReady()));
}

void BlockReader::work() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!(quit_ || (async_ && !busy_ && !paused_ && !producedLast_ && roomToProduce())))
      lock.wait(changed_);
    if (quit_) return;
    busy_ = true;
    lock.unlock();
    Segment segment;
    try {
      segment = produce();
    } catch (...) {
      // Out of memory for a whole value, say: the caller meets it at this block.
      segment = Segment{};
      segment.step = Step::Failed;
      segment.thrown = std::current_exception();
    }
    lock.lock();
    busy_ = false;
    // A Row segment holds its set; any other step ends production.
    if (segment.step == Step::Row) {
      ++setUse_[segment.set];
    } else {
      producedLast_ = true;
    }
    ready_.push_back(std::move(segment));
    changed_.notify_all();
  }
}

BlockReader::Step BlockReader::next() {
  // Within the current segment only the row and the whole-value cursor move.
  if (haveCurrent_ && row_ + 1 < current_.end) {
    ++row_;
    while (wholeAt_ < current_.wholes.size() && current_.wholes[wholeAt_].row < row_) ++wholeAt_;
    return Step::Row;
  }
  // After the end or a failure, every later call returns the same step.
  if (finished_) return *finished_;
  Segment segment;
  {
    MutexLock lock(mutex_);
    if (haveCurrent_) {
      // The caller is done with the last segment, so its set may be fetched into again.
      --setUse_[current_.set];
      haveCurrent_ = false;
      current_.wholes.clear();
    }
    paused_ = false;
    if (cursorMode_) fetchWanted_.notify_one();  // the cursor's FETCH thread goes on
    // The next block is the one the worker has ready or is fetching. Where it has not begun one
    // (on a busy machine it may wait for a processor), the caller fetches it itself rather than
    // wait for the worker to be scheduled.
    // Reading a cursor, the caller leaves the next block to the worker even before its FETCH
    // has come back: converted here, it would hold up the caller's own work on the rows.
    if (async_ && (busy_ || !ready_.empty() || (cursorMode_ && !feed_.inline_))) {
      changed_.notify_all();
      while (ready_.empty()) lock.wait(changed_);
      segment = std::move(ready_.front());
      ready_.pop_front();
    } else {
      busy_ = true;
      lock.unlock();
      try {
        segment = produce();
      } catch (...) {
        lock.lock();
        // Clears busy_ before rethrowing so that close() and pause() do not wait forever.
        busy_ = false;
        changed_.notify_all();
        throw;
      }
      lock.lock();
      busy_ = false;
      if (segment.step == Step::Row) {
        ++setUse_[segment.set];
        // More rows may follow a full block: the worker fetches them while these are read.
        if (!async_ && sets_ > 1 &&
            (!fetchDue_ || rowsInSet_ == blockRows_ || (cursorMode_ && !feed_.lastSent))) {
          async_ = true;
          if (!worker_.joinable()) {
            try {
              worker_ = std::thread([this] { work(); });
            } catch (const std::system_error&) {
              async_ = false;  // no thread to be had: the caller fetches each block itself
            }
          }
        }
      } else {
        producedLast_ = true;
      }
    }
    changed_.notify_all();
  }
  if (segment.thrown) {
    // A thrown step ends the reading; later calls return End.
    finished_ = Step::End;
    std::rethrow_exception(segment.thrown);
  }
  take(std::move(segment));
  if (finished_) return *finished_;
  return Step::Row;
}

void BlockReader::take(Segment&& segment) {
  if (segment.step != Step::Row) {
    // End or Failed; on Failed, failure_ keeps the error for failure().
    finished_ = segment.step;
    failure_ = std::move(segment.error);
    return;
  }
  current_ = std::move(segment);
  haveCurrent_ = true;
  row_ = current_.first;
  wholeAt_ = 0;
}

const char* BlockReader::data(std::size_t column) const {
  return valueAt(current_.set, column, row_);
}

SQLLEN BlockReader::indicator(std::size_t column) const {
  return *indicatorAt(current_.set, column, row_);
}

const BlockReader::Whole* BlockReader::whole(std::size_t column) const {
  // Entries are in row order and start at wholeAt_, so the scan stops at the first entry of a
  // later row; nullptr means the bound value stands.
  for (std::size_t i = wholeAt_; i < current_.wholes.size() && current_.wholes[i].row == row_;
       ++i) {
    if (current_.wholes[i].column == column) return &current_.wholes[i].whole;
  }
  return nullptr;
}

}  // namespace ocidb::odbc
