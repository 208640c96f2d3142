/*
 * Tests runScript through statementsOf, which writes a script into the test's folder and collects
 * what the runner receives. The cases cover where statements split, how final semicolons and
 * "begin" blocks are treated, carriage returns and environment references, the return line that
 * follows each "/", the verbose trace, and failure both from a throwing runner and from a missing
 * file.
 */
#include "driver/script_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>

#include "driver/counters.h"
#include "driver/return_variables.h"
#include "driver/run_settings.h"
#include "driver_test_support.h"

namespace ordalo {
namespace {

// Records a test failure through EXPECT_TRUE when runScript reports that the file could not be
// opened.
std::vector<std::string> statementsOf(testing::DriverState& state, const std::string& script) {
  std::string path = state.dir().file("script.sql");
  testsupport::writeFile(path, script);
  std::vector<std::string> got;
  EXPECT_TRUE(runScript(path, [&](const std::string& s) { got.push_back(s); }));
  return got;
}

TEST(ScriptRunner, StatementSplitting) {
  // Used by the environment-reference case below.
  setenv("ORDALO_T_SHOP", "0012", 1);
  struct Case {
    std::string name, script;
    std::vector<std::string> statements;
  };
  // The case "lines after the return line" traces as follows: the first empty line after "/" is
  // the return line, the second is read as a statement line giving "\n", and that runs at end of
  // file because no "/" follows. In "a column named like begin" no semicolon is present, so
  // terminateBlock appends one.
  const std::vector<Case> cases = {
      {"two statements",
       "select 1 from dual\n/\n\nselect 2\nfrom dual\n/\n",
       {"\nselect 1 from dual", "\nselect 2\nfrom dual"}},
      {"no closing slash", "select 1 from dual;\n", {"\nselect 1 from dual "}},
      {"nothing after the last slash", "select 1 from dual\n/", {"\nselect 1 from dual"}},
      {"empty return line after slash", "select 1 from dual\n/\n\n", {"\nselect 1 from dual"}},
      {"lines after the return line form a statement",
       "select 1 from dual\n/\n\n\n",
       {"\nselect 1 from dual", "\n"}},
      {"line after slash is never part of the next statement",
       "select 1 from dual\n/\nselect 2 from dual\nselect 3 from dual\n/\n",
       {"\nselect 1 from dual", "\nselect 3 from dual"}},
      {"semicolon of a query becomes a blank",
       "select 1 from dual;\n/\n",
       {"\nselect 1 from dual "}},
      {"one-line block gets its semicolon back", "begin null; end;\n/\n", {"\nbegin null; end ;"}},
      {"block with semicolon and trailing blanks keeps it",
       "BEGIN\n  x := 1;\nEND;  \n/\n",
       {"\nBEGIN\n  x := 1;\nEND;  "}},
      {"a column named like begin makes a block",
       "select begin_date from t\n/\n",
       {"\nselect begin_date from t;"}},
      {"four blanks at the end: nothing appended",
       "begin null; end;\n    \n/\n",
       {"\nbegin null; end;\n    "}},
      {"carriage returns are not part of lines",
       "select 1\r\nfrom dual\r\n/\r\n\r\n",
       {"\nselect 1\nfrom dual"}},
      {"environment references in statement lines",
       "select * from t where shop = '^ORDALO_T_SHOP^' and x = '^^'\n/\n",
       {"\nselect * from t where shop = '0012' and x = '^'"}},
      {"slash with text after it still ends the statement",
       "select 1 from dual\n/ run it\n",
       {"\nselect 1 from dual"}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    // Each case gets its own DriverState.
    testing::DriverState state;
    EXPECT_EQ(statementsOf(state, c.script), c.statements) << c.name;
  }
}

TEST(ScriptRunner, LongLinesAreReadWhole) {
  testing::DriverState state;
  // A 5,000-character line must reach the runner whole.
  std::string longLine = "select '" + std::string(5000, 'x') + "' from dual";
  EXPECT_EQ(statementsOf(state, longLine + "\n/\n"), std::vector<std::string>{"\n" + longLine});
}

TEST(ScriptRunner, ReturnLines) {
  struct Case {
    std::string returnLine;
    std::vector<std::string> names;
  };
  // The marker matches in any letter case; the expected names lose the leading ":" and the
  // trailing blanks; only the first five of seven names are kept; text of 1,030 characters is
  // refused, so the earlier declaration stays.
  const std::vector<Case> cases = {
      {"#RETURN#TOT#MSG", {"TOT", "MSG"}},
      {"#return#:A#B", {"A", "B"}},
      {"#ReTuRn#A  #B", {"A", "B"}},
      {"#RETURN#A#B#C#D#E#F#G", {"A", "B", "C", "D", "E"}},
      {"#RETURN#", {}},
      {"#RETURN#" + std::string(1030, 'N'), {"KEEP"}},  // too long: the declaration stays
  };
  for (const auto& c : cases) {
    testing::DriverState state;
    // Gives every case a declaration to keep, which is what the too-long case expects to find
    // afterwards.
    declareReturnVariables("KEEP");
    auto statements = statementsOf(
        state, "begin :TOT := 1; end;\n/\n" + c.returnLine + "\nselect 1 from dual\n/\n");
    // Two statements, not three: the return line is consumed after the first "/".
    EXPECT_EQ(statements.size(), 2u) << c.returnLine;  // the return line is not a statement
    EXPECT_EQ(returnNames(), c.names) << c.returnLine;
  }
}

TEST(ScriptRunner, DeclarationPersistsUntilReplaced) {
  testing::DriverState state;
  std::vector<std::vector<std::string>> namesAtEachStatement;
  std::string path = state.dir().file("s.sql");
  testsupport::writeFile(path,
                         "begin :A := 1; end;\n/\n#RETURN#A\n"
                         "begin :A := 2; end;\n/\n\n"
                         "begin :B := 3; end;\n/\n#RETURN#B\n");
  // Records the names in force when each statement runs: the second statement's return line is
  // empty, so A is still declared, and B is declared before the third runs.
  runScript(path, [&](const std::string&) { namesAtEachStatement.push_back(returnNames()); });
  EXPECT_EQ(namesAtEachStatement, (std::vector<std::vector<std::string>>{{"A"}, {"A"}, {"B"}}));
}

TEST(ScriptRunner, VerboseTrace) {
  testing::DriverState state;
  settings.verbose = 1;
  statementsOf(state, "select 1;\n/\n#RETURN#X\n");
  // The RETURN_var_tk and RETURN_var_num lines come from declaring the names and fall between the
  // return line and OK.
  EXPECT_EQ(state.console(),
            "IN:select 1;\nIN:/\nEXECUTING: \nselect 1;\nRETURN_line:#RETURN#X\n"
            "RETURN_var_tk: X\nRETURN_var_num: 1\nOK\n");
}

TEST(ScriptRunner, FailingStatementEndsTheScript) {
  testing::DriverState state;
  std::string path = state.dir().file("s.sql");
  testsupport::writeFile(path, "one\n/\n\ntwo\n/\n\nthree\n/\n");
  std::vector<std::string> ran;
  EXPECT_THROW(runScript(path,
                         [&](const std::string& s) {
                           ran.push_back(s);
                           // The second statement throws, so the third is never handed over.
                           if (s == "\ntwo") throw std::runtime_error("ORA-00942");
                         }),
               std::runtime_error);
  EXPECT_EQ(ran, (std::vector<std::string>{"\none", "\ntwo"}));
}

TEST(ScriptRunner, UnreadableScript) {
  testing::DriverState state;
  std::string log = state.dir().file("run.log");
  // LOG= sends the open failure to a log file the test can read.
  ASSERT_EQ(state.parse({"db", "q", "LOG=" + log}), 0);
  std::string missing = state.dir().file("missing.sql");
  // The runner must not be called for a file that does not exist.
  EXPECT_FALSE(runScript(missing, [](const std::string&) { FAIL() << "nothing to run"; }));
  EXPECT_EQ(rowsRead, kFatalError);
  EXPECT_EQ(testsupport::readFile(log), "Errore su Apertura:" + missing + "\n");
}

}  // namespace
}  // namespace ordalo
