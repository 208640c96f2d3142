/*
 * Tests the return-variable file: its name built from the process id inside TMPDIR, the NAME=VALUE
 * lines appended in declaration order with mode 0600, and the cases where the writer must not
 * touch what it finds (a symbolic link, another user's file). Each test points TMPDIR at its own
 * folder through TempDirEnv, so returnFileName(getpid()) names a file in that folder.
 */
#include "driver/return_variables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/run_settings.h"
#include "driver_test_support.h"
#include "oci7/field.h"

namespace ordalo {
namespace {

// Points TMPDIR at the test's folder for the duration of a test.
class TempDirEnv {
 public:
  // Saves both whether TMPDIR was set and its value, so the destructor can put back exactly that
  // state.
  explicit TempDirEnv(const std::string& dir) {
    const char* old = getenv("TMPDIR");
    if (old) old_ = old;
    had_ = old != nullptr;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  // Restores the old value, or removes the variable when it was unset before, so later tests see
  // the environment they started with.
  ~TempDirEnv() { had_ ? setenv("TMPDIR", old_.c_str(), 1) : unsetenv("TMPDIR"); }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(ReturnVariables, FileNameFromProcessId) {
  testing::DriverState state;
  TempDirEnv tmp(state.dir().path());
  // Only the lower 16 bits count, in upper-case hexadecimal without padding: 0x12ABCD gives ABCD,
  // 0x1F gives 1F, and 0x10000 leaves 0.
  EXPECT_EQ(returnFileName(0x12ABCD), state.dir().path() + "/RetABCD.TMP");
  EXPECT_EQ(returnFileName(0x1F), state.dir().path() + "/Ret1F.TMP");
  EXPECT_EQ(returnFileName(0x10000), state.dir().path() + "/Ret0.TMP");
}

TEST(ReturnVariables, LinesAreAppendedInDeclarationOrder) {
  testing::DriverState state;
  TempDirEnv tmp(state.dir().path());
  std::string path = returnFileName(getpid());
  declareReturnVariables("TOT#MSG#EMPTY");
  returnField(0).setString("12,5");
  returnField(1).setString("fatto");
  returnField(2).setString(nullptr);  // null gives nothing after "="
  writeReturnVariables();
  // The second write appends rather than replacing, so every line appears twice below.
  writeReturnVariables();
  EXPECT_EQ(testsupport::readFile(path),
            "TOT=12,5\nMSG=fatto\nEMPTY=\nTOT=12,5\nMSG=fatto\nEMPTY=\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An empty declaration leaves no names, so the next write adds nothing and the size stays at two
  // blocks.
  declareReturnVariables("");
  writeReturnVariables();  // nothing declared: nothing written
  EXPECT_EQ(testsupport::readFile(path).size(),
            2 * std::string("TOT=12,5\nMSG=fatto\nEMPTY=\n").size());
}

// A file whose last line was left without a line end (by a job killed mid-line, or an editor)
// does not have the next name glued to it.
TEST(ReturnVariables, AnUnendedLastLineIsEndedFirst) {
  testing::DriverState state;
  TempDirEnv tmp(state.dir().path());
  std::string path = returnFileName(getpid());
  // "OLD=1" has no line end; the writer must add one before "A=2".
  testsupport::writeFile(path, "OLD=1");
  chmod(path.c_str(), 0600);
  declareReturnVariables("A");
  returnField(0).setString("2");
  writeReturnVariables();
  EXPECT_EQ(testsupport::readFile(path), "OLD=1\nA=2\n");
}

TEST(ReturnVariables, SymbolicLinkIsNotFollowed) {
  testing::DriverState state;
  TempDirEnv tmp(state.dir().path());
  std::string path = returnFileName(getpid());
  std::string target = state.dir().file("elsewhere.txt");
  testsupport::writeFile(target, "untouched\n");
  // The return file's path is a link to a file elsewhere; that file must come out unchanged.
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  declareReturnVariables("A");
  returnField(0).setString("1");
  writeReturnVariables();
  EXPECT_EQ(testsupport::readFile(target), "untouched\n");
}

TEST(ReturnVariables, AnotherUsersFileIsLeftAlone) {
  // Giving a file to another user needs root; without it the test is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  testing::DriverState state;
  TempDirEnv tmp(state.dir().path());
  std::string path = returnFileName(getpid());
  testsupport::writeFile(path, "theirs\n");
  // The file now belongs to a different user id, so the writer must leave its content as it was.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  declareReturnVariables("A");
  returnField(0).setString("1");
  writeReturnVariables();
  EXPECT_EQ(testsupport::readFile(path), "theirs\n");
}

}  // namespace
}  // namespace ordalo
