// ordalo with MDB= run as a batch script runs it: Access files (the real Northwind and dates
// files, read through the mdbtools ODBC driver) imported into SQLite and PostgreSQL, and query
// rows exported into a table through a driver that can write (SQLite ODBC).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "odbc_drivers.h"
#include "test_database.h"
#include "test_support.h"

namespace {

using testsupport::Engine;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::ScratchDir;
using testsupport::TestDatabase;
using testsupport::writeFile;

std::string fixture(const std::string& name) {
  return testsupport::envOr("ORDALO_ACCESS_DATA") + "/" + name;
}

// Copies a fixture to the scratch folder: the tests never open the shared file itself.
std::string copyFixture(const ScratchDir& dir, const std::string& name) {
  std::string copy = dir.file(name);
  writeFile(copy, readFile(fixture(name)));
  return copy;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class OrdaloAccessImport : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override { db_ = std::make_unique<TestDatabase>(GetParam(), dir_); }

  // A table whose columns all take text, so that the records' values show as they came.
  void createTextTable(const std::string& name, const std::vector<std::string>& columns) {
    std::string sql = "CREATE TABLE " + name + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      sql += (i ? ", " : "") + columns[i] + " VARCHAR(4000)";
    }
    db_->run(sql + ")");
  }

  testsupport::ProgramResult import(const std::string& mdb, const std::string& file,
                                    const std::string& table, std::vector<std::string> options = {},
                                    testsupport::RunOptions run = {}) {
    std::vector<std::string> args{db_->connectString(), "-IMP",
                                  "TABLE=" + table,     "FILE=" + file,
                                  "MDB=" + mdb,         "LOG=" + dir_.file("run.log")};
    args.insert(args.end(), options.begin(), options.end());
    run.env["LC_ALL"] = "C";  // dates in the C locale's short formats
    run.env["LSAN_OPTIONS"] =
        "print_suppressions=0:suppressions=" + testsupport::envOr("ORDALO_TEST_DATA") +
        "/access/mdbtools.supp";
    auto r = runProgram(testsupport::binPath("ordalo/driver/ordalo"), args, run);
    log_ = readFile(dir_.file("run.log"));
    return r;
  }

  ScratchDir dir_;
  std::unique_ptr<TestDatabase> db_;
  std::string log_;
};

// The kinds of Access columns, and how a value of each is compared.
enum class Kind { kInteger, kCurrency, kSingle, kDate, kDateAsText, kText };

struct SourceColumn {
  std::string name;
  Kind kind;
};

