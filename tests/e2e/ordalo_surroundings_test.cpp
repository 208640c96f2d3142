// ordalo in unfriendly surroundings, run as a batch script runs it against a SQLite file and
// PostgreSQL: names taken by pipes, closed standard streams, a reader that stops early, a data
// file that is missing or starts with a byte-order mark, a connection lost during an import.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_database.h"
#include "test_support.h"

namespace {

using testsupport::Engine;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::ScratchDir;
using testsupport::TestDatabase;
using testsupport::writeFile;

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class OrdaloSurroundings : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
    db_->run("CREATE TABLE conti (n INTEGER, nome VARCHAR(20))");
    db_->run("INSERT INTO conti VALUES (1, 'uno'); INSERT INTO conti VALUES (2, 'due')");
  }
  bool pg() const { return GetParam() == Engine::kPostgres; }
  std::string program() const { return testsupport::binPath("ordalo/driver/ordalo"); }

  // Runs ordalo through /bin/sh: `before` runs first in the same process (which then becomes
  // ordalo, keeping its process id), `redirections` follow the command. 60 s at most.
  testsupport::ProgramResult shell(const std::vector<std::string>& args,
                                   const std::string& redirections = "",
                                   const std::string& before = "") {
    std::string command = before + "exec " + quoted(program()) + " " + quoted(db_->connectString());
    for (const auto& a : args) command += " " + quoted(a);
    command += " " + redirections;
    return runProgram("/usr/bin/timeout", {"60", "/bin/sh", "-c", command},
                      testsupport::RunOptions{"", {{"TMPDIR", dir_.path()}}, ""});
  }

  ScratchDir dir_;
  std::unique_ptr<TestDatabase> db_;
};

