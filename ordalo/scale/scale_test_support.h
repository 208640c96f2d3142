// What the scale receipt tests share: receipt records as the scales write them, a stand-in for
// the scale software that writes receipt files under its own lock, and the collector run as a
// background process that a test can stop or kill.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace scaletest {

struct Record {
  std::string receiptId;    // 6
  std::string operatorId;   // 3
  std::string scaleId;      // 2
  std::string productCode;  // 6
  std::string pieces;       // 5
  std::string weight;       // 8
  std::string extraText1;   // 6
  std::string extraText2;   // 5
  std::string description;  // 20
};

// The 115-byte record: fields at their positions, blanks elsewhere, a line end in the last two.
std::string record(const Record& r);

// The scale software's side of the folder's protocol: it creates "LOCKBIL.DAT", backs off while
// "LOCKPOS.DAT" exists, appends to "SW00SCON.DAT" and deletes its lock.
class ScaleStandIn {
 public:
  explicit ScaleStandIn(std::string folder) : folder_(std::move(folder)) {}
  // One try; false when the collector holds its lock.
  bool tryAppend(const std::string& bytes);
  // Tries until the receipt file is written.
  void append(const std::string& bytes);
  void holdLock();
  void releaseLock();
  std::string path(const char* name) const { return folder_ + "/" + name; }

 private:
  std::string folder_;
};

// A program running in the background, its output in files; killed on destruction.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::string& outputPath);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  // Sends the signal and waits for the end; the wait status.
  int stop(int signal);
  bool running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// A TCP relay on 127.0.0.1 to a server port: closing it cuts every connection through it and
// refuses new ones until it is opened again on the same port.
class TcpRelay {
 public:
  explicit TcpRelay(int targetPort);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;
  void open();
  void close();
  int port() const { return port_; }

 private:
  void relay();

  int targetPort_;
  int port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// Polls every 20 ms until `done` holds or `timeout` passes; the last answer of `done`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The collector's log without the date and time that start its lines; `unstampedLines` counts
// the lines that had none.
std::string unstamped(const std::string& log, int* unstampedLines = nullptr);

// The collector's program for the tests (no pause before connecting).
std::string collectorProgram();

}  // namespace scaletest
