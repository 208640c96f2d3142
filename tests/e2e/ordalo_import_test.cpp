// ordalo -IMP run as a batch script runs it, against a SQLite file and PostgreSQL: the table's
// contents, the log lines and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "test_database.h"
#include "test_support.h"

namespace {

using testsupport::Engine;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::ScratchDir;
using testsupport::TestDatabase;
using testsupport::writeFile;

class OrdaloImport : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
    createTable("prodotti");
  }
  void createTable(const std::string& name) {
    db_->run("CREATE TABLE " + name + " (code INTEGER NOT NULL, name VARCHAR(10), " +
             (pg() ? "price NUMERIC(9,2), shop VARCHAR(4), sold TIMESTAMP(0))"
                   : "price NUMBER(9,2), shop VARCHAR(4), sold DATE)"));
  }
  bool pg() const { return onPostgres(GetParam()); }

  // Runs an import of `data` into prodotti with extra options; returns the result, log in log_.
  testsupport::ProgramResult import(const std::string& data,
                                    std::vector<std::string> options = {}) {
    std::string file = dir_.file("data.txt");
    writeFile(file, data);
    std::vector<std::string> args{db_->connectString(), "-IMP", "TABLE=prodotti", "FILE=" + file,
                                  "LOG=" + dir_.file("run.log")};
    args.insert(args.end(), options.begin(), options.end());
    auto r = runProgram(testsupport::binPath("ordalo/driver/ordalo"), args);
    log_ = readFile(dir_.file("run.log"));
    return r;
  }
  std::string rows(const std::string& columns = "code, name, price, shop") {
    return db_->query("SELECT " + columns + " FROM prodotti ORDER BY code");
  }
  // A price as each engine's shell prints it: numeric(9,2) with two decimals; SQLite keeps the
  // number it was given.
  std::string price(const std::string& value) const {
    if (pg()) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", std::stod(value));
      return text;
    }
    return value;
  }

  ScratchDir dir_;
  std::unique_ptr<TestDatabase> db_;
  std::string log_;
};

TEST_P(OrdaloImport, HeaderMatchingAndColumnVariables) {
  auto r =
      import("code;Name;PRICE;COLOUR\n1;ab;9,5;red\n2;cd;;blue\n", {"SET=shop='01'", "SET=NOPE=1"});
  EXPECT_EQ(r.status, 2) << log_;
  EXPECT_EQ(rows(), "1|ab|" + price("9.5") + "|01\n2|cd|<null>|01\n");
  EXPECT_NE(log_.find("Colonna non definita su tavola e non importata: NOPE\n"), std::string::npos)
      << log_;
  EXPECT_NE(log_.find("Colonna non definita su tavola e non importata: COLOUR\n"),
            std::string::npos)
      << log_;
  EXPECT_NE(log_.find("PRODOTTI:lette:2; inserite:2; errate:0\n"), std::string::npos) << log_;
}

TEST_P(OrdaloImport, VariableCoversHeaderColumnAndFunctionCalls) {
  auto r =
      import("CODE;SHOP;NAME\n1;zz;ab\n", {"SET=SHOP=LOWER('AB')", "SET=name=SUBSTR('xyzw',1,2)"});
  EXPECT_EQ(r.status, 1) << log_;
  EXPECT_EQ(rows(), "1|xy|<null>|ab\n");
}

TEST_P(OrdaloImport, DatesWithTheInputFormat) {
  const std::string sold = "code, sold";
  auto def = import("CODE;SOLD\n1;20/02/2020 13:45:10\n2;2020-02-20\n");
  EXPECT_EQ(def.status, 254);
  EXPECT_EQ(rows(sold), "1|2020-02-20 13:45:10\n");
  EXPECT_NE(log_.find("riga <2>:"), std::string::npos) << log_;

  db_->run("DELETE FROM prodotti");
  auto other = import("CODE;SOLD\n3;2021-03-04\n", {"I_DATEFORMAT=YYYY-MM-DD"});
  EXPECT_EQ(other.status, 1) << log_;
  EXPECT_EQ(rows(sold), "3|2021-03-04 00:00:00\n");
}

