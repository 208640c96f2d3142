// Nothing is lost, nothing loaded twice and no value changed: a stand-in scale writes receipt
// files (now and then slowly and without its lock) while the collector is killed at random
// moments and restarted, a second collector is started on the same folder, another session
// holds the table past the lock wait and, on PostgreSQL, the connection is cut. Runs on SQLite
// and PostgreSQL. ORDALO_CHAOS_SECONDS sets how long the scale writes on each (default 15);
// `make chaos` runs it longer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "scale_test_support.h"
#include "test_database.h"
#include "test_support.h"

namespace {

using scaletest::BackgroundProgram;
using testsupport::Engine;
using testsupport::pathExists;
using Clock = std::chrono::steady_clock;

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The row a record must become, columns joined by "|" as the database's tool prints them.
std::string expectedRow(const scaletest::Record& r, int lineNumber) {
  const bool pieces = r.pieces != "00000";
  return "BZ" + r.receiptId + "|" + std::to_string(lineNumber) + "|" + r.scaleId + "|" +
         r.operatorId + "|" + r.productCode + "|" + (pieces ? "PZ" : "GR") + "|" +
         (pieces ? r.pieces : r.weight) + "|" + r.scaleId + r.operatorId + " " + r.extraText2 +
         " " + r.extraText1 + " " + r.description + "|BZ";
}

class ScaleChaos : public ::testing::TestWithParam<Engine> {};

TEST_P(ScaleChaos, EveryRecordOnceWithItsValues) {
  const bool pg = GetParam() == Engine::kPostgres;
  const int seconds = std::stoi(testsupport::envOr("ORDALO_CHAOS_SECONDS", "15"));
  testsupport::ScratchDir dir;
  const std::string folder = dir.file("bilance");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  testsupport::TestDatabase db(GetParam(), dir);
  db.run(
      "CREATE TABLE pv_imp_mov (w_id_scontrino VARCHAR(8), w_nr_riga INTEGER, "
      "w_id_bilancia VARCHAR(2), w_id_operatore VARCHAR(3), w_codice_prodotto VARCHAR(6), "
      "w_unita_misura VARCHAR(2), w_quantita VARCHAR(8), w_descrizione VARCHAR(60), "
      "tipo_scontrino VARCHAR(2))");
  const std::string application = "scale_chaos_" + std::to_string(::getpid());
  const std::string connect =
      pg ? db.connectString() + " application_name=" + application : db.connectString();
  auto argsFor = [&](const std::string& log) {
    return std::vector<std::string>{connect, "BIZERBA=" + folder, "WAIT=10", "LOG_A=" + log};
  };
  // A lock held longer than this is a lock wait that runs out.
  ::setenv("ORDALO_LOCK_WAIT", "0.4", 1);
  struct UnsetLockWait {
    ~UnsetLockWait() { ::unsetenv("ORDALO_LOCK_WAIT"); }
  } unsetLockWait;

  // The scale: receipts of 1 to 5 records, 1 to 3 receipts per write; one write in eight is
  // made without the lock, a piece at a time. Each record carries its serial number as product
  // code, and values of its own in every other field.
  std::mutex expectedMutex;
  std::vector<std::pair<scaletest::Record, int>> expected;  // by serial - 1, with its line
  std::atomic<bool> writing{true};
  int writes = 0;
  int slowWrites = 0;
  std::thread scale;
  struct StopWriting {
    std::atomic<bool>& writing;
    std::thread& scale;
    ~StopWriting() {
      writing = false;
      if (scale.joinable()) scale.join();
    }
  } stopWriting{writing, scale};
  scale = std::thread([&] {
    scaletest::ScaleStandIn standIn(folder);
    std::mt19937 random(12345);
    int receipt = 0;
    int serial = 0;
    const char* descriptions[] = {"MELE", "PANE INTEGRALE", "PROSCIUTTO COTTO AAAA", "", "UVA"};
    while (writing) {
      std::string bytes;
      for (int r = 1 + static_cast<int>(random() % 3); r > 0; --r) {
        ++receipt;
        const int lines = 1 + static_cast<int>(random() % 5);
        for (int line = 1; line <= lines; ++line) {
          char text[32];
          scaletest::Record rec;
          std::snprintf(text, sizeof text, "%06d", receipt % 1000000);
          rec.receiptId = text;
          std::snprintf(text, sizeof text, "%03d", static_cast<int>(random() % 1000));
          rec.operatorId = text;
          std::snprintf(text, sizeof text, "%02d", static_cast<int>(random() % 100));
          rec.scaleId = text;
          std::snprintf(text, sizeof text, "%06d", ++serial);
          rec.productCode = text;
          std::snprintf(text, sizeof text, "%05d",
                        static_cast<int>(random() % 3 == 0 ? 0 : random() % 100000));
          rec.pieces = text;
          std::snprintf(text, sizeof text, "%08d", static_cast<int>(random() % 100000000));
          rec.weight = text;
          std::snprintf(text, sizeof text, "X%05d", static_cast<int>(random() % 100000));
          rec.extraText1 = text;
          std::snprintf(text, sizeof text, "Y%04d", static_cast<int>(random() % 10000));
          rec.extraText2 = text;
          rec.description = descriptions[random() % 5];
          rec.description.resize(20, ' ');
          bytes += scaletest::record(rec);
          std::lock_guard<std::mutex> hold(expectedMutex);
          expected.emplace_back(rec, line);
        }
      }
      // Like a scale that leaves its file to be collected before the next; one that waits
      // too long appends to it.
      scaletest::waitUntil([&] { return !pathExists(standIn.path("SW00SCON.DAT")); },
                           std::chrono::milliseconds(random() % 1500));
      if (random() % 8 == 0) {
        int fd = ::open(standIn.path("SW00SCON.DAT").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        for (std::size_t at = 0; fd >= 0 && at < bytes.size(); at += 60) {
          const std::size_t n = std::min<std::size_t>(60, bytes.size() - at);
          if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        }
        if (fd >= 0) ::close(fd);
        ++slowWrites;
      } else {
        standIn.append(bytes);
      }
      ++writes;
      std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 60));
    }
  });

