// ordalo XML= run as a batch script runs it, against a SQLite file and PostgreSQL: the rows in
// the table, the log lines and the exit status; and the template a template output run writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <utility>

#include "test_database.h"
#include "test_support.h"

namespace {

using testsupport::Engine;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::ScratchDir;
using testsupport::TestDatabase;
using testsupport::writeFile;

// Fixture run once per engine: each test gets its own scratch directory and database holding table
// righe. Most tests pass a document to xmlImport, which writes it to docPath(), runs ordalo and
// keeps the log in log_; rows() and logged() then check the table and that log. Across these tests
// the exit status is the number of rows inserted when none is refused, 254 when the database
// refuses some, 253 when the run fails, and 0 when nothing is bound.
class OrdaloXmlImport : public ::testing::TestWithParam<Engine> {
 protected:
  // righe's CODE is NOT NULL. RefusedRowsOfEveryShapeLoadAgainAsTheyWere builds righe_all without
  // that constraint, so it takes the rows with an empty Code that righe refuses.
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
    createTable("righe", "NOT NULL");
  }
  // The tests' table; `codeConstraint` for its CODE column.
  void createTable(const std::string& table, const std::string& codeConstraint) {
    // Column names are element names as ordalo matches them, for example Tel to TEL.
    // "price_#attr_currency" takes the currency attribute of Price and must be quoted because of
    // the '#'. qty_1 and qty_2 take the numbered array columns. The numeric and date types differ
    // by engine, so the NUMBER and DATE of the SQLite branch become NUMERIC(9,2) and TIMESTAMP(0)
    // on PostgreSQL.
    db_->run("CREATE TABLE " + table + " (code INTEGER " + codeConstraint +
             ", h VARCHAR(20), b VARCHAR(20), tel VARCHAR(20), " +
             (pg() ? "price NUMERIC(9,2), " : "price NUMBER(9,2), ") +
             "\"price_#attr_currency\" VARCHAR(5), cur2 VARCHAR(5), " +
             (pg() ? "amount NUMERIC(9,2), " : "amount NUMBER(9,2), ") + "label VARCHAR(40), " +
             (pg() ? "sold TIMESTAMP(0), " : "sold DATE, ") +
             "shop VARCHAR(4), qty INTEGER, qty_1 INTEGER, qty_2 INTEGER, descr TEXT)");
  }
  bool pg() const { return GetParam() == Engine::kPostgres; }

  // Imports `document` into righe with XML= (root start), then `options`; with a template
  // text, TEMPLATE= names it. The log is left in log_.
  testsupport::ProgramResult xmlImport(const std::string& document,
                                       std::vector<std::string> options = {},
                                       const std::string& mapping = {}) {
    // Every call writes the same path, so each import replaces the document of the previous one.
    writeFile(docPath(), document);
    // An empty "XML=" makes the root the start element. Options from the caller come after it, so
    // an XML= among them is the one that counts; NamespacePrefixes relies on this.
    std::vector<std::string> args{db_->connectString(), "XML=", "TABLE=righe", "FILE=" + docPath(),
                                  "LOG=" + dir_.file("run.log")};
    // An empty mapping means no TEMPLATE= at all, so a test cannot pass an empty template text.
    if (!mapping.empty()) {
      writeFile(dir_.file("template.txt"), mapping);
      args.push_back("TEMPLATE=" + dir_.file("template.txt"));
    }
    args.insert(args.end(), options.begin(), options.end());
    // The old log is removed so that logged() can only match lines written by this run.
    std::remove(dir_.file("run.log").c_str());
    auto r = runProgram(testsupport::binPath("ordalo/driver/ordalo"), args);
    log_ = readFile(dir_.file("run.log"));
    return r;
  }
  std::string docPath() const { return dir_.file("doc.xml"); }
  // A document of tests/data/xml.
  static std::string fixture(const std::string& name) {
    // Documents that are kept as files, such as those naming a character set or entities, come
    // from the xml folder under ORDALO_TEST_DATA.
    return readFile(testsupport::envOr("ORDALO_TEST_DATA") + "/xml/" + name);
  }
  // The query output has one line per row, fields joined by '|' and NULL shown as <null>, as the
  // expected strings of the tests show. Ordering by code makes the output independent of insertion
  // order.
  std::string rows(const std::string& columns) const {
    return db_->query("SELECT " + columns + " FROM righe ORDER BY code");
  }
  bool logged(const std::string& line) const { return log_.find(line) != std::string::npos; }
  // A NUMERIC(9,2) as each engine's shell prints it.
  std::string price(const std::string& value) const {
    // SQLite prints the value as stored. PostgreSQL's NUMERIC(9,2) always shows two decimals, so
    // "12.5" becomes "12.50" and "3.5" becomes "3.50".
    if (!pg()) return value;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::stod(value));
    return text;
  }

  ScratchDir dir_;
  std::unique_ptr<TestDatabase> db_;
  // Log of the last ordalo run. Tests that call runProgram directly set it themselves.
  std::string log_;
};

TEST_P(OrdaloXmlImport, HeaderValuesAreCarriedIntoEveryRow) {
  // Without a template, each leaf binds the column of its own name. H sits outside the rows and is
  // bound once for both of them.
  auto r = xmlImport(
      "<?xml version=\"1.0\"?>\n<Doc>\n  <H>head</H>\n"
      "  <Row><Code>1</Code><B>one</B><Tel>t1</Tel></Row>\n"
      "  <Row><Code>2</Code><B>two</B></Row>\n</Doc>\n");
  EXPECT_EQ(r.status, 2) << log_;
  // Row 2 has no Tel, so it keeps row 1's "t1".
  EXPECT_EQ(rows("code, h, b, tel"), "1|head|one|t1\n2|head|two|t1\n")
      << "without a record path a value bound once stays for the following rows";
  EXPECT_TRUE(logged(">>RIGHE:\n")) << log_;
  EXPECT_TRUE(logged("RIGHE:lette:2; inserite:2; errate:0\n")) << log_;
}

TEST_P(OrdaloXmlImport, RecordPathClearsTheValuesOfEachRow) {
  // XML_RECORD=Row clears the values bound inside each Row when the next one starts. H is bound
  // outside Row, so it is still carried into every row.
  auto r = xmlImport(
      "<Doc><H>head</H><Row><Code>1</Code><B>one</B><Tel>t1</Tel></Row>"
      "<Row><Code>2</Code><B>two</B></Row></Doc>",
      {},
      "# rows of the document\n"
      "XML_RECORD=Row\n"
      "/Doc/H field=H\n"
      "/Doc/Row/Code field=CODE\n"
      "/Doc/Row/B field=B\n"
      "/Doc/Row/Tel field=TEL\n");
  EXPECT_EQ(r.status, 2) << log_;
  // The second Row has no Tel of its own, so with the record path its tel is NULL instead of row
  // 1's value.
  EXPECT_EQ(rows("code, h, b, tel"), "1|head|one|t1\n2|head|two|<null>\n");
}

