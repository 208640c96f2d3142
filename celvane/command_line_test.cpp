/*
 * Tests trimOptionValue and parseCommandLine against the default settings: a tab delimiter, a
 * heading row, no show, opening on and no paths.
 */
#include "celvane/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace celvane;

// Only one quote is stripped at each end, and blanks only outside it, so a quoted blank keeps its
// blank.
TEST(CommandLine, OptionValueTrim) {
  struct Case {
    const char* value;
    const char* trimmed;
  } cases[] = {
      {"  \"a b\"  ", "a b"}, {"\"|\"", "|"}, {"   ", ""},  {"", ""},
      {"\"\"x\"\"", "\"x\""}, {"\" \"", " "}, {"x\"", "x"}, {"  y", "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimOptionValue(c.value), c.trimmed) << c.value;
}

// Each case parses into fresh settings. A rejected command line still keeps what the options
// before the bad one set, as FILE=a shows, and -L with no path after it is rejected.
TEST(CommandLine, OptionsFillTheSettings) {
  struct Case {
    std::vector<std::string> args;
    bool accepted;
    std::string delimiter;
    bool heading, show, autoOpen;
    std::string input, workbook;
  } cases[] = {
      {{"delim=;", "FILE=a.txt"}, true, ";", true, false, true, "a.txt", ""},
      {{"DELIM=\\t", "file=a"}, true, "\t", true, false, true, "a", ""},
      {{"DELIM=\"|\"", "XLS=out.xlsx"}, true, "|", true, false, false, "", "out.xlsx"},
      {{"DELIM=", "-NOHXYZ"}, true, std::string(1, '\0'), false, false, true, "", ""},
      {{"-noheader", "-SHOWME", "XLS= \"/x y.xls\" "},
       true,
       "\t",
       false,
       true,
       false,
       "",
       "/x y.xls"},
      {{"-VERS", "FILE=b", "-NOH"}, true, "\t", false, false, true, "b", ""},
      {{"FILE=a", "-X"}, false, "\t", true, false, true, "a", ""},
      {{"FILE=a", "-DX"}, false, "\t", true, false, true, "a", ""},
      {{"FILE=a", "-L"}, false, "\t", true, false, true, "a", ""},
      // A character beyond ASCII is taken whole: its UTF-8 bytes, or a byte of Windows-1252.
      {{"DELIM=\xc2\xa7"}, true, "\xc2\xa7", true, false, true, "", ""},
      {{"DELIM=\xe2\x82\xac;"}, true, "\xe2\x82\xac", true, false, true, "", ""},
      {{"DELIM=\xa7"}, true, "\xa7", true, false, true, "", ""},
      {{"DELIM=\xc2;"}, true, "\xc2", true, false, true, "", ""},
  };
  for (const auto& c : cases) {
    // XLS= turns autoOpen off, an empty DELIM= gives the NUL byte, and -NOHXYZ is accepted through
    // the -NOH prefix.
    RunSettings s;
    Messages m;
    std::string joined;
    // The joined arguments label a failing case in the test output.
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(parseCommandLine(c.args, s, m), c.accepted) << joined;
    EXPECT_EQ(s.delimiter, c.delimiter) << joined;
    EXPECT_EQ(s.headingRow, c.heading) << joined;
    EXPECT_EQ(s.showWorkbook, c.show) << joined;
    EXPECT_EQ(s.autoOpen, c.autoOpen) << joined;
    EXPECT_EQ(s.inputPath, c.input) << joined;
    EXPECT_EQ(s.workbookPath, c.workbook) << joined;
  }
}

}  // namespace
