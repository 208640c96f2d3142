// ordalo exports run as a batch script runs them, against a SQLite file and PostgreSQL:
// output files byte for byte, log lines, exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "test_database.h"
#include "test_support.h"

namespace {

using testsupport::Engine;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::ScratchDir;
using testsupport::TestDatabase;
using testsupport::writeFile;

std::string expected(const std::string& name) {
  return readFile(testsupport::envOr("ORDALO_TEST_DATA") + "/export/" + name);
}

class OrdaloExport : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
    const bool pg = onPostgres(GetParam());
    std::string lf = pg ? "chr(10)" : "char(10)";
    std::string cr = pg ? "chr(13)" : "char(13)";
    db_->run(std::string("CREATE TABLE articoli (codice INTEGER, descrizione VARCHAR(40), ") +
             (pg ? "prezzo NUMERIC(9,2), aggiornato TIMESTAMP(0))"
                 : "prezzo NUMBER(9,2), aggiornato DATE)"));
    db_->run(
        "INSERT INTO articoli VALUES (1, 'Pane casereccio', 2.5, '2026-12-14 06:30:00');"
        "INSERT INTO articoli VALUES (2, 'Olio d''oliva \"extra\"', 8.9, NULL);"
        "INSERT INTO articoli VALUES (3, 'Cesto' || " +
        lf +
        " || 'con panettone', 34, '2026-12-10 17:45:30');"
        "INSERT INTO articoli VALUES (4, 'Riga' || " +
        cr +
        " || 'spezzata', 0.5, '1999-12-31 23:59:58');"
        "INSERT INTO articoli VALUES (5, NULL, -0.25, '2026-01-02 03:04:05')");
  }

  testsupport::ProgramResult ordalo(std::vector<std::string> args) {
    args.insert(args.begin(), db_->connectString());
    return runProgram(testsupport::binPath("ordalo/driver/ordalo"), args,
                      testsupport::RunOptions{"", {{"TMPDIR", dir_.path()}}, ""});
  }

  ScratchDir dir_;
  std::unique_ptr<TestDatabase> db_;
};

const std::string kQuery =
    "SELECT codice, descrizione, prezzo, aggiornato FROM articoli ORDER BY codice";