TEST_P(OrdaloXmlImport, RepeatedLeavesOverwriteTheSameColumn) {
  // The two Tel leaves bind the same column, and the last one read (2) is the value inserted.
  auto r = xmlImport("<Doc><Code>1</Code><Tel>1</Tel><Tel>2</Tel></Doc>");
  EXPECT_EQ(r.status, 1) << log_;
  EXPECT_EQ(rows("code, tel"), "1|2\n");
}

TEST_P(OrdaloXmlImport, AttributesWithAndWithoutTemplate) {
  const std::string doc =
      "<Doc><Row><Code>1</Code><Price currency=\"EUR\" rate=\"x\">12.50</Price></Row></Doc>";
  // Without a template, each attribute becomes a column named element_#ATTR_attribute. currency
  // finds its column. rate finds none: this is logged and the row is still inserted, so the status
  // is 1.
  auto plain = xmlImport(doc);
  EXPECT_EQ(plain.status, 1) << log_;
  EXPECT_EQ(rows("code, price, \"price_#attr_currency\", cur2"),
            "1|" + price("12.5") + "|EUR|<null>\n");
  EXPECT_TRUE(logged("Price_#ATTR_rate:colonna non trovata\n")) << log_;

  db_->run("DELETE FROM righe");
  // -NO_XML_ATTR drops attributes, so the attribute column stays NULL.
  auto off = xmlImport(doc, {"-NO_XML_ATTR"});
  EXPECT_EQ(off.status, 1) << log_;
  EXPECT_EQ(rows("code, \"price_#attr_currency\""), "1|<null>\n");

  db_->run("DELETE FROM righe");
  // The template maps the same attribute twice, once to its own column and once to CUR2, so both
  // get "EUR". rate is not in the template, so it is never looked up and nothing is logged as
  // missing.
  auto mapped = xmlImport(doc, {},
                          "/Doc/Row/Code field=CODE\n"
                          "/Doc/Row/Price_#ATTR_currency field=PRICE_#ATTR_CURRENCY\n"
                          "/Doc/Row/Price field=PRICE\n"
                          "/Doc/Row/Price_#ATTR_currency field=CUR2\n");
  EXPECT_EQ(mapped.status, 1) << log_;
  EXPECT_EQ(rows("code, price, \"price_#attr_currency\", cur2"),
            "1|" + price("12.5") + "|EUR|EUR\n");
  EXPECT_FALSE(logged("colonna non trovata")) << "unmapped attributes are not imported\n" << log_;
}

TEST_P(OrdaloXmlImport, NamespacePrefixes) {
  const std::string doc =
      "<p:Doc xmlns:p=\"urn:shop\"><p:Code>1</p:Code><p:Amount cur=\"EUR\">3.5</p:Amount>"
      "</p:Doc>";
  // The element prefix does not stop p:Code and p:Amount from filling CODE and AMOUNT. The
  // attribute column name keeps the prefix ("p:Amount_#ATTR_cur"), and righe has no such column.
  auto r = xmlImport(doc);
  EXPECT_EQ(r.status, 1) << log_;
  EXPECT_EQ(rows("code, amount"), "1|" + price("3.5") + "\n");
  EXPECT_TRUE(logged("p:Amount_#ATTR_cur:colonna non trovata\n")) << log_;

  db_->run("DELETE FROM righe");
  // The start tag must equal the element's full name: "Doc" does not match "p:Doc", so no start
  // element is found, nothing is inserted and the status is 0.
  auto unprefixed = xmlImport(doc, {"XML=Doc"});
  EXPECT_EQ(unprefixed.status, 0) << "the start tag is compared with the full tag\n" << log_;
  EXPECT_EQ(rows("code"), "");
  // With the full name the document loads again. No DELETE runs in between, but the previous run
  // inserted nothing.
  auto prefixed = xmlImport(doc, {"XML=p:Doc"});
  EXPECT_EQ(prefixed.status, 1) << log_;
}

TEST_P(OrdaloXmlImport, NumbersAndDatesAreAdjusted) {
  const std::string doc =
      "<Doc>"
      "<Row><Code>1</Code><Price>12.50</Price><Label>12.50</Label>"
      "<Sold>2021-07-01T08:05:00</Sold></Row>"
      "<Row><Code>2</Code><Label>1.234.5</Label><Sold>2020-02-20T13:45:10.5+01:00</Sold></Row>"
      "<Row><Code>3</Code><Label>a\tb\nc</Label></Row>"
      "</Doc>";
  // Row 1 fills every column. Rows 2 and 3 carry Price, and row 3 carries Sold, from the row
  // before. Label is a text column: "12.50" reads as a decimal number and is stored with a comma,
  // while "1.234.5" is not a number and stays as it is. Dates with a 'T' become "YYYY-MM-DD
  // HH:MM:SS", with the fraction and the zone dropped. The tab and newline in row 3's Label are
  // stored as spaces.
  auto r = xmlImport(doc);
  EXPECT_EQ(r.status, 3) << log_;
  EXPECT_EQ(rows("code, price, label, sold"), "1|" + price("12.5") +
                                                  "|12,50|2021-07-01 08:05:00\n2|" + price("12.5") +
                                                  "|1.234.5|2020-02-20 13:45:10\n3|" +
                                                  price("12.5") + "|a b c|2020-02-20 13:45:10\n");

  db_->run("DELETE FROM righe");
  // NO_XML_DECIMAL= in the template stops the comma conversion, so Label keeps "12.50". Sold is
  // not mapped, which is why only three columns are checked.
  auto off = xmlImport(doc, {},
                       "NO_XML_DECIMAL=\n"
                       "/Doc/Row/Code field=CODE\n/Doc/Row/Price field=PRICE\n"
                       "/Doc/Row/Label field=LABEL\n");
  EXPECT_EQ(off.status, 3) << log_;
  EXPECT_EQ(rows("code, price, label"), "1|" + price("12.5") + "|12.50\n2|" + price("12.5") +
                                            "|1.234.5\n3|" + price("12.5") + "|a b c\n");

  // A date too short to be rearranged is handed to the database as it is, which refuses it.
  db_->run("DELETE FROM righe");
  // Handed over as it is, the date is refused by the database as a row error, so the status is 254
  // with "riga <1>" logged, not a failed run.
  auto shortDate = xmlImport("<Doc><Row><Code>1</Code><Sold>2021-07-01</Sold></Row></Doc>");
  EXPECT_EQ(shortDate.status, 254) << log_;
  EXPECT_TRUE(logged("riga <1>: ")) << log_;
  EXPECT_EQ(rows("code"), "");
}

