// The progress line: drawn on standard error when it is a terminal (a pseudo-terminal here) and
// erased at the end; never in a pipe or a file, nor where -D sends its messages to the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_database.h"
#include "test_support.h"

namespace {

using testsupport::binPath;
using testsupport::Engine;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::ScratchDir;
using testsupport::TestDatabase;
using testsupport::writeFile;

struct TerminalRun {
  int status = -1;
  std::string terminal;  // what the program wrote to its standard error, a terminal
};

// Runs `program` with standard error on a pseudo-terminal, standard output to /dev/null.
TerminalRun runOnTerminal(const std::string& program, const std::vector<std::string>& args) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::setenv("ORDALO_PROGRESS_DELAY_MS", "0", 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  TerminalRun run;
  if (pid < 0) return run;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.terminal.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has ended and closed the terminal
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

class ProgressLine : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(Engine::kSqlite, dir_);
    db_->run("CREATE TABLE t (code INTEGER, name VARCHAR(20))");
    std::string data = "code;name\n";
    for (int i = 1; i <= kRecords; ++i) data += std::to_string(i) + ";name " + std::to_string(i) + "\n";
    writeFile(dir_.file("data.txt"), data);
  }
  std::vector<std::string> importArgs(std::vector<std::string> extra) {
    std::vector<std::string> args{db_->connectString(), "-IMP", "TABLE=t",
                                  "FILE=" + dir_.file("data.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  static constexpr int kRecords = 3000;
  ScratchDir dir_;
  std::unique_ptr<TestDatabase> db_;
};

TEST_F(ProgressLine, ShownOnATerminalAndErasedAtTheEnd) {
  const std::string ordalo = binPath("ordalo/driver/ordalo");
  struct Case {
    std::string name, program;
    std::vector<std::string> args;
    std::string counted;
    bool share;
  } cases[] = {
      {"import", ordalo, importArgs({"LOG=" + dir_.file("run.log")}), "record letti", true},
      {"import, no log", ordalo, importArgs({}), "record letti", true},
      {"export to a file", ordalo,
       {db_->connectString(), "SELECT * FROM t", "FILE=" + dir_.file("out.txt")},
       "righe scritte",
       false},
      {"celvane", binPath("celvane/celvane"),
       {"FILE=" + dir_.file("data.txt"), "DELIM=;", "XLS=" + dir_.file("out.xlsx")},
       "righe lette",
       false},
  };
  for (const auto& c : cases) {
    TerminalRun run = runOnTerminal(c.program, c.args);
    EXPECT_NE(run.status, 253) << c.name << run.terminal;
    EXPECT_NE(run.terminal.find(" " + c.counted + ", "), std::string::npos) << c.name << run.terminal;
    EXPECT_NE(run.terminal.find("/s"), std::string::npos) << c.name << run.terminal;
    EXPECT_EQ(run.terminal.find('%') != std::string::npos, c.share) << c.name << run.terminal;
    // The last thing on the terminal erases the line: nothing is left behind.
    const std::string erase = "\r\033[K";
    ASSERT_GE(run.terminal.size(), erase.size()) << c.name;
    EXPECT_EQ(run.terminal.substr(run.terminal.size() - erase.size()), erase) << c.name;
  }
}

TEST_F(ProgressLine, NeverInAPipeNorBesideVerboseMessages) {
  const std::string ordalo = binPath("ordalo/driver/ordalo");
  testsupport::RunOptions options;
  options.env["ORDALO_PROGRESS_DELAY_MS"] = "0";
  auto piped = runProgram(ordalo, importArgs({}), options);
  EXPECT_EQ(piped.status, 252);
  EXPECT_EQ(piped.err, "");

  // -D without a log writes its messages to the terminal: no line may cut through them.
  TerminalRun verbose = runOnTerminal(ordalo, importArgs({"-D"}));
  EXPECT_EQ(verbose.status, 252);
  EXPECT_EQ(verbose.terminal.find("record letti"), std::string::npos) << verbose.terminal;
}

}  // namespace
