// The install: both programs and their manual pages land under PREFIX inside DESTDIR, run and
// render from there, and the uninstall takes them all away again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "test_support.h"

namespace {

using testsupport::pathExists;
using testsupport::runProgram;

TEST(Install, ProgramsAndManualPagesUnderDestdir) {
  testsupport::ScratchDir dir;
  const std::string script = std::string(INSTALL_SOURCE_DIR) + "/scripts/install";
  testsupport::RunOptions options;
  options.env["DESTDIR"] = dir.path();
  auto installed = runProgram(script, {"install", ORDALO_BUILD_DIR, "/usr/local"}, options);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  const std::string root = dir.path() + "/usr/local";
  for (const char* program : {"/bin/ordalo", "/bin/celvane"}) {
    struct stat st {};
    ASSERT_EQ(::stat((root + program).c_str(), &st), 0) << program;
    EXPECT_TRUE(st.st_mode & S_IXUSR) << program;
  }
  // Run from where they were installed: too few arguments give the banner and 255.
  auto banner = runProgram(root + "/bin/ordalo", {});
  EXPECT_EQ(banner.status, 255);
  EXPECT_NE(banner.err.find("ORDALO"), std::string::npos) << banner.err;

  for (const char* page : {"/share/man/man1/ordalo.1", "/share/man/man1/celvane.1"}) {
    auto rendered = runProgram("/usr/bin/man", {"--warnings", "-l", root + page});
    EXPECT_EQ(rendered.status, 0) << page;
    EXPECT_EQ(rendered.err, "") << page;
    EXPECT_NE(rendered.out.find("EXIT STATUS"), std::string::npos) << page;
  }

  auto removed = runProgram(script, {"uninstall", ORDALO_BUILD_DIR, "/usr/local"}, options);
  ASSERT_EQ(removed.status, 0) << removed.err;
  for (const char* file : {"/bin/ordalo", "/bin/celvane", "/share/man/man1/ordalo.1",
                           "/share/man/man1/celvane.1"}) {
    EXPECT_FALSE(pathExists(root + file)) << file;
  }
}

}  // namespace
