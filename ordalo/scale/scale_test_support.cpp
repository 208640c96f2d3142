/*
 * Gives the scale receipt tests their tools. record lays fields into a blank fixed-width line.
 * ScaleStandIn writes receipt files only after creating LOCKBIL.DAT and only while LOCKPOS.DAT is
 * absent. BackgroundProgram starts a program with posix_spawn and later reaps it through waitpid.
 * TcpRelay forwards loopback connections on a thread of its own, so that closing it drops every
 * open connection at once. waitUntil and unstamped let a test wait for a condition and compare log
 * text without its time stamps.
 */
#include "scale_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "test_support.h"

extern char** environ;

namespace scaletest {

namespace {

// Writes value at the 1-based position first, cut to length characters. The replaced span is
// exactly as long as what goes in, so the line keeps its size. For example, put(line, 11, 3,
// "007") overwrites indexes 10 to 12, and an empty value changes nothing, leaving the blanks.
void put(std::string& line, std::size_t first, std::size_t length, const std::string& value) {
  line.replace(first - 1, std::min(length, value.size()), value.substr(0, length));
}

}  // namespace

std::string record(const Record& r) {
  // 113 blanks plus the two-byte line end make the 115 bytes; fields that are not set stay blank.
  std::string line(113, ' ');
  put(line, 1, 6, r.receiptId);
  put(line, 11, 3, r.operatorId);
  put(line, 14, 2, r.scaleId);
  put(line, 19, 6, r.productCode);
  put(line, 33, 5, r.pieces);
  put(line, 46, 8, r.weight);
  put(line, 82, 6, r.extraText1);
  put(line, 88, 5, r.extraText2);
  put(line, 93, 20, r.description);
  return line + "\r\n";
}

bool ScaleStandIn::tryAppend(const std::string& bytes) {
  const std::string lock = path("LOCKBIL.DAT");
  // The own lock is created before LOCKPOS.DAT is checked; when the collector's lock exists, this
  // lock is removed again and nothing is written.
  int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("stand-in cannot create its lock");
  ::close(fd);
  if (::access(path("LOCKPOS.DAT").c_str(), F_OK) == 0) {
    ::unlink(lock.c_str());
    return false;
  }
  // O_APPEND adds the bytes after whatever the receipt file already holds, and O_CREAT makes the
  // file when it is absent.
  fd = ::open(path("SW00SCON.DAT").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("stand-in cannot open the receipt file");
  std::size_t done = 0;
  // write may accept fewer bytes than asked, so the loop continues from where it stopped; a zero
  // or negative result throws.
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) throw std::runtime_error("stand-in cannot write the receipt file");
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
  ::unlink(lock.c_str());
  return true;
}

// Retries every 3 ms, with no limit, until the collector's lock is gone.
void ScaleStandIn::append(const std::string& bytes) {
  while (!tryAppend(bytes)) std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

// An empty LOCKBIL.DAT with no append, so a test can keep the folder held by the scale side until
// releaseLock.
void ScaleStandIn::holdLock() {
  testsupport::writeFile(path("LOCKBIL.DAT"), "");
}

void ScaleStandIn::releaseLock() {
  ::unlink(path("LOCKBIL.DAT").c_str());
}

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& outputPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads /dev/null, standard output appends to outputPath, and descriptor 2
  // duplicates it, so both streams land in one file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // argv[0] is the program path, followed by args and a terminating null; posix_spawn does not
  // search PATH, so program must be a path.
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The file actions are destroyed before a failure throws, so they are released on both paths.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
}

// A program that is still tracked is killed with SIGKILL and reaped.
BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0) stop(SIGKILL);
}

int BackgroundProgram::stop(int signal) {
  // After a stop, the saved status is returned again without signalling; waitpid is retried when a
  // signal interrupts it, and pid_ = -1 marks the child as reaped.
  if (pid_ <= 0) return status_;
  ::kill(pid_, signal);
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status_;
}