TEST_P(OrdaloExport, Layouts) {
  struct Case {
    std::vector<std::string> options;
    std::string expectedFile;
    int status;
  };
  const std::vector<Case> cases = {
      {{"-EXP"}, "articoli_exp.txt", 6},
      {{"-csv", "DELIM=|"}, "articoli_csv_pipe.txt", 5},
      {{"-Q"}, "articoli_tab_quit.txt", 5},
  };
  for (const auto& c : cases) {
    std::string out = dir_.file("out.txt");
    std::vector<std::string> args{kQuery, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = ordalo(args);
    EXPECT_EQ(r.status, c.status) << c.expectedFile << r.err;
    EXPECT_EQ(readFile(out), expected(c.expectedFile)) << c.expectedFile;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

TEST_P(OrdaloExport, StandardOutputAndOptions) {
  auto r = ordalo({"QUERY=SELECT codice, aggiornato FROM articoli WHERE codice < 3 ORDER BY codice",
                   "-EXP", "O_DATEFORMAT=%Y-%m-%d"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, expected("articoli_isodate.txt"));

  auto noHead = ordalo({kQuery, "-EXP", "-NOHEAD"});
  EXPECT_EQ(noHead.status, 5);
  std::string withHeader = expected("articoli_exp.txt");
  EXPECT_EQ(noHead.out, withHeader.substr(withHeader.find('\n') + 1));

  auto table = ordalo({"x", "TABLE=articoli", "-EXP", "-NOREC"});
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.out.substr(0, table.out.find('\n')),
            "\"CODICE\";\"DESCRIZIONE\";\"PREZZO\";\"AGGIORNATO\"");
}

TEST_P(OrdaloExport, FixedWidth) {
  // Widths come from the engines' column descriptions, so each engine has its own file.
  const bool pg = onPostgres(GetParam());
  db_->run(std::string("CREATE TABLE larghezze (codice INTEGER, descrizione VARCHAR(12), ") +
           (pg ? "prezzo NUMERIC(9,2), aggiornato TIMESTAMP(0))"
               : "prezzo NUMBER(9,2), aggiornato DATE)"));
  db_->run(
      "INSERT INTO larghezze VALUES (1, 'Pane', 2.5, '2026-12-14 06:30:00');"
      "INSERT INTO larghezze VALUES (22, NULL, -0.25, NULL)");
  auto r = ordalo({"select * from larghezze", "-TXT"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, expected(pg ? "fixed_width_postgresql.txt" : "fixed_width_sqlite.txt"));
}

// A column declared as wide as the engine allows (tools write VARCHAR(2147483647)) is laid out
// 4000 characters wide, Oracle's widest text column, instead of padding every row with as many
// blanks as its declaration; a longer value is written whole.
TEST_P(OrdaloExport, FixedWidthOfAHugeDeclaredColumn) {
  const bool pg = onPostgres(GetParam());
  db_->run(std::string("CREATE TABLE enorme (id INTEGER, testo VARCHAR(") +
           (pg ? "10485760" : "2147483647") + "))");
  const std::string longValue(5000, 'x');
  db_->run(
      "INSERT INTO enorme VALUES (1, 'ab');"
      "INSERT INTO enorme VALUES (2, '" +
      longValue + "')");
  std::string out = dir_.file("out.txt");
  auto r = ordalo({"SELECT testo FROM enorme ORDER BY id", out, "-TXT"});
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string expectedText = "TESTO" + std::string(4000 - 5 + 1, ' ') + "\n" + "ab" +
                                   std::string(4000 - 2 + 1, ' ') + "\n" + longValue + "\n";
  EXPECT_EQ(readFile(out), expectedText);
}

// Widths count characters, not bytes: accented values are padded as far as plain ones.
TEST_P(OrdaloExport, FixedWidthCountsCharacters) {
  db_->run(
      "CREATE TABLE citta (n INTEGER, nome VARCHAR(6));"
      "INSERT INTO citta VALUES (1, 'città'); INSERT INTO citta VALUES (2, 'àèìòù');"
      "INSERT INTO citta VALUES (3, 'Bari'); INSERT INTO citta VALUES (4, '€€€€€€')");
  auto r = ordalo({"SELECT nome FROM citta ORDER BY n", "-TXT"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(r.out, "NOME   \ncittà  \nàèìòù  \nBari   \n€€€€€€ \n");
}

// Expressions over a date column are dates: written in the O_DATEFORMAT= form like the column.
TEST_P(OrdaloExport, DateExpressionsLeaveInTheOutputDateFormat) {
  auto r =
      ordalo({"QUERY=SELECT (SELECT MAX(aggiornato) FROM articoli), COALESCE(aggiornato, "
              "aggiornato), CASE WHEN codice = 1 THEN aggiornato END FROM articoli WHERE "
              "codice = 1",
              "O_DATEFORMAT=%Y-%m-%d %H.%M"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "2026-12-14 06.30\t2026-12-14 06.30\t2026-12-14 06.30\n");
}

TEST_P(OrdaloExport, ScriptWithReturnVariables) {
  std::string script = dir_.file("job.sql");
  writeFile(
      script,
      "UPDATE articoli SET prezzo = prezzo * 2 WHERE codice = 1;\n/\n\n"
      "BEGIN\n  SELECT COUNT(*) INTO :TOT FROM articoli;\n  :MSG := "
      "NULL;\nEND;\n/\n#RETURN#TOT#:MSG\n"
      "BEGIN\n  SELECT MAX(codice) INTO :TOT FROM articoli;\n  :MSG := 'fatto';\nEND;\n/\n\n");
  auto r = ordalo({script, "LOG=" + dir_.file("run.log")});
  EXPECT_EQ(r.status, 0) << readFile(dir_.file("run.log"));
  // The file is named after the child's process id, so look for the one file written.
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    std::string file = entry.path().filename();
    if (file.rfind("Ret", 0) == 0 && file.size() > 4 && file.substr(file.size() - 4) == ".TMP")
      found = entry.path();
  }
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(readFile(found), "TOT=5\nMSG=\nTOT=5\nMSG=fatto\n");
  EXPECT_EQ(db_->query("SELECT prezzo FROM articoli WHERE codice = 1"),
            onPostgres(GetParam()) ? "5.00\n" : "5\n");
}

// Decimal arithmetic leaves as Oracle computes it; a number the engine could hold only rounded
// ends the script with Oracle's error rather than reaching the file changed.
TEST_P(OrdaloExport, ComputedNumbersLeaveExactOrTheRunFails) {
  auto sum = ordalo({"SELECT prezzo + 0.1, 0.1 + 0.2 FROM articoli WHERE codice = 4", "-CSV"});
  EXPECT_EQ(sum.status, 1) << sum.err;
  EXPECT_EQ(sum.out, "\",6\";\",3\"\n");

  std::string script = dir_.file("job.sql");
  writeFile(script,
            "BEGIN\n  :TOT := 1234567890123456789012345678901234567.8;\nEND;\n/\n#RETURN#TOT\n");
  std::string log = dir_.file("run.log");
  auto r = ordalo({script, "LOG=" + log});
  std::string returned;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    std::string file = entry.path().filename();
    if (file.rfind("Ret", 0) == 0) returned = readFile(entry.path());
  }
  if (onPostgres(GetParam())) {
    EXPECT_EQ(r.status, 0) << readFile(log);
    EXPECT_EQ(returned, "TOT=1234567890123456789012345678901234567,8\n");
  } else {
    EXPECT_EQ(r.status, 253) << readFile(log);
    EXPECT_NE(readFile(log).find("ORA-01438"), std::string::npos) << readFile(log);
    EXPECT_EQ(returned, "");
  }
}

// A column holding dates without a time of day is formatted by its model like any other date.
TEST_P(OrdaloExport, ToCharOfADateOnlyColumnFollowsItsModel) {
  db_->run(std::string("CREATE TABLE giorni (g ") +
           (onPostgres(GetParam()) ? "pg_catalog.date" : "DATE") +
           "); INSERT INTO giorni VALUES ('2020-01-05')");
  auto r = ordalo({"SELECT TO_CHAR(g, 'DD/MM/YYYY') FROM giorni", "-CSV"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "\"05/01/2020\"\n");
}

// A return variable is bound to every later statement: one a query selects and compares with a
// number column at once runs on every engine.
TEST_P(OrdaloExport, AReturnVariableSelectedAndComparedInOneQuery) {
  std::string script = dir_.file("job.sql");
  writeFile(script,
            "BEGIN\n  :A := '3';\nEND;\n/\n#RETURN#A\n"
            "SELECT codice, :A a FROM articoli WHERE codice >= :A ORDER BY codice\n/\n");
  std::string log = dir_.file("run.log");
  auto r = ordalo({script, dir_.file("out.txt"), "-CSV", "LOG=" + log});
  EXPECT_EQ(r.status, 3) << readFile(log);
  EXPECT_EQ(readFile(dir_.file("out.txt")), "\"3\";\"3\"\n\"4\";\"3\"\n\"5\";\"3\"\n");
}

// The header names an expression as Oracle does, whichever engine ran it.
TEST_P(OrdaloExport, HeaderNamesExpressionsAsOracleDoes) {
  auto r =
      ordalo({"SELECT COUNT(*), 7 / 2, max(prezzo) + 1, codice c FROM articoli "
              "WHERE codice = 1 GROUP BY codice",
              "-EXP"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "\"COUNT(*)\";\"7/2\";\"MAX(PREZZO)+1\";\"C\"\n\"1\";\"3,5\";\"3,5\";\"1\"\n");
}

TEST_P(OrdaloExport, FailingStatementEndsTheScript) {
  std::string script = dir_.file("job.sql");
  writeFile(script,
            "DELETE FROM articoli WHERE codice = 5\n/\n\n"
            "SELECT * FROM no_such_table\n/\n\n"
            "DELETE FROM articoli\n/\n");
  std::string log = dir_.file("run.log");
  auto r = ordalo({script, dir_.file("out.txt"), "-EXP", "TABLE=", "LOG=" + log});
  EXPECT_EQ(r.status, 253);
  EXPECT_EQ(r.err, "");
  std::string text = readFile(log);
  EXPECT_NE(text.find(":lette:1 errate:0\nERROR:"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR:"), std::string::npos) << text;
  EXPECT_EQ(db_->query("SELECT COUNT(*) FROM articoli"), "4\n")
      << "the first statement ran, the last did not";
}

TEST_P(OrdaloExport, ConnectionFailures) {
  auto bad = runProgram(testsupport::binPath("ordalo/driver/ordalo"),
                        {!onPostgres(GetParam())
                             ? "sqlite:" + dir_.file("missing.db")
                             : "host=127.0.0.1 dbname=ordalo_test user=ordalo_test password=wrong",
                         "select 1 from dual"});
  EXPECT_EQ(bad.status, 253);
  EXPECT_EQ(bad.err, "");
  EXPECT_EQ(bad.out, "");

  auto norec = runProgram(testsupport::binPath("ordalo/driver/ordalo"),
                          {"sqlite:" + dir_.file("missing.db"), "select 1 from dual", "-NOREC"});
  EXPECT_EQ(norec.status, 0);

  auto verbose = runProgram(testsupport::binPath("ordalo/driver/ordalo"),
                            {"sqlite:" + dir_.file("missing.db"), "select 1 from dual", "-D"});
  EXPECT_EQ(verbose.status, 253);
  EXPECT_NE(verbose.err.find("Connecting...\nERROR:"), std::string::npos) << verbose.err;
}

TEST_P(OrdaloExport, LargeCountsAreCappedInTheStatus) {
  db_->run("CREATE TABLE numeri (n INTEGER)");
  std::string values;
  for (int i = 1; i <= 300; ++i) values += "INSERT INTO numeri VALUES (" + std::to_string(i) + ");";
  db_->run(values);
  std::string log = dir_.file("run.log");
  auto r = ordalo({"SELECT n FROM numeri", dir_.file("out.txt"), "-EXP", "LOG=" + log});
  EXPECT_EQ(r.status, 252);
  EXPECT_NE(readFile(log).find("  Righe estratte:301\n"), std::string::npos) << readFile(log);
}

TEST_P(OrdaloExport, RowsExecutedAsStatements) {
  db_->run("CREATE TABLE copia (codice INTEGER PRIMARY KEY)");
  db_->run("INSERT INTO copia VALUES (3)");
  std::string log = dir_.file("run.log");
  auto r =
      ordalo({"SELECT 'INSERT INTO copia VALUES (' || codice || ');' FROM articoli ORDER BY codice",
              "-R", "LOG=" + log});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "In esecuzione ...");
  EXPECT_EQ(db_->query("SELECT COUNT(*) FROM copia"), "5\n");
  std::string text = readFile(log);
  EXPECT_NE(text.find("ERROR:"), std::string::npos) << "the duplicate row is logged: " << text;
  EXPECT_NE(text.find("...Terminato\n"), std::string::npos) << text;
}

// A script whose rows roll back now and then, far more rows than are read ahead: the query
// reads on past every rollback, and each rollback undoes what its rows wrote since the last
// one; what follows the last stays, committed at the end.
TEST_P(OrdaloExport, RowsExecutedAsStatementsReadOnPastRollbacks) {
  if (!onPostgres(GetParam())) GTEST_SKIP() << "the rows come from generate_series";
  db_->run("CREATE TABLE copia (codice INTEGER PRIMARY KEY)");
  std::string log = dir_.file("run.log");
  auto r =
      ordalo({"SELECT CASE WHEN MOD(g, 10000) = 0 THEN 'ROLLBACK' ELSE "
              "'INSERT INTO copia VALUES (' || g || ')' END FROM generate_series(1, 45000) g "
              "ORDER BY g",
              "-R", "LOG=" + log});
  std::string text = readFile(log);
  EXPECT_EQ(r.status, 252) << r.err << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  EXPECT_NE(text.find("...Terminato\n"), std::string::npos) << text;
  EXPECT_EQ(db_->query("SELECT COUNT(*), MIN(codice), MAX(codice) FROM copia"),
            "5000|40001|45000\n");
}

// The disk fills up during the export: the run fails with 253 and says why, no row is logged
// as extracted, and the previous file is there as it was, with nothing left beside it.
TEST_P(OrdaloExport, AFullDiskFailsTheRunAndKeepsThePreviousFile) {
  testsupport::SmallDisk disk(64 * 1024);
  const std::string out = disk.file("out.txt");
  const std::string previous = "\"CODICE\"\n\"1\"\n";
  writeFile(out, previous);
  const std::string log = dir_.file("run.log");
  // 15,625 rows, some 600 KB: far more than the disk holds.
  const std::string query =
      "SELECT a.descrizione, b.descrizione, c.codice, d.codice, e.codice, f.codice FROM articoli "
      "a, articoli b, articoli c, articoli d, articoli e, articoli f";
  const auto command = disk.command(testsupport::binPath("ordalo/driver/ordalo"),
                                    {db_->connectString(), query, out, "-EXP", "LOG=" + log});
  auto r = runProgram(command[0], {command.begin() + 1, command.end()},
                      testsupport::RunOptions{"", {{"TMPDIR", dir_.path()}}, ""});
  EXPECT_EQ(r.status, 253) << readFile(log);
  EXPECT_TRUE(readFile(out) == previous);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(disk.path())) {
    left.push_back(e.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"out.txt"});
  const std::string text = readFile(log);
  const std::string reason = disk.mounted() ? "No space left on device" : "File too large";
  EXPECT_NE(text.find("ERROR:Errore su Scrittura:" + out + ": " + reason + "\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Righe estratte"), std::string::npos) << text;
}

// FILE= naming what is no regular file: a pipe, a terminal or device and standard output are
// written in place, never replaced; a folder is refused.
TEST_P(OrdaloExport, OutputThatIsNoRegularFile) {
  const std::string query = "SELECT codice FROM articoli WHERE codice < 3 ORDER BY codice";
  const std::string lines = "\"CODICE\"\n\"1\"\n\"2\"\n";
  const std::string log = dir_.file("run.log");

  const std::string fifo = dir_.file("pipe.txt");
  mkfifo(fifo.c_str(), 0600);
  std::string received;
  std::thread reader([&] { received = readFile(fifo); });
  auto piped = ordalo({query, fifo, "-EXP"});
  reader.join();
  EXPECT_EQ(piped.status, 3) << piped.err;
  EXPECT_EQ(received, lines);
  struct stat st {};
  lstat(fifo.c_str(), &st);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  mkdir(dir_.file("folder").c_str(), 0755);
  struct Case {
    std::string file;
    int status;
    std::string out;  // standard output
    std::string logged;
  } cases[] = {
      {"/dev/stdout", 3, lines, "  Righe estratte:3\n"},
      {"/dev/null", 3, "", "  Righe estratte:3\n"},
      {"/dev/full", 253, "", "ERROR:Errore su Scrittura:/dev/full: No space left on device\n"},
      {dir_.file("folder"), 253, "",
       "Errore su Apertura:" + dir_.file("folder") + ": not a regular file\n"},
  };
  for (const auto& c : cases) {
    auto r = ordalo({query, "FILE=" + c.file, "-EXP", "LOG=" + log});
    EXPECT_EQ(r.status, c.status) << c.file << readFile(log);
    EXPECT_EQ(r.out, c.out) << c.file;
    EXPECT_NE(readFile(log).find(c.logged), std::string::npos) << c.file << readFile(log);
  }
  lstat(dir_.file("folder").c_str(), &st);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Engines, OrdaloExport,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres, Engine::kOdbcSqlite,
                                           Engine::kOdbcPostgres),
                         [](const auto& p) { return testsupport::engineName(p.param); });

}  // namespace