TEST_P(OrdaloXmlImport, ExcludedElementsAndSchemas) {
  // NO_XML items are separated by ';'. An item can be a name compared without regard to case
  // ("skip" for Skip) or a path ("/doc/INNER2"). Excluding an element drops what is inside it, but
  // the element itself is still read: Skip's attribute is still looked up, and the leaf Label,
  // listed too, still gives "kept". The xs:schema element is not listed, yet its H is not imported
  // either.
  auto r = xmlImport(
      "<Doc><Code>1</Code><Skip note=\"x\"><B>hidden</B></Skip><Label>kept</Label>"
      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><H>schema</H></xs:schema>"
      "<Inner><Tel>seen</Tel></Inner><Inner2><Shop>s1</Shop></Inner2></Doc>",
      {"NO_XML=skip;Label;/doc/INNER2"});
  EXPECT_EQ(r.status, 1) << log_;
  EXPECT_EQ(rows("code, b, label, h, tel, shop"), "1|<null>|kept|<null>|seen|<null>\n");
  EXPECT_TRUE(logged("Skip_#ATTR_note:colonna non trovata\n"))
      << "an excluded element is itself still processed\n"
      << log_;
}

TEST_P(OrdaloXmlImport, StartTagWithSiblingDocuments) {
  auto r = xmlImport(
      "<Batch><Head><H>batch</H></Head>"
      "<Invoice><Code>1</Code><B>x</B></Invoice>"
      "<Invoice><Code>2</Code></Invoice>"
      "<Other><Code>9</Code></Other>"
      "<Invoice><Code>3</Code></Invoice></Batch>",
      {"XML=Invoice"});
  // Each Invoice after the first is a document of its own. Head lies outside the start element, so
  // H stays NULL. The second Invoice carries B "x" from the first. The walk stops at Other, so
  // Code 9 and the third Invoice are never read.
  EXPECT_EQ(r.status, 2) << log_;
  EXPECT_EQ(rows("code, h, b"), "1|<null>|x\n2|<null>|x\n")
      << "the walk stops at the first sibling with another tag";
}

TEST_P(OrdaloXmlImport, ArrayTemplateFillsNumberedColumns) {
  // [ARRAY_1] on Line makes each repetition's Qty go to the next numbered column: 5 to QTY, 6 to
  // QTY_1, 7 to QTY_2, all in one row.
  auto r = xmlImport(
      "<Order><Code>1</Code>"
      "<Line><Qty>5</Qty></Line><Line><Qty>6</Qty></Line><Line><Qty>7</Qty></Line></Order>",
      {},
      "/Order/Code field=CODE\n"
      "/Order/Line field=[ARRAY_1]\n"
      "/Order/Line/Qty field=QTY\n");
  EXPECT_EQ(r.status, 1) << log_;
  EXPECT_EQ(rows("code, qty, qty_1, qty_2"), "1|5|6|7\n");
}

TEST_P(OrdaloXmlImport, TemplateListingAKeyTwice) {
  // The key /D/A appears twice in the template: the first A takes the line for B and the second
  // takes the next one, for TEL.
  auto r = xmlImport("<D><Code>1</Code><A>first</A><A>second</A></D>", {},
                     "/D/Code field=CODE\n/D/A field=B\n/D/A field=TEL\n");
  EXPECT_EQ(r.status, 1) << log_;
  EXPECT_EQ(rows("code, b, tel"), "1|first|second\n")
      << "each lookup takes the first line from where the previous one stopped";
}

TEST_P(OrdaloXmlImport, TemplateXmlLineResetsTheStartTag) {
  const std::string doc = "<Doc><Code>1</Code><Inner><Code>2</Code><H>in</H></Inner></Doc>";
  const std::string mapping = "/Doc/Code field=CODE\n/Inner/Code field=CODE\n/Inner/H field=H\n";
  // XML=Inner starts the walk at Inner, so /Inner/... lines apply and /Doc/Code is never reached:
  // code 2.
  auto fromCommandLine = xmlImport(doc, {"XML=Inner"}, mapping);
  EXPECT_EQ(fromCommandLine.status, 1) << log_;
  EXPECT_EQ(rows("code, h"), "2|in\n");

  db_->run("DELETE FROM righe");
  // A line "XML=" in the template sets the start back to the root, overriding the command line.
  // Now /Doc/Code matches, but Inner's elements are at /Doc/Inner/..., which the template does not
  // list, so H is NULL.
  auto reset = xmlImport(doc, {"XML=Inner"}, "XML=\n" + mapping);
  EXPECT_EQ(reset.status, 1) << log_;
  EXPECT_EQ(rows("code, h"), "1|<null>\n") << "the root is the start element again";
}

TEST_P(OrdaloXmlImport, TruncateEmptiesTheTableOnlyForAReadableDocument) {
  db_->run("INSERT INTO righe (code) VALUES (99)");
  // With a readable document, -TRUNC deletes row 99 before the new row goes in.
  auto r = xmlImport("<Doc><Code>1</Code></Doc>", {"-TRUNC"});
  EXPECT_EQ(r.status, 1) << log_;
  EXPECT_EQ(rows("code"), "1\n");

  // Called directly, because xmlImport would create the file. A missing document ends with status
  // 0, and -TRUNC deletes nothing.
  auto missing = runProgram(
      testsupport::binPath("ordalo/driver/ordalo"),
      {db_->connectString(), "XML=", "TABLE=righe", "-TRUNC", "FILE=" + dir_.file("missing.xml")});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(rows("code"), "1\n");

  // An unclosed document fails the run (253) and keeps the table as it was.
  auto broken = xmlImport("<Doc><Code>2</Code>", {"-TRUNC"});
  EXPECT_EQ(broken.status, 253) << log_;
  EXPECT_EQ(rows("code"), "1\n");

  // A readable document that binds no column still lets -TRUNC empty the table, and the summary
  // counts zero rows.
  auto nothingBound = xmlImport("<Doc><Nope>1</Nope></Doc>", {"-TRUNC"});
  EXPECT_EQ(nothingBound.status, 0) << log_;
  EXPECT_EQ(rows("code"), "");
  EXPECT_TRUE(logged("RIGHE:lette:0; inserite:0; errate:0\n")) << log_;
}

TEST_P(OrdaloXmlImport, ColumnVariablesFillEveryRow) {
  // A SET= value can be a literal or an SQL expression. The column name is matched without regard
  // to case. The value fills every row and overrides the document's own Shop "zz".
  auto r = xmlImport("<Doc><Row><Code>1</Code><Shop>zz</Shop></Row><Row><Code>2</Code></Row></Doc>",
                     {"SET=shop='01'", "SET=LABEL=LOWER('AB')"});
  EXPECT_EQ(r.status, 2) << log_;
  EXPECT_EQ(rows("code, shop, label"), "1|01|ab\n2|01|ab\n");
}

TEST_P(OrdaloXmlImport, AFailingRowAmongSeveral) {
  // Row 2's date does not exist, so the database refuses that row alone. Rows 1 and 3 are
  // inserted, and the refused row is logged with its position.
  auto r = xmlImport(
      "<Doc><Row><Code>1</Code><Sold>2021-02-20T10:00:00</Sold></Row>"
      "<Row><Code>2</Code><Sold>2021-02-31T10:00:00</Sold></Row>"
      "<Row><Code>3</Code><Sold>2021-02-21T10:00:00</Sold></Row></Doc>");
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_EQ(rows("code, sold"), "1|2021-02-20 10:00:00\n3|2021-02-21 10:00:00\n");
  EXPECT_TRUE(logged("riga <2>: ")) << log_;
  EXPECT_FALSE(logged("riga <1>")) << log_;
  EXPECT_TRUE(logged("RIGHE:lette:3; inserite:2; errate:1\n")) << log_;
}

