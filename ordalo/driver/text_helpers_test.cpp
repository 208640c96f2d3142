/*
 * Table tests for the text helpers, each case giving an input and the expected text or position.
 * They pin down the edge cases: only spaces count as blanks, only one quote comes off each side,
 * letters outside a-z keep their case, the search has a 4,000-character limit, empty tokens appear
 * between separators, and expansions may nest, be truncated or refer to themselves.
 */
#include "driver/text_helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "test_support.h"

namespace ordalo {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(TextHelpers, TrimValue) {
  const std::vector<Case> cases = {
      {"  abc  ", "abc"},
      {" \"C:\\My Dir\\out.txt\"  ", "C:\\My Dir\\out.txt"},
      {"\" inner blanks stay \"", " inner blanks stay "},
      {"\"\"x\"\"", "\"x\""},  // one quote each side only
      {"   ", ""},
      {"\"", ""},
      {"", ""},
      {"a\tb ", "a\tb"},  // blanks are spaces only
  };
  for (const auto& c : cases) {
    std::string text = c.input;
    EXPECT_EQ(trimValue(text), c.expected) << "input [" << c.input << "]";
  }
}

TEST(TextHelpers, TrimRightAndUpperCase) {
  std::string blanks = "   ";
  EXPECT_EQ(trimRight(blanks), "");
  std::string text = " a b  ";
  EXPECT_EQ(trimRight(text), " a b");
  // Accented letters are outside a-z and keep their case.
  std::string mixed = "sélect àbc-9_z";
  EXPECT_EQ(upperCase(mixed), "SéLECT àBC-9_Z");
}

TEST(TextHelpers, FindNoCase) {
  struct FindCase {
    std::string text, word;
    std::size_t expected;
  };
  // 3,995 characters plus "begin" make exactly 4,000, which is still searched, and the word starts
  // at 1-based position 3,996. A text past the limit gives 0 even though the word is in it.
  const std::vector<FindCase> cases = {
      {"select BEGIN_DATE from t", "begin", 8},
      {"Begin null; end;", "begin", 1},
      {"select 1 from dual", "begin", 0},
      {std::string(4001, 'a') + "begin", "begin", 0},  // too long to search
      {std::string(3995, 'a') + "begin", "begin", 3996},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findNoCase(c.text, c.word), c.expected) << "text of " << c.text.size() << " chars";
  }
}

TEST(TextHelpers, NextTokenSequences) {
  struct TokenCase {
    std::string text, separators;
    std::vector<std::string> tokens;  // "<none>" never appears: the list ends where tokens end
  };
  const std::vector<TokenCase> cases = {
      {"A=B=X", "=", {"A", "B", "X"}},
      {"a;;b", ";", {"a", "", "b"}},
      {"a;", ";", {"a"}},
      {" lead ; trail  ;x", ";", {" lead", " trail", "x"}},
      {"", ";", {}},
      {"end  ", ";", {"end"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // Drives the tokenizer as callers do: the first call gives the text and the rest continue.
    for (auto t = nextToken(c.text, c.separators); t; t = nextToken(c.separators))
      got.push_back(*t);
    EXPECT_EQ(got, c.tokens) << "text [" << c.text << "]";
    // Once a sequence is used up, further calls keep returning nullopt.
    EXPECT_FALSE(nextToken(c.separators)) << "a used-up text stays used up";
  }
}

TEST(TextHelpers, FileExists) {
  testsupport::ScratchDir dir;
  testsupport::writeFile(dir.file("a.sql"), "select 1");
  EXPECT_TRUE(fileExists(dir.file("a.sql")));
  // A directory exists but does not count as a file.
  EXPECT_FALSE(fileExists(dir.path()));
  EXPECT_FALSE(fileExists(dir.file("missing.sql")));
  EXPECT_FALSE(fileExists(""));
}

TEST(TextHelpers, ExpandEnvironment) {
  setenv("ORDALO_T_SHOP", "0012", 1);
  // Its value holds a reference, which is expanded on the rescan.
  setenv("ORDALO_T_NESTED", "^ORDALO_T_SHOP^-x", 1);
  setenv("ORDALO_T_SELF", "^ORDALO_T_SELF^", 1);
  // 2,000 characters, cut to 1,023 when expanded.
  setenv("ORDALO_T_LONG", std::string(2000, 'v').c_str(), 1);
  unsetenv("ORDALO_T_UNSET");
  const std::vector<Case> cases = {
      {"where shop = '^ORDALO_T_SHOP^'", "where shop = '0012'"},
      {"where shop = '^ordalo_t_shop^'", "where shop = '0012'"},  // name upper-cased
      {"a ^^ b", "a ^ b"},
      {"x^^ORDALO_T_SHOP^^y", "x^ORDALO_T_SHOP^y"},
      {"[^ORDALO_T_UNSET^]", "[]"},
      {"shop ^ORDALO_T_SHOP and more", "shop 0012and more"},  // unclosed: ends at the blank
      {"shop ^ORDALO_T_SHOP", "shop 0012"},
      {"n=^ORDALO_T_NESTED^", "n=0012-x"},  // values are expanded in turn
      {"l=^ORDALO_T_LONG^", "l=" + std::string(1023, 'v')},
      {"no references", "no references"},
  };
  for (const auto& c : cases) {
    std::string line = c.input;
    EXPECT_EQ(expandEnvironment(line), c.expected.size()) << c.input;
    EXPECT_EQ(line, c.expected) << c.input;
  }
  std::string self = "s=^ORDALO_T_SELF^";
  // Returns only because of the replacement limit, and the line ends up as it was.
  expandEnvironment(self);  // must come back
  EXPECT_EQ(self, "s=^ORDALO_T_SELF^");
}

}  // namespace
}  // namespace ordalo
