#include "scale_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "test_support.h"

extern char** environ;

namespace scaletest {

namespace {

void put(std::string& line, std::size_t first, std::size_t length, const std::string& value) {
  line.replace(first - 1, std::min(length, value.size()), value.substr(0, length));
}

}  // namespace

std::string record(const Record& r) {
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
  int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("stand-in cannot create its lock");
  ::close(fd);
  if (::access(path("LOCKPOS.DAT").c_str(), F_OK) == 0) {
    ::unlink(lock.c_str());
    return false;
  }
  fd = ::open(path("SW00SCON.DAT").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("stand-in cannot open the receipt file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) throw std::runtime_error("stand-in cannot write the receipt file");
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
  ::unlink(lock.c_str());
  return true;
}

void ScaleStandIn::append(const std::string& bytes) {
  while (!tryAppend(bytes)) std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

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
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0) stop(SIGKILL);
}

int BackgroundProgram::stop(int signal) {
  if (pid_ <= 0) return status_;
  ::kill(pid_, signal);
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status_;
}

bool BackgroundProgram::running() {
  if (pid_ <= 0) return false;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

std::string collectorProgram() {
  return testsupport::binPath("ordalo/scale/scale_collector_for_tests");
}

}  // namespace scaletest