TEST_P(OrdaloXmlImport, LargeValuesArriveWholeAmongBatchedRows) {
  // 1 << 20 is 1,048,576 bytes. With the code appended, rows 600 and 601 hold 1,048,579 characters
  // each, among 1200 rows that also include two refused dates.
  const std::string big(1 << 20, 'x');
  std::string doc = "<Doc>";
  for (int code = 1; code <= 1200; ++code) {
    std::string descr = code == 600 || code == 601 ? big + std::to_string(code) : "d";
    std::string sold = code == 602 || code == 1100 ? "2021-02-31T10:00:00" : "2021-02-20T10:00:00";
    doc += "<Row><Code>" + std::to_string(code) + "</Code><Descr>" + descr + "</Descr><Sold>" +
           sold + "</Sold></Row>";
  }
  auto r = xmlImport(doc + "</Doc>");
  // The log is cut to its first 2000 characters so that a failure message stays readable.
  EXPECT_EQ(r.status, 254) << log_.substr(0, 2000);
  EXPECT_TRUE(logged("RIGHE:lette:1200; inserite:1198; errate:2\n")) << log_.substr(0, 2000);
  std::size_t first = log_.find("riga <602>: "), second = log_.find("riga <1100>: ");
  EXPECT_NE(first, std::string::npos) << log_.substr(0, 2000);
  EXPECT_NE(second, std::string::npos) << log_.substr(0, 2000);
  // Refusals are logged in document order: 602 before 1100.
  EXPECT_LT(first, second);
  // substr from position 1,048,570 to the end gives the last 10 characters: 7 x's and then the
  // code. This proves each large value arrived whole and next to its own code.
  EXPECT_EQ(db_->query("SELECT code, length(descr), substr(descr, 1048570) FROM righe "
                       "WHERE code BETWEEN 599 AND 603 ORDER BY code"),
            "599|1|\n600|1048579|xxxxxxx600\n601|1048579|xxxxxxx601\n603|1|\n");
  EXPECT_EQ(db_->query("SELECT COUNT(*) FROM righe"), "1198\n");
}

TEST_P(OrdaloXmlImport, MissingOrBrokenDocument) {
  // A document nesting `levels` elements below the root, with a code at the bottom.
  auto deep = [](int levels) {
    std::string text = "<Doc>";
    for (int i = 0; i < levels; ++i) text += "<a>";
    text += "<Code>1</Code>";
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text + "</Doc>";
  };
  struct Case {
    const char* name;
    std::optional<std::string> document;  // none: no file at all
    std::vector<std::string> options;
    int status;
    const char* logLine;  // expected in the log, or nullptr for none beyond the connection
  };
  // The first two cases end with 0 and only the connection line in the log. Unreadable documents
  // end with 253. A nesting of exactly 1000 levels still loads one row, and one past the bound is
  // refused.
  const Case cases[] = {
      {"missing", std::nullopt, {}, 0, nullptr},
      {"no start element", "<Doc><Code>1</Code></Doc>", {"XML=Invoice"}, 0, nullptr},
      {"unclosed", "<Doc><Code>1</Code>", {}, 253, "ERROR:Errore su apertura file "},
      {"mismatched", "<Doc><Code>1</Doc></Code>", {}, 253, "ERROR:Errore su apertura file "},
      {"not xml", "CODE;NAME\n1;a\n", {}, 253, "ERROR:Errore su apertura file "},
      {"deep but within bounds", deep(998), {}, 1, "RIGHE:lette:1;"},
      {"too deep to walk", deep(1100), {}, 253, "ERROR:documento XML troppo profondo"},
      {"template missing",
       "<Doc><Code>1</Code></Doc>",
       {"TEMPLATE=" + dir_.file("nothing.txt")},
       253,
       "Errore su Apertura:"},
  };
  for (const Case& c : cases) {
    // The document is removed first, so the "missing" case finds no file left by the case before
    // it.
    std::remove(docPath().c_str());
    testsupport::ProgramResult r;
    if (c.document) {
      r = xmlImport(*c.document, c.options);
    } else {
      // The missing case cannot use xmlImport, which would write the file. It removes the log
      // itself so that log_ holds only this run's lines.
      std::remove(dir_.file("run.log").c_str());
      r = runProgram(testsupport::binPath("ordalo/driver/ordalo"),
                     {db_->connectString(), "XML=", "TABLE=righe", "FILE=" + docPath(),
                      "LOG=" + dir_.file("run.log")});
      log_ = readFile(dir_.file("run.log"));
    }
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << log_;
    // Only a case ending with status 1 leaves a row, the one with code 1.
    EXPECT_EQ(rows("code"), c.status == 1 ? "1\n" : "") << c.name;
    db_->run("DELETE FROM righe");
    if (c.logLine != nullptr) {
      EXPECT_TRUE(logged(c.logLine)) << c.name << "\n" << log_;
    } else {
      // With no log line named, the log must hold only the connection line and nothing else.
      EXPECT_EQ(log_, "Connecting...\n") << c.name;
    }
  }
}

// A document the walk would have to give up half way is refused before anything is written:
// -TRUNC deletes nothing, no row of it is inserted, and nothing is counted as read.
TEST_P(OrdaloXmlImport, ADocumentTheWalkRefusesChangesNothing) {
  std::string deep;
  for (int i = 0; i < 1100; ++i) deep += "<a>";
  for (int i = 0; i < 1100; ++i) deep += "</a>";
  std::string rowsThenDeep = "<Doc>";
  for (int code = 1; code <= 600; ++code) {
    rowsThenDeep += "<Row><Code>" + std::to_string(code) + "</Code></Row>";
  }
  // Row 601 holds the 1100-level nesting, after 600 rows that could have been inserted on their
  // own.
  rowsThenDeep += "<Row><Code>601</Code>" + deep + "</Row></Doc>";
  struct Case {
    const char* name;
    std::string document;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"deep at the start, -TRUNC", "<Doc>" + deep + "<Code>1</Code></Doc>", {"-TRUNC"}},
      {"600 rows before the deep part", rowsThenDeep, {}},
      {"600 rows before the deep part, -TRUNC", rowsThenDeep, {"-TRUNC"}},
  };
  // Row 99 is inserted once. Every case must leave exactly it, so a case that deleted it or added
  // rows would also fail the cases after it.
  db_->run("INSERT INTO righe (code) VALUES (99)");
  for (const Case& c : cases) {
    auto r = xmlImport(c.document, c.options);
    EXPECT_EQ(r.status, 253) << c.name << "\n" << log_;
    EXPECT_EQ(rows("code"), "99\n") << c.name;
    EXPECT_TRUE(logged("ERROR:documento XML troppo profondo: oltre 1000 livelli"))
        << c.name << log_;
    // Nothing is counted as read. This summary has neither an inserite count nor a ';' before
    // errate.
    EXPECT_TRUE(logged("RIGHE:lette:0 errate:0\n")) << c.name << "\n" << log_;
  }
}

