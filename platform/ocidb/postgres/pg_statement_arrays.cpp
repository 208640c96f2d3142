// An array of rows executed: in batches, a failed batch replayed to name its row, and rows
// streamed from a producer.
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "ocidb/oracle_errors.h"
#include "ocidb/postgres/pg_errors.h"
#include "ocidb/postgres/pg_statement.h"
#include "ocidb/session/sql_text.h"

namespace ocidb::pg {

// Rows [from, to) of a multi-row batch that failed as a whole and was undone. The batch goes
// again in slices, many rows per execution: a slice that runs is kept. As bad rows are
// scattered, the first one most likely lies near the start: the slices grow from the start,
// doubling, until one fails; that one is halved until it is small. The small slice left holding
// the bad row goes one by one, which names the row and gives its own error; the rows before it
// then run again as one execution. Returns the failing row (error set), or `to` when every row
// ran (the batch failed only as a whole).
std::size_t PgStatement::replayFailedBatch(std::span<const std::vector<Value>> rows,
                                           std::size_t from, std::size_t to,
                                           std::optional<EngineError>& error,
                                           std::uint64_t& affected) {
  std::size_t lo = from, hi = to;  // [lo, hi) holds the failure; the rows before lo are done
  std::size_t step = kReplaySliceRows;
  bool bounded = false;  // a slice of its own has failed: halve [lo, hi) from now on
  while (hi - lo > kReplaySliceRows) {
    std::size_t len = bounded ? (hi - lo) / 2 : std::min(step, (hi - lo) / 2);
    if (runMultiRow(rows, lo, lo + len, affected) == Multi::Done) {
      lo += len;
      step *= 2;
    } else {
      hi = lo + len;
      bounded = true;
    }
  }
  std::size_t stop = runRows(rows, lo, hi, error, affected);
  if (stop >= hi) {
    // Every row of the slice ran alone: the failure came from no single row of it.
    error.reset();
    if (hi == to || runMultiRow(rows, hi, to, affected) == Multi::Done) return to;
    return replayFailedBatch(rows, hi, to, error, affected);
  }
  // The slice was undone: run the rows before the failing one again.
  if (stop - lo >= std::max<std::size_t>(multiRows_, 2) &&
      runMultiRow(rows, lo, stop, affected) == Multi::Done) {
    return stop;
  }
  for (;;) {
    std::optional<EngineError> replayError;
    std::size_t replayStop = runRows(rows, lo, stop, replayError, affected);
    if (replayStop >= stop) break;
    stop = replayStop;
    error = replayError;
  }
  return stop;
}

// A failed step leaves its rollback to ride with the next one; the last is sent here. Only a
// lost connection makes it throw, which the session's next call reports.
void PgStatement::finishRestore() {
  try {
    session_.finishRestore();
  } catch (const EngineError&) {
  }
}

bool PgStatement::executeArrayAll(std::span<const std::vector<Value>> rows,
                                  std::vector<RowFailure>& failures, std::uint64_t& affected) {
  if (kind_ != Kind::Command) return Statement::executeArrayAll(rows, failures, affected);
  if (callsNlsFunctions_) session_.ensureNlsFunctions();
  affected = 0;
  std::size_t start = 0;
  try {
    endQuery();
    rowsAffected_ = 0;
    if (copyForm_ == CopyForm::Unknown && !rows.empty()) {
      copyForm_ = prepareCopy() ? CopyForm::Ready : CopyForm::Unavailable;
    }
    if (copyForm_ == CopyForm::Ready && !rows.empty() && copyRowsFit(rows)) {
      startCopyRows(rows, nullptr);
      std::optional<EngineError> error;
      bool refused = false;
      start = runCopy(&failures, error, affected, refused);
      if (!refused) {
        finishRestore();
        rowsAffected_ = affected;
        return !error;
      }
      copyForm_ = CopyForm::Unavailable;
    }
  } catch (const EngineError& e) {
    finishRestore();
    failures.push_back({start, e});  // the connection is gone
    return false;
  }
  finishRestore();
  // The rows COPY could not take go the other way, one batch after another.
  std::vector<RowFailure> rest;
  std::uint64_t restAffected = 0;
  bool finished = Statement::executeArrayAll(rows.subspan(start), rest, restAffected);
  for (RowFailure& f : rest) failures.push_back({start + f.row, std::move(f.error)});
  affected += restAffected;
  rowsAffected_ = affected;
  return finished;
}

namespace {

// The rest of a stream from row `first` on, with a row already taken from it in front.
class StreamRest final : public Statement::RowSource {
 public:
  StreamRest(Statement::RowSource& source, std::size_t first,
             std::optional<std::vector<Value>> front)
      : source_(source), first_(first), front_(std::move(front)) {}
  const std::vector<Value>* next() override {
    if (front_) {
      held_ = std::move(*front_);
      front_.reset();
      return &held_;
    }
    return source_.next();
  }
  bool ready(int waitMs) override { return front_.has_value() || source_.ready(waitMs); }
  void failed(std::size_t row, const EngineError& error) override {
    source_.failed(first_ + row, error);
  }
  void done(std::size_t rows) override { source_.done(first_ + rows); }

