// One output stream of ordalo (console, log file, export output): owns its FILE* or writes to
// one it is lent, writes whole lines ending in a line feed and decides when to flush.
// Line-flushed sinks flush after every line; buffered sinks (export output into a regular file)
// flush at `flush` and `close`. The first write that fails is kept, for the caller to act on.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ordalo {

class TextSink {
 public:
  enum class Flush { kEveryLine, kBuffered, kAuto };  // kAuto: buffered for regular files only

  TextSink() = default;
  ~TextSink();
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  // Opens a regular file for writing (emptied) or appending; false when it cannot be opened or
  // is something else (a pipe, a device, a folder), which is left as it is.
  bool open(const std::string& path, bool append, Flush flush);
  // Writes to a stream the sink does not own (standard output or error, an output file), named
  // `name` in messages.
  void attach(std::FILE* stream, Flush flush, std::string name = {});
  void close();

  bool isOpen() const { return stream_ != nullptr; }
  // A failed sink swallows everything written to it until it is closed.
  void setFailed() { failed_ = true; }
  // Every later line starts with the local date and time and a blank.
  void stampTimes() { stampTimes_ = true; }
  bool failed() const { return failed_; }

  void writeLine(std::string_view text);
  void writeLine(std::string_view label, std::string_view text);
  void write(std::string_view text);  // no line end; flushed when line-flushed
  void flush();

  // The errno of the first write or flush that failed since the sink was opened; 0 when none.
  int writeError() const { return writeError_; }
  // "NAME: reason" for that failure.
  std::string writeErrorText() const;

 private:
  void noteFailure();
  void decidePolicy(Flush flush);

  std::FILE* stream_ = nullptr;
  bool owned_ = false;
  bool failed_ = false;
  bool flushEveryLine_ = true;
  bool stampTimes_ = false;
  int writeError_ = 0;
  std::string name_;
};

}  // namespace ordalo