// A run that fails after -TRUNC's DELETE (here: a table of more columns than the import
// takes) takes the DELETE back.
TEST_P(OrdaloXmlImport, ATruncatedTableIsRestoredWhenTheRunFails) {
  std::string columns = "code INTEGER";
  // code plus c1..c1000 makes 1001 columns, one more than the limit the log names.
  for (int i = 1; i <= 1000; ++i) columns += ", c" + std::to_string(i) + " INTEGER";
  db_->run("CREATE TABLE wide (" + columns + "); INSERT INTO wide (code) VALUES (99)");
  writeFile(docPath(), "<Doc><Code>1</Code></Doc>");
  auto r = runProgram(testsupport::binPath("ordalo/driver/ordalo"),
                      {db_->connectString(), "XML=", "TABLE=wide", "-TRUNC", "FILE=" + docPath(),
                       "LOG=" + dir_.file("run.log")});
  log_ = readFile(dir_.file("run.log"));
  EXPECT_EQ(r.status, 253) << log_;
  EXPECT_TRUE(logged("ERRORE:troppe colonne; limite max ammesso: 1000;\n")) << log_;
  // The failure comes after -TRUNC's DELETE, and row 99 is back, so the DELETE was undone.
  EXPECT_EQ(db_->query("SELECT code FROM wide"), "99\n");
}

// Entities are not expanded; a reference to one the reader does not expand makes a document it
// cannot read, never literal text. -TRUNC leaves the table as it was.
TEST_P(OrdaloXmlImport, EntityReferencesRefuseTheDocument) {
  struct Case {
    const char* file;
    const char* reason;
  };
  // The reason names the first reference the reader will not expand and the line it is on, whether
  // the entity is undefined or declared in the document.
  const Case cases[] = {
      {"entity_undefined.xml",
       "riferimento a un'entita' che non viene espansa: &undefined; (riga 4)"},
      {"entity_declared.xml", "riferimento a un'entita' che non viene espansa: &shop; (riga 6)"},
      {"billion_laughs.xml", "riferimento a un'entita' che non viene espansa: &lol9; (riga 15)"},
  };
  db_->run("INSERT INTO righe (code) VALUES (99)");
  for (const Case& c : cases) {
    auto r = xmlImport(fixture(c.file), {"-TRUNC"});
    EXPECT_EQ(r.status, 253) << c.file << "\n" << log_;
    EXPECT_TRUE(logged("ERROR:Errore su apertura file " + docPath() + ": " + c.reason + "\n"))
        << c.file << "\n"
        << log_;
    // Row 99 is still there with its NULL label: -TRUNC deleted nothing, and no entity text was
    // inserted as a literal.
    EXPECT_EQ(rows("code, label"), "99|<null>\n") << c.file;
  }
}

// Each document is read in the character set its declaration (or byte order mark) names, and
// the engine gets the text in the session's character set, UTF-8.
TEST_P(OrdaloXmlImport, DocumentsAreReadInTheirDeclaredCharacterSet) {
  struct Case {
    const char* file;
    const char* label;
  };
  const Case cases[] = {
      {"latin1.xml", "caff\u00E8 \u00E0 30\u00B0"},
      {"windows1252.xml", "\u20AC 5 \u201Ccaff\u00E8\u201D"},
      {"utf16.xml", "caff\u00E8 \u20AC"},
  };
  // The table is emptied before each case, so rows() shows only that fixture's row with code 1.
  for (const Case& c : cases) {
    db_->run("DELETE FROM righe");
    auto r = xmlImport(fixture(c.file));
    EXPECT_EQ(r.status, 1) << c.file << "\n" << log_;
    EXPECT_EQ(rows("code, label"), std::string("1|") + c.label + "\n") << c.file;
  }
  // Bytes that are no text in the declared character set are a document that cannot be read.
  db_->run("DELETE FROM righe");
  auto r = xmlImport("<?xml version=\"1.0\"?>\n<Doc><Code>1</Code><Label>caff\xE8</Label></Doc>");
  EXPECT_EQ(r.status, 253) << log_;
  EXPECT_TRUE(logged(": testo non valido in UTF-8 (riga 2)\n")) << log_;
  EXPECT_EQ(rows("code"), "");
}

TEST_P(OrdaloXmlImport, CdataAndCharacterReferencesAreTrimmedAsElementText) {
  auto r = xmlImport(fixture("blanks.xml"));
  EXPECT_EQ(r.status, 4) << log_;
  // Spaces around an element's whole text are dropped, but CDATA content inside that text is kept
  // whole, including markup characters and inner double spaces.
  EXPECT_EQ(rows("code, label"), "1|caffe  lungo\n2|<b>caffe</b>\n3|caffe\n4|pre  in  post\n")
      << "white space around the whole text goes, CDATA content inside it stays whole";
}

// A prefixed attribute's column holds a ":": the INSERT and the table script of a template
// output run both quote it, so the table the script describes takes the rows.
TEST_P(OrdaloXmlImport, ColumnsOfPrefixedAttributesAreQuoted) {
  writeFile(docPath(),
            "<p:Doc xmlns:p=\"urn:shop\"><p:Code>1</p:Code><p:Amount cur=\"EUR\">3.5</p:Amount>"
            "</p:Doc>");
  const std::string out = dir_.file("out_template.txt");
  // A template output run has no TABLE=, returns 0 and writes the table script to out.
  auto described = runProgram(testsupport::binPath("ordalo/driver/ordalo"),
                              {db_->connectString(), "XML=", "FILE=" + docPath(),
                               "OUT_TEMPLATE=" + out, "LOG=" + dir_.file("run.log")});
  EXPECT_EQ(described.status, 0) << readFile(dir_.file("run.log"));
  const std::string script = readFile(out);
  // The attribute column appears in the script as "P:AMOUNT_CUR", quoted, uppercase and without
  // #ATTR, with the column's type.
  const std::string column = "\t\"P:AMOUNT_CUR\"\t\t\t\t Varchar2(100),\n";
  EXPECT_NE(script.find(column), std::string::npos) << script;

  db_->run(
      "CREATE TABLE pref (code INTEGER, amount VARCHAR(10), \"P:AMOUNT_CUR\" VARCHAR(100), "
      "\"P:AMOUNT_#ATTR_CUR\" VARCHAR(5))");
  // The import without a template fills "P:AMOUNT_#ATTR_CUR" and leaves "P:AMOUNT_CUR" NULL.
  // amount is a text column, so 3.5 is stored as "3,5".
  auto r = runProgram(testsupport::binPath("ordalo/driver/ordalo"),
                      {db_->connectString(), "XML=", "TABLE=pref", "FILE=" + docPath(),
                       "LOG=" + dir_.file("run.log")});
  log_ = readFile(dir_.file("run.log"));
  EXPECT_EQ(r.status, 1) << log_;
  EXPECT_TRUE(logged("PREF:lette:1; inserite:1; errate:0\n")) << log_;
  EXPECT_EQ(db_->query("SELECT code, amount, \"P:AMOUNT_CUR\", \"P:AMOUNT_#ATTR_CUR\" FROM pref"),
            "1|3,5|<null>|EUR\n");
}

