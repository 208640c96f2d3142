// One output stream of ordalo (console, log file, export output): owns its FILE*, writes
// whole lines ending in a line feed and decides when to flush. Line-flushed sinks flush after
// every line; buffered sinks (export output into a regular file) flush at `flush` and `close`.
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
  // Writes to a stream the sink does not own (standard output or error).
  void attach(std::FILE* stream, Flush flush);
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

 private:
  void decidePolicy(Flush flush);

  std::FILE* stream_ = nullptr;
  bool owned_ = false;
  bool failed_ = false;
  bool flushEveryLine_ = true;
  bool stampTimes_ = false;
};

}  // namespace ordalo