 private:
  Statement::RowSource& source_;
  std::size_t first_;
  std::optional<std::vector<Value>> front_;
  std::vector<Value> held_;
};

}  // namespace

bool PgStatement::executeArrayStream(RowSource& source, std::uint64_t& affected) {
  if (kind_ != Kind::Command) return Statement::executeArrayStream(source, affected);
  affected = 0;
  std::size_t start = 0;
  std::optional<std::vector<Value>> front;
  try {
    if (callsNlsFunctions_) session_.ensureNlsFunctions();
    endQuery();
    rowsAffected_ = 0;
    if (copyForm_ == CopyForm::Unknown) {
      copyForm_ = prepareCopy() ? CopyForm::Ready : CopyForm::Unavailable;
    }
  } catch (const EngineError& e) {
    finishRestore();
    source.failed(0, e);  // the connection is gone
    return false;
  }
  if (copyForm_ == CopyForm::Ready) {
    startCopyRows({}, &source);
    std::optional<EngineError> error;
    bool refused = false;
    std::vector<RowFailure> failures;
    start = runCopy(&failures, error, affected, refused);
    finishRestore();
    front = std::move(copyMisfit_);
    const std::size_t held = copyRowsHeld();
    startCopyRows({}, nullptr);
    if (error && !refused) {
      rowsAffected_ = affected;
      return false;
    }
    if (refused) {
      // The server would not take a COPY after it took others: the rows already in COPY's form
      // are refused with its error, the rest go the other way.
      copyForm_ = CopyForm::Unavailable;
      for (std::size_t row = start; row < held; ++row) source.failed(row, *error);
      start = std::max(start, held);
      source.done(start);
    } else if (!front) {
      rowsAffected_ = affected;
      return true;
    }
  }
  // The rows COPY cannot carry go the other way, piece by piece.
  StreamRest rest(source, start, std::move(front));
  std::uint64_t restAffected = 0;
  bool finished = Statement::executeArrayStream(rest, restAffected);
  affected += restAffected;
  rowsAffected_ = affected;
  return finished;
}

std::size_t PgStatement::executeArray(std::span<const std::vector<Value>> rows,
                                      std::optional<EngineError>& error, std::uint64_t& affected) {
  if (kind_ != Kind::Command) return Statement::executeArray(rows, error, affected);
  if (callsNlsFunctions_) session_.ensureNlsFunctions();
  std::size_t done = 0;
  try {
    done = runArray(rows, error, affected);
  } catch (const EngineError&) {
    finishRestore();
    throw;
  }
  finishRestore();
  return done;
}

std::size_t PgStatement::runArray(std::span<const std::vector<Value>> rows,
                                  std::optional<EngineError>& error, std::uint64_t& affected) {
  endQuery();
  affected = 0;
  rowsAffected_ = 0;
  std::size_t start = 0;
  if (copyForm_ == CopyForm::Unknown && !rows.empty()) {
    try {
      copyForm_ = prepareCopy() ? CopyForm::Ready : CopyForm::Unavailable;
    } catch (const EngineError& e) {
      error = e;  // the connection is gone
      return 0;
    }
  }
  if (copyForm_ == CopyForm::Ready && !rows.empty() && copyRowsFit(rows)) {
    startCopyRows(rows, nullptr);
    bool refused = false;
    start = runCopy(nullptr, error, affected, refused);
    if (!refused) {
      rowsAffected_ = affected;
      return start;
    }
    error.reset();
    copyForm_ = CopyForm::Unavailable;
  }
  for (std::size_t from = start; from < rows.size();) {
    std::size_t to = std::min(rows.size(), from + kArrayBatchRows);
    std::size_t stop = to;
    try {
      if (to - from >= 2 && multiRow_ == MultiRow::Unknown) {
        multiRow_ = prepareMultiRow() ? MultiRow::Ready : MultiRow::Unavailable;
      }
      Multi ran = Multi::Unsuitable;
      if (multiRow_ == MultiRow::Ready && to - from >= multiRows_) {
        ran = runMultiRow(rows, from, to, affected);
      }
      if (ran != Multi::Unsuitable) {
        if (ran == Multi::Failed) stop = replayFailedBatch(rows, from, to, error, affected);
        if (stop < to) {
          rowsAffected_ = affected;
          return stop;
        }
        from = to;
        continue;
      }
    } catch (const EngineError& e) {
      error = e;  // the connection is gone
      rowsAffected_ = affected;
      return from;
    }
    // Without the multi-row form the rows go one by one, so that exactly the failing row is
    // reported; a failing batch is undone and the rows before that row run again.
    stop = runRows(rows, from, to, error, affected);
    if (stop < to) {
      for (;;) {
        std::optional<EngineError> replayError;
        std::size_t replayStop = runRows(rows, from, stop, replayError, affected);
        if (replayStop >= stop) break;
        stop = replayStop;
        error = replayError;
      }
      rowsAffected_ = affected;
      return stop;
    }
    from = to;
  }
  rowsAffected_ = affected;
  return rows.size();
}

}  // namespace ocidb::pg
