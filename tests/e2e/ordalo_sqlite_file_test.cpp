// ordalo on one SQLite file under the conditions of a night's batch: an export reading the file
// while an import commits into it, and an import that runs out of disk space. Nothing committed
// is lost, and the log and the exit status tell what was saved.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "test_database.h"
#include "test_support.h"

namespace {

using testsupport::Engine;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::ScratchDir;
using testsupport::TestDatabase;
using testsupport::writeFile;

// A started ordalo: its standard output is the read end of a pipe that the test drains when it
// chooses, so that an export can be held in the middle of its rows.
struct Started {
  pid_t pid = -1;
  int output = -1;
};

// Starts ordalo with `args`; `fileSizeLimit` > 0 caps every file it writes (RLIMIT_FSIZE, with
// SIGXFSZ ignored so that a write past it fails as on a full disk).
Started startOrdalo(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  std::string program = testsupport::binPath("ordalo/driver/ordalo");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (fileSizeLimit > 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  return {pid, pipeEnds[0]};
}

std::string readSome(int fd, std::size_t atLeast) {
  std::string text;
  char buffer[4096];
  while (text.size() < atLeast) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

int finish(Started& started, std::string* output = nullptr) {
  std::string rest = readSome(started.output, static_cast<std::size_t>(-1));
  if (output) *output += rest;
  close(started.output);
  int status = 0;
  waitpid(started.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::size_t lineCount(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class OrdaloSqliteFile : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(Engine::kSqlite, dir_);
    db_->run(
        "CREATE TABLE prodotti (code INTEGER NOT NULL, name VARCHAR(40), price NUMBER(9,2));"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kStoredRows) +
        ") INSERT INTO prodotti SELECT i, 'stored ' || i, i / 4.0 FROM n");
  }
  std::string dataFile(int records) {
    std::string text = "CODE;NAME;PRICE\n";
    for (int i = 1; i <= records; ++i) {
      text += std::to_string(100000 + i) + ";imported record number " + std::to_string(i) + ";" +
              std::to_string(i % 1000) + ",25\n";
    }
    std::string path = dir_.file("data.txt");
    writeFile(path, text);
    return path;
  }

  static constexpr int kStoredRows = 20000;
  ScratchDir dir_;
  std::unique_ptr<TestDatabase> db_;
};

// The export holds its query open in the middle of its rows (its reader stops reading) while
// the import commits: the import saves every record, the export writes the rows of its start.
TEST_F(OrdaloSqliteFile, AnImportCommitsWhileAnExportReadsTheFile) {
  Started exporter = startOrdalo({db_->connectString(), "SELECT * FROM prodotti", "-EXP"});
  ASSERT_GT(exporter.pid, 0);
  std::string exported = readSome(exporter.output, 1000);
  ASSERT_GE(exported.size(), 1000u) << "the export did not start";

  std::string log = dir_.file("import.log");
  Started importer = startOrdalo(
      {db_->connectString(), "-IMP", "TABLE=prodotti", "FILE=" + dataFile(5), "LOG=" + log}, 0,
      {{"ORDALO_LOCK_WAIT", "30"}});
  int importStatus = finish(importer);
  EXPECT_EQ(importStatus, 5) << readFile(log);
  EXPECT_NE(readFile(log).find("PRODOTTI:lette:5; inserite:5; errate:0\n"), std::string::npos)
      << readFile(log);

  int exportStatus = finish(exporter, &exported);
  EXPECT_EQ(exportStatus, 252);
  EXPECT_EQ(lineCount(exported), 1u + kStoredRows) << "header and the rows of its start";
  EXPECT_EQ(db_->query("SELECT COUNT(*), SUM(code > 100000) FROM prodotti"),
            std::to_string(kStoredRows + 5) + "|5\n");
}

// An import with -TRUNC into a file whose disk fills up: nothing of it is saved (the deleted
// rows are all there, no imported one is), the run ends with 253 and the log names the cause
// and counts every record as not saved.
TEST_F(OrdaloSqliteFile, AnImportOnAFullDiskSavesNothingAndSaysSo) {
  const std::string before = db_->query("SELECT COUNT(*), SUM(code), SUM(price) FROM prodotti");
  std::string data = dataFile(80000);
  std::string log = dir_.file("import.log");
  // The database file and its write-ahead log may grow by a little, far less than the import.
  Started importer = startOrdalo({db_->connectString(), "-IMP", "TABLE=prodotti", "FILE=" + data,
                                  "LOG=" + log, "-TRUNC", "BAD=" + dir_.file("bad.txt")},
                                 1024 * 1024);
  int status = finish(importer);
  std::string text = readFile(log);
  EXPECT_EQ(status, 253) << text;
  EXPECT_NE(text.find("File too large"), std::string::npos) << text;
  EXPECT_NE(text.find("nothing since the last commit is saved"), std::string::npos) << text;
  EXPECT_EQ(text.find("inserite:"), std::string::npos) << text;
  EXPECT_NE(text.find("PRODOTTI:-TRUNC annullato, tavola lasciata com'era\n"), std::string::npos)
      << text;
  // The reject file holds only records refused by themselves; the log says the data file is
  // what is loaded again.
  EXPECT_NE(text.find("scarti:" + dir_.file("bad.txt") + " "), std::string::npos) << text;
  EXPECT_NE(text.find(" record letti non sono salvati: ricaricare il file dati intero\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(db_->query("SELECT COUNT(*), SUM(code), SUM(price) FROM prodotti"), before);
  EXPECT_EQ(db_->query("PRAGMA integrity_check"), "ok\n");
}

// mdb-export writes a line end inside a quoted value as it is; the delimited files of ordalo
// hold it as \n or \r.
std::string withEscapedLineEnds(const std::string& csv) {
  std::string out;
  bool quoted = false;
  for (char c : csv) {
    if (c == '"') quoted = !quoted;
    if (quoted && c == '\n') {
      out += "\\n";
    } else if (quoted && c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string sqliteDump(const TestDatabase& db) {
  std::string path = db.connectString().substr(std::string("sqlite:").size());
  return runProgram("/usr/bin/sqlite3", {path, ".dump"}).out;
}

// Every table of Northwind (pictures, memos with line breaks, dates, money, a name outside
// ASCII) goes into SQLite with ordalo -IMP from mdb-export's files, out again with -EXP and into
// a second file: both files hold the same bytes, and the pictures are Access's own.
TEST(OrdaloNorthwind, ImportExportImportKeepsEveryByte) {
  ScratchDir dir;
  std::string mdb = dir.file("northwind.mdb");
  writeFile(mdb, readFile(testsupport::envOr("ORDALO_ACCESS_DATA") + "/northwind.mdb"));
  auto schema = runProgram("/usr/bin/mdb-schema", {mdb, "sqlite"});
  ASSERT_EQ(schema.status, 0) << schema.err;
  // A table name with a blank is no name an ordalo option can carry.
  std::string ddl = schema.out;
  for (std::size_t at; (at = ddl.find("`Order Details`")) != std::string::npos;)
    ddl.replace(at, 15, "order_details");
  ScratchDir firstDir, secondDir;
  TestDatabase first(Engine::kSqlite, firstDir), second(Engine::kSqlite, secondDir);
  first.run(ddl);
  second.run(ddl);

  auto tables = runProgram("/usr/bin/mdb-tables", {"-1", mdb});
  ASSERT_EQ(tables.status, 0) << tables.err;
  std::istringstream names(tables.out);
  std::string table;
  int tableCount = 0;
  std::string ordalo = testsupport::binPath("ordalo/driver/ordalo");
  while (std::getline(names, table)) {
    if (table.empty()) continue;
    ++tableCount;
    std::string name = table == "Order Details" ? "order_details" : table;
    auto source = runProgram("/usr/bin/mdb-export",
                             {"-d", ";", "-b", "hex", "-T", "%d/%m/%Y %H:%M:%S", mdb, table});
    ASSERT_EQ(source.status, 0) << table << source.err;
    std::string sourceFile = dir.file("source.txt"), exported = dir.file("exported.txt");
    std::string records = withEscapedLineEnds(source.out);
    writeFile(sourceFile, records);

    std::string log = dir.file(name + ".log");
    runProgram(
        ordalo,
        {first.connectString(), "-IMP", "TABLE=" + name, "FILE=" + sourceFile, "LOG=" + log},
        testsupport::RunOptions{
            "", {{"NLS_LANG", "ITALIAN_ITALY.AL32UTF8"}, {"NLS_NUMERIC_CHARACTERS", ".,"}}, ""});
    EXPECT_NE(readFile(log).find("errate:0"), std::string::npos) << readFile(log);
    auto out =
        runProgram(ordalo, {first.connectString(), "SELECT * FROM " + name, exported, "-EXP"});
    EXPECT_NE(out.status, 253) << table;
    runProgram(ordalo,
               {second.connectString(), "-IMP", "TABLE=" + name, "FILE=" + exported, "LOG=" + log});
    EXPECT_NE(readFile(log).find("errate:0"), std::string::npos) << readFile(log);
    EXPECT_EQ(second.query("SELECT COUNT(*) FROM \"" + name + "\""),
              std::to_string(lineCount(records) - 1) + "\n")
        << table;
  }
  EXPECT_EQ(tableCount, 9);
  EXPECT_EQ(sqliteDump(first), sqliteDump(second));

  // The pictures are the bytes Access holds.
  for (const auto& [mdbTable, column, key] : {std::tuple{"Categories", "Picture", "CategoryID"},
                                              std::tuple{"Employees", "Photo", "EmployeeID"}}) {
    auto hex = runProgram("/usr/bin/mdb-export", {"-H", "-b", "hex", mdb, mdbTable});
    std::string stored =
        second.query(std::string("SELECT length(") + column + "), " + "typeof(" + column +
                     ") FROM " + mdbTable + " ORDER BY " + key + " LIMIT 1");
    EXPECT_EQ(stored.substr(stored.find('|') + 1), "blob\n") << mdbTable;
    std::string sourceHex = first.query(std::string("SELECT hex(") + column + ") FROM " + mdbTable +
                                        " ORDER BY " + key);
    std::istringstream pictures(sourceHex);
    for (std::string picture; std::getline(pictures, picture);) {
      EXPECT_NE(hex.out.find("\"" + picture + "\""), std::string::npos)
          << mdbTable << ": a picture differs from Access's";
    }
    EXPECT_GT(sourceHex.size(), 8192u) << "pictures larger than the long column size";
  }
}

}  // namespace