// A pipe where the return-variable file or the log should be: the run neither hangs nor writes
// into it, and its statements still commit. (A pipe named as the export's output is written.)
TEST_P(OrdaloSurroundings, PipesAtTheNamesOfFilesAreRefusedWithoutHanging) {
  const std::string script = dir_.file("job.sql");
  writeFile(script,
            "UPDATE conti SET nome = 'cambiato' WHERE n = 1\n/\n\n"
            "BEGIN\n  SELECT COUNT(*) INTO :TOT FROM conti;\nEND;\n/\n#RETURN#TOT\n");
  // The name of the return-variable file comes from the process id, known inside the shell
  // that becomes ordalo; someone else's pipe takes it first.
  const std::string makePipe =
      "mkfifo \"$TMPDIR/Ret$(printf %X $(($$ & 65535))).TMP\" && chmod 666 "
      "\"$TMPDIR/Ret$(printf %X $(($$ & 65535))).TMP\" && ";
  auto r = shell({script, "LOG=" + dir_.file("run.log")}, "", makePipe);
  EXPECT_EQ(r.status, 0) << r.err << readFile(dir_.file("run.log"));
  EXPECT_EQ(db_->query("SELECT nome FROM conti WHERE n = 1"), "cambiato\n");
  const std::string text = readFile(dir_.file("run.log"));
  EXPECT_NE(text.find("Errore su Apertura:" + dir_.path() + "/Ret"), std::string::npos) << text;
  EXPECT_NE(text.find(".TMP: not a regular file\n"), std::string::npos) << text;

  mkfifo(dir_.file("pipe.log").c_str(), 0666);
  auto log = shell({"SELECT n FROM conti ORDER BY n", "-EXP", "LOG=" + dir_.file("pipe.log")});
  EXPECT_EQ(log.status, 3) << "a log that cannot be opened loses its lines, not the run";
  EXPECT_EQ(log.out, "\"N\"\n\"1\"\n\"2\"\n");
  struct stat st {};
  lstat(dir_.file("pipe.log").c_str(), &st);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Closed standard streams are opened again on /dev/null before any file: export lines do not
// land in the log, trace lines not in the database connection.
TEST_P(OrdaloSurroundings, ClosedStandardStreamsTakeNoFile) {
  const std::string log = dir_.file("run.log");
  auto r = shell({"SELECT nome FROM conti ORDER BY n", "-EXP", "LOG=" + log}, ">&- 2>&- <&-");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(readFile(log).find("uno"), std::string::npos) << readFile(log);

  // Without a log, -D traces go to descriptor 2; the connection must not be there.
  auto traced = shell({"SELECT nome FROM conti ORDER BY n", "-D"}, ">&- 2>&-");
  EXPECT_EQ(traced.status, 2);
}

// The reader stops after one line: the script goes on, commits, and counts its lines.
TEST_P(OrdaloSurroundings, AReaderThatStopsEarlyDoesNotEndTheRun) {
  db_->run(
      "INSERT INTO conti WITH RECURSIVE k(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM k WHERE "
      "i < 20000) SELECT i, 'riga numero ' || i FROM k");
  const std::string script = dir_.file("job.sql");
  writeFile(script,
            "SELECT n, nome FROM conti ORDER BY n\n/\n\n"
            "UPDATE conti SET nome = 'dopo' WHERE n = 1\n/\n\n");
  const std::string command = "(" + quoted(program()) + " " + quoted(db_->connectString()) + " " +
                              quoted(script) + " -EXP LOG=" + quoted(dir_.file("run.log")) +
                              "; echo $? > " + quoted(dir_.file("status")) + ") | head -1";
  auto r = runProgram("/usr/bin/timeout", {"60", "/bin/sh", "-c", command});
  EXPECT_EQ(r.out, "\"N\";\"NOME\"\n");
  EXPECT_EQ(readFile(dir_.file("status")), "252\n") << readFile(dir_.file("run.log"));
  EXPECT_EQ(db_->query("SELECT nome FROM conti WHERE n = 1"), "dopo\n");
  EXPECT_NE(readFile(dir_.file("run.log")).find("Righe estratte:20001"), std::string::npos)
      << readFile(dir_.file("run.log"));
}

// -TRUNC empties the table only for a data file that can be read.
TEST_P(OrdaloSurroundings, TruncateNeedsAReadableDataFile) {
  mkdir(dir_.file("folder.txt").c_str(), 0755);
  for (const char* name : {"missing.txt", "folder.txt"}) {
    auto r = runProgram(program(), {db_->connectString(), "-IMP", "TABLE=conti", "-TRUNC",
                                    "FILE=" + dir_.file(name)});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(db_->query("SELECT COUNT(*) FROM conti"), "2\n") << name << ": the rows are kept";
  }
}

// A UTF-8 byte-order mark before the first column name, in the data file or the header file.
TEST_P(OrdaloSurroundings, AByteOrderMarkIsNoPartOfTheFirstColumn) {
  const std::string bom = "\xEF\xBB\xBF";
  writeFile(dir_.file("data.txt"), bom + "N;NOME\n10;dieci\n");
  writeFile(dir_.file("head.txt"), bom + "N;NOME\n");
  writeFile(dir_.file("body.txt"), "11;undici\n");
  struct Case {
    std::vector<std::string> options;
    std::string row;
  } cases[] = {{{"FILE=" + dir_.file("data.txt")}, "10|dieci\n"},
               {{"FILE=" + dir_.file("body.txt"), "HEAD=" + dir_.file("head.txt")}, "11|undici\n"}};
  for (const auto& c : cases) {
    std::vector<std::string> args{db_->connectString(), "-IMP", "TABLE=conti",
                                  "LOG=" + dir_.file("run.log")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = runProgram(program(), args);
    EXPECT_EQ(r.status, 1) << c.options[0] << readFile(dir_.file("run.log"));
    EXPECT_EQ(db_->query("SELECT n, nome FROM conti WHERE n > 2"), c.row) << c.options[0];
    db_->run("DELETE FROM conti WHERE n > 2");
  }
}

// The server ends the session in the middle of an import: the log names the lost connection
// once, lists no record of the batch in flight as rejected, and says how many were not saved.
TEST_P(OrdaloSurroundings, ALostConnectionDuringAnImportIsReportedOnce) {
  if (!pg()) GTEST_SKIP() << "a SQLite file cannot lose its connection";
  db_->run(
      "CREATE FUNCTION fine_sessione() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.n = 700 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
      "RETURN NEW; END $$;"
      "CREATE TRIGGER fine_sessione BEFORE INSERT ON conti FOR EACH ROW "
      "EXECUTE FUNCTION fine_sessione()");
  std::string data = "N;NOME\n";
  for (int i = 1; i <= 1200; ++i) {
    data += std::to_string(i) + ";" + (i == 3 ? std::string(30, 'x') : "r") + "\n";
  }
  writeFile(dir_.file("data.txt"), data);
  auto r = runProgram(program(), {db_->connectString(), "-IMP", "TABLE=conti",
                                  "FILE=" + dir_.file("data.txt"), "LOG=" + dir_.file("run.log")});
  const std::string log = readFile(dir_.file("run.log"));
  EXPECT_EQ(r.status, 253) << log;
  EXPECT_EQ(log.find("invalid cursor"), std::string::npos) << log;
  EXPECT_EQ(log.find("riga <700>"), std::string::npos) << log;
  EXPECT_NE(log.find("riga <3>:"), std::string::npos) << "a record refused before: " << log;
  EXPECT_NE(log.find("CONTI:lette:1000; inserite:0; errate:1; non salvate:999\n"),
            std::string::npos)
      << log;
  std::size_t lost = log.find("ORA-03113");
  ASSERT_NE(lost, std::string::npos) << log;
  EXPECT_EQ(log.find("ORA-0311", lost + 1), std::string::npos) << "named once: " << log;
  EXPECT_EQ(db_->query("SELECT COUNT(*) FROM conti"), "2\n");
}

// A data file that comes slowly (a pipe whose writer pauses) under a server that cancels long
// statements: the import never leaves a statement open while it waits for records, so nothing
// is cancelled and every record goes in.
TEST_P(OrdaloSurroundings, ASlowSourceUnderAStatementTimeoutLoadsEveryRecord) {
  if (!pg()) GTEST_SKIP() << "SQLite has no statement timeout";
  std::string data = "N;NOME\n";
  for (int i = 3; i <= 6002; ++i) data += std::to_string(i) + ";r" + std::to_string(i) + "\n";
  writeFile(dir_.file("data.txt"), data);
  const std::string fifo = dir_.file("data.pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string login = db_->connectString();
  const std::size_t options = login.rfind("'");
  ASSERT_NE(options, std::string::npos) << login;
  login.insert(options, " -c statement_timeout=500");
  const std::string command = "(head -n 3001 " + ::quoted(dir_.file("data.txt")) +
                              "; sleep 1.5; tail -n +3002 " + ::quoted(dir_.file("data.txt")) +
                              ") > " + ::quoted(fifo) + " & exec " + ::quoted(program()) + " " +
                              ::quoted(login) + " -IMP TABLE=conti " + ::quoted("FILE=" + fifo) +
                              " " + ::quoted("LOG=" + dir_.file("run.log"));
  auto r = runProgram("/usr/bin/timeout", {"60", "/bin/sh", "-c", command});
  const std::string log = readFile(dir_.file("run.log"));
  EXPECT_EQ(r.status, 252) << log;  // the records read, at most 252
  EXPECT_NE(log.find("CONTI:lette:6000; inserite:6000; errate:0\n"), std::string::npos) << log;
  EXPECT_EQ(db_->query("SELECT COUNT(*), SUM(n) FROM conti"), "6002|18015003\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, OrdaloSurroundings,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& p) { return testsupport::engineName(p.param); });

}  // namespace
