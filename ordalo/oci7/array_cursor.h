// A cursor that executes one DML statement for many rows of text values with one array
// execute per batch, reporting each failing row on its own: the rows before and after it are
// done, as if every row had been executed alone. Values are text bound by placeholder name; an
// empty text is NULL. Oracle errors of single rows go to the caller's handler; others throw
// Oci7::Exception.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "oci7/cursor.h"
#include "oci7/exception.h"

namespace Oci7 {

class ArrayCursor : public Cursor {
 public:
  using RowFailure = std::function<void(std::size_t row, const Exception& error)>;

  // A batch is full at `maxRows` rows or once its bound arrays hold `maxBytes` bytes.
  ArrayCursor(Connect* connection, std::size_t maxRows, std::size_t maxBytes = kDefaultMaxBytes);
  // A batch that starts at `firstRows` rows and doubles after every batch whose rows all went in,
  // up to `maxRows`; after a batch with a failing row it halves again, down to `firstRows`. Few
  // round trips for clean data, small batches where rows fail.
  ArrayCursor(Connect* connection, std::size_t firstRows, std::size_t maxRows,
              std::size_t maxBytes);
  static constexpr std::size_t kDefaultMaxBytes = 8u << 20;

  // Parses `statement`; each row will give one value per name of `placeholders`, in order.
  void prepare(const std::string& statement, std::vector<std::string> placeholders);
  // Adds a row of values (one per placeholder).
  void addRow(const std::vector<std::string>& values);
  std::size_t pendingRows() const { return rows_; }
  bool full() const { return rows_ >= batchRows_ || rows_ * rowWidth_ >= maxBytes_; }
  // Executes the pending rows in order, in one array execute that goes on past failing rows;
  // calls `onFailure` with the row's index among them for every row that fails, in order.
  // Leaves no row pending. What `onFailure` throws leaves once the batch is done.
  void executePending(const RowFailure& onFailure);
  // Executes batch after batch in one stream that the database may keep open across them, so
  // that it never waits between batches: `fill` adds the next batch's rows (addRow) and says so,
  // or that there are no more, or that none was ready within `waitMs` milliseconds (a negative
  // `waitMs`: as long as it takes); it runs on the calling thread while the stream is open. Rows
  // are numbered from 0 over the whole stream: `onFailure` hears of each failing row in order,
  // `onDone(n)` that every row before n is in or reported. What `fill` or `onFailure` throws
  // ends the stream and leaves once the rows before it are done.
  enum class Batch { Added, NotReady, End };
  using BatchFill = std::function<Batch(int waitMs)>;
  using RowsDone = std::function<void(std::uint64_t rows)>;
  void executeStream(const BatchFill& fill, const RowFailure& onFailure, const RowsDone& onDone);

 private:
  void bindPending();  // binds the pending rows' arrays

  std::size_t firstRows_;
  std::size_t maxRows_;
  std::size_t maxBytes_;
  std::size_t batchRows_;  // rows that fill the current batch
  std::size_t rows_ = 0;
  std::size_t rowWidth_ = 0;  // the sum of widths_
  std::vector<std::string> placeholders_;
  // Bound arrays, one per placeholder, filled as rows arrive: element r of placeholder p is at
  // buffers_[p] + r * widths_[p], terminated; a longer value widens the whole array. They grow
  // with the rows of the batch.
  std::vector<std::vector<char>> buffers_;
  std::vector<std::size_t> widths_;
  std::vector<std::vector<std::int16_t>> indicators_;
};

}  // namespace Oci7