// A column variable of the current date: every record gets today's date and time.
TEST_P(OrdaloImport, ColumnVariableOfTheCurrentDate) {
  auto r = import("CODE;NAME\n1;ab\n2;cd\n", {"SET=SOLD=SYSDATE"});
  EXPECT_EQ(r.status, 2) << log_;
  EXPECT_NE(log_.find("PRODOTTI:lette:2; inserite:2; errate:0\n"), std::string::npos) << log_;
  std::time_t now = std::time(nullptr);
  char year[8];
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  std::string sold = rows("code, sold");
  EXPECT_EQ(sold.substr(0, 6), std::string("1|") + year) << sold;
  EXPECT_NE(sold.find(std::string("\n2|") + year), std::string::npos) << sold;
}

TEST_P(OrdaloImport, BadDatesAmongManyRecordsAreRejectedOneByOneInOrder) {
  struct Bad {
    int record;
    const char* date;
    const char* error;
  };
  // Across the batches the records travel in: first, middle, the last of a batch, the last.
  const Bad bad[] = {{1, "31/02/2020 10:00:00", "ORA-01847"},
                     {1500, "20/13/2020 10:00:00", "ORA-01843"},
                     {2048, "20/02/2020 25:00:00", "ORA-01850"},
                     {3000, "2020-02-20", "ORA-01843"}};
  // And records the database refuses (no code) at the end of one batch and the start of the
  // next; BAD= gets every refused record as read, in order.
  const int noCode[] = {1000, 1001};
  std::string data = "CODE;SOLD\n", rejected = data;
  for (int i = 1; i <= 3000; ++i) {
    std::string date = "20/02/2020 13:45:" + std::to_string(10 + i % 50);
    bool refused = false;
    for (const Bad& b : bad) {
      if (b.record == i) date = b.date, refused = true;
    }
    if (i == 7) date.clear();  // an empty field is NULL
    std::string code = std::to_string(i);
    for (int n : noCode) {
      if (n == i) code.clear(), refused = true;
    }
    data += code + ";" + date + "\n";
    if (refused) rejected += code + ";" + date + "\n";
  }
  auto r = import(data, {"BAD=" + dir_.file("bad.txt")});
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_NE(log_.find("PRODOTTI:lette:3000; inserite:2994; errate:6; scarti:"), std::string::npos)
      << log_;
  EXPECT_EQ(readFile(dir_.file("bad.txt")), rejected);
  EXPECT_LT(log_.find("riga <1000>:"), log_.find("riga <1001>:")) << log_;
  EXPECT_LT(log_.find("riga <1001>:"), log_.find("riga <1500>:")) << log_;
  std::size_t previous = 0;
  for (const Bad& b : bad) {
    std::string line = "riga <" + std::to_string(b.record) + ">:";
    std::size_t at = log_.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log_;
    EXPECT_GT(at, previous) << line << " in record order";
    EXPECT_NE(log_.substr(at, log_.find('\n', at) - at).find(b.error), std::string::npos)
        << log_.substr(at, 200);
    previous = at;
  }
  EXPECT_EQ(db_->query("SELECT code, sold FROM prodotti WHERE code IN (2, 7, 1499, 2999) "
                       "ORDER BY code"),
            "2|2020-02-20 13:45:12\n7|<null>\n1499|2020-02-20 13:45:59\n"
            "2999|2020-02-20 13:45:59\n");
}

TEST_P(OrdaloImport, ToDataFunction) {
  if (!pg()) GTEST_SKIP() << "the sqlite3 shell cannot create SQL functions";
  db_->run(
      "CREATE FUNCTION to_data(t text) RETURNS timestamp LANGUAGE sql AS "
      "$$ SELECT to_timestamp(t, 'YYYYMMDD')::timestamp $$");
  auto r = import("CODE;SOLD\n1;20240131\n", {"-TODATA"});
  EXPECT_EQ(r.status, 1) << log_;
  EXPECT_EQ(rows("code, sold"), "1|2024-01-31 00:00:00\n");
}

TEST_P(OrdaloImport, BadRecordsAreReportedAndSkipped) {
  std::string data = "CODE;NAME;PRICE\n";
  for (int i = 1; i <= 10; ++i) {
    std::string name = i == 4 ? "much too long name" : "n" + std::to_string(i);
    std::string value = i == 7 ? "abc" : std::to_string(i);
    data += std::to_string(i) + ";" + name + ";" + value + "\n";
  }
  auto r = import(data);
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(db_->query("SELECT COUNT(*) FROM prodotti"), "8\n");
  EXPECT_NE(log_.find("PRODOTTI:lette:10; inserite:8; errate:2\n"), std::string::npos) << log_;
  std::size_t four = log_.find("riga <4>:"), seven = log_.find("riga <7>:");
  ASSERT_NE(four, std::string::npos) << log_;
  ASSERT_NE(seven, std::string::npos) << log_;
  EXPECT_LT(four, seven);
  EXPECT_GT(log_.find('\n', four) - four, 10u) << "the record's own message follows";
}

