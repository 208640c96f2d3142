/*
 * Checks parseCommandLine and maskPasswords through the process-wide state they fill. Each case
 * builds a fresh testing::DriverState and parses an argument list after "ordalo". It then reads
 * the global settings, the column-variable table, the tag exclusion list, the log file or the
 * captured console. Table cases pair one argument with one settings field, rendered as text by
 * field(). The other tests trace whole runs, where the order of arguments decides which echoes
 * reach the console, which reach the log and which are lost.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "driver/column_variables.h"
#include "driver/run_settings.h"
#include "driver/tag_exclusion_list.h"
#include "driver/text_helpers.h"
#include "driver_test_support.h"

namespace ordalo {
namespace {

using testsupport::readFile;
using testsupport::writeFile;

// The settings a case looks at, by name.
std::string field(const std::string& name) {
  // Each lambda renders one member of the global settings as text, so one table of expected
  // strings covers flags, names and the delimiter; a flag prints as its number, e.g. "1" after
  // -csv.
  const RunSettings& s = settings;
  const std::map<std::string, std::function<std::string()>> fields = {
      {"verbose", [&] { return std::to_string(s.verbose); }},
      {"executeRows", [&] { return std::to_string(s.executeRows); }},
      {"quitLine", [&] { return std::to_string(s.quitLine); }},
      {"csvFormat", [&] { return std::to_string(s.csvFormat); }},
      {"exportFormat", [&] { return std::to_string(s.exportFormat); }},
      {"fixedWidth", [&] { return std::to_string(s.fixedWidth); }},
      {"noHeader", [&] { return std::to_string(s.noHeader); }},
      {"importMode", [&] { return std::to_string(s.importMode); }},
      {"xmlImport", [&] { return std::to_string(s.xmlImport); }},
      {"accessMode", [&] { return std::to_string(s.accessMode); }},
      {"accessName", [&] { return s.accessName; }},
      {"accessPassword", [&] { return s.accessPassword; }},
      {"scaleImport", [&] { return std::to_string(s.scaleImport); }},
      {"scaleSource", [&] { return s.scaleSource; }},
      {"waitValue", [&] { return std::to_string(s.waitValue); }},
      {"xmlStartTag", [&] { return s.xmlStartTag; }},
      {"noXmlAttributes", [&] { return std::to_string(s.noXmlAttributes); }},
      {"templateFile", [&] { return s.templateFile; }},
      {"templateInput", [&] { return std::to_string(s.templateInput); }},
      {"templateOutput", [&] { return std::to_string(s.templateOutput); }},
      {"xlsFile", [&] { return s.xlsFile; }},
      {"createTable", [&] { return std::to_string(s.createTable); }},
      {"dataFile", [&] { return s.dataFile; }},
      {"headerFile", [&] { return s.headerFile; }},
      {"skipFileHeader", [&] { return std::to_string(s.skipFileHeader); }},
      {"noRecordCount", [&] { return std::to_string(s.noRecordCount); }},
      {"envReferences", [&] { return std::to_string(s.envReferences); }},
      {"tableName", [&] { return s.tableName; }},
      {"connectString", [&] { return s.connectString; }},
      {"querySource", [&] { return s.querySource; }},
      {"truncateTable", [&] { return std::to_string(s.truncateTable); }},
      {"toDataFunction", [&] { return std::to_string(s.toDataFunction); }},
      {"delimiter", [&] { return std::string(1, s.delimiter); }},
      {"outputDateFormat", [&] { return s.outputDateFormat; }},
      {"inputDateFormat", [&] { return s.inputDateFormat; }},
      {"variables", [&] { return std::to_string(variableCount()); }},
      {"exclusions",
       [&] {
         // Each entry is bracketed so its blanks stay visible: "Notes; Attachments" renders as
         // [NOTES][ ATTACHMENTS].
         std::string all;
         for (const auto& e : tagExclusionList().entries()) all += "[" + e + "]";
         return all;
       }},
  };
  // at() throws std::out_of_range for a name not in the map, so a misspelt fieldName fails the
  // test instead of comparing against nothing.
  return fields.at(name)();
}

TEST(CommandLine, OptionTable) {
  struct Case {
    std::string argument;
    std::string fieldName;
    std::string expected;
  };
  // The table fixes several behaviours. Option words match in any case, and long words also match
  // with extra trailing letters (-ENVIRONMENT, -TODATA, -NO_XML_ATTRIBUTES). FILE=, CONN=, XML=,
  // MDB= and PWD= values are trimmed and unquoted, while HEAD= and TABLE= keep their blanks.
  // DELIM= keeps only the first character, reads \t as a tab and falls back to ';' when empty.
  // WAIT= reads a signed number and gives 0 for text.
  const std::vector<Case> cases = {
      {"-d", "verbose", "1"},
      {"-D", "verbose", "1"},
      {"-D ", "verbose", "0"},  // not the whole argument: positional
      {"-D ", "querySource", "-D"},
      {"-r", "executeRows", "1"},
      {"-q", "quitLine", "1"},
      {"-csv", "csvFormat", "1"},
      {"-Exp", "exportFormat", "1"},
      {"-EXP", "csvFormat", "1"},
      {"-txt", "fixedWidth", "1"},
      {"-TXT", "exportFormat", "1"},
      {"-nohead", "noHeader", "1"},
      {"-imp", "importMode", "1"},
      {"xml= Order ", "xmlStartTag", "Order"},
      {"XML=Order", "importMode", "1"},
      {"XML=Order", "xmlImport", "1"},
      {"no_xml=Notes; Attachments", "exclusions", "[NOTES][ ATTACHMENTS]"},
      {"-no_xml_attr", "noXmlAttributes", "1"},
      {"-NO_XML_ATTRIBUTES", "noXmlAttributes", "1"},
      {"NO_XML_ATTR=whatever", "noXmlAttributes", "1"},
      {"NO_XML_ATTR=whatever", "exclusions", ""},
      {"xls=Book.xls", "xlsFile", "Book.xls"},
      {"xls=Book.xls", "importMode", "1"},
      {"out_template=T.xml", "templateFile", "T.xml"},
      {"out_template=T.xml", "templateOutput", "1"},
      {"out_template=T.xml", "templateInput", "0"},
      {"template=In.xml", "templateInput", "1"},
      {"-create", "createTable", "1"},
      {"FILE=Out.TXT", "dataFile", "Out.TXT"},
      {"file=  \"C:/My Files/out.txt\" ", "dataFile", "C:/My Files/out.txt"},
      {"head= Cols.txt ", "headerFile", " Cols.txt "},
      {"s_head=Cols.txt", "headerFile", "Cols.txt"},
      {"s_head=Cols.txt", "skipFileHeader", "1"},
      {"-norec", "noRecordCount", "1"},
      {"set=SHOP='0012'", "variables", "1"},
      {"-env", "envReferences", "1"},
      {"-ENVIRONMENT", "envReferences", "1"},
      {"table=abc", "tableName", "ABC"},
      {"TABLE= abc", "tableName", " ABC"},  // not trimmed
      {"conn= \"scott/tiger@db\" ", "connectString", "scott/tiger@db"},
      {"query=Q.sql", "querySource", "Q.sql"},
      {"-trunc_all", "truncateTable", "1"},
      {"-todat", "toDataFunction", "1"},
      {"-TODATA", "toDataFunction", "1"},
      {"DELIM=\\t", "delimiter", "\t"},
      {"delim=|and more", "delimiter", "|"},
      {"DELIM=,", "delimiter", ","},
      {"DELIM=", "delimiter", ";"},
      {"o_dateformat=%Y-%m-%d", "outputDateFormat", "%Y-%m-%d"},
      {"i_dateformat=YYYYMMDD", "inputDateFormat", "YYYYMMDD"},
      {"mdb= Shop.mdb", "accessName", "Shop.mdb"},
      {"mdb=Shop.mdb", "accessMode", "1"},
      {"pwd= Secret", "accessPassword", "Secret"},
      {"bizerba=/mnt/scales", "scaleSource", "/mnt/scales"},
      {"bizerba=/mnt/scales", "scaleImport", "1"},
      {"wait=250", "waitValue", "250"},
      {"wait= -7", "waitValue", "-7"},
      {"wait=abc", "waitValue", "0"},
  };
  // "conn" comes first so the case's argument is at most the second positional; an unmatched
  // argument like "-D " therefore lands in querySource.
  for (const auto& c : cases) {
    testing::DriverState state;
    ASSERT_EQ(state.parse({"conn", c.argument}), 0) << c.argument;
    EXPECT_EQ(field(c.fieldName), c.expected) << c.argument << " -> " << c.fieldName;
  }
}

TEST(CommandLine, PositionalArguments) {
  {
    testing::DriverState state;
    // Positionals fill connect string, query and data file in that order, with the outer blanks
    // and quotes stripped.
    ASSERT_EQ(state.parse({" scott/tiger@db ", "\"select 1 from dual\"", "out.txt"}), 0);
    EXPECT_EQ(settings.connectString, "scott/tiger@db");
    EXPECT_EQ(settings.querySource, "select 1 from dual");
    EXPECT_EQ(settings.dataFile, "out.txt");
  }
  {
    testing::DriverState state;
    // With QUERY= given, db and out.txt are expected to become connect string and data file, so
    // extra is one too many; the dataFile check shows that values read before the rejection stay
    // stored.
    EXPECT_EQ(state.parse({"QUERY=q.sql", "db", "out.txt", "extra"}), -1);
    EXPECT_EQ(settings.dataFile, "out.txt");
  }
}

TEST(CommandLine, FourthPositionalIsRejectedWithItsMessages) {
  testing::DriverState state;
  std::string log = state.dir().file("run.log");
  // db and -D are read while verbose is off, so the log holds no echo of them; each positional
  // after LOG= is echoed once upper-cased, and the rejection line is written twice.
  EXPECT_EQ(state.parse({"db", "-D", "LOG=" + log, "q", "out", "extra"}), -1);
  EXPECT_EQ(readFile(log), "parm: LOG=" + log +
                               "\n"
                               "parm: Q\nparm: OUT\nparm: EXTRA\n"
                               "Errore su parametri:extra\nErrore su parametri:extra\n");
}

TEST(CommandLine, FullSetTableIsRejected) {
  testing::DriverState state;
  std::string log = state.dir().file("run.log");
  std::vector<std::string> args{"db", "q", "LOG=" + log};
  // Each SET= text is 'C', 300 x's and "=1", 303 bytes, taking 304 bytes of the 1,000-byte table:
  // three fit in 912 bytes, the fourth would need 1,216 and is rejected.
  std::string pair = "SET=C" + std::string(300, 'x') + "=1";
  for (int i = 0; i < 4; ++i) args.push_back(pair);
  EXPECT_EQ(state.parse(args), -1);
  // The message is glued to the whole argument; the console stays empty since without -D nothing
  // verbose goes there.
  EXPECT_EQ(readFile(log), "Errore su set: troppi parametri" + pair + "\n");
  EXPECT_EQ(state.console(), "");
}

TEST(CommandLine, EchoUnderVerboseMasksPasswords) {
  testing::DriverState state;
  std::string log = state.dir().file("run.log");
  // A recognised option is echoed twice into the log: once after "parm:" upper-cased, once under
  // the option's own label as given. A positional such as the connect string is echoed once, with
  // its password masked.
  ASSERT_EQ(state.parse({"-R", "-D", "scott/tiger@shop", "LOG=" + log, "-q", "PWD=secret", "-EXP",
                         "TABLE=art", "QUERY=q.sql", "-ENV"}),
            0);
  // Before the log is open, verbose messages go to the console. -R and -D themselves are not
  // echoed: verbose was still off when they were read.
  EXPECT_EQ(state.console(),
            "parm: SCOTT/********@SHOP\n"
            "parm: LOG=" +
                upperCased(log) + "\n");
  EXPECT_EQ(readFile(log), "parm: LOG=" + log +
                               "\n"
                               "parm: -Q\nparm: -q\n"
                               "parm: PWD=********\nparm: PWD=********\n"
                               "parm: -EXP\n-exp: -EXP\n"
                               "parm: TABLE=ART\ntable: TABLE=art\n"
                               "parm: QUERY=Q.SQL\nquery: QUERY=q.sql\n"
                               "parm: -ENV\n-ENV\n");
  // Masking touches only the echo: the stored connect string keeps its password and case.
  EXPECT_EQ(settings.connectString, "scott/tiger@shop");
}

TEST(CommandLine, MaskPasswords) {
  struct Case {
    std::string argument;
    bool connect;
    std::string shown;
  };
  // With connect true, the whole argument is read as a connect string in the user/password@db,
  // key=value, URL, sqlite or odbc: form. With connect false, only what follows an option such as
  // CONN= or PWD= is masked. In every case the mask is eight asterisks, whatever the password's
  // length.
  const std::vector<Case> cases = {
      {"scott/tiger@shop", true, "scott/********@shop"},
      {"scott/tiger", true, "scott/********"},
      {"CONN=scott/tiger@shop", false, "CONN=scott/********@shop"},
      {"host=db user=u password=s3cret dbname=x", true,
       "host=db user=u password=******** dbname=x"},
      {"host=db password = 'a b' dbname=x", true, "host=db password = ******** dbname=x"},
      {"postgresql://u:pw@db:5432/shop", true, "postgresql://u:********@db:5432/shop"},
      {"postgresql://u@db/shop", true, "postgresql://u@db/shop"},
      {"sqlite:/data/shop.db", true, "sqlite:/data/shop.db"},
      {"/data/shop.sqlite3", true, "/data/shop.sqlite3"},
      {"odbc:DSN=shop;UID=u;PWD=pw;X=1", true, "odbc:DSN=shop;UID=u;PWD=********;X=1"},
      {"PWD=x", false, "PWD=********"},
      // What the readers take as the password is hidden, whatever it holds.
      {"scott/t@ger@shop", true, "scott/********@shop"},
      {"scott/pa://ss@db:5432/shop", true, "scott/********@db:5432/shop"},
      {"CONN= \"scott/tiger@shop\" ", false, "CONN= \"scott/********@shop\" "},
      {"host=db password='a\\' b' dbname=x", true, "host=db password=******** dbname=x"},
      {"host=db password=a\\ b dbname=x", true, "host=db password=******** dbname=x"},
      {"host=db sslpassword=k password=p", true, "host=db sslpassword=******** password=********"},
      {"host=db password='open", true, "********"},
      {"PASSWORD=x host=db", true, "********"},
      {"postgresql://u:p#w?d@db/shop", true, "postgresql://u:********@db/shop"},
      {"postgresql://u:p%40ss@db/shop", true, "postgresql://u:********@db/shop"},
      {"postgresql://u@db/shop?sslmode=disable&password=s%26t", true,
       "postgresql://u@db/shop?sslmode=disable&password=********"},
      {"postgresql://u@db/shop?pass%77ord=x", true, "postgresql://u@db/shop?pass%77ord=********"},
      {"odbc:DSN=shop;PWD={a;b}}c};X=1", true, "odbc:DSN=shop;PWD=********;X=1"},
      {"odbc:DSN=shop;Password=abc", true, "odbc:DSN=shop;Password=********"},
      {"odbc:DSN=shop; pwd =abc;uid=u", true, "odbc:DSN=shop; pwd =********;uid=u"},
      {"q/with/slashes.sql", false, "q/with/slashes.sql"},
  };
  // Where the argument cannot be read through, as with the unclosed quote or the upper-case
  // PASSWORD= key, the expected output hides the entire argument.
  for (const auto& c : cases)
    EXPECT_EQ(maskPasswords(c.argument, c.connect), c.shown) << c.argument;
}

TEST(CommandLine, LogFileRules) {
  testing::DriverState state;
  std::string log = state.dir().file("run.log");
  // The old content must be gone: LOG= truncates, and -VERS writes only the version line.
  writeFile(log, "old\n");
  ASSERT_EQ(state.parse({"db", "q", "LOG=" + log, "-VERS"}), 0);
  EXPECT_EQ(readFile(log), "ordalo: " + versionText() + "\n");

  testing::DriverState appending;
  // log_a= appends and trims the blanks around the name, so a second version line follows the
  // first.
  ASSERT_EQ(appending.parse({"db", "q", "log_a= " + log + " ", "-vers"}), 0);
  EXPECT_EQ(readFile(log), "ordalo: " + versionText() + "\nordalo: " + versionText() + "\n");

  testing::DriverState viaL;
  // -L takes the next argument as the log name and parsing continues after it, as quitLine
  // confirms.
  ASSERT_EQ(viaL.parse({"db", "-D", "-L", log, "-Q"}), 0);
  EXPECT_EQ(readFile(log), "parm: " + log + "\nparm: -Q\nparm: -Q\n");
  EXPECT_EQ(settings.quitLine, 1);
}

TEST(CommandLine, UnopenableOrSecondLogSilencesTheLog) {
  {
    testing::DriverState state;
    // The directory does not exist, so the open fails, yet parsing succeeds and logToFile stays
    // set; the console shows only the echo made before the open.
    ASSERT_EQ(state.parse({"db", "-D", "LOG=" + state.dir().file("no/such/dir/x.log"), "-R"}), 0);
    EXPECT_EQ(settings.logToFile, 1);
    EXPECT_EQ(state.console(),
              "parm: LOG=" + upperCased(state.dir().file("no/such/dir/x.log")) + "\n");
  }
  {
    testing::DriverState state;
    std::string first = state.dir().file("a.log"), second = state.dir().file("b.log");
    // A second LOG= leaves the first log failed rather than switching: the first file ends with
    // the echo of the second LOG=, and the second file is never created.
    ASSERT_EQ(state.parse({"db", "-D", "LOG=" + first, "-R", "LOG=" + second, "-Q"}), 0);
    EXPECT_EQ(readFile(first), "parm: LOG=" + first +
                                   "\nparm: -R\nparm: -R\nparm: LOG=" + upperCased(second) + "\n");
    EXPECT_FALSE(testsupport::pathExists(second));
  }
  {
    testing::DriverState state;  // -L as the last argument: no log name, nothing written
    ASSERT_EQ(state.parse({"db", "q", "-L"}), 0);
    EXPECT_EQ(settings.logToFile, 1);
  }
}

TEST(CommandLine, VersWithoutLogWritesNothing) {
  testing::DriverState state;
  // Without a log, -VERS writes nowhere and parsing goes on: q after it still becomes the query.
  ASSERT_EQ(state.parse({"db", "-VERS", "q"}), 0);
  EXPECT_EQ(state.console(), "");
  EXPECT_EQ(settings.querySource, "q");
}

}  // namespace
}  // namespace ordalo
