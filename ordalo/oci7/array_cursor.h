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

  ArrayCursor(Connect* connection, std::size_t maxRows);

  // Parses `statement`; each row will give one value per name of `placeholders`, in order.
  void prepare(const std::string& statement, std::vector<std::string> placeholders);
  // Adds a row of values (one per placeholder).
  void addRow(const std::vector<std::string>& values);
  std::size_t pendingRows() const { return rows_; }
  bool full() const { return rows_ == maxRows_; }
  // Executes the pending rows in order; calls `onFailure` with the row's index among them for
  // every row that fails, and goes on with the next. Leaves no row pending.
  void executePending(const RowFailure& onFailure);

 private:
  std::size_t maxRows_;
  std::size_t rows_ = 0;
  std::vector<std::string> placeholders_;
  // Bound arrays, one per placeholder, filled as rows arrive: element r of placeholder p is at
  // buffers_[p] + r * widths_[p], terminated; a longer value widens the whole array.
  std::vector<std::vector<char>> buffers_;
  std::vector<std::size_t> widths_;
  std::vector<std::vector<std::int16_t>> indicators_;
};

}  // namespace Oci7