TEST_P(OrdaloImport, RecordShapes) {
  std::string longName = std::string(5000, 'x');
  auto r = import(
      "CODE;NAME;PRICE\n"
      "1;short\n"              // missing field: null
      "2;ab;3;extra;fields\n"  // fields beyond the header are ignored
      "\n   \n"                // blank lines are skipped
      "3;\"q;\"\"n\";4\n"      // delimiter and doubled quote inside quotes
      "4;\"unterm\n"           // an unterminated quote ends with the line
      "5;" +
      longName +
      ";1\n"        // a long line is read whole (and refused)
      "6;last;6");  // no line feed at the end
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_EQ(rows("code, name, price"), "1|short|<null>\n2|ab|" + price("3") + "\n3|q;\"n|" +
                                           price("4") + "\n4|unterm|<null>\n6|last|" + price("6") +
                                           "\n")
      << log_;
  EXPECT_NE(log_.find("riga <5>:"), std::string::npos) << log_;
  EXPECT_NE(log_.find(":lette:6; inserite:5; errate:1"), std::string::npos) << log_;
}

TEST_P(OrdaloImport, HeaderFiles) {
  std::string head = dir_.file("head.txt");
  writeFile(head, "NAME;CODE");
  auto r = import("x;1\ny;2\n", {"HEAD=" + head});
  EXPECT_EQ(r.status, 2) << log_;
  EXPECT_EQ(rows("code, name"), "1|x\n2|y\n");

  db_->run("DELETE FROM prodotti");
  auto skip = import("IGNORED;HEADER\nz;3\n", {"S_HEAD=" + head});
  EXPECT_EQ(skip.status, 1) << log_;
  EXPECT_EQ(rows("code, name"), "3|z\n");

  auto missing = import("a;1\n", {"HEAD=" + dir_.file("missing.txt")});
  EXPECT_EQ(missing.status, 0);
  EXPECT_NE(log_.find("Errore su def campi " + dir_.file("missing.txt") + ":lette:0 errate:0\n"),
            std::string::npos)
      << log_;
}