// mdb-export's CSV: fields separated by ",", text and dates in double quotes with quotes
// doubled and line breaks as they are; the null marker unquoted.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false, inQuotes = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inQuotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        inQuotes = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      inQuotes = quoted = true;
    } else if (c == ',' || c == '\n') {
      rows.back().push_back(quoted || field != "<null>" ? field : "<null>");
      field.clear();
      quoted = false;
      if (c == '\n') rows.emplace_back();
    } else {
      field += c;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// The engines' text of a value, one row per line: line ends and "|" in text are escaped so that
// a memo stays on its line.
std::string escapedColumn(const std::string& name) {
  return "REPLACE(REPLACE(REPLACE(REPLACE(" + name +
         ", '\\', '\\\\'), '|', '\\p'), '\n', '\\n'), " + "'\r', '\\r')";
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char e = text[++i];
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 'p' ? '|' : e;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> splitLine(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
    fields.push_back(line.substr(start, bar - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

// Every Access table (the binary picture columns left out through a query file) imported with
// no date setting, compared value by value with mdb-export's reading of the same file: NULLs,
// single-precision numbers, currency, dates and memos with line breaks, quotes and backslashes.
// Dates go into DATE columns; the dates file's out-of-range dates (day 0, as both readers give
// them) into text columns, in the import's default date form. An empty Access text is NULL
// once imported, as Oracle stores it.
TEST_P(OrdaloAccessImport, EveryValueAsMdbExportReadsIt) {
  const std::vector<SourceColumn> orderColumns = {
      {"OrderID", Kind::kInteger},     {"CustomerID", Kind::kText},
      {"EmployeeID", Kind::kInteger},  {"OrderDate", Kind::kDate},
      {"RequiredDate", Kind::kDate},   {"ShippedDate", Kind::kDate},
      {"ShipVia", Kind::kInteger},     {"Freight", Kind::kCurrency},
      {"ShipName", Kind::kText},       {"ShipAddress", Kind::kText},
      {"ShipCity", Kind::kText},       {"ShipRegion", Kind::kText},
      {"ShipPostalCode", Kind::kText}, {"ShipCountry", Kind::kText}};
  std::vector<SourceColumn> textColumns;
  auto texts = [](std::initializer_list<const char*> names, std::vector<SourceColumn> first) {
    for (const char* n : names) first.push_back({n, Kind::kText});
    return first;
  };
  const std::vector<std::string> addressNames = {"Address",    "City",    "Region",
                                                 "PostalCode", "Country", "Phone"};
  struct Case {
    std::string file, table, target;
    std::vector<SourceColumn> columns;
    bool viaQuery;  // read through a query file that names the columns
  };
  const std::vector<Case> cases = {
      {"northwind.mdb",
       "Order Details",
       "order_details",
       {{"OrderID", Kind::kInteger},
        {"ProductID", Kind::kInteger},
        {"UnitPrice", Kind::kCurrency},
        {"Quantity", Kind::kInteger},
        {"Discount", Kind::kSingle}},
       false},
      {"northwind.mdb", "Orders", "orders", orderColumns, false},
      {"northwind.mdb", "Umsätze", "umsaetze", orderColumns, false},
      {"northwind.mdb", "Products", "products",
       texts({"QuantityPerUnit"}, {{"ProductID", Kind::kInteger},
                                   {"ProductName", Kind::kText},
                                   {"SupplierID", Kind::kInteger},
                                   {"CategoryID", Kind::kInteger}}),
       false},
      {"northwind.mdb", "Shippers", "shippers",
       texts({"CompanyName", "Phone"}, {{"ShipperID", Kind::kInteger}}), false},
      {"northwind.mdb", "Categories", "categories",
       texts({"CategoryName", "Description"}, {{"CategoryID", Kind::kInteger}}), true},
      {"northwind.mdb", "Customers", "customers",
       texts({"CustomerID", "CompanyName", "ContactName", "ContactTitle", "Address", "City",
              "Region", "PostalCode", "Country", "Phone", "Fax"},
             {}),
       false},
      {"northwind.mdb",
       "Employees",
       "employees",
       {{"EmployeeID", Kind::kInteger},
        {"LastName", Kind::kText},
        {"FirstName", Kind::kText},
        {"Title", Kind::kText},
        {"TitleOfCourtesy", Kind::kText},
        {"BirthDate", Kind::kDate},
        {"HireDate", Kind::kDate},
        {"Address", Kind::kText},
        {"City", Kind::kText},
        {"Region", Kind::kText},
        {"PostalCode", Kind::kText},
        {"Country", Kind::kText},
        {"HomePhone", Kind::kText},
        {"Extension", Kind::kText},
        {"Notes", Kind::kText},
        {"ReportsTo", Kind::kInteger}},
       true},
      {"northwind.mdb", "Suppliers", "suppliers",
       texts({"CompanyName", "ContactName", "ContactTitle", "Address", "City", "Region",
              "PostalCode", "Country", "Phone", "Fax", "HomePage"},
             {{"SupplierID", Kind::kInteger}}),
       false},
      {"dates.mdb",
       "DateTest",
       "datetest",
       {{"IDCol", Kind::kInteger},
        {"DateTimeCol", Kind::kDateAsText},
        {"DateCol", Kind::kDateAsText},
        {"TimeCol", Kind::kDateAsText},
        {"LongTextCol", Kind::kText},
        {"ShortTextCol", Kind::kText}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string mdb = copyFixture(dir_, c.file);
    std::string create = "CREATE TABLE " + c.target + " (";
    std::string names, selected;
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      const SourceColumn& col = c.columns[i];
      const bool pg = testsupport::onPostgres(GetParam());
      std::string type = col.kind == Kind::kInteger ? "INTEGER"
                         : col.kind == Kind::kCurrency || col.kind == Kind::kSingle
                             ? (pg ? "NUMERIC" : "NUMBER")
                         : col.kind == Kind::kDate ? (pg ? "TIMESTAMP(0)" : "DATE")
                                                   : "VARCHAR(4000)";
      create += (i ? ", " : "") + col.name + " " + type;
      names += (i ? ", " : "") + col.name;
      selected += (i ? ", " : "") + (col.kind == Kind::kText ? escapedColumn(col.name) : col.name);
    }
    db_->run(create + ")");
    std::string source = "[" + c.table + "]";
    if (c.viaQuery) {
      source = dir_.file(c.target + ".sql");
      writeFile(source, "SELECT " + names + " FROM " + c.table + "\n");
    }
    auto r = import(source, mdb, c.target);

    // mdb-export's reading: dates in the DATE columns' form, or in the import's default form.
    auto exported = runProgram(
        "/usr/bin/mdb-export",
        {"-0", "<null>", "-T",
         c.columns[1].kind == Kind::kDateAsText ? "%d/%m/%Y %H:%M:%S" : "%Y-%m-%d %H:%M:%S", mdb,
         c.table});
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::vector<std::vector<std::string>> expected = parseCsv(exported.out);
    const std::vector<std::string> header = expected.front();
    expected.erase(expected.begin());
    EXPECT_EQ(r.status, std::min<int>(static_cast<int>(expected.size()), 252)) << log_;
    EXPECT_TRUE(contains(log_, ":lette:" + std::to_string(expected.size()) + "; inserite:" +
                                   std::to_string(expected.size()) + "; errate:0\n"))
        << log_;

    std::vector<std::size_t> at;  // position of each target column in mdb-export's rows
    for (const SourceColumn& col : c.columns) {
      auto found = std::find(header.begin(), header.end(), col.name);
      ASSERT_NE(found, header.end()) << col.name;
      at.push_back(static_cast<std::size_t>(found - header.begin()));
    }
    std::map<std::string, std::vector<std::string>> imported;  // by the key of the first columns
    std::istringstream lines(db_->query("SELECT " + selected + " FROM " + c.target));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> values = splitLine(line);
      for (std::string& v : values) v = unescape(v);
      imported[values[0] + "|" + values[1]] = values;
    }
    ASSERT_EQ(imported.size(), expected.size());
    for (const std::vector<std::string>& row : expected) {
      const std::string key = row[at[0]] + "|" + row[at[1]];
      ASSERT_TRUE(imported.count(key)) << key;
      const std::vector<std::string>& got = imported[key];
      for (std::size_t i = 0; i < c.columns.size(); ++i) {
        const SourceColumn& col = c.columns[i];
        std::string want = row[at[i]];
        if (want.empty()) want = "<null>";
        const std::string& have = got[i];
        const std::string where = c.table + " " + key + " " + col.name;
        if (want == "<null>" || have == "<null>") {
          EXPECT_EQ(have, want) << where;
        } else if (col.kind == Kind::kSingle) {
          EXPECT_EQ(std::stof(have), std::stof(want)) << where << ": " << have << " " << want;
        } else if (col.kind == Kind::kCurrency || col.kind == Kind::kInteger) {
          EXPECT_EQ(std::stod(have), std::stod(want)) << where << ": " << have << " " << want;
        } else {
          EXPECT_EQ(have, want) << where;
        }
      }
    }
  }
}

// With no date setting, dates reach a DATE column whole (four-digit years, day before month);
// with an I_DATEFORMAT they come in its form, so that it reads them.
TEST_P(OrdaloAccessImport, DatesWithAndWithoutADateSetting) {
  const std::string mdb = copyFixture(dir_, "northwind.mdb");
  const bool pg = testsupport::onPostgres(GetParam());
  db_->run(std::string("CREATE TABLE births (EmployeeID INTEGER, BirthDate ") +
           (pg ? "TIMESTAMP(0)" : "DATE") + ")");
  const std::string query = dir_.file("births.sql");
  writeFile(query, "SELECT EmployeeID, BirthDate FROM Employees WHERE EmployeeID <= 2\n");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{},
        {"I_DATEFORMAT=YYYY-MM-DD HH24:MI:SS"},
        {"I_DATEFORMAT=\"Data\" MM/DD/YYYY HH12.MI.SS AM"}}) {
    SCOPED_TRACE(options.empty() ? "default" : options[0]);
    db_->run("DELETE FROM births");
    auto r = import(query, mdb, "births", options);
    EXPECT_EQ(r.status, 2) << log_;
    EXPECT_EQ(db_->query("SELECT EmployeeID, BirthDate FROM births ORDER BY EmployeeID"),
              "1|1948-12-08 00:00:00\n2|1952-02-19 00:00:00\n");
  }
}

TEST_P(OrdaloAccessImport, BinaryColumnEndsTheSourceNamingIt) {
  const std::string mdb = copyFixture(dir_, "northwind.mdb");
  createTextTable("categories", {"CategoryID", "CategoryName", "Description", "Picture"});
  auto r = import("Categories", mdb, "categories");
  EXPECT_EQ(r.status, 255) << log_;
  EXPECT_TRUE(contains(log_, "Errore:la colonna \"Picture\" e' binaria")) << log_;
  // The run saved nothing: the summary counts what was read and what was lost.
  EXPECT_TRUE(contains(log_, "CATEGORIES:lette:0; inserite:0; errate:0; non salvate:0\n")) << log_;
  EXPECT_FALSE(contains(log_, "4294967295")) << log_;
  EXPECT_EQ(db_->query("SELECT COUNT(*) FROM categories"), "0\n");
}

TEST_P(OrdaloAccessImport, QueryFileWithLineBreaksInValues) {
  const std::string mdb = copyFixture(dir_, "northwind.mdb");
  createTextTable("notes", {"EmployeeID", "LastName", "Notes"});
  const std::string query = dir_.file("employees.sql");
  writeFile(query,
            "SELECT EmployeeID, LastName, Notes\r\n"
            "FROM ^SOURCE_TABLE^\r\n"
            "/\n"
            "this line is not part of the query\n");
  auto r = import(query, mdb, "notes", {"-ENV", "-D"}, {"", {{"SOURCE_TABLE", "Employees"}}, ""});
  EXPECT_EQ(r.status, 9) << log_;
  EXPECT_TRUE(contains(log_, "MDB_QRY:SELECT EmployeeID, LastName, Notes\nFROM Employees\n"))
      << log_;
  EXPECT_TRUE(contains(log_, "IN:FROM ^SOURCE_TABLE^\n")) << log_;
  // The memo's line breaks travel as backslash-n in the record and arrive as line breaks.
  EXPECT_TRUE(contains(log_, "mdb_read:\"1\";\"Davolio\";\"")) << log_;
  std::string notes = db_->query("SELECT Notes FROM notes WHERE EmployeeID = '1'");
  EXPECT_EQ(notes.rfind("Education includes a BA in psychology", 0), 0u) << notes;

  // Without -ENV the reference stays, and the query fails: no records.
  db_->run("DELETE FROM notes");
  r = import(query, mdb, "notes", {}, {"", {{"SOURCE_TABLE", "Employees"}}, ""});
  EXPECT_EQ(r.status, 0) << log_;
  EXPECT_TRUE(contains(log_, "Errore:")) << log_;
  EXPECT_TRUE(contains(log_, "Errore su def campi")) << log_;
  EXPECT_EQ(db_->query("SELECT COUNT(*) FROM notes"), "0\n");
}

// An Access source that fails while its rows are read (a binary column) ends the run with 255,
// and the DELETE of -TRUNC is rolled back with the load: the table keeps its rows.
TEST_P(OrdaloAccessImport, TruncateIsUndoneByASourceThatFails) {
  const std::string mdb = copyFixture(dir_, "northwind.mdb");
  createTextTable("categories", {"CategoryID", "CategoryName", "Description", "Picture"});
  db_->run(
      "INSERT INTO categories (CategoryID, CategoryName) VALUES ('98', 'old');"
      "INSERT INTO categories (CategoryID, CategoryName) VALUES ('99', 'old')");
  auto r = import("Categories", mdb, "categories", {"-TRUNC"});
  EXPECT_EQ(r.status, 255) << log_;
  EXPECT_EQ(db_->query("SELECT CategoryID, CategoryName FROM categories ORDER BY CategoryID"),
            "98|old\n99|old\n");
  EXPECT_TRUE(contains(log_, "CATEGORIES:-TRUNC annullato, tavola lasciata com'era\n")) << log_;
  EXPECT_TRUE(contains(log_, "CATEGORIES:lette:0; inserite:0; errate:0; non salvate:0\n")) << log_;
}

TEST_P(OrdaloAccessImport, FailedConnectionsGiveNoRecords) {
  createTextTable("shippers", {"ShipperID", "CompanyName", "Phone"});
  // Files the Access driver cannot open: the log names the file and the reason, so that a
  // script tells them from a table without rows (which logs mdb_open_curs:ok).
  writeFile(dir_.file("text.mdb"), "ShipperID;CompanyName\n1;x\n");
  writeFile(dir_.file("short.mdb"), "");
  struct Unopenable {
    std::string file;
    std::string reason;
  };
  const std::vector<Unopenable> unopenable = {
      {dir_.file("missing.mdb"), "file non trovato"},
      {dir_.file("text.mdb"), "non e' un file Access (.mdb)"},
      {dir_.file("short.mdb"), "non e' un file Access (.mdb)"},
      {dir_.path(), "e' una cartella, non un file Access"},
  };
  for (const Unopenable& u : unopenable) {
    auto r = import("Shippers", u.file, "shippers");
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_TRUE(contains(log_, "connection error:" + u.file + ": " + u.reason + "\n")) << log_;
    EXPECT_FALSE(contains(log_, "mdb_open_curs:ok")) << log_;
    EXPECT_EQ(db_->query("SELECT COUNT(*) FROM shippers"), "0\n");
  }

  // The mdbtools driver does not check passwords; through the connection template a driver
  // that does (psqlODBC) refuses a wrong one, and the right one reads.
  const std::string login = testsupport::postgresOdbcString();
  std::string templ, database, password;
  for (std::size_t start = 0; start < login.size();) {
    std::size_t end = login.find(';', start);
    std::string pair = login.substr(start, end - start);
    if (pair.rfind("Database=", 0) == 0) {
      database = pair.substr(9);
      pair = "Database=${path}";
    } else if (pair.rfind("PWD=", 0) == 0) {
      password = pair.substr(4);
      pair = "PWD=${password}";
    }
    templ += pair + ";";
    start = end + 1;
  }
  const std::string query = dir_.file("shipper.sql");
  writeFile(query, "SELECT 7 AS ShipperID, 'O''Hara \"Express\"' AS CompanyName, NULL AS Phone\n");
  testsupport::RunOptions viaPostgres{"", {{"ORDALO_MDB_CONNECT", templ}}, ""};
  auto r = import(query, database, "shippers", {"PWD=wrong"}, viaPostgres);
  EXPECT_EQ(r.status, 0) << log_;
  EXPECT_TRUE(contains(log_, "connection error:" + database + ": Error = ")) << log_;
  EXPECT_TRUE(contains(log_, "password authentication failed")) << log_;
  EXPECT_EQ(db_->query("SELECT COUNT(*) FROM shippers"), "0\n");

  r = import(query, database, "shippers", {"PWD=" + password}, viaPostgres);
  EXPECT_EQ(r.status, 1) << log_;
  EXPECT_EQ(db_->query("SELECT * FROM shippers"), "7|O'Hara \"Express\"|<null>\n");
}

// A value that would end a keyword of the connection string, or quote one, is refused before
// any driver sees it: the SQLite driver would read PWD=x;LoadExt=lib;y= as a LoadExt key and
// load the library. The password never shows in the log.
TEST_P(OrdaloAccessImport, ValuesThatWouldChangeTheConnectionAreRefused) {
  const std::string source = dir_.file("source.sqlite");
  runProgram("/usr/bin/sqlite3", {"-batch", source},
             {"",
              {},
              "CREATE TABLE pairs (A VARCHAR(10), B VARCHAR(10));"
              "INSERT INTO pairs VALUES ('1', 'x');\n"});
  createTextTable("pairs", {"A", "B"});
  // A library that leaves a mark when it is loaded.
  const std::string mark = dir_.file("loaded");
  const std::string library = dir_.file("mark.so");
  writeFile(dir_.file("mark.c"),
            "#include <stdio.h>\n"
            "__attribute__((constructor)) static void mark(void) {\n"
            "  FILE* f = fopen(\"" +
                mark +
                "\", \"w\"); if (f) fclose(f);\n}\n"
                "int sqlite3_extension_init(void) { return 0; }\n");
  ASSERT_EQ(
      runProgram("/usr/bin/cc", {"-shared", "-fPIC", "-o", library, dir_.file("mark.c")}).status,
      0);
  testsupport::RunOptions viaSqlite{
      "", {{"ORDALO_MDB_CONNECT", "Driver=SQLite3;Database=${path};PWD=${password};"}}, ""};
  struct Case {
    std::string file, password, reason;
  };
  const std::vector<Case> cases = {
      {source, "x;LoadExt=" + library + ";y=", "la password (PWD=) contiene"},
      {source, "{x;LoadExt=" + library + "}", "la password (PWD=) contiene"},
      {source, "a}b", "la password (PWD=) contiene"},
      {dir_.file("a;LoadExt=" + library), "", "il nome del file Access contiene"},
      {dir_.file("{braced}.mdb"), "", "il nome del file Access contiene"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " / " + c.password);
    auto r = import("pairs", c.file, "pairs", {"PWD=" + c.password, "-D"}, viaSqlite);
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_TRUE(contains(log_, "connection error:" + c.reason)) << log_;
    EXPECT_FALSE(testsupport::pathExists(mark)) << "the library was loaded";
    if (!c.password.empty()) {
      EXPECT_FALSE(contains(log_, c.password)) << log_;
    } else {
      EXPECT_TRUE(contains(log_, c.file + ")")) << log_;
    }
    EXPECT_EQ(db_->query("SELECT COUNT(*) FROM pairs"), "0\n");
  }
  // A plain password is passed as it is.
  auto r = import("pairs", source, "pairs", {"PWD=plain=text"}, viaSqlite);
  EXPECT_EQ(r.status, 1) << log_;
}

// Every form of PWD= is the password, and is masked in the echo and the log.
TEST_P(OrdaloAccessImport, PasswordIsMaskedInEveryForm) {
  const std::string source = dir_.file("source.sqlite");
  runProgram("/usr/bin/sqlite3", {"-batch", source},
             {"", {}, "CREATE TABLE pairs (A VARCHAR(10), B VARCHAR(10));\n"});
  createTextTable("pairs", {"A", "B"});
  testsupport::RunOptions viaSqlite{
      "", {{"ORDALO_MDB_CONNECT", "Driver=SQLite3;Database=${path};PWD=${password};"}}, ""};
  for (const std::string option :
       {"PWD=Secret1", " PWD=Secret1", "pwd=Secret1", "  Pwd=Secret1 ", " \"PWD=Secret1\""}) {
    SCOPED_TRACE("[" + option + "]");
    auto r = import("pairs", source, "pairs", {"-D", option}, viaSqlite);
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_FALSE(contains(log_ + r.err + r.out, "Secret1")) << log_;
    EXPECT_TRUE(contains(log_, "********")) << log_;
    EXPECT_TRUE(contains(log_, "PAIRS:lette:0; inserite:0; errate:0")) << log_;
  }
}

TEST_P(OrdaloAccessImport, RecordsOfAnyWritableDriver) {
  // The connection template points the Access source at a SQLite file, which can hold what the
  // read-only Access fixtures do not: a table without rows, quotes in names' values.
  const std::string source = dir_.file("source.sqlite");
  runProgram("/usr/bin/sqlite3", {"-batch", source},
             {"",
              {},
              "CREATE TABLE pairs (A VARCHAR(10), B VARCHAR(10));"
              "INSERT INTO pairs VALUES ('1', 'x\"y');"
              "INSERT INTO pairs VALUES (NULL, 'semi;colon');"
              "CREATE TABLE empty_pairs (A VARCHAR(10), B VARCHAR(10));\n"});
  createTextTable("pairs", {"A", "B"});
  testsupport::RunOptions viaSqlite{
      "", {{"ORDALO_MDB_CONNECT", "Driver=SQLite3;Database=${path};"}}, ""};
  // The fields still split at ";" with another DELIM=.
  auto r = import("pairs", source, "pairs", {"-D", "DELIM=|"}, viaSqlite);
  EXPECT_EQ(r.status, 2) << log_;
  EXPECT_TRUE(contains(log_, "mdb_read:\"1\";\"x\"\"y\";\n")) << log_;
  EXPECT_EQ(db_->query("SELECT A, B FROM pairs ORDER BY B"), "<null>|semi;colon\n1|x\"y\n");

  // Backslashes arrive as the source holds them, next to real line ends.
  const std::vector<std::string> backslashed = {
      "memo \\n with \\r text", "\\\\server\\share", "ends in \\", "\\\nline", "\\\\\\n", "q\"\\n"};
  std::string inserts = "CREATE TABLE slashes (A VARCHAR(10), B VARCHAR(100));";
  for (std::size_t i = 0; i < backslashed.size(); ++i) {
    std::string literal;
    for (char ch : backslashed[i]) literal += ch == '\'' ? "''" : std::string(1, ch);
    inserts += "INSERT INTO slashes VALUES ('" + std::to_string(i) + "', '" + literal + "');";
  }
  runProgram("/usr/bin/sqlite3", {"-batch", source}, {"", {}, inserts + "\n"});
  createTextTable("slashes", {"A", "B"});
  r = import("slashes", source, "slashes", {}, viaSqlite);
  EXPECT_EQ(r.status, static_cast<int>(backslashed.size())) << log_;
  for (std::size_t i = 0; i < backslashed.size(); ++i) {
    EXPECT_EQ(db_->query("SELECT B FROM slashes WHERE A = '" + std::to_string(i) + "'"),
              backslashed[i] + "\n")
        << backslashed[i];
  }

  // A table without rows still names its columns: no records, and no error.
  db_->run("DELETE FROM pairs");
  r = import("empty_pairs", source, "pairs", {}, viaSqlite);
  EXPECT_EQ(r.status, 0) << log_;
  EXPECT_TRUE(contains(log_, "PAIRS:lette:0; inserite:0; errate:0\n")) << log_;
}

// Rows of an Access table cannot be written back into the .mdb: BAD= holds the refused rows
// as the records the import read, after the header record, one line each, so that the
// delimited import (DELIM=;) loads them into the same table once mended.
TEST_P(OrdaloAccessImport, RejectFileLoadsAgainAsADelimitedFile) {
  const std::string mdb = copyFixture(dir_, "northwind.mdb");
  db_->run(
      "CREATE TABLE shippers (ShipperID VARCHAR(10), CompanyName VARCHAR(40) "
      "CHECK (CompanyName <> 'Federal Shipping'), Phone VARCHAR(40))");
  const std::string bad = dir_.file("shippers.bad");
  auto r = import("Shippers", mdb, "shippers", {"BAD=" + bad});
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_TRUE(contains(log_, "SHIPPERS:lette:3; inserite:2; errate:1; scarti:" + bad + "\n"))
      << log_;
  EXPECT_EQ(readFile(bad),
            "\"ShipperID\";\"CompanyName\";\"Phone\";\n"
            "\"3\";\"Federal Shipping\";\"(503) 555-9931\";\n");

  std::string text = readFile(bad);
  text.replace(text.find("Federal Shipping"), 16, "Federal Cargo");
  writeFile(bad, text);
  auto again = runProgram(testsupport::binPath("ordalo/driver/ordalo"),
                          {db_->connectString(), "-IMP", "TABLE=shippers", "FILE=" + bad, "DELIM=;",
                           "BAD=" + dir_.file("again.bad")});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(db_->query("SELECT ShipperID, CompanyName, Phone FROM shippers ORDER BY ShipperID"),
            "1|Speedy Express|(503) 555-9831\n2|United Package|(503) 555-3199\n"
            "3|Federal Cargo|(503) 555-9931\n");
  EXPECT_FALSE(testsupport::pathExists(dir_.file("again.bad")));

  // Nothing refused: no file. BAD= naming the .mdb itself is refused before anything is read.
  createTextTable("all_shippers", {"ShipperID", "CompanyName", "Phone"});
  const std::string none = dir_.file("none.bad");
  r = import("Shippers", mdb, "all_shippers", {"BAD=" + none});
  EXPECT_EQ(r.status, 3) << log_;
  EXPECT_FALSE(testsupport::pathExists(none));
  r = import("Shippers", mdb, "all_shippers", {"BAD=" + mdb});
  EXPECT_EQ(r.status, 255) << log_;
  EXPECT_EQ(readFile(mdb), readFile(fixture("northwind.mdb")));
}

INSTANTIATE_TEST_SUITE_P(Engines, OrdaloAccessImport,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& param) { return testsupport::engineName(param.param); });

class OrdaloAccessExport : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
    db_->run("CREATE TABLE clienti (code INTEGER, name VARCHAR(40), note VARCHAR(40))");
    db_->run("INSERT INTO clienti VALUES (1, 'O''Hara', NULL)");
    db_->run("INSERT INTO clienti VALUES (2, 'x''); DROP TABLE target; --', 'two\nlines')");
    db_->run("INSERT INTO clienti VALUES (3, 'plain', 'n')");
    // The Access file of the test is a SQLite file, written through the SQLite ODBC driver.
    target_ = dir_.file("target.sqlite");
    sqlite("CREATE TABLE target (code TEXT, name TEXT, note TEXT)");
  }
  std::string sqlite(const std::string& sql) {
    return runProgram("/usr/bin/sqlite3",
                      {"-batch", "-separator", "|", "-nullvalue", "<null>", target_},
                      {"", {}, sql + ";\n"})
        .out;
  }
  testsupport::ProgramResult exportRows(const std::string& query,
                                        std::vector<std::string> options = {}) {
    std::vector<std::string> args{db_->connectString(), query, target_, "MDB=target",
                                  "LOG=" + dir_.file("run.log")};
    args.insert(args.end(), options.begin(), options.end());
    testsupport::RunOptions run{
        "", {{"ORDALO_MDB_CONNECT", "Driver=SQLite3;Database=${path};"}, {"LC_ALL", "C"}}, ""};
    auto r = runProgram(testsupport::binPath("ordalo/driver/ordalo"), args, run);
    log_ = readFile(dir_.file("run.log"));
    return r;
  }

  ScratchDir dir_;
  std::unique_ptr<TestDatabase> db_;
  std::string target_;
  std::string log_;
};