// Replaces every `from` in the file with `to`: an operator mending a reject file.
void mend(const std::string& path, const std::vector<std::pair<std::string, std::string>>& edits) {
  std::string text = readFile(path);
  for (const auto& [from, to] : edits) {
    // Each edit replaces only the first place it is found. Listing the same edit three times
    // therefore mends three places. A missing text fails the assertion and leaves the file
    // unchanged.
    std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in\n" << text;
    text.replace(at, from.size(), to);
  }
  writeFile(path, text);
}

// BAD= gets a document of the refused rows only: each with the values it was written with
// (header values and values carried from an earlier repetition included), loading again with
// the same options into exactly those rows once mended.
TEST_P(OrdaloXmlImport, RejectFileHoldsTheRefusedRowsAsADocument) {
  const std::string bad = dir_.file("scarti.xml");
  // Rows 2 (31 February) and 4 (month 13) are refused by the database, and rows 1 and 3 go in.
  auto r = xmlImport(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Doc a=\"x\">\n  <!-- nightly -->\n"
      "  <H>head</H>\n"
      "  <Row><Code>1</Code><B>one</B><Tel>t1</Tel><Sold>2021-02-20T10:00:00</Sold></Row>\n"
      "  <Row><Code>2</Code><B>two &amp; &lt;more&gt;</B><Sold>2021-02-31T10:00:00</Sold></Row>\n"
      "  <Row><Code>3</Code><B>three</B><Tel>t3</Tel><Sold>2021-02-21T10:00:00</Sold></Row>\n"
      "  <Row><Code>4</Code><B><![CDATA[four]]></B><Sold>2021-13-01T10:00:00</Sold></Row>\n"
      "</Doc>\n",
      {"BAD=" + bad});
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_TRUE(logged("RIGHE:lette:4; inserite:2; errate:2; scarti:" + bad + "\n")) << log_;
  // The reject document keeps the XML declaration and the header value H. It drops the root's
  // attribute and the comment. In each row, the value carried from the row before (Tel) comes
  // first, then the row's own leaves. Entities are escaped again, and CDATA is written as plain
  // text.
  EXPECT_EQ(readFile(bad),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Doc>\n"
            "  <H>head</H>\n"
            "  <Row>\n"
            "    <Tel>t1</Tel>\n"
            "    <Code>2</Code>\n"
            "    <B>two &amp; &lt;more&gt;</B>\n"
            "    <Sold>2021-02-31T10:00:00</Sold>\n"
            "  </Row>\n"
            "  <Row>\n"
            "    <Tel>t3</Tel>\n"
            "    <Code>4</Code>\n"
            "    <B>four</B>\n"
            "    <Sold>2021-13-01T10:00:00</Sold>\n"
            "  </Row>\n"
            "</Doc>\n");
  struct stat st {};
  ASSERT_EQ(::stat(bad.c_str(), &st), 0);
  // umask() can only be read by setting it, so it is set to 0 and then set back at once. A new
  // reject file gets 0666 minus that mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "the permissions of a new file";

  mend(bad, {{"2021-02-31", "2021-02-28"}, {"2021-13-01", "2021-12-01"}});
  db_->run("DELETE FROM righe");
  auto again = runProgram(testsupport::binPath("ordalo/driver/ordalo"),
                          {db_->connectString(), "XML=", "TABLE=righe", "FILE=" + bad,
                           "BAD=" + dir_.file("again.xml"), "LOG=" + dir_.file("again.log")});
  // Once mended, both rows load with the header and carried values they had, and the escaped text
  // is decoded back to "two & <more>".
  EXPECT_EQ(again.status, 2) << readFile(dir_.file("again.log"));
  EXPECT_EQ(rows("code, h, b, tel, sold"),
            "2|head|two & <more>|t1|2021-02-28 10:00:00\n"
            "4|head|four|t3|2021-12-01 10:00:00\n");
  // No row was refused, so no reject file is created.
  EXPECT_FALSE(testsupport::pathExists(dir_.file("again.xml"))) << "nothing refused, no file";

  // A reject file already there (not yet mended) is kept: the next one takes a free name.
  r = xmlImport("<Doc><Row><Code></Code></Row></Doc>", {"BAD=" + bad});
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_TRUE(logged("; scarti:" + bad + ".1\n")) << log_;
  EXPECT_EQ(readFile(bad + ".1"),
            "<?xml version=\"1.0\"?>\n<Doc>\n  <Row>\n    <Code/>\n  </Row>\n</Doc>\n");

  // A reject file that cannot be written is said in the log; the summary names none.
  const std::string nowhere = dir_.file("missing/scarti.xml");
  // The folder does not exist: the error goes to the log, the run still ends with 254, and the
  // summary has no scarti part.
  r = xmlImport("<Doc><Row><Code></Code></Row></Doc>", {"BAD=" + nowhere});
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_TRUE(logged("Errore su Scrittura:" + nowhere + ": No such file or directory\n")) << log_;
  EXPECT_TRUE(logged("RIGHE:lette:1; inserite:0; errate:1\n")) << log_;
}

// A document of thousands of groups is read a piece at a time and what the walk has passed is
// let go; the elements refused rows were read from, and a value carried from the first group
// into every later one, are kept until the reject file is written.
TEST_P(OrdaloXmlImport, RefusedRowsFarApartInALongDocument) {
  const std::string bad = dir_.file("scarti.xml");
  std::string doc = "<Doc><H>head</H>";
  std::string expected = "<?xml version=\"1.0\"?>\n<Doc>\n  <H>head</H>\n";
  for (int code = 1; code <= 3000; ++code) {
    // Three refused rows far apart: near the start, in the middle and near the end.
    const bool refused = code == 5 || code == 1500 || code == 2999;
    const std::string sold = refused ? "2021-02-31T10:00:00" : "2021-02-20T10:00:00";
    const std::string row = "<Code>" + std::to_string(code) + "</Code><Sold>" + sold + "</Sold>";
    // Only row 1 has a Tel, so every later row carries "t1". The reject file must repeat it in
    // each refused row, even at row 2999.
    doc += "\n  <Row>" + std::string(code == 1 ? "<Tel>t1</Tel>" : "") + row + "</Row>";
    if (refused) {
      expected += "  <Row>\n    <Tel>t1</Tel>\n    <Code>" + std::to_string(code) +
                  "</Code>\n    <Sold>" + sold + "</Sold>\n  </Row>\n";
    }
  }
  auto r = xmlImport(doc + "\n</Doc>\n", {"BAD=" + bad});
  EXPECT_EQ(r.status, 254) << log_.substr(0, 2000);
  EXPECT_TRUE(logged("RIGHE:lette:3000; inserite:2997; errate:3; scarti:" + bad + "\n"))
      << log_.substr(0, 2000);
  // All 2997 inserted rows carry the header value and row 1's Tel, from code 1 to code 3000.
  EXPECT_EQ(db_->query("SELECT COUNT(*), MIN(code), MAX(code) FROM righe WHERE h = 'head' "
                       "AND tel = 't1'"),
            "2997|1|3000\n");
  EXPECT_EQ(readFile(bad), expected + "</Doc>\n");

  const std::pair<std::string, std::string> mended{"2021-02-31", "2021-02-28"};
  mend(bad, {mended, mended, mended});
  db_->run("DELETE FROM righe");
  auto again = runProgram(testsupport::binPath("ordalo/driver/ordalo"),
                          {db_->connectString(), "XML=", "TABLE=righe", "FILE=" + bad,
                           "LOG=" + dir_.file("again.log")});
  // All three mended rows load, and each keeps H and Tel from the reject file.
  EXPECT_EQ(again.status, 3) << readFile(dir_.file("again.log"));
  EXPECT_EQ(rows("code, h, tel, sold"),
            "5|head|t1|2021-02-28 10:00:00\n1500|head|t1|2021-02-28 10:00:00\n"
            "2999|head|t1|2021-02-28 10:00:00\n");
}

