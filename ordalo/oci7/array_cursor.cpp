#include "oci7/array_cursor.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "oci7/basic_exception.h"
#include "oci7/throw_error.h"

namespace Oci7 {

ArrayCursor::ArrayCursor(Connect* owner, std::size_t maxRows, std::size_t maxBytes)
    : ArrayCursor(owner, maxRows, maxRows, maxBytes) {}

ArrayCursor::ArrayCursor(Connect* owner, std::size_t firstRows, std::size_t maxRows,
                         std::size_t maxBytes)
    : Cursor(owner),
      firstRows_(std::clamp<std::size_t>(firstRows, 1, std::max<std::size_t>(maxRows, 1))),
      maxRows_(std::max<std::size_t>(maxRows, 1)),
      maxBytes_(maxBytes),
      batchRows_(firstRows_) {}

void ArrayCursor::prepare(const std::string& statement, std::vector<std::string> placeholders) {
  parse(statement);
  placeholders_ = std::move(placeholders);
  buffers_.assign(placeholders_.size(), {});
  widths_.assign(placeholders_.size(), 1);
  rowWidth_ = placeholders_.size();
  indicators_.assign(placeholders_.size(), {});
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
      buffer.resize(wider * (rows_ + 1));
      for (std::size_t r = rows_; r-- > 0;) {
        std::memmove(buffer.data() + r * wider, buffer.data() + r * width, width);
      }
      rowWidth_ += wider - width;
      width = wider;
    } else if (buffer.size() < width * (rows_ + 1)) {
      buffer.resize(width * (rows_ + 1));
    }
    char* element = buffer.data() + rows_ * width;
    std::memcpy(element, value.data(), value.size());
    element[value.size()] = '\0';
    if (indicators_[p].size() <= rows_) indicators_[p].resize(rows_ + 1);
    indicators_[p][rows_] = value.empty() ? -1 : 0;
  }
  ++rows_;
}

namespace {

// What the layer hands back for each failing row, turned into the library's exception.
struct FailureSink {
  Connect* connection;
  const ArrayCursor::RowFailure* onFailure;
  bool failed = false;
  std::exception_ptr thrown;  // the first exception of onFailure; later rows are not reported

  static void report(void* context, int row, int returnCode) {
    auto* sink = static_cast<FailureSink*>(context);
    sink->failed = true;
    if (sink->thrown) return;
    try {
      try {
        throwError(sink->connection, returnCode);
      } catch (const Exception& e) {
        (*sink->onFailure)(static_cast<std::size_t>(row), e);
      }
    } catch (...) {
      sink->thrown = std::current_exception();
    }
  }
};

}  // namespace

void ArrayCursor::bindPending() {
  for (std::size_t p = 0; p < placeholders_.size(); ++p) {
    if (obndrv(&cda, placeholders_[p].c_str(), -1, buffers_[p].data(), static_cast<int>(widths_[p]),
               kOciTypeString, -1, indicators_[p].data(), nullptr, -1, -1) != 0) {
      fail();
    }
  }
}

namespace {

// A stream's callbacks from the layer: the batches, bound as it asks for them (the first
// exception of `next` ends the stream), the failing rows, and the rows done.
struct StreamContext {
  FailureSink sink;
  std::function<int(int waitMs)> next;
  std::exception_ptr fillThrown;
  const ArrayCursor::RowsDone* onDone;

  static int fill(void* context, int waitMs) {
    auto* s = static_cast<StreamContext*>(context);
    if (s->sink.thrown || s->fillThrown) return 0;
    try {
      return s->next(waitMs);
    } catch (...) {
      s->fillThrown = std::current_exception();
      return 0;
    }
  }
  static void failure(void* context, int row, int returnCode) {
    FailureSink::report(&static_cast<StreamContext*>(context)->sink, row, returnCode);
  }
  static void done(void* context, std::uint64_t rows) {
    auto* s = static_cast<StreamContext*>(context);
    if (s->sink.thrown) return;
    try {
      (*s->onDone)(rows);
    } catch (...) {
      s->sink.thrown = std::current_exception();
    }
  }
};

}  // namespace

void ArrayCursor::executeStream(const BatchFill& fill, const RowFailure& onFailure,
                                const RowsDone& onDone) {
  StreamContext context{{connection, &onFailure, false, nullptr}, {}, nullptr, &onDone};
  context.next = [&](int waitMs) -> int {
    rows_ = 0;
    const Batch batch = fill(waitMs);
    if (batch == Batch::NotReady) return -1;
    if (batch == Batch::End || rows_ == 0) return 0;
    bindPending();
    const int rows = static_cast<int>(rows_);
    rows_ = 0;
    return rows;
  };
  if (ociExecuteArrayStream(&cda, &StreamContext::fill, &StreamContext::failure,
                            &StreamContext::done, &context) != 0) {
    const std::size_t failed = ociRowsProcessed(cda.bytes);
    try {
      fail();
    } catch (const Exception& e) {
      // An error that ends the transaction or the session stopped the stream at this row; any
      // other stopped the whole stream, and no row after the last one done went in.
      if (!ociEndsTransaction(e.getCode())) throw;
      if (!context.sink.thrown) onFailure(failed, e);
    }
  }
  rows_ = 0;
  if (context.sink.thrown) std::rethrow_exception(context.sink.thrown);
  if (context.fillThrown) std::rethrow_exception(context.fillThrown);
}

void ArrayCursor::executePending(const RowFailure& onFailure) {
  if (rows_ == 0) return;
  bindPending();
  std::size_t offset = 0;
  const std::size_t rows = rows_;
  rows_ = 0;
  FailureSink sink{connection, &onFailure, false, nullptr};
  while (offset < rows && !sink.thrown) {
    if (ociExecuteArrayAll(&cda, static_cast<int>(rows), static_cast<int>(offset),
                           &FailureSink::report, &sink) == 0) {
      break;
    }
    // An error that ends the transaction or the session stopped the batch at this row.
    std::size_t failed = offset + ociRowsProcessed(cda.bytes);
    sink.failed = true;
    try {
      fail();
    } catch (const Exception& e) {
      if (sink.thrown) break;
      onFailure(failed, e);
    }
    offset = failed + 1;
  }
  batchRows_ =
      sink.failed ? std::max(firstRows_, batchRows_ / 2) : std::min(maxRows_, batchRows_ * 2);
  if (sink.thrown) std::rethrow_exception(sink.thrown);
}

}  // namespace Oci7
