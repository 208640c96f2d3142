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
  buffers_.assign(placeholders_.size(), {});
  widths_.assign(placeholders_.size(), 1);
  indicators_.assign(placeholders_.size(), std::vector<std::int16_t>(maxRows_, 0));
  for (auto& buffer : buffers_) buffer.resize(maxRows_);
  rows_ = 0;
}

void ArrayCursor::addRow(const std::vector<std::string>& values) {
  if (values.size() != placeholders_.size()) throw Common::BasicException("Invalid arguments!");
  if (rows_ == maxRows_) throw Common::BasicException("Cursor buffer is invalid!");
  for (std::size_t p = 0; p < values.size(); ++p) {
    const std::string& value = values[p];
    auto& buffer = buffers_[p];
    std::size_t& width = widths_[p];
    if (value.size() + 1 > width) {
      // Widened at least twofold, so that a batch moves its rows only a few times.
      std::size_t wider = std::max(value.size() + 1, width * 2);
      buffer.resize(wider * maxRows_);
      for (std::size_t r = rows_; r-- > 0;) {
        std::memmove(buffer.data() + r * wider, buffer.data() + r * width, width);
      }
      width = wider;
    }
    char* element = buffer.data() + rows_ * width;
    std::memcpy(element, value.data(), value.size());
    element[value.size()] = '\0';
    indicators_[p][rows_] = value.empty() ? -1 : 0;
  }
  ++rows_;
}

void ArrayCursor::executePending(const RowFailure& onFailure) {
  if (rows_ == 0) return;
  for (std::size_t p = 0; p < placeholders_.size(); ++p) {
    if (obndrv(&cda, placeholders_[p].c_str(), -1, buffers_[p].data(), static_cast<int>(widths_[p]),
               kOciTypeString, -1, indicators_[p].data(), nullptr, -1, -1) != 0) {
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