// Sibling documents under a start tag, a mapping template, namespace prefixes, attributes, an
// XML declaration naming a character set: the refused rows load again as they were refused.
TEST_P(OrdaloXmlImport, RejectFileOfTemplateRunLoadsAgainWithTheSameTemplate) {
  const std::string bad = dir_.file("scarti.xml");
  const std::string mapping =
      "/p:Order/p:Code field=CODE\n"
      "/p:Order/Line/Qty field=QTY\n"
      "/p:Order/Line/Price field=PRICE\n"
      "/p:Order/Line/Price_#ATTR_currency field=CUR2\n"
      "/p:Order/Line/When field=SOLD\n"
      "/p:Order/Line/Note field=DESCR\n";
  // Order 1's second Line (30 February) and order 2's first Line (31 February) are refused. The
  // other two Lines go in, so 4 are read and 2 inserted.
  auto r = xmlImport(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<p:Batch xmlns:p=\"urn:shop\">\n"
      "  <p:Head><p:Shop>01</p:Shop></p:Head>\n"
      "  <p:Order id=\"1\">\n    <p:Code>1</p:Code>\n"
      "    <Line><Qty>5</Qty><Price currency=\"EUR\">12.50</Price>"
      "<When>2021-02-20T10:00:00</When></Line>\n"
      "    <Line><Qty>6</Qty><Price currency=\"E&quot;R\">3.10</Price><Note>caffe\n  "
      "lungo</Note><When>2021-02-30T10:00:00</When></Line>\n"
      "  </p:Order>\n"
      "  <p:Order id=\"2\">\n    <p:Code>2</p:Code>\n"
      "    <Line><Qty>7</Qty><When>2021-02-31T10:00:00</When></Line>\n"
      "    <Line><Qty>8</Qty><Price currency=\"USD\">1.5</Price>"
      "<When>2021-03-01T10:00:00</When></Line>\n"
      "  </p:Order>\n"
      "</p:Batch>\n",
      {"XML=p:Order", "BAD=" + bad}, mapping);
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_TRUE(logged("RIGHE:lette:4; inserite:2; errate:2; scarti:" + bad + "\n")) << log_;
  const std::string refused = readFile(bad);
  // rfind(..., 0) == 0 checks that the reject file starts with the source's declaration, encoding
  // included, and with the root element and its namespace declaration.
  EXPECT_EQ(refused.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                          "<p:Batch xmlns:p=\"urn:shop\">\n",
                          0),
            0u)
      << refused;
  EXPECT_EQ(refused.find("Shop"), std::string::npos) << "outside the start element\n" << refused;
  // A reader that knows namespaces and character sets takes it as it is.
  auto parsed =
      runProgram("/usr/bin/python3",
                 {"-c", "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])", bad});
  EXPECT_EQ(parsed.status, 0) << parsed.err << refused;

  mend(bad, {{"2021-02-30", "2021-02-28"}, {"2021-02-31", "2021-02-27"}});
  db_->run("DELETE FROM righe");
  // The reject file is loaded again with the same XML= and template that produced it.
  auto again = xmlImport(readFile(bad), {"XML=p:Order"}, mapping);
  EXPECT_EQ(again.status, 2) << log_;
  // The Note's newline and two spaces are stored as three spaces. Order 2's row has no Price or
  // Note of its own, so it takes "3.1", E"R and the note from the refused row before it in the
  // reject file.
  EXPECT_EQ(rows("code, qty, price, cur2, descr, sold"),
            "1|6|" + price("3.1") + "|E\"R|caffe   lungo|2021-02-28 10:00:00\n" + "2|7|" +
                price("3.1") + "|E\"R|caffe   lungo|2021-02-27 10:00:00\n")
      << "the second row carries the price, currency and note of the row before it\n"
      << readFile(docPath());
}

