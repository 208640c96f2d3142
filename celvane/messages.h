// The output channels of a run: the optional log file, trace lines (verbose mode; to the log
// when one was named, else to the standard error stream) and console lines (standard error).
// Every line ends with a line feed and is flushed at once. Owns the log file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace celvane {

class Messages {
 public:
  void setVerbose(bool on) { verbose_ = on; }
  bool verbose() const { return verbose_; }
  bool logOpen() const { return logOpen_; }

  // Creates or truncates the log file. A later log file replaces an earlier one. When the file
  // cannot be created its messages are lost (the console says why once).
  void openLog(const std::string& path);
  void closeLog();

  void log(const std::string& line);    // only to an open log
  void trace(const std::string& line);  // only in verbose mode
  void console(const std::string& line);
  // True when trace lines reach the console, so that a caller does not repeat them there.
  bool tracesOnConsole() const { return verbose_ && !logOpen_; }

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  static void writeLine(std::FILE* f, const std::string& line);

  std::unique_ptr<std::FILE, Closer> logFile_;
  bool logOpen_ = false;
  bool verbose_ = false;
};

}  // namespace celvane
