// ordalo run as a batch script runs it: the command-line rejections and their exit status.
#include <gtest/gtest.h>

#include <cctype>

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

namespace {

// No password reaches the echo, the log or the console, whatever form the connect string
// takes and whatever characters the password holds. Each secret contains "SEKR" (searched
// without regard to case, since the echo is upper case); the servers named refuse at once.
TEST(OrdaloCommandLine, PasswordsAreHiddenInEveryConnectStringForm) {
  testsupport::ScratchDir dir;
  const std::vector<std::string> connects = {
      "scott/Sekr@x://y@127.0.0.1:1/db",
      "CONN=scott/Sekr3t@127.0.0.1:1/db",
      "host=127.0.0.1 port=1 user=u password='Sekr \\'3t' dbname=x",
      "host=127.0.0.1 port=1 user=u password=Sekr\\ 3t dbname=x",
      "host=127.0.0.1 port=1 user=u PassWord=Sekr dbname=x",  // libpq refuses: hidden whole
      "postgresql://u:Sekr#t?x@127.0.0.1:1/db",
      "postgresql://u@127.0.0.1:1/db?sslmode=disable&password=Sekr%26t",
      "postgresql://u@127.0.0.1:1/db?pass%77ord=Sekr3t",
      "odbc:DSN=shop;UID=u;PWD={Sekr;e}}t};X=1",
      "odbc:Driver=x;password=Sekr3t",
  };
  for (const auto& connect : connects) {
    const std::string log = dir.file("run.log");
    auto r = runProgram(binPath("ordalo/driver/ordalo"),
                        {"LOG=" + log, "-D", connect, "select 1 from dual"});
    std::string seen = readFile(log) + r.err + r.out;
    for (char& c : seen) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(r.status, 253) << connect << "\n" << seen;
    EXPECT_EQ(seen.find("SEKR"), std::string::npos) << connect << "\n" << seen;
    EXPECT_NE(seen.find("********"), std::string::npos) << connect << "\n" << seen;
  }
}

}  // namespace