bool BackgroundProgram::running() {
  if (pid_ <= 0) return false;
  // WNOHANG returns at once; when it reaps the child, its status is kept for a later stop.
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

TcpRelay::TcpRelay(int targetPort) : targetPort_(targetPort) {
  open();
}

TcpRelay::~TcpRelay() {
  close();
}

void TcpRelay::open() {
  // port_ is 0 on the first open, so bind takes any free port and getsockname reads it back. A
  // later open after close binds that same port again, with SO_REUSEADDR allowing the rebind.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    throw std::runtime_error("relay cannot listen");
  }
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  // The pipe carries only the stop byte from close to the relay thread.
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("relay cannot make a pipe");
  thread_ = std::thread([this] { relay(); });
}

void TcpRelay::close() {
  // A relay that is already closed has no thread to join, so a second close, such as the one from
  // the destructor, does nothing.
  if (!thread_.joinable()) return;
  char stop = 'x';
  // The byte wakes poll in relay, which closes every pair before it returns; only after the join
  // are the listener and pipe closed.
  if (::write(wake_[1], &stop, 1) != 1) throw std::runtime_error("relay cannot stop");
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listener_ = wake_[0] = wake_[1] = -1;
}

void TcpRelay::relay() {
  std::vector<std::pair<int, int>> pairs;  // client, server
  auto closePair = [&](std::size_t i) {
    ::close(pairs[i].first);
    ::close(pairs[i].second);
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    // fds[0] is the wake pipe and fds[1] the listener; pair i sits at 2 + 2i (client) and 3 + 2i
    // (server).
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& [client, server] : pairs) {
      fds.push_back({client, POLLIN, 0});
      fds.push_back({server, POLLIN, 0});
    }
    // A failed poll, such as one interrupted by a signal, simply polls again.
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) break;
    const std::size_t polled = pairs.size();  // a pair accepted now was not polled
    if (fds[1].revents & POLLIN) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      target.sin_port = htons(static_cast<std::uint16_t>(targetPort_));
      // The server side is connected as soon as the client is accepted; when that fails, the
      // accepted client is closed, so a refused target refuses the client too.
      if (client >= 0 &&
          ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
        pairs.emplace_back(client, server);
      } else {
        if (client >= 0) ::close(client);
        ::close(server);
      }
    }
    // Pairs are walked from the last one down, so closePair erasing pair i shifts only pairs
    // already handled.
    for (std::size_t i = polled; i-- > 0;) {
      const short in = fds[2 + 2 * i].revents | fds[3 + 2 * i].revents;
      if (in == 0) continue;
      char buffer[16384];
      bool open = true;
      for (int side = 0; side < 2 && open; ++side) {
        if (fds[2 + 2 * i + side].revents == 0) continue;
        const int from = side == 0 ? pairs[i].first : pairs[i].second;
        const int to = side == 0 ? pairs[i].second : pairs[i].first;
        // A read of zero (end of stream) or an error closes the pair, cutting both directions at
        // once.
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0) {
          open = false;
          break;
        }
        // Everything read is written out before the next poll, looping over partial writes.
        for (ssize_t done = 0; done < got;) {
          ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
          if (put <= 0) {
            open = false;
            break;
          }
          done += put;
        }
      }
      if (!open) closePair(i);
    }
  }
  while (!pairs.empty()) closePair(pairs.size() - 1);
}

// The condition is checked once more after the deadline, so one that becomes true during the last
// sleep still counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

std::string unstamped(const std::string& log, int* unstampedLines) {
  // Ten characters of date, a blank, eight of time and a blank make 20 characters, the ones erased
  // below.
  static const std::regex kStamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  std::string text;
  int missing = 0;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // A last line without a newline runs to the end of the log; every other line keeps its
    // newline.
    end = end == std::string::npos ? log.size() : end + 1;
    std::string line = log.substr(start, end - start);
    if (std::regex_search(line, kStamp)) {
      line.erase(0, 20);
    } else {
      ++missing;
    }
    text += line;
    start = end;
  }
  if (unstampedLines != nullptr) *unstampedLines = missing;
  return text;
}

std::string collectorProgram() {
  return testsupport::binPath("ordalo/scale/scale_collector_for_tests");
}

}  // namespace scaletest
