// Helpers shared by the tests: scratch folders, whole-file reads and writes, and running a
// built program as a batch script would (arguments, environment, files, exit status).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the temporary directory, removed with everything in it on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);  // whole file, bytes unchanged; "" when missing
void writeFile(const std::string& path, const std::string& bytes);
bool pathExists(const std::string& path);

// An environment variable of the test process, or the fallback.
std::string envOr(const char* name, const std::string& fallback = "");

struct ProgramResult {
  int status = -1;  // exit status 0..255, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

struct RunOptions {
  std::string workingDir;                                 // empty: the test's own
  std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
  std::string input;                                      // standard input
};

// Runs `program` with `args` (no shell) and waits for it.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options = {});

// Path of a program in the build tree, from ORDALO_BIN_DIR, e.g. binPath("ordalo/driver/ordalo").
std::string binPath(const std::string& relative);

// libpq key=value login of the tests' own PostgreSQL database (ORDALO_TEST_PG).
std::string postgresConninfo();

}  // namespace testsupport