TEST_P(OrdaloAccessExport, RowsBecomeInsertsWithTheirValuesIntact) {
  auto r = exportRows("SELECT code, name, note FROM clienti ORDER BY code", {"-D"});
  EXPECT_EQ(r.status, 3) << log_;
  EXPECT_EQ(sqlite("SELECT code, name, note FROM target ORDER BY code"),
            "1|O'Hara|\n"
            "2|x'); DROP TABLE target; --|two\nlines\n"
            "3|plain|n\n");
  const std::string prefix = "insert into target (CODE,NAME,NOTE) values ( ";
  for (const std::string& line : {
           std::string("INSERT:\n"),
           "stm:" + prefix + "\n",
           std::string("MDB_Bind:O'Hara\n"),
           "Mdb_prepare:" + prefix + "'1','O''Hara','')\n",
           "Mdb_Insert:" + prefix + "'1','O''Hara','')\n",
           "Mdb_Insert:" + prefix + "'3','plain','n')\n",
       }) {
    EXPECT_TRUE(contains(log_, line)) << line << "\n" << log_;
  }
  EXPECT_EQ(r.out, "");
}

TEST_P(OrdaloAccessExport, HeaderLineGoesToStandardOutputAndCounts) {
  auto r = exportRows("SELECT code, name FROM clienti WHERE code = 3", {"-EXP"});
  EXPECT_EQ(r.status, 2) << log_;
  EXPECT_EQ(r.out, "\"CODE\";\"NAME\"\n");
  EXPECT_EQ(sqlite("SELECT code, name, note FROM target"), "3|plain|<null>\n");
}

