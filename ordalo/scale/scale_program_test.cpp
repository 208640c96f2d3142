// The whole program in scale receipt mode, as a scheduler starts it: ordalo waits its fixed
// pause before connecting, touches nothing in the folder meanwhile, then collects.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "scale_test_support.h"
#include "test_database.h"
#include "test_support.h"

namespace {

using testsupport::pathExists;

TEST(ScaleProgram, PausesBeforeConnectingThenCollects) {
  testsupport::ScratchDir dir;
  const std::string folder = dir.file("bilance");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  testsupport::TestDatabase db(testsupport::Engine::kSqlite, dir);
  db.run(
      "CREATE TABLE pv_imp_mov (w_id_scontrino VARCHAR(8), w_nr_riga INTEGER, "
      "w_id_bilancia VARCHAR(2), w_id_operatore VARCHAR(3), w_codice_prodotto VARCHAR(6), "
      "w_unita_misura VARCHAR(2), w_quantita VARCHAR(8), w_descrizione VARCHAR(60), "
      "tipo_scontrino VARCHAR(2))");
  // A lock of ours left by an earlier run: deleted once the mode starts, not before.
  testsupport::writeFile(folder + "/LOCKPOS.DAT", "");
  testsupport::writeFile(
      folder + "/SW00SCON.DAT",
      scaletest::record({"000701", "007", "03", "700001", "00002", "", "", "", "PROGRAMMA"}));
  const std::string log = dir.file("scale.log");
  scaletest::BackgroundProgram ordalo(
      testsupport::binPath("ordalo/driver/ordalo"),
      {db.connectString(), "BIZERBA=" + folder, "WAIT=10", "LOG=" + log}, dir.file("out.txt"));

  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_TRUE(pathExists(folder + "/LOCKPOS.DAT"));
  EXPECT_TRUE(pathExists(folder + "/SW00SCON.DAT"));
  int unstampedLines = 0;
  EXPECT_EQ(scaletest::unstamped(testsupport::readFile(log), &unstampedLines), "Connecting...\n");
  EXPECT_EQ(unstampedLines, 0) << "the collector's log lines carry the date and time";

  ASSERT_TRUE(scaletest::waitUntil(
      [&] {
        return !pathExists(folder + "/SW00SCON.DAT") && !pathExists(folder + "/WSW00SCON.DAT");
      },
      std::chrono::seconds(200)))
      << testsupport::readFile(log);
  EXPECT_TRUE(ordalo.running());
  EXPECT_FALSE(pathExists(folder + "/LOCKPOS.DAT"));
  EXPECT_EQ(
      db.query("SELECT w_id_scontrino, w_nr_riga, w_unita_misura, w_quantita FROM pv_imp_mov"),
      "BZ000701|1|PZ|00002\n");
  const int status = ordalo.stop(SIGTERM);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
