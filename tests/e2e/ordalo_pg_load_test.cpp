// ordalo's streamed load into PostgreSQL, run as a batch script runs it, under what a server
// does to a long load: a statement timeout, a session it ends, records it refuses by the
// thousand. The exit status, the log and the BAD= file say what happened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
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

class OrdaloPgLoad : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<TestDatabase>(Engine::kPostgres, dir_); }

  std::string program() const { return testsupport::binPath("ordalo/driver/ordalo"); }
  // The tests' login with server settings of this session only ("-c name=value").
  std::string loginWith(const std::string& settings) const {
    std::string login = db_->connectString();
    const std::size_t options = login.rfind('\'');
    if (options == std::string::npos) ADD_FAILURE() << "no options in " << login;
    login.insert(options, " " + settings);
    return login;
  }
  // -IMP of data.txt into CONTI with LOG=run.log and BAD=bad.txt.
  testsupport::ProgramResult import(const std::string& login) {
    return runProgram(
        "/usr/bin/timeout",
        {"120", program(), login, "-IMP", "TABLE=conti", "FILE=" + dir_.file("data.txt"),
         "LOG=" + dir_.file("run.log"), "BAD=" + dir_.file("bad.txt")});
  }
  bool hasFile(const std::string& name) const {
    return ::access(dir_.file(name).c_str(), F_OK) == 0;
  }

  ScratchDir dir_;
  std::unique_ptr<TestDatabase> db_;
};

// A statement timeout is no record's fault. When whole windows of records take longer than it,
// the load goes on in shorter ones and saves every record; when a single record takes longer,
// the run ends 253 with a log line that says so, and no record is rejected or written to BAD=.
TEST_F(OrdaloPgLoad, AStatementTimeoutShortensTheLoadOrEndsItWithoutBlamingARecord) {
  // Every insert takes a millisecond or so; a record named "lento" takes a second and a half.
  db_->run(
      "CREATE TABLE conti (n INTEGER, nome VARCHAR(20));"
      "CREATE FUNCTION lento() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "PERFORM pg_sleep(CASE WHEN NEW.nome = 'lento' THEN 1.5 ELSE 0.001 END); "
      "RETURN NEW; END $$;"
      "CREATE TRIGGER lento BEFORE INSERT ON conti FOR EACH ROW EXECUTE FUNCTION lento()");
  struct Case {
    const char* what;
    int slowRecord;  // 0: none
    int status;
    const char* summary;
    const char* count;
  };
  const Case cases[] = {
      {"records that fit only in short windows", 0, 252,
       "CONTI:lette:2000; inserite:2000; errate:0\n", "2000\n"},
      {"a record slower than the timeout", 1200, 253,
       "CONTI:lette:2000; inserite:0; errate:0; non salvate:2000\n", "0\n"},
  };
  for (const Case& c : cases) {
    std::string data = "N;NOME\n";
    for (int i = 1; i <= 2000; ++i) {
      data += std::to_string(i) + (i == c.slowRecord ? ";lento\n" : ";r\n");
    }
    writeFile(dir_.file("data.txt"), data);
    std::remove(dir_.file("bad.txt").c_str());
    auto r = import(loginWith("-c statement_timeout=500"));
    const std::string log = readFile(dir_.file("run.log"));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << log;
    EXPECT_NE(log.find(c.summary), std::string::npos) << c.what << ": " << log;
    EXPECT_EQ(log.find("riga <"), std::string::npos) << c.what << ": " << log;
    EXPECT_FALSE(hasFile("bad.txt")) << c.what;
    EXPECT_EQ(db_->query("SELECT COUNT(*) FROM conti"), c.count) << c.what;
    if (c.slowRecord != 0) {
      EXPECT_NE(log.find("CONTI:il server annulla l'inserimento anche di un record da solo "
                         "(statement_timeout troppo breve?)"),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("ORA-01013"), std::string::npos) << log;
    }
    db_->run("TRUNCATE conti");
  }
}

