/*
 * Checks that openWithDesktop starts an opener found on PATH with the whole path as its single
 * argument, and that it returns false when PATH holds no opener.
 */
#include "shell/shell_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "test_support.h"

namespace {

using testsupport::ScratchDir;

// A stand-in opener records its arguments, one per line; the path is handed over untouched,
// even when it holds blanks or shell characters.
TEST(ShellOpen, StartsTheOpenerFromPathWithThePathAsOneArgument) {
  ScratchDir dir;
  const std::string record = dir.file("args.txt");
  // The script writes a .tmp file and renames it, so the record appears whole and the poll below
  // never reads half of it.
  testsupport::writeFile(dir.file("xdg-open"),
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record +
                             ".tmp\nmv " + record + ".tmp " + record + "\n");
  chmod(dir.file("xdg-open").c_str(), 0755);
  const std::string oldPath = testsupport::envOr("PATH");
  setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);

  const std::string target = dir.file("a b; $(echo x) 'c'.xls");
  EXPECT_TRUE(shell::openWithDesktop(target));
  // PATH can be restored at once, because the opener was looked up when it was spawned.
  setenv("PATH", oldPath.c_str(), 1);

  // The opener is not waited for, so this polls up to 200 × 10 ms = 2 s for its record.
  for (int i = 0; i < 200 && !testsupport::pathExists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testsupport::readFile(record), target + "\n");
}

TEST(ShellOpen, ReportsAMissingOpener) {
  ScratchDir dir;
  const std::string oldPath = testsupport::envOr("PATH");
  setenv("PATH", dir.path().c_str(), 1);
  EXPECT_FALSE(shell::openWithDesktop("/tmp/x.xls"));
  setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