// Shapes of documents whose rows carry values across repetitions, levels and documents: the
// rows refused (those without a code) are loaded again from the reject file, with the same
// options, into a table that takes them, and must equal those rows of a run that took all.
TEST_P(OrdaloXmlImport, RefusedRowsOfEveryShapeLoadAgainAsTheyWere) {
  const std::string nested =
      "<Batch><H>h1</H>"
      "<Order><Shop>01</Shop>"
      "<Line><Code>1</Code><B>a</B><Price currency=\"EUR\">1.5</Price><Tel>t1</Tel></Line>"
      "<Line><Code/><B>b</B><Price currency=\"USD\">2.5</Price></Line></Order>"
      "<Order><Shop>02</Shop>"
      "<Line><Code/><B>c</B></Line>"
      "<Line><Code>4</Code><B>d</B><Tel>t4</Tel></Line>"
      "<Line><Code/><B>e</B><Qty>3</Qty></Line></Order>"
      "<H>h2</H></Batch>";
  const std::string lineMapping =
      "/Batch/H field=H\n/Batch/Order/Shop field=SHOP\n/Batch/Order/Line/Code field=CODE\n"
      "/Batch/Order/Line/B field=B\n/Batch/Order/Line/Price field=PRICE\n"
      "/Batch/Order/Line/Price_#ATTR_currency field=CUR2\n/Batch/Order/Line/Tel field=TEL\n"
      "/Batch/Order/Line/Qty field=QTY\n";
  struct Case {
    const char* name;
    std::string document;
    std::vector<std::string> options;
    std::string mapping;  // template text, or none
    const char* refused;  // the B values of the refused rows
  };
  // The refused field lists the B values that the run into righe_all must find with a NULL code.
  // This confirms each case refuses the rows it is meant to.
  const Case cases[] = {
      {"nested groups under the root", nested, {"XML="}, "", "b,c,e"},
      {"record path", nested, {"XML="}, "XML_RECORD=Line\n" + lineMapping, "b,c,e"},
      {"sibling documents and an excluded element",
       "<Batch><Order><Code/><B>x1</B><Skip><Tel>no</Tel></Skip><Tel>t</Tel></Order>"
       "<Order><Code>2</Code><B>x2</B></Order><Order><Code/><B>x3</B></Order>"
       "<Other><Code/><B>x4</B></Other></Batch>",
       {"XML=Order", "NO_XML=Skip"},
       "",
       "x1,x3"},
      {"the first row refused, and a group without values of its own",
       "<D><H>h</H><R><Code/><B>f</B><Tel>t</Tel></R><R><Code>2</Code><B>g</B></R>"
       "<R><Nothing>z</Nothing></R></D>",
       {"XML="},
       "",
       "f"},
  };
  // Without NOT NULL, righe_all takes every row, those without a code included. Its rows are the
  // reference for what the reject file must give back.
  createTable("righe_all", "");
  const std::string columns = "b, h, shop, tel, price, \"price_#attr_currency\", cur2, qty";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs ordalo with the case's options and template, plus any extra options, into `table` from
    // `file`. It keeps the log in log_ and returns the exit status.
    auto run = [&](const std::string& table, const std::string& file,
                   const std::vector<std::string>& extra) {
      std::vector<std::string> args{db_->connectString(), "TABLE=" + table, "FILE=" + file,
                                    "LOG=" + dir_.file("run.log")};
      args.insert(args.end(), c.options.begin(), c.options.end());
      if (!c.mapping.empty()) {
        writeFile(dir_.file("template.txt"), c.mapping);
        args.push_back("TEMPLATE=" + dir_.file("template.txt"));
      }
      args.insert(args.end(), extra.begin(), extra.end());
      auto r = runProgram(testsupport::binPath("ordalo/driver/ordalo"), args);
      log_ = readFile(dir_.file("run.log"));
      return r.status;
    };
    db_->run("DELETE FROM righe");
    db_->run("DELETE FROM righe_all");
    writeFile(docPath(), c.document);
    // The reference run takes every row. Its status is not checked.
    run("righe_all", docPath(), {});
    const std::string expected =
        db_->query("SELECT " + columns + " FROM righe_all WHERE code IS NULL ORDER BY b");
    // The first field of every row, joined by ",".
    std::string refusedList;
    int refusedCount = 0;
    // at moves past each newline. The query output ends with '\n', so the last step reaches its
    // size and the loop ends. Example: "b|...\nc|...\n" gives "b,c" and a count of 2.
    for (std::size_t at = 0; at < expected.size(); at = expected.find('\n', at) + 1) {
      refusedList += (refusedCount++ ? "," : "") + expected.substr(at, expected.find('|', at) - at);
    }
    ASSERT_EQ(refusedList, c.refused) << expected << log_;

    const std::string bad = dir_.file("scarti.xml");
    std::remove(bad.c_str());
    // Rows without a code are refused by righe's NOT NULL and written to the reject file, which is
    // removed beforehand so it cannot be renamed to scarti.xml.1.
    EXPECT_EQ(run("righe", docPath(), {"BAD=" + bad}), 254) << log_;
    db_->run("DELETE FROM righe_all");
    // Loading the reject file into the emptied righe_all must insert every refused row, so the
    // status equals their count.
    EXPECT_EQ(run("righe_all", bad, {}), refusedCount) << log_ << readFile(bad);
    // Each refused row must come back with the same values it had in the run that took all rows,
    // carried values included.
    EXPECT_EQ(db_->query("SELECT " + columns + " FROM righe_all ORDER BY b"), expected)
        << readFile(bad);
  }
}

// A template output run: the written file, byte for byte, against the expected one.
TEST_P(OrdaloXmlImport, TemplateOutput) {
  const std::string data = testsupport::envOr("ORDALO_TEST_DATA") + "/xml/";
  struct Case {
    const char* document;
    const char* expected;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"receipt.xml", "receipt_template.txt", {}},
      {"orders.xml", "orders_template.txt", {"XML=p:Order"}},
      {"orders.xml", "orders_template_noattr.txt", {"XML=p:Order", "-NO_XML_ATTR"}}};
  for (const Case& c : cases) {
    std::string out = dir_.file("out_template.txt");
    // A copy, so OUT_TEMPLATE= can be added to options that are const.
    std::vector<std::string> options = c.options;
    options.push_back("OUT_TEMPLATE=" + out);
    // The document still names TABLE=righe through xmlImport, but the table is only described, and
    // its rows are checked as empty.
    auto r = xmlImport(readFile(data + c.document), options);
    EXPECT_EQ(r.status, 0) << c.document << "\n" << log_;
    EXPECT_EQ(readFile(out), readFile(data + c.expected)) << c.document;
    EXPECT_EQ(rows("code"), "") << "leaves are not imported in a template output run";
  }

  // The written template read back maps the document.
  auto back =
      xmlImport(readFile(data + "receipt.xml"), {}, readFile(data + "receipt_template.txt"));
  EXPECT_EQ(back.status, 1) << log_;
  EXPECT_EQ(rows("code"), "7\n");
  EXPECT_TRUE(logged("Issued:colonna non trovata\nIssued_zone:colonna non trovata\n")) << log_;

  // With both options the template is written and nothing is looked up.
  std::string out = dir_.file("both.txt");
  // With both OUT_TEMPLATE= and TEMPLATE=, the template is written as if TEMPLATE= were absent,
  // and no row is inserted.
  auto both = xmlImport(readFile(data + "receipt.xml"), {"OUT_TEMPLATE=" + out},
                        "/Receipt/Code field=CODE\n");
  EXPECT_EQ(both.status, 0) << log_;
  EXPECT_EQ(readFile(out), readFile(data + "receipt_template.txt"));
  // There is no DELETE after the read-back run, so its row 7 is still the only one.
  EXPECT_EQ(rows("code"), "7\n") << "only the row of the read-back run above";

  // Describing a document comes before its table: without TABLE=, or naming a table that
  // does not exist yet, the template is written all the same.
  const std::vector<std::vector<std::string>> tableless = {{}, {"TABLE=receipt", "-TRUNC"}};
  for (const auto& options : tableless) {
    writeFile(docPath(), readFile(data + "receipt.xml"));
    // The old output is removed so that the comparison sees only the file this run wrote.
    std::remove(out.c_str());
    std::vector<std::string> args{db_->connectString(), "XML=", "FILE=" + docPath(),
                                  "OUT_TEMPLATE=" + out, "LOG=" + dir_.file("run.log")};
    args.insert(args.end(), options.begin(), options.end());
    auto r = runProgram(testsupport::binPath("ordalo/driver/ordalo"), args);
    EXPECT_EQ(r.status, 0) << options.size() << "\n" << readFile(dir_.file("run.log"));
    EXPECT_EQ(readFile(out), readFile(data + "receipt_template.txt")) << options.size();
  }

  // A directory path cannot be opened as the template file, so the run fails with 253.
  auto unwritable = xmlImport(readFile(data + "receipt.xml"), {"OUT_TEMPLATE=" + dir_.path()});
  EXPECT_EQ(unwritable.status, 253) << log_;
  EXPECT_TRUE(logged("Errore su Apertura:")) << log_;
}

// Each test runs once against a SQLite file and once against PostgreSQL, named after the engine.
INSTANTIATE_TEST_SUITE_P(Engines, OrdaloXmlImport,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& p) { return testsupport::engineName(p.param); });

}  // namespace
