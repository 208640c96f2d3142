// The install: the programs, their libraries and manual pages land under PREFIX inside DESTDIR,
// run and render from there, and `make uninstall` takes away exactly what the install put there,
// without building anything. A release build names no folder of its build tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

using testsupport::pathExists;
using testsupport::readFile;
using testsupport::runProgram;

const std::string kSourceDir = INSTALL_SOURCE_DIR;
const std::string kModule = "lib/ordalo/ocidb_sqlite_functions.so";

// Every file and link under `root`, relative to it; folders end with "/".
std::set<std::string> treeEntries(const std::string& root) {
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string relative = e.path().lexically_relative(root).string();
    entries.insert(e.is_directory() && !e.is_symlink() ? relative + "/" : relative);
  }
  return entries;
}

TEST(Install, UninstallRemovesExactlyWhatTheInstallPut) {
  testsupport::ScratchDir dir;
  const std::string root = dir.path() + "/usr/local";
  // Files of others under the same prefix, which the uninstall must leave alone.
  std::filesystem::create_directories(root + "/bin");
  std::filesystem::create_directories(root + "/lib/other");
  testsupport::writeFile(root + "/bin/other-tool", "#!/bin/sh\n");
  testsupport::writeFile(root + "/lib/other/libother.so", "x");
  const std::set<std::string> before = treeEntries(dir.path());

  testsupport::RunOptions options;
  options.env["DESTDIR"] = dir.path();
  auto installed = runProgram(kSourceDir + "/scripts/install",
                              {"install", ORDALO_BUILD_DIR, "/usr/local"}, options);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  for (const std::string program : {"bin/ordalo", "bin/celvane"}) {
    struct stat st {};
    ASSERT_EQ(::stat((root + "/" + program).c_str(), &st), 0) << program;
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

  // The install's list names every file it wrote and nothing that was there before.
  const std::set<std::string> after = treeEntries(dir.path());
  std::set<std::string> written;
  for (const auto& e : after) {
    if (!before.count(e) && e.back() != '/') written.insert(e);
  }
  std::set<std::string> listed;
  std::istringstream manifest(readFile(root + "/lib/ordalo/install_manifest.txt"));
  for (std::string line; std::getline(manifest, line);) listed.insert("usr/local/" + line);
  EXPECT_EQ(listed, written);
  EXPECT_TRUE(written.count("usr/local/" + kModule));

  // The uninstall builds nothing: make's recipe is the script alone.
  auto planned = runProgram("/usr/bin/make", {"-n", "-C", kSourceDir, "uninstall"});
  EXPECT_EQ(planned.status, 0) << planned.err;
  EXPECT_EQ(planned.out.find("cmake"), std::string::npos) << planned.out;
  EXPECT_EQ(planned.out.find("install-deps"), std::string::npos) << planned.out;

  auto removed = runProgram("/usr/bin/make", {"-s", "-C", kSourceDir, "uninstall",
                                              "DESTDIR=" + dir.path(), "PREFIX=/usr/local"});
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  // What remains is what was there before and the folders the install made, but the program's
  // own lib/ordalo.
  std::set<std::string> left = treeEntries(dir.path());
  std::set<std::string> expected = before;
  for (const auto& e : after) {
    if (e.back() == '/' && e != "usr/local/lib/ordalo/") expected.insert(e);
  }
  EXPECT_EQ(left, expected);

  // Nothing installed there any more: the uninstall says so and fails.
  auto again = runProgram(kSourceDir + "/scripts/install", {"uninstall", "/usr/local"}, options);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("nothing of ordalo is installed"), std::string::npos) << again.err;
  EXPECT_EQ(treeEntries(dir.path()), expected);
}

// An installed ordalo hands SQLite's ODBC driver the functions module installed beside it, never
// the copy in the build tree.
TEST(Install, InstalledProgramLoadsTheInstalledModule) {
  testsupport::ScratchDir dir;
  testsupport::RunOptions options;
  options.env["DESTDIR"] = dir.path();
  auto installed = runProgram(kSourceDir + "/scripts/install",
                              {"install", ORDALO_BUILD_DIR, "/usr/local"}, options);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  const std::string root = dir.path() + "/usr/local";

  testsupport::RunOptions run;
  run.env["LD_DEBUG"] = "files";  // the dynamic loader names every file it opens
  auto r = runProgram(
      root + "/bin/ordalo",
      {"odbc:Driver=SQLite3;Database=" + dir.file("shop.db") + ";", "SELECT NVL(NULL, 'ok')"}, run);
  EXPECT_EQ(r.status, 1) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_NE(r.err.find("file=" + root + "/" + kModule), std::string::npos);
  EXPECT_EQ(r.err.find(std::string(ORDALO_BUILD_DIR) + "/"), std::string::npos)
      << "a file of the build tree was loaded";
}

// The definitions a release build compiles with name no folder of its build tree (a test build
// does: it falls back on the build tree's SQLite module).
TEST(Install, ReleaseBuildNamesNoBuildFolder) {
  testsupport::ScratchDir dir;
  const std::string build = dir.file("release");
  auto configured = runProgram(CMAKE_PROGRAM, {"-S", kSourceDir, "-B", build,
                                               "-DCMAKE_BUILD_TYPE=Release", "-DORDALO_TESTS=OFF"});
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;

  // -DNAME=value words of the compile commands whose value holds `folder`.
  auto definitionsNaming = [](const std::string& commands, const std::string& folder) {
    std::string found;
    static const std::regex definition(R"(-D\w+=\S*)");
    for (auto it = std::sregex_iterator(commands.begin(), commands.end(), definition);
         it != std::sregex_iterator(); ++it) {
      if (it->str().find(folder) != std::string::npos) found += it->str() + " ";
    }
    return found;
  };
  EXPECT_EQ(definitionsNaming(readFile(build + "/compile_commands.json"), build), "");
  EXPECT_NE(definitionsNaming(readFile(std::string(ORDALO_BUILD_DIR) + "/compile_commands.json"),
                              ORDALO_BUILD_DIR)
                .find("OCIDB_SQLITE_MODULE_BUILT"),
            std::string::npos)
      << "the test build's fallback, which the check above must be able to see";
}

}  // namespace
