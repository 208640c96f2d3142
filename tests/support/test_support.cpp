/*
 * Implements the shared test helpers: scratch folders and size-capped disks removed on
 * destruction, whole-file reads and writes, environment lookups, and runProgram. runProgram spawns
 * a program with its three standard streams on pipes and polls them together, feeding standard
 * input while draining output and error, so a child blocked on a full pipe cannot stall the test.
 * It reaps the child only after both outputs reach end of file and input is closed.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

// The tests' settings, from the build unless the environment gives its own.
const bool kEnvironmentReady = [] {
  // Overwrite flag 0 keeps any value the environment already has; running at static initialization
  // makes these defaults visible to envOr and inherited by spawned programs.
  setenv("ORDALO_TEST_PG", ORDALO_TEST_PG_DEFAULT, 0);
  setenv("ORDALO_TEST_PG_ORA", ORDALO_TEST_PG_ORA_DEFAULT, 0);
  setenv("ORDALO_TEST_DATA", ORDALO_TEST_DATA_DEFAULT, 0);
  setenv("ORDALO_ACCESS_DATA", ORDALO_ACCESS_DATA_DEFAULT, 0);
  setenv("ORDALO_BIN_DIR", ORDALO_BIN_DIR_DEFAULT, 0);
  setenv("ORDALO_TEST_MARIADB", ORDALO_TEST_MARIADB_DEFAULT, 0);
  return true;
}();

}  // namespace

ScratchDir::ScratchDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the template is copied into a writable,
  // NUL-terminated buffer.
  std::string base = envOr("TMPDIR", "/tmp") + "/ordalo-test-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

SmallDisk::SmallDisk(std::size_t bytes) : bytes_(bytes) {
  std::string base = envOr("TMPDIR", "/tmp") + "/ordalo-disk-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  // Only root may mount; otherwise, or when mount fails, mounted_ stays false and command and
  // FileSizeCap apply a file size limit instead.
  mounted_ = geteuid() == 0 && mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH unmounts even while files are still open, letting the folder be removed afterwards.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> SmallDisk::command(const std::string& program,
                                            const std::vector<std::string>& args) const {
  std::vector<std::string> words;
  // The shell ignores SIGXFSZ, lowers its file size limit and execs the program, which inherits
  // both; "$0" is the program and "$@" the arguments after it. For 1048576 bytes the limit is 2048
  // blocks; under 512 bytes it rounds down to 0.
  if (!mounted_) {
    // ulimit -f counts blocks of 512 bytes.
    words = {"/bin/sh", "-c",
             "trap '' XFSZ; ulimit -f " + std::to_string(bytes_ / 512) + " && exec \"$0\" \"$@\""};
  }
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

SmallDisk::FileSizeCap::FileSizeCap(const SmallDisk& disk) {
  if (disk.mounted()) return;
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  soft_ = limit.rlim_cur;
  // The soft limit and previous handler are saved for the destructor; only the soft limit is
  // lowered, the hard limit stays.
  previous_ = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = disk.bytes_;
  setrlimit(RLIMIT_FSIZE, &limit);
  applied_ = true;
}

SmallDisk::FileSizeCap::~FileSizeCap() {
  if (!applied_) return;
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  // Restores the saved soft limit and SIGXFSZ handler; a cap built on a mounted disk changed
  // nothing and restores nothing.
  limit.rlim_cur = static_cast<rlim_t>(soft_);
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previous_);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that could not be opened supplies no characters, so the result is empty.
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Checked after the write, so both a failed open and a failed write throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

std::string binPath(const std::string& relative) {
  return envOr("ORDALO_BIN_DIR", ".") + "/" + relative;
}

std::string postgresConninfo() {
  return envOr("ORDALO_TEST_PG");
}

namespace {

// Starts from the test process's own environment, then applies options.env: a value adds or
// replaces a variable, nullopt removes it. The map yields the entries sorted by name.
std::vector<std::string> buildEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
  int inPipe[2], outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child after exec; the dup2 copies onto 0, 1 and 2 are
  // not close-on-exec and survive.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!options.workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  }

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = buildEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends at once; while it held them its reads would never see end
  // of file and the child would never see end of input.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }

  ProgramResult result;
  size_t written = 0;
  int inFd = inPipe[1];
  // With no input, closing now gives the child end of file on its first read.
  if (options.input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  char buf[65536];
  while (outOpen || errOpen || inFd >= 0) {
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) {
      fds[n] = {outPipe[0], POLLIN, 0};
      outIdx = n++;
    }
    if (errOpen) {
      fds[n] = {errPipe[0], POLLIN, 0};
      errIdx = n++;
    }
    if (inFd >= 0) {
      fds[n] = {inFd, POLLOUT, 0};
      inIdx = n++;
    }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, int fd, bool& open, std::string& sink) {
      // POLLHUP and POLLERR count too, so the read that then returns 0 or -1 marks the stream
      // closed and lets the loop end.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else {
        open = false;
      }
    };
    drain(outIdx, outPipe[0], outOpen, result.out);
    drain(errIdx, errPipe[0], errOpen, result.err);
    // Writes as much as the pipe takes each round; a write returning 0 or less, or the last byte
    // sent, closes the pipe so the child sees end of file.
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(inFd, options.input.data() + written, options.input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      if (put <= 0 || written == options.input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  // Retries on EINTR; the status becomes the exit code, or 128 plus the signal number for a child
  // killed by a signal.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace testsupport
