// The mapping template: parameter lines, the lookups going round the file from the read
// position, array markers and counters.
#include "xmlimport/mapping_template.h"

#include <gtest/gtest.h>

#include "driver/run_settings.h"
#include "driver/tag_exclusion_list.h"
#include "driver_test_support.h"
#include "xmlimport/xml_settings.h"

namespace ordalo {
namespace {

// Each test gets a new MappingTemplate, so the read position and counters start at zero;
// xmlSettings is reset on construction and destruction so one test's parameter lines do not reach
// the next.
class MappingTemplateTest : public ::testing::Test {
 protected:
  MappingTemplateTest() { xmlSettings = XmlSettings{}; }
  ~MappingTemplateTest() override { xmlSettings = XmlSettings{}; }
  // Writes the template and reads it as a run does.
  void load(const std::string& text) {
    std::string path = state_.dir().file("template.txt");
    testsupport::writeFile(path, text);
    settings.templateInput = 1;
    mapping_.readParameters(path);
    mapping_.open(path);
  }
  testing::DriverState state_;
  MappingTemplate mapping_;
};

TEST_F(MappingTemplateTest, ParameterLinesOverrideTheCommandLine) {
  settings.xmlStartTag = "Order";
  // The commented and indented XML lines leave the start tag empty; NO_XML is split at ';',
  // trimmed and upper-cased; NO_XML_ATTR and an empty NO_XML_DECIMAL still take effect; XML_RECORD
  // is trimmed.
  load(
      "#XML=Ignored\n"
      "XML=\n"
      "NO_XML= Notes;Head/Extra  \n"
      "NO_XML_ATTR=whatever\n"
      "NO_XML_DECIMAL=\n"
      "XML_RECORD= Row \n"
      " XML=Indented\n"
      "/Order/Qty field=QTY\n");
  EXPECT_EQ(settings.xmlStartTag, "");
  EXPECT_EQ(tagExclusionList().entries(), (std::vector<std::string>{"NOTES", "HEAD/EXTRA"}));
  EXPECT_EQ(settings.noXmlAttributes, 1);
  EXPECT_TRUE(xmlSettings.decimalRewriteOff);
  EXPECT_EQ(xmlSettings.recordPath, "Row");
}

TEST_F(MappingTemplateTest, ColumnNamesOfElementLines) {
  // Each line probes a rule: the name ends at ':' or a blank, a leading blank gives nothing, 40
  // characters are cut to 32, trailing blanks and CR are dropped, a doubled blank before field=
  // breaks the key, and '#' hides the line.
  load(
      "/Order/Qty field=QTY:quantity\n"
      "/Order/Blank field= QTY\n"
      "/Order/Long field=" +
      std::string(40, 'L') +
      "\n"
      "/Order/Trail field=NAME   \r\n"
      "/Order/Note field=NOTE more text\n"
      "/Order/Tight  field=X\n"
      "#/Order/Hidden field=HIDDEN\n");
  struct Case {
    const char* tag;
    std::string column;
  };
  const Case cases[] = {{"Qty", "QTY"},    {"Blank", ""},    {"Long", std::string(32, 'L')},
                        {"Trail", "NAME"}, {"Note", "NOTE"}, {"Tight", ""},
                        {"Hidden", ""},    {"Missing", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(mapping_.findColumn("/Order", c.tag, 0), c.column) << c.tag;
  }
}

TEST_F(MappingTemplateTest, FirstMatchFromTheReadPositionWrapping) {
  load(
      "/R/A field=A1\n"
      "/R/B field=B1\n"
      "/R/A field=A2\n"
      "/R/C field=C1\n");
  // Over indexes 0 to 3 (A1, B1, A2, C1): A finds 0, then 2, then wraps from 3 to 0; C finds 3 and
  // leaves the position at the end, so after the miss on Z the next A wraps to index 0 again.
  EXPECT_EQ(mapping_.findColumn("/R", "A", 0), "A1");
  EXPECT_EQ(mapping_.findColumn("/R", "A", 0), "A2");
  EXPECT_EQ(mapping_.findColumn("/R", "A", 0), "A1") << "wraps at the end";
  EXPECT_EQ(mapping_.findColumn("/R", "C", 0), "C1");
  EXPECT_EQ(mapping_.findColumn("/R", "Z", 0), "") << "a miss leaves the position";
  EXPECT_EQ(mapping_.findColumn("/R", "A", 0), "A1");
  EXPECT_EQ(mapping_.findColumn("/R", "B", 0), "B1");
  EXPECT_EQ(mapping_.findColumn("/R", "A", 0), "A2");
}

TEST_F(MappingTemplateTest, AttributeLookupsCollectEveryLineAndRewind) {
  load(
      "/R/P_#ATTR_cur field=CUR1\n"
      "/R/A field=A1\n"
      "/R/P_#ATTR_cur field=CUR2\n"
      "/R/A field=A2\n"
      "/R/P_#ATTR_cur field=CUR3\n");
  EXPECT_EQ(mapping_.findColumn("/R", "A", 0), "A1");
  // Starting just past A1, at index 2, CUR2 and CUR3 come before the wrapped CUR1.
  EXPECT_EQ(mapping_.findAttributeColumns("/R", "P", "cur"),
            (std::vector<std::string>{"CUR2", "CUR3", "CUR1"}));
  EXPECT_EQ(mapping_.findColumn("/R", "A", 0), "A1") << "the position is back at the start";
  EXPECT_TRUE(mapping_.findAttributeColumns("/R", "P", "other").empty());
}

TEST_F(MappingTemplateTest, ArrayMarkersAndCounters) {
  load(
      "/O/L7 field=[ARRAY_7]\n"
      "/O/L64 field=[ARRAY_64]\n"
      "/O/L0 field=[ARRAY_0]\n"
      "/O/Lx field=[ARRAY_x]\n"
      "/O/Plain field=PLAIN\n"
      "/O/L7/Price field=PRICE\n");
  struct Case {
    const char* tag;
    int array;
  };
  // Only 7 lies in 1 to 63; 64, 0 and a non-number count as no array.
  const Case cases[] = {{"L7", 7},  {"L64", -1},   {"L0", -1},
                        {"Lx", -1}, {"Plain", -1}, {"Missing", -1}};
  for (const Case& c : cases) EXPECT_EQ(mapping_.findArray("/O", c.tag), c.array) << c.tag;
  // The loop's lookup of L7 made counter 7 one; the next makes it two, which findColumn appends as
  // _2 for an array number above 0.
  EXPECT_EQ(mapping_.arrayCounter(7), 1u);
  EXPECT_EQ(mapping_.findArray("/O", "L7"), 7);
  EXPECT_EQ(mapping_.arrayCounter(7), 2u);
  EXPECT_EQ(mapping_.findColumn("/O/L7", "Price", 7), "PRICE_2");
  EXPECT_EQ(mapping_.findColumn("/O/L7", "Price", 0), "PRICE");
}

TEST_F(MappingTemplateTest, WithoutTemplateInput) {
  settings.templateInput = 0;
  // Without template input the prefix is dropped from the element's column but kept in the
  // attribute's.
  EXPECT_EQ(mapping_.findColumn("/O", "p:Amount", 3), "Amount");
  EXPECT_EQ(mapping_.findAttributeColumns("/O", "p:Amount", "cur"),
            (std::vector<std::string>{"p:Amount_#ATTR_cur"}));
  EXPECT_EQ(mapping_.findArray("/O", "Line"), -1);

  mapping_.readParameters("");
  EXPECT_EQ(settings.templateInput, 0) << "an empty name switches template input off";

  load("");
  settings.templateInput = 1;
  // With template input on, a template file that cannot be opened gives an empty column, not the
  // tag's local name.
  mapping_.open(state_.dir().file("missing.txt"));
  EXPECT_EQ(mapping_.findColumn("/O", "Qty", 0), "") << "an unreadable template maps nothing";
}

}  // namespace
}  // namespace ordalo