TEST_P(OrdaloImport, TruncateWithEmptyFile) {
  db_->run("INSERT INTO prodotti (code) VALUES (99)");
  auto r = import("", {"-TRUNC"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(db_->query("SELECT COUNT(*) FROM prodotti"), "0\n");
  EXPECT_NE(log_.find("Errore su def campi " + dir_.file("data.txt") + ":lette:0 errate:0\n"),
            std::string::npos)
      << log_;

  auto missingFile = runProgram(
      testsupport::binPath("ordalo/driver/ordalo"),
      {db_->connectString(), "-IMP", "TABLE=prodotti", "FILE=" + dir_.file("nothing.txt")});
  EXPECT_EQ(missingFile.status, 0);
}

// -TRUNC's DELETE belongs to the load's transaction: a run that fails (253) keeps every row the
// table had, and the log says so; a run that ends, even with every record refused, empties it.
TEST_P(OrdaloImport, TruncateIsUndoneByARunThatFails) {
  const std::string file = dir_.file("data.txt");
  const std::string kept = "98|old\n99|old\n";
  const std::string leftAsItWas = "PRODOTTI:-TRUNC annullato, tavola lasciata com'era\n";
  struct Case {
    std::string what;
    std::string data;
    std::vector<std::string> options;
    int status;
    std::string logged;  // a line of the log
    std::string rows;    // the table after the run
  };
  const std::vector<Case> cases = {
      // The whole header reads as one name, and no column has it: nothing is deleted.
      {"a comma-separated file without DELIM=",
       "CODE,NAME\n1,ab\n",
       {},
       253,
       "ERRORE:no column of " + file + " matches PRODOTTI\n",
       kept},
      {"a header naming no column",
       "COLOUR;SIZE\nred;9\n",
       {"SET=shop='01'"},
       253,
       "ERRORE:no column of " + file + " matches PRODOTTI\n",
       kept},
      {"a SET= expression that is no SQL",
       "CODE;NAME\n1;ab\n",
       {"SET=SHOP=SUBSTR('x',"},
       253,
       leftAsItWas,
       kept},
      {"a SET= function that does not exist",
       "CODE;NAME\n1;ab\n",
       {"SET=SHOP=NO_SUCH_FN(1)"},
       253,
       leftAsItWas,
       kept},
      {"every record refused",
       "CODE;NAME\n;ab\n;cd\n",
       {},
       254,
       "PRODOTTI:lette:2; inserite:0; errate:2\n",
       ""},
      {"an empty file", "", {}, 0, "Errore su def campi " + file + ":lette:0 errate:0\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_->run(
        "DELETE FROM prodotti; INSERT INTO prodotti (code, name) VALUES (98, 'old');"
        "INSERT INTO prodotti (code, name) VALUES (99, 'old')");
    std::vector<std::string> options = c.options;
    options.push_back("-TRUNC");
    auto r = import(c.data, options);
    EXPECT_EQ(r.status, c.status) << log_;
    EXPECT_NE(log_.find(c.logged), std::string::npos) << log_;
    EXPECT_EQ(rows("code, name"), c.rows) << log_;
    if (c.status == 253 && c.logged != leftAsItWas) {
      EXPECT_EQ(log_.find("-TRUNC"), std::string::npos) << "nothing was deleted: " << log_;
    }
  }
}

// The server ends the session in the middle of a -TRUNC import: nothing of the load is saved,
// the table keeps its rows, and the log says so.
TEST_P(OrdaloImport, TruncateIsUndoneByALostConnection) {
  if (!pg()) GTEST_SKIP() << "a SQLite file cannot lose its connection";
  db_->run(
      "INSERT INTO prodotti (code, name) VALUES (1, 'old'); "
      "INSERT INTO prodotti (code, name) VALUES (2, 'old');"
      "CREATE FUNCTION fine_sessione() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.code = 700 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
      "RETURN NEW; END $$;"
      "CREATE TRIGGER fine_sessione BEFORE INSERT ON prodotti FOR EACH ROW "
      "EXECUTE FUNCTION fine_sessione()");
  std::string data = "CODE;NAME\n";
  for (int i = 1; i <= 1200; ++i)
    data += std::to_string(i) + (i == 5 ? ";much too long\n" : ";r\n");
  auto r = import(data, {"-TRUNC", "BAD=" + dir_.file("bad.txt")});
  EXPECT_EQ(r.status, 253) << log_;
  EXPECT_EQ(rows("code, name"), "1|old\n2|old\n") << log_;
  EXPECT_NE(log_.find("PRODOTTI:-TRUNC annullato, tavola lasciata com'era\n"), std::string::npos)
      << log_;
  // The reject file holds the one record refused on its own; the log says the others are lost
  // with the run, so that the data file is what is loaded again. The records read are those up
  // to the end of the part of the load that was in flight: through ODBC, every record here.
  EXPECT_EQ(readFile(dir_.file("bad.txt")), "CODE;NAME\n5;much too long\n");
  const std::string others = GetParam() == Engine::kPostgres ? "999" : "1199";
  EXPECT_NE(
      log_.find("scarti:" + dir_.file("bad.txt") + " contiene solo i 1 record errati; gli altri " +
                others + " record letti non sono salvati: ricaricare il file dati intero\n"),
      std::string::npos)
      << log_;
}

// A NUL byte inside a value would be cut there by the engines: the record is refused with the
// reason, goes to BAD= as read, and the log keeps record order with the database's refusals.
TEST_P(OrdaloImport, AValueWithANulByteIsRefusedWhole) {
  const std::string nul(1, '\0');
  std::string data = "CODE;NAME\n1;a" + nul + "b\n2;ok\n;no code\n4;" + nul + "\n5;fine\n";
  // Far on, past the first batches, so that the database's rows and the records differ.
  std::string rejected = "CODE;NAME\n1;a" + nul + "b\n;no code\n4;" + nul + "\n";
  for (int i = 6; i <= 1600; ++i) {
    std::string line = i == 1500   ? "1500;x" + nul + "\n"
                       : i == 1501 ? ";v\n"
                                   : std::to_string(i) + ";v\n";
    if (i == 1500 || i == 1501) rejected += line;
    data += line;
  }
  // Fields the table has no column for may hold anything.
  data += "1601;w;" + nul + "\n";
  auto r = import(data, {"BAD=" + dir_.file("bad.txt")});
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_EQ(db_->query("SELECT COUNT(*) FROM prodotti"), "1596\n");
  EXPECT_EQ(rows("code, name").substr(0, 12), "2|ok\n5|fine\n");
  EXPECT_EQ(readFile(dir_.file("bad.txt")), rejected);
  std::size_t previous = 0;
  for (int record : {1, 3, 4, 1500, 1501}) {
    std::string line = "riga <" + std::to_string(record) + ">:";
    std::size_t at = log_.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log_;
    EXPECT_GE(at, previous) << line << " in record order";
    if (record != 3 && record != 1501) {
      EXPECT_NE(log_.substr(at, log_.find('\n', at) - at).find("NAME contiene un byte NUL"),
                std::string::npos)
          << log_.substr(at, 200);
    }
    previous = at;
  }
  EXPECT_NE(log_.find("PRODOTTI:lette:1601; inserite:1596; errate:5; scarti:"), std::string::npos)
      << log_;
}

TEST_P(OrdaloImport, ExportedFileReadsBack) {
  db_->run(
      "INSERT INTO prodotti VALUES (1, 'a\"b;c', 12.5, 'S1', '2020-02-20 13:45:10');"
      "INSERT INTO prodotti VALUES (2, NULL, 0.5, 'S' || " +
      std::string(pg() ? "chr(10)" : "char(10)") + " || '2', NULL)");
  createTable("copia");
  std::string file = dir_.file("export.txt");
  auto out =
      runProgram(testsupport::binPath("ordalo/driver/ordalo"),
                 {db_->connectString(), "SELECT * FROM prodotti ORDER BY code", file, "-EXP"});
  ASSERT_EQ(out.status, 3);
  auto in = runProgram(testsupport::binPath("ordalo/driver/ordalo"),
                       {db_->connectString(), "-IMP", "TABLE=copia", "FILE=" + file});
  EXPECT_EQ(in.status, 2);
  EXPECT_EQ(db_->query("SELECT * FROM copia ORDER BY code"),
            db_->query("SELECT * FROM prodotti ORDER BY code"));
}

// BAD= holds the rejected records byte for byte (line ends and quoting as read), after the data
// file's header line, so that the same command loads it again once mended.
TEST_P(OrdaloImport, RejectFileLoadsAgainAfterAFix) {
  const std::string bad = dir_.file("rejected.txt");
  auto r = import(
      "code;name;price\r\n1;\"a\"\"b\";1,5\r\n\r\n;nocode;2\r\n"
      "3;\"much too long\\nx\";3\n4;ok;4",
      {"BAD=" + bad});
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_EQ(readFile(bad), "code;name;price\r\n;nocode;2\r\n3;\"much too long\\nx\";3\n");
  EXPECT_NE(log_.find("PRODOTTI:lette:4; inserite:2; errate:2; scarti:" + bad + "\n"),
            std::string::npos)
      << log_;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(bad.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // The operator mends the two records in place and loads the file again with the same options.
  writeFile(dir_.file("mended.txt"), "code;name;price\r\n2;nocode;2\r\n3;\"short\\nx\";3\n");
  const std::string again = dir_.file("again.txt");
  r = runProgram(testsupport::binPath("ordalo/driver/ordalo"),
                 {db_->connectString(), "-IMP", "TABLE=prodotti", "FILE=" + dir_.file("mended.txt"),
                  "BAD=" + again, "LOG=" + dir_.file("run.log")});
  EXPECT_EQ(r.status, 2) << readFile(dir_.file("run.log"));
  EXPECT_FALSE(testsupport::pathExists(again)) << "created without a rejected record";
  EXPECT_EQ(rows("code, name"), "1|a\"b\n2|nocode\n3|short\nx\n4|ok\n");
}

// Every record in a reject file ends with a line end: the last record of a data file that has
// none, and a file an operator left without one, get it, so no run glues two records.
TEST_P(OrdaloImport, RejectedRecordsAreNeverGluedTogether) {
  const std::string bad = dir_.file("rejected.txt");
  auto r = import("code;name\n1;a\n;b", {"BAD=" + bad});
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_EQ(readFile(bad), "code;name\n;b\n");
  r = import("code;name\n;c", {"BAD=" + bad});
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_EQ(readFile(bad), "code;name\n;b\n;c\n");
  writeFile(bad, "code;name\n;mended by hand");
  r = import("code;name\n;d\r\n", {"BAD=" + bad});
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_EQ(readFile(bad), "code;name\n;mended by hand\n;d\r\n");
}

// BAD= may stand in a shared folder: it is opened as the return-variable file is, never through
// a symbolic link and only as a regular file of this user; a refusal is logged with its reason
// and the records stay in the log.
TEST_P(OrdaloImport, RejectFileIsOnlyARegularFileOfThisUser) {
  const std::string mine = dir_.file("mine.txt");
  writeFile(mine, "kept\n");
  symlink(mine.c_str(), dir_.file("link.txt").c_str());
  mkfifo(dir_.file("pipe.txt").c_str(), 0666);
  struct Case {
    std::string bad;
    std::string reason;
  } cases[] = {
      {dir_.file("link.txt"), "a symbolic link"},
      {dir_.file("pipe.txt"), "not a regular file"},
  };
  for (const auto& c : cases) {
    auto r = import("code;name\n;x\n", {"BAD=" + c.bad});
    EXPECT_EQ(r.status, 254) << c.bad << log_;
    EXPECT_NE(log_.find("Errore su Apertura:" + c.bad + ": " + c.reason + "\n"), std::string::npos)
        << log_;
    EXPECT_NE(log_.find("riga <1>:"), std::string::npos) << log_;
  }
  EXPECT_EQ(readFile(mine), "kept\n");

  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  chown(mine.c_str(), 65534, 65534);
  auto r = import("code;name\n;x\n", {"BAD=" + mine});
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_NE(log_.find("Errore su Apertura:" + mine + ": a file of another user\n"),
            std::string::npos)
      << log_;
  EXPECT_EQ(readFile(mine), "kept\n");
}

TEST_P(OrdaloImport, RejectFileOfAHeaderFileRunHasNoHeader) {
  const std::string bad = dir_.file("rejected.txt");
  writeFile(dir_.file("head.txt"), "code;name\n");
  auto r = import("1;a\n;b\n", {"BAD=" + bad, "HEAD=" + dir_.file("head.txt")});
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_EQ(readFile(bad), ";b\n");
  // S_HEAD= skips the data file's first line: the reject file keeps it, to be skipped again.
  const std::string bad2 = dir_.file("rejected2.txt");
  r = import("skipped line\n5;c\n;d\n", {"BAD=" + bad2, "S_HEAD=" + dir_.file("head.txt")});
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_EQ(readFile(bad2), "skipped line\n;d\n");
}

TEST_P(OrdaloImport, RejectFileMayNotBeTheDataFile) {
  const std::string data = dir_.file("data.txt");
  for (const std::string& badPath : {data, dir_.path() + "/./data.txt"}) {
    auto r = import("code\n;\n", {"BAD=" + badPath});
    EXPECT_EQ(r.status, 255) << badPath;
    EXPECT_EQ(readFile(data), "code\n;\n") << badPath;
    EXPECT_NE(log_.find("Errore su parametri:BAD=" + badPath), std::string::npos) << log_;
  }
}

// A price is stored as its NUMBER(9,2) column keeps it: rounded to two places, half away from
// zero, or refused (ORA-01438) with more than seven digits before the comma; a text that is no
// number is refused (ORA-01722). Nothing is stored changed without a rule a user knows.
TEST_P(OrdaloImport, NumbersAreStoredAsTheirColumnKeepsThem) {
  auto r = import("code;price\n1;12,345\n2;-0,005\n3;1234567,994\n4;12345678\n5;abc\n");
  EXPECT_EQ(r.status, 254) << log_;
  EXPECT_EQ(rows("code, price"), "1|12.35\n2|-0.01\n3|1234567.99\n") << log_;
  EXPECT_NE(log_.find("PRODOTTI:lette:5; inserite:3; errate:2\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("ORA-01438"), std::string::npos) << log_;
  EXPECT_NE(log_.find("ORA-01722"), std::string::npos) << log_;
}

INSTANTIATE_TEST_SUITE_P(Engines, OrdaloImport,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres, Engine::kOdbcSqlite,
                                           Engine::kOdbcPostgres),
                         [](const auto& p) { return testsupport::engineName(p.param); });

}  // namespace
