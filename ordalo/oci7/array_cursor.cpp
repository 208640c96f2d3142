#include "oci7/array_cursor.h"

#include <algorithm>
#include <cstring>

#include "oci7/basic_exception.h"
#include "oci7/throw_error.h"

namespace Oci7 {

ArrayCursor::ArrayCursor(Connect* owner, std::size_t maxRows)
    : Cursor(owner), maxRows_(std::max<std::size_t>(maxRows, 1)) {}

void ArrayCursor::prepare(const std::string& statement, std::vector<std::string> placeholders) {
  parse(statement);
  placeholders_ = std::move(placeholders);
  columns_.assign(placeholders_.size(), {});
  for (auto& column : columns_) column.reserve(maxRows_);
  buffers_.assign(placeholders_.size(), {});
  indicators_.assign(placeholders_.size(), {});
  rows_ = 0;
}

void ArrayCursor::addRow(const std::vector<std::string>& values) {
  if (values.size() != placeholders_.size()) throw Common::BasicException("Invalid arguments!");
  if (rows_ == maxRows_) throw Common::BasicException("Cursor buffer is invalid!");
  for (std::size_t p = 0; p < values.size(); ++p) {
    auto& column = columns_[p];
    if (column.size() <= rows_) column.emplace_back();
    column[rows_].assign(values[p]);
  }
  ++rows_;
}

void ArrayCursor::executePending(const RowFailure& onFailure) {
  if (rows_ == 0) return;
  // Each placeholder gets an array of rows_ elements as wide as its longest value.
  for (std::size_t p = 0; p < placeholders_.size(); ++p) {
    std::size_t width = 1;
    for (std::size_t r = 0; r < rows_; ++r) width = std::max(width, columns_[p][r].size() + 1);
    auto& buffer = buffers_[p];
    auto& indicator = indicators_[p];
    buffer.assign(width * rows_, '\0');
    indicator.assign(rows_, 0);
    for (std::size_t r = 0; r < rows_; ++r) {
      const std::string& value = columns_[p][r];
      std::memcpy(buffer.data() + r * width, value.data(), value.size());
      if (value.empty()) indicator[r] = -1;
    }
    if (obndrv(&cda, placeholders_[p].c_str(), -1, buffer.data(), static_cast<int>(width),
               kOciTypeString, -1, indicator.data(), nullptr, -1, -1) != 0) {
      fail();
    }
  }
  std::size_t offset = 0;
  const std::size_t rows = rows_;
  rows_ = 0;
  while (offset < rows) {
    if (oexn(&cda, static_cast<int>(rows), static_cast<int>(offset)) == 0) break;
    std::size_t failed = offset + ociRowsProcessed(cda.bytes);
    try {
      fail();
    } catch (const Exception& e) {
      onFailure(failed, e);
    }
    offset = failed + 1;
  }
}

}  // namespace Oci7
