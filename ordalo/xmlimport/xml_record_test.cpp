// Values on their way to the binds: the adjustment by column type, and the bound marks that
// rows keep or release.
#include "xmlimport/xml_record.h"

#include <gtest/gtest.h>

#include "driver_test_support.h"
#include "import/value_expressions.h"
#include "xmlimport/xml_settings.h"

namespace ordalo {
namespace {

// The settings and table columns are process-wide, so each test starts and ends with them at their
// defaults.
class XmlRecordTest : public ::testing::Test {
 protected:
  XmlRecordTest() { xmlSettings = XmlSettings{}; }
  ~XmlRecordTest() override {
    xmlSettings = XmlSettings{};
    tableColumns.clear();
  }
  testing::DriverState state_;
};

TEST_F(XmlRecordTest, AdjustValue) {
  struct Case {
    const char* value;
    int type;
    bool decimalOff;
    const char* expected;
  };
  // Types 133, 2 and 5 always turn points into commas; type 1 rewrites " -1.5 " but keeps
  // "1.234.5" and "v1.2", keeps every point when decimalRewriteOff is set, and blanks tabs and
  // line breaks; type 12 turns "yyyy-mm-ddT..." into day/month/year and cuts the time after eight
  // characters.
  const Case cases[] = {
      {"12.50", 133, false, "12,50"},
      {"12.50", 2, false, "12,50"},
      {"1.234.5", 133, false, "1,234,5"},
      {"12.50", 5, false, "12,50"},
      {"12.50", 1, true, "12.50"},
      {"12.50", 133, true, "12,50"},
      {" -1.5 ", 1, false, " -1,5 "},
      {"1.234.5", 1, false, "1.234.5"},
      {"v1.2", 1, false, "v1.2"},
      {"a\tb\r\nc", 1, false, "a b  c"},
      {"2021-07-01T08:05:00", 12, false, "01/07/2021 08:05:00"},
      {"2020-02-20T13:45:10.123+01:00", 12, false, "20/02/2020 13:45:10"},
      {"2020-02-20T13:4", 12, false, "20/02/2020 13:4"},
      {"2020-02-20T", 12, false, "20/02/2020 "},
      {"2020-02-20", 12, false, "2020-02-20"},
      {"", 12, false, ""},
  };
  for (const Case& c : cases) {
    // The setting is global, so each case sets it before its own call.
    xmlSettings.decimalRewriteOff = c.decimalOff;
    EXPECT_EQ(adjustValue(c.value, c.type), c.expected)
        << c.value << " type " << c.type << (c.decimalOff ? " decimal off" : "");
  }
}

TEST_F(XmlRecordTest, BoundValuesStayUntilReleased) {
  xmlSettings.recordPath = "Row";
  XmlRecord record;
  for (const char* name : {"H", "B", "V", "C"}) {
    tableColumns.push_back(name);
    // Only V is variable: it takes no placeholder, and the others keep their column index, so C is
    // :C3.
    record.addColumn({name, 1, std::string(name) == "V"});
  }
  EXPECT_EQ(record.placeholders(), (std::vector<std::string>{":C0", ":C1", ":C3"}));
  EXPECT_FALSE(record.pending());
  EXPECT_TRUE(record.bindField("/Doc", "h", "head"));
  EXPECT_TRUE(record.bindField("/Doc/Row", "B", "one"));
  EXPECT_TRUE(record.bindField("/Doc/Row", "V", "ignored")) << "a variable column takes no bind";
  EXPECT_FALSE(record.bindField("/Doc", "Nope", "x"));
  EXPECT_TRUE(record.pending());
  // One value per placeholder, empty where unbound; taking the row clears pending but keeps the
  // values.
  EXPECT_EQ(record.takeRow(), (std::vector<std::string>{"head", "one", ""}));
  EXPECT_FALSE(record.pending());

  // B was bound under /Doc/Row, which holds the record path "Row", so it is emptied, while H,
  // bound under /Doc, stays until releaseColumns(0).
  record.releaseColumns(record.columnCount());
  EXPECT_EQ(record.takeRow(), (std::vector<std::string>{"head", "", ""}))
      << "only the record-level column is released";
  record.releaseColumns(0);
  EXPECT_EQ(record.takeRow(), (std::vector<std::string>{"", "", ""}));
}

}  // namespace
}  // namespace ordalo
