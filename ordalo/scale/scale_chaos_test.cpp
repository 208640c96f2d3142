// Nothing is lost and nothing loaded twice: a stand-in scale writes receipt files while the
// collector is killed at random moments and restarted, and its PostgreSQL connection is cut.
// ORDALO_CHAOS_SECONDS sets how long the scale writes (default 40); `make chaos` runs it longer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "scale_test_support.h"
#include "test_database.h"
#include "test_support.h"

namespace {

using scaletest::BackgroundProgram;
using testsupport::pathExists;
using Clock = std::chrono::steady_clock;

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ScaleChaos, NothingLostWhenTheCollectorIsKilledAndItsConnectionCut) {
  const int seconds = std::stoi(testsupport::envOr("ORDALO_CHAOS_SECONDS", "40"));
  testsupport::ScratchDir dir;
  const std::string folder = dir.file("bilance");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  testsupport::TestDatabase db(testsupport::Engine::kPostgres, dir);
  db.run(
      "CREATE TABLE pv_imp_mov (w_id_scontrino VARCHAR(8), w_nr_riga INTEGER, "
      "w_id_bilancia VARCHAR(2), w_id_operatore VARCHAR(3), w_codice_prodotto VARCHAR(6), "
      "w_unita_misura VARCHAR(2), w_quantita VARCHAR(8), w_descrizione VARCHAR(60), "
      "tipo_scontrino VARCHAR(2))");
  const std::string application = "scale_chaos_" + std::to_string(::getpid());
  const std::string log = dir.file("scale.log");
  const std::vector<std::string> args{db.connectString() + " application_name=" + application,
                                      "BIZERBA=" + folder, "WAIT=5", "LOG_A=" + log};

  // The scale: receipts of 1 to 5 records, 1 to 3 receipts per write. Each record carries its
  // serial number as product code and its line within the receipt in the description.
  std::atomic<bool> writing{true};
  int writes = 0;
  int records = 0;
  std::thread scale;
  // The scale stops writing however the test ends.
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
    while (writing) {
      std::string bytes;
      for (int r = 1 + static_cast<int>(random() % 3); r > 0; --r) {
        ++receipt;
        const int lines = 1 + static_cast<int>(random() % 5);
        for (int line = 1; line <= lines; ++line) {
          char id[16], plu[16], text[32];
          std::snprintf(id, sizeof id, "%06d", receipt);
          std::snprintf(plu, sizeof plu, "%06d", ++records);
          std::snprintf(text, sizeof text, "RIGA %02d", line);
          bytes += scaletest::record({id, "001", "01", plu, "00001", "", "", "", text});
        }
      }
      // Like a scale that leaves its file to be collected before the next; one that waits
      // too long appends to it.
      scaletest::waitUntil([&] { return !pathExists(standIn.path("SW00SCON.DAT")); },
                           std::chrono::milliseconds(random() % 1500));
      standIn.append(bytes);
      ++writes;
      std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 60));
    }
  });

  std::mt19937 random(std::random_device{}());
  int kills = 0;
  int cuts = 0;
  int failedLogons = 0;
  auto collector =
      std::make_unique<BackgroundProgram>(scaletest::collectorProgram(), args, dir.file("out.txt"));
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
    collector = std::make_unique<BackgroundProgram>(scaletest::collectorProgram(), args,
                                                    dir.file("out.txt"));
    return true;
  };
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 700));
    const unsigned dice = random() % 100;
    if (dice < 25) {
      collector->stop(SIGKILL);
      ++kills;
      collector = std::make_unique<BackgroundProgram>(scaletest::collectorProgram(), args,
                                                      dir.file("out.txt"));
    } else if (dice < 37) {
      cuts +=
          std::stoi(db.query("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                             "application_name = '" +
                             application + "'"));
    }
    ASSERT_TRUE(keepRunning());
  }
  writing = false;
  scale.join();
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

  // Every record once, with its line number.
  std::istringstream rows(
      db.query("SELECT w_codice_prodotto, w_nr_riga, w_descrizione FROM pv_imp_mov"));
  std::map<int, int> seen;
  int wrongLines = 0;
  for (std::string row; std::getline(rows, row);) {
    const std::size_t bar = row.find('|');
    const int serial = std::stoi(row.substr(0, bar));
    ++seen[serial];
    const std::string lineNumber = row.substr(bar + 1, row.find('|', bar + 1) - bar - 1);
    if (row.find("RIGA " + std::string(lineNumber.size() < 2 ? "0" : "") + lineNumber) ==
        std::string::npos) {
      ++wrongLines;
      ADD_FAILURE() << "line number of " << row;
    }
  }
  int missing = 0;
  int twice = 0;
  for (int serial = 1; serial <= records; ++serial) {
    const int count = seen.count(serial) ? seen[serial] : 0;
    if (count == 0) ++missing;
    if (count > 1) ++twice;
  }
  EXPECT_EQ(missing, 0) << "records missing";
  EXPECT_EQ(twice, 0) << "records loaded more than once";
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(records));
  EXPECT_EQ(wrongLines, 0);

  const std::string text = testsupport::readFile(log);
  const std::string loads = db.query("SELECT count(*) FROM pv_imp_mov_carichi");
  std::cout << "chaos: " << seconds << " s of writing; " << writes << " receipt writes, " << records
            << " records, " << loads.substr(0, loads.find('\n')) << " work copies committed; "
            << kills << " kills, " << cuts << " connections cut, " << failedLogons
            << " restarts after a cut during the first logon; "
            << countOf(text, "***Connessione persa:") << " lost connections seen, "
            << countOf(text, "***Connessione ripristinata") << " opened again, "
            << countOf(text, "gia' caricata") << " work copies found committed already; "
            << "drained in " << drainSeconds << " s" << std::endl;
}

}  // namespace