  std::mt19937 random(std::random_device{}());
  int kills = 0, cuts = 0, failedLogons = 0, seconds2 = 0, holds = 0;
  int generation = 0;
  std::string log = dir.file("scale0.log");
  auto collector = std::make_unique<BackgroundProgram>(scaletest::collectorProgram(), argsFor(log),
                                                       dir.file("out.txt"));
  auto restart = [&] {
    log = dir.file("scale" + std::to_string(++generation) + ".log");
    collector = std::make_unique<BackgroundProgram>(scaletest::collectorProgram(), argsFor(log),
                                                    dir.file("out.txt"));
  };
  // Like ordalo at the start of any run, the collector ends when its first logon fails; a
  // scheduler starts it again. Any other end is a fault.
  auto keepRunning = [&]() -> bool {
    if (collector->running()) return true;
    const std::string text = scaletest::unstamped(testsupport::readFile(log));
    const std::string start = "Connecting...\n";
    const std::size_t last = text.rfind(start);
    if (last == std::string::npos || text.compare(last + start.size(), 13, "ERROR:ORA-031") != 0) {
      ADD_FAILURE() << "the collector ended:\n"
                    << text.substr(text.size() > 20000 ? text.size() - 20000 : 0)
                    << testsupport::readFile(dir.file("out.txt"));
      return false;
    }
    ++failedLogons;
    restart();
    return true;
  };
  std::unique_ptr<BackgroundProgram> holder;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 700));
    const unsigned dice = random() % 100;
    if (dice < 20) {
      collector->stop(SIGKILL);
      ++kills;
      restart();
    } else if (dice < 30 && pg) {
      cuts +=
          std::stoi(db.query("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                             "application_name = '" +
                             application + "'"));
    } else if (dice < 38 && (!holder || !holder->running())) {
      // Another session holds the table past the lock wait.
      ++holds;
      holder = std::make_unique<BackgroundProgram>(
          pg ? "/usr/bin/psql" : "/usr/bin/sqlite3",
          pg ? std::vector<std::string>{"-X", "-q", db.connectString(), "-c",
                                        "BEGIN; LOCK TABLE pv_imp_mov IN EXCLUSIVE MODE; "
                                        "SELECT pg_sleep(1.2); COMMIT;"}
             : std::vector<std::string>{dir.file("test.db"), "BEGIN IMMEDIATE;", ".shell sleep 1.2",
                                        "COMMIT;"},
          dir.file("holder.txt"));
    } else if (dice < 45) {
      // A second collector on the folder ends at once, unless the first has just ended.
      const std::string secondLog = dir.file("second" + std::to_string(++seconds2) + ".log");
      auto second = std::make_unique<BackgroundProgram>(scaletest::collectorProgram(),
                                                        argsFor(secondLog), dir.file("out.txt"));
      if (scaletest::waitUntil([&] { return !second->running(); }, std::chrono::seconds(20))) {
        const int status = second->stop(SIGKILL);
        const std::string text = testsupport::readFile(secondLog);
        EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 253 &&
                     text.find("gia' in uso") != std::string::npos) ||
                    text.find("ERROR:ORA-031") != std::string::npos)
            << status << "\n"
            << text;
      } else {
        EXPECT_FALSE(collector->running()) << "two collectors work one folder";
        collector = std::move(second);
        log = secondLog;
      }
    }
    ASSERT_TRUE(keepRunning());
  }
  writing = false;
  scale.join();
  if (holder) holder->stop(0);
  const auto drainStart = Clock::now();
  ASSERT_TRUE(scaletest::waitUntil(
      [&] {
        return !keepRunning() ||
               (!pathExists(folder + "/SW00SCON.DAT") && !pathExists(folder + "/WSW00SCON.DAT"));
      },
      std::chrono::seconds(120)))
      << testsupport::readFile(log);
  const double drainSeconds = std::chrono::duration<double>(Clock::now() - drainStart).count();
  collector->stop(SIGKILL);

  // Every record once, with every value and its line number.
  std::istringstream rows(db.query(
      "SELECT w_id_scontrino, w_nr_riga, w_id_bilancia, w_id_operatore, w_codice_prodotto, "
      "w_unita_misura, w_quantita, w_descrizione, tipo_scontrino FROM pv_imp_mov"));
  std::map<int, int> seen;
  int wrongValues = 0;
  for (std::string row; std::getline(rows, row);) {
    std::size_t bar = 0;
    for (int column = 0; column < 4; ++column) bar = row.find('|', bar) + 1;
    const int serial = std::stoi(row.substr(bar, 6));
    ++seen[serial];
    if (serial < 1 || serial > static_cast<int>(expected.size())) continue;
    const auto& [rec, line] = expected[static_cast<std::size_t>(serial - 1)];
    if (row != expectedRow(rec, line) && ++wrongValues <= 10) {
      ADD_FAILURE() << "row " << row << "\nexpected " << expectedRow(rec, line);
    }
  }
  int missing = 0;
  int twice = 0;
  for (int serial = 1; serial <= static_cast<int>(expected.size()); ++serial) {
    const int count = seen.count(serial) ? seen[serial] : 0;
    if (count == 0) ++missing;
    if (count > 1) ++twice;
  }
  EXPECT_EQ(missing, 0) << "records missing";
  EXPECT_EQ(twice, 0) << "records loaded more than once";
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_EQ(wrongValues, 0);

  std::string text;
  for (int g = 0; g <= generation; ++g) {
    text += testsupport::readFile(dir.file("scale" + std::to_string(g) + ".log"));
  }
  const std::string loads = db.query("SELECT count(*) FROM pv_imp_mov_carichi");
  std::cout << "chaos " << testsupport::engineName(GetParam()) << ": " << seconds
            << " s of writing; " << writes << " receipt writes (" << slowWrites
            << " slow, without the lock), " << expected.size() << " records, "
            << loads.substr(0, loads.find('\n')) << " loads committed; " << kills << " kills, "
            << cuts << " connections cut, " << holds << " table locks held past the wait, "
            << seconds2 << " second collectors, " << failedLogons
            << " restarts after a failed first logon; " << countOf(text, "***Connessione persa:")
            << " lost connections seen, " << countOf(text, "***Caricamento rinviato:")
            << " loads held back, " << countOf(text, "gia' caricata")
            << " loads found committed already, " << countOf(text, "cresciuta")
            << " work copies grown after their load; " << missing << " missing, " << twice
            << " twice; drained in " << drainSeconds << " s" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Engines, ScaleChaos, ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& p) { return testsupport::engineName(p.param); });

}  // namespace
