// ordalo with MDB= run as a batch script runs it: Access files (the real Northwind and dates
// files, read through the mdbtools ODBC driver) imported into SQLite and PostgreSQL, and query
// rows exported into a table through a driver that can write (SQLite ODBC).
#include <gtest/gtest.h>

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

TEST_P(OrdaloAccessImport, EveryNorthwindTable) {
  const std::string mdb = copyFixture(dir_, "northwind.mdb");
  struct Case {
    std::string source;  // MDB= value
    std::string target;
    std::vector<std::string> columns;
    int rows;              // records read, or -1 for a source that fails
    std::string firstRow;  // the row with the smallest first column, as the target holds it
  };
  const std::vector<std::string> orderColumns = {
      "OrderID",     "CustomerID", "EmployeeID",     "OrderDate",  "RequiredDate",
      "ShippedDate", "ShipVia",    "Freight",        "ShipName",   "ShipAddress",
      "ShipCity",    "ShipRegion", "ShipPostalCode", "ShipCountry"};
  const std::string firstOrder =
      "10248|VINET|5|08/04/94 00:00:00|09/01/94 00:00:00|08/16/94 00:00:00|3|32,380000|"
      "Vins et alcools Chevalier|59 rue de l'Abbaye|Reims|<null>|51100|France";
  const std::vector<Case> cases = {
      {"[Order Details]",
       "order_details",
       {"OrderID", "ProductID", "UnitPrice", "Quantity", "Discount"},
       2155,
       "10248|11|14,000000|12|0,000000"},
      {"Orders", "orders", orderColumns, 830, firstOrder},
      {"Umsätze", "umsaetze", orderColumns, 830, firstOrder},
      {"Products",
       "products",
       {"ProductID", "ProductName", "SupplierID", "CategoryID", "QuantityPerUnit", "UnitPrice",
        "UnitsInStock", "UnitsOnOrder", "ReorderLevel", "Discontinued"},
       77,
       "1|Chai|1|1|10 boxes x 20 bags|18,000000|39|0|10|0"},
      {"Shippers",
       "shippers",
       {"ShipperID", "CompanyName", "Phone"},
       3,
       "1|Speedy Express|(503) 555-9831"},
      {"Customers",
       "customers",
       {"CustomerID", "CompanyName", "ContactName", "ContactTitle", "Address", "City", "Region",
        "PostalCode", "Country", "Phone", "Fax"},
       91,
       "ALFKI|Alfreds Futterkiste|Maria Anders|Sales Representative|Obere Str. 57|Berlin|"
       "<null>|12209|Germany|030-0074321|030-0076545"},
      {"Suppliers",
       "suppliers",
       {"SupplierID", "CompanyName", "ContactName", "ContactTitle", "Address", "City", "Region",
        "PostalCode", "Country", "Phone", "Fax", "HomePage"},
       29,
       "1|Exotic Liquids|Charlotte Cooper|Purchasing Manager|49 Gilbert St.|London|<null>|"
       "EC1 4SD|UK|(171) 555-2222|<null>|(null)"},
      // A binary column ends the source at its first row.
      {"Categories",
       "categories",
       {"CategoryID", "CategoryName", "Description", "Picture"},
       -1,
       ""},
      {"Employees",
       "employees",
       {"EmployeeID", "LastName", "FirstName", "Title", "TitleOfCourtesy", "BirthDate", "HireDate",
        "Address", "City", "Region", "PostalCode", "Country", "HomePhone", "Extension", "Photo",
        "Notes", "ReportsTo"},
       -1,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    createTextTable(c.target, c.columns);
    auto r = import(c.source, mdb, c.target);
    ASSERT_TRUE(contains(log_, "mdb_open_curs:ok\n")) << log_;
    if (c.rows < 0) {
      EXPECT_EQ(r.status, 255) << log_;
      EXPECT_TRUE(contains(log_, "Errore:\n")) << log_;
      EXPECT_EQ(db_->query("SELECT COUNT(*) FROM " + c.target), "0\n");
      continue;
    }
    EXPECT_EQ(r.status, std::min(c.rows, 252)) << log_;
    EXPECT_EQ(db_->query("SELECT COUNT(*) FROM " + c.target), std::to_string(c.rows) + "\n");
    std::string first = db_->query("SELECT * FROM " + c.target + " ORDER BY " + c.columns[0] +
                                   (c.target == "order_details" ? ", ProductID" : "") + " LIMIT 1");
    EXPECT_EQ(first, c.firstRow + "\n");
    EXPECT_TRUE(contains(log_, ":lette:" + std::to_string(c.rows) +
                                   "; inserite:" + std::to_string(c.rows) + "; errate:0\n"))
        << log_;
  }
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

TEST_P(OrdaloAccessImport, DatesAndMemosOfTheDatesFile) {
  const std::string mdb = copyFixture(dir_, "dates.mdb");
  createTextTable("datetest",
                  {"IDCol", "DateTimeCol", "DateCol", "TimeCol", "LongTextCol", "ShortTextCol"});
  auto r = import("DateTest", mdb, "datetest");
  EXPECT_EQ(r.status, 6) << log_;
  // Row 5 holds a backslash followed by r and n as text: the record format has no escape for a
  // backslash, so the import reads those as line ends. It is left out here.
  EXPECT_EQ(db_->query("SELECT IDCol, DateTimeCol, DateCol, TimeCol, LongTextCol, ShortTextCol "
                       "FROM datetest WHERE IDCol <> '5' ORDER BY IDCol"),
            "1|12/02/21 00:00:00|12/02/21 00:00:00|12/02/21 00:00:00|Hello|Hello\n"
            "2|01/00/00 00:00:00|01/00/00 00:00:00|01/00/00 00:00:00|Year 9999|Year 1999\n"
            "3|01/00/00 00:00:00|01/00/00 00:00:00|01/01/00 00:00:00|Pre-1900 years|"
            "Pre-1900 years\n"
            "4|01/00/00 00:00:00|01/00/00 00:00:00|01/00/00 00:00:00|Pre-1000 years|"
            "Pre-1000 years\n"
            "6|12/02/21 00:00:00|12/02/21 00:00:00|12/02/21 00:00:00|New line\r\nin field|"
            "No new line\n");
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
  // A file that is not there.
  auto r = import("Shippers", dir_.file("missing.mdb"), "shippers");
  EXPECT_EQ(r.status, 0) << log_;
  EXPECT_TRUE(contains(log_, "connection error:")) << log_;
  EXPECT_TRUE(contains(log_, "Errore su def campi")) << log_;
  EXPECT_EQ(db_->query("SELECT COUNT(*) FROM shippers"), "0\n");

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
  r = import(query, database, "shippers", {"PWD=wrong"}, viaPostgres);
  EXPECT_EQ(r.status, 0) << log_;
  EXPECT_TRUE(contains(log_, "connection error:Error = ")) << log_;
  EXPECT_TRUE(contains(log_, "password authentication failed")) << log_;
  EXPECT_EQ(db_->query("SELECT COUNT(*) FROM shippers"), "0\n");

  r = import(query, database, "shippers", {"PWD=" + password}, viaPostgres);
  EXPECT_EQ(r.status, 1) << log_;
  EXPECT_EQ(db_->query("SELECT * FROM shippers"), "7|O'Hara \"Express\"|(null)\n");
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
  EXPECT_EQ(db_->query("SELECT A, B FROM pairs ORDER BY B"), "(null)|semi;colon\n1|x\"y\n");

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