TEST_P(OrdaloAccessExport, ScriptFindsTheConnectionClosedAfterItsFirstStatement) {
  std::string script = dir_.file("two.sql");
  writeFile(script,
            "SELECT code, name, note FROM clienti WHERE code = 1\n/\n\n"
            "SELECT code, name, note FROM clienti WHERE code = 3\n/\n");
  auto r = exportRows(script);
  EXPECT_EQ(r.status, 253) << log_;
  EXPECT_EQ(sqlite("SELECT code, name FROM target"), "1|O'Hara\n");
  EXPECT_TRUE(contains(log_, "Mdb_Insert:insert into target (CODE,NAME,NOTE) values ( '1'"))
      << log_;
  EXPECT_TRUE(contains(log_, "Mdb_Insert:Error:=")) << log_;
}

TEST_P(OrdaloAccessExport, MissingTargetTableEndsTheExport) {
  sqlite("DROP TABLE target");
  auto r = exportRows("SELECT code FROM clienti");
  EXPECT_EQ(r.status, 253) << log_;
  EXPECT_TRUE(contains(log_, "Mdb_Insert:Error:=")) << log_;
  EXPECT_TRUE(contains(log_, "no such table")) << log_;
}

INSTANTIATE_TEST_SUITE_P(Engines, OrdaloAccessExport,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& param) { return testsupport::engineName(param.param); });

}  // namespace