// The session ends while the server is deep in a long load (more than 100,000 records of one
// transaction received, none saved): the summary counts those records as read and not saved,
// not only the first batch's.
TEST_F(OrdaloPgLoad, ALostSessionCountsTheRecordsTheServerHadTaken) {
  db_->run("CREATE TABLE conti (n INTEGER, nome VARCHAR(20))");
  std::string data = "N;NOME\n";
  for (int i = 1; i <= 1500000; ++i) data += std::to_string(i) + ";r\n";
  writeFile(dir_.file("data.txt"), data);
  data.clear();
  // Another session ends ordalo's once its COPY has taken 100,000 rows.
  std::string ended;
  std::thread watcher([&] {
    const std::string copied =
        "SELECT COALESCE(MAX(tuples_processed), 0) FROM pg_stat_progress_copy "
        "WHERE relid = 'conti'::regclass";
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      if (std::stoll(db_->query(copied)) > 100000) {
        ended = db_->query(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_progress_copy "
            "WHERE relid = 'conti'::regclass");
        return;
      }
    }
  });
  auto r = import(db_->connectString());
  watcher.join();
  const std::string log = readFile(dir_.file("run.log"));
  ASSERT_EQ(ended, "t\n") << "the load ended before 100,000 rows: " << log;
  EXPECT_EQ(r.status, 253) << log;
  EXPECT_NE(log.find("ORA-03113"), std::string::npos) << log;
  const std::size_t at = log.find("CONTI:lette:");
  ASSERT_NE(at, std::string::npos) << log;
  unsigned read = 0, saved = 1, rejected = 1, unsaved = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "CONTI:lette:%u; inserite:%u; errate:%u; non salvate:%u",
                        &read, &saved, &rejected, &unsaved),
            4)
      << log;
  EXPECT_GT(read, 100000u) << log;
  EXPECT_EQ(saved, 0u) << log;
  EXPECT_EQ(rejected, 0u) << log;
  EXPECT_EQ(unsaved, read) << log;
  EXPECT_EQ(db_->query("SELECT COUNT(*) FROM conti"), "0\n");
}

// Records the server refuses are logged, and written to BAD=, as their part of the load goes
// through, not when the whole load is over: here the load's last record waits until another
// session sees the refusals of the first thousand records in the log.
TEST_F(OrdaloPgLoad, RefusedRecordsAreLoggedWhileTheLoadGoesOn) {
  db_->run(
      "CREATE TABLE cancello (aperto INTEGER);"
      "CREATE TABLE conti (n INTEGER CHECK (n > 1000 OR n % 10 <> 0), nome VARCHAR(20));"
      "CREATE FUNCTION attesa() RETURNS trigger LANGUAGE plpgsql AS $$ "
      "DECLARE started timestamptz := clock_timestamp(); BEGIN "
      "IF NEW.n = 5000 THEN "
      "WHILE NOT EXISTS (SELECT 1 FROM cancello) "
      "AND clock_timestamp() < started + interval '30 seconds' LOOP "
      "PERFORM pg_sleep(0.05); END LOOP; END IF; RETURN NEW; END $$;"
      "CREATE TRIGGER attesa BEFORE INSERT ON conti FOR EACH ROW EXECUTE FUNCTION attesa()");
  std::string data = "N;NOME\n";
  std::string refused = "N;NOME\n";
  for (int i = 1; i <= 5000; ++i) {
    const std::string line = std::to_string(i) + ";r" + std::to_string(i) + "\n";
    data += line;
    if (i <= 1000 && i % 10 == 0) refused += line;
  }
  writeFile(dir_.file("data.txt"), data);
  bool loggedWhileWaiting = false;
  std::thread gate([&] {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
      const std::string log = hasFile("run.log") ? readFile(dir_.file("run.log")) : "";
      if (log.find("riga <1000>:") != std::string::npos &&
          readFile(dir_.file("bad.txt")) == refused) {
        loggedWhileWaiting = true;
        break;
      }
    }
    db_->run("INSERT INTO cancello VALUES (1)");
  });
  auto r = import(db_->connectString());
  gate.join();
  const std::string log = readFile(dir_.file("run.log"));
  EXPECT_TRUE(loggedWhileWaiting) << log;
  EXPECT_EQ(r.status, 254) << log;
  EXPECT_NE(log.find("riga <10>:ORA-02290"), std::string::npos) << log;
  EXPECT_NE(log.find("CONTI:lette:5000; inserite:4900; errate:100; scarti:"), std::string::npos)
      << log;
  EXPECT_EQ(readFile(dir_.file("bad.txt")), refused);
  EXPECT_EQ(db_->query("SELECT COUNT(*), SUM(n) FROM conti"), "4900|12452000\n");
}

}  // namespace
