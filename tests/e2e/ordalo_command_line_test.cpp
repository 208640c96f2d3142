// ordalo run as a batch script runs it: the command-line rejections and their exit status.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using testsupport::binPath;
using testsupport::readFile;
using testsupport::runProgram;

const std::string kBanner =
    "ORDALO Ver. 1.2.2 -   Vedere Readme_ordalo.txt in produzione (library)\n\n";

TEST(OrdaloCommandLine, TooFewArgumentsShowTheBanner) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"db"}}) {
    auto r = runProgram(binPath("ordalo/driver/ordalo"), args);
    EXPECT_EQ(r.status, 255) << args.size() << " arguments";
    EXPECT_EQ(r.err, kBanner);
    EXPECT_EQ(r.out, "");
  }
}

TEST(OrdaloCommandLine, RejectedCommandLinesExit255EvenWithNorec) {
  testsupport::ScratchDir dir;
  std::string log = dir.file("run.log");
  auto extra = runProgram(binPath("ordalo/driver/ordalo"),
                          {"db", "q", "out.txt", "LOG=" + log, "-NOREC", "extra"});
  EXPECT_EQ(extra.status, 255);
  EXPECT_EQ(extra.err, "");
  EXPECT_EQ(readFile(log), "Errore su parametri:extra\n");

  std::vector<std::string> args{"db", "q", "LOG=" + log};
  for (int i = 0; i < 5; ++i)
    args.push_back("SET=C" + std::to_string(i) + "=" + std::string(250, 'v'));
  auto full = runProgram(binPath("ordalo/driver/ordalo"), args);
  EXPECT_EQ(full.status, 255);
  EXPECT_EQ(readFile(log), "Errore su set: troppi parametri" + args[6] + "\n");
}

}  // namespace
