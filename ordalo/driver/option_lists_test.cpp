/*
 * Tests the two option lists the command line fills: the column variables of SET= and the tag
 * exclusion list of NO_XML=. Each is called directly under a fresh DriverState, so every case
 * starts empty. The cases fix how a text splits into name and value, case-sensitive lookup until
 * names are upper-cased, how the 1,000-byte table fills, and how exclusion entries are matched and
 * capped.
 */
#include <gtest/gtest.h>

#include "driver/column_variables.h"
#include "driver/tag_exclusion_list.h"
#include "driver_test_support.h"

namespace ordalo {
namespace {

TEST(ColumnVariables, AddVariableCases) {
  struct Case {
    std::string text;
    int count;  // variables stored
    std::string name, value;
  };
  // Outer blanks and quotes go before the split at the first '='. A second '=' ends the value, and
  // a text without '=' gives an empty value. An empty text stores nothing yet still returns 0.
  const std::vector<Case> cases = {
      {"SHOP='0012'", 1, "SHOP", "'0012'"},
      {"A", 1, "A", ""},
      {"A=B=X", 1, "A", "B"},
      {"", 0, "", ""},
      {" \"D= SYSDATE \" ", 1, "D", " SYSDATE"},
      {"shop=1", 1, "shop", "1"},
  };
  for (const auto& c : cases) {
    testing::DriverState state;
    EXPECT_EQ(addVariable(c.text), 0) << c.text;
    ASSERT_EQ(variableCount(), c.count) << c.text;
    if (c.count) {
      EXPECT_EQ(variableName(0), c.name) << c.text;
      EXPECT_EQ(variableValue(0), c.value) << c.text;
    }
  }
}

TEST(ColumnVariables, LookupIsExactAndBoundsGiveNone) {
  testing::DriverState state;
  addVariable("shop=1");
  addVariable("DEP='A'");
  EXPECT_EQ(findVariable("shop"), 0);
  EXPECT_EQ(findVariable("SHOP"), -1);
  EXPECT_EQ(findVariable("DEP"), 1);
  // Index 2 is past the two stored names; the result converts to false, so out-of-range reads give
  // no name.
  EXPECT_FALSE(variableName(2));
  EXPECT_FALSE(variableName(3));
  EXPECT_FALSE(variableValue(2));
  upperCaseVariableNames();
  EXPECT_EQ(findVariable("SHOP"), 0);
}

TEST(ColumnVariables, TableOfThousandBytesFills) {
  testing::DriverState state;
  std::string pair = "NAME_" + std::string(40, 'X') + "=" + std::string(50, 'v');  // 96 bytes
  int added = 0;
  while (addVariable(pair) == 0) ++added;
  // Each pair takes 97 bytes in the table; the 11th would reach 1,000.
  EXPECT_EQ(added, 10);
  EXPECT_EQ(variableCount(), 10);
}

TEST(TagExclusionList, AssignAndExclude) {
  struct Case {
    std::string list, parentPath, tag;
    bool excluded;
  };
  // A slashed entry matches only under that parent path, a bare entry at any depth, regardless of
  // case; the empty entry between ";;" is skipped and an empty list excludes nothing.
  const std::vector<Case> cases = {
      {"Notes; Attachments", "/Order", "Notes", true},
      {"Notes; Attachments", "/Order", "Attachments", false},  // entry keeps its leading blank
      {"/Order/Notes", "/Order", "Notes", true},
      {"/Order/Notes", "/Order/Line", "Notes", false},
      {"notes", "/Order/Line", "NOTES", true},
      {"a;;b", "/X", "b", true},
      {"", "/Order", "Notes", false},
  };
  for (const auto& c : cases) {
    testing::DriverState state;
    tagExclusionList().assign(c.list);
    EXPECT_EQ(tagExclusionList().excludes(c.parentPath, c.tag), c.excluded)
        << c.list << " | " << c.parentPath << "/" << c.tag;
  }
}

TEST(TagExclusionList, EntriesAndLimits) {
  testing::DriverState state;
  tagExclusionList().assign("Notes; Attachments;");
  EXPECT_EQ(tagExclusionList().entries(), (std::vector<std::string>{"NOTES", " ATTACHMENTS"}));
  std::string many;
  // Of 150 entries only kMaxEntries are kept, while a 6,000-byte list is refused whole and leaves
  // no entries.
  for (int i = 0; i < 150; ++i) many += "T" + std::to_string(i) + ";";
  tagExclusionList().assign(many);
  EXPECT_EQ(tagExclusionList().entries().size(), TagExclusionList::kMaxEntries);
  tagExclusionList().assign(std::string(6000, 'x'));
  EXPECT_TRUE(tagExclusionList().entries().empty());
}

}  // namespace
}  // namespace ordalo
