// Helpers shared by the tests: scratch folders, whole-file reads and writes, and running a
// built program as a batch script would (arguments, environment, files, exit status).
#pragma once

#include <cstddef>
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

// A folder on a file system of `bytes` bytes, for writes that must find the disk full: a tmpfs
// mounted on a scratch folder where the process may mount one (root). Elsewhere the folder is
// an ordinary one and the cap is the size limit of files (RLIMIT_FSIZE, SIGXFSZ ignored), which
// fails a write past it as a full disk does: `command` wraps a program in it, `FileSizeCap`
// applies it to the test process. Both do nothing on a real small disk.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  bool mounted() const { return mounted_; }
  // `program` and `args` as one argument list to run: the program itself, or a shell that
  // caps the size of files and becomes the program.
  std::vector<std::string> command(const std::string& program,
                                   const std::vector<std::string>& args) const;

  class FileSizeCap {
   public:
    explicit FileSizeCap(const SmallDisk& disk);
    ~FileSizeCap();

   private:
    bool applied_ = false;
    unsigned long long soft_ = 0;
    void (*previous_)(int) = nullptr;
  };

 private:
  std::string path_;
  std::size_t bytes_;
  bool mounted_ = false;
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
