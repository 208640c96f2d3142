// The collector in scale receipt mode against a SQLite file and PostgreSQL: a folder of the
// test's own, a stand-in for the scale software, the rows in pv_imp_mov and the log lines.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scale_test_support.h"
#include "test_database.h"
#include "test_support.h"

namespace {

using scaletest::BackgroundProgram;
using scaletest::Record;
using scaletest::record;
using scaletest::ScaleStandIn;
using scaletest::waitUntil;
using testsupport::Engine;
using testsupport::pathExists;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::TestDatabase;
using testsupport::writeFile;

constexpr const char* kAllColumns =
    "w_id_scontrino, w_nr_riga, w_id_bilancia, w_id_operatore, w_codice_prodotto, "
    "w_unita_misura, w_quantita, w_descrizione, tipo_scontrino";

class ScaleCollector : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    folder_ = dir_.file("bilance");
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
    scale_ = std::make_unique<ScaleStandIn>(folder_);
  }

  bool pg() const { return GetParam() == Engine::kPostgres; }

  // The movement table with every fixed column, less those named in `without`, plus `extra`.
  void createTable(const std::vector<std::string>& without = {}, const std::string& extra = "") {
    const std::vector<std::pair<std::string, std::string>> columns = {
        {"w_id_scontrino", "VARCHAR(8)"},
        {"w_nr_riga", "INTEGER"},
        {"w_id_bilancia", "VARCHAR(2)"},
        {"w_id_operatore", "VARCHAR(3)"},
        {"w_codice_prodotto", "VARCHAR(6) NOT NULL"},
        {"w_unita_misura", "VARCHAR(2)"},
        {"w_quantita", "VARCHAR(8)"},
        {"w_descrizione", "VARCHAR(60)"},
        {"tipo_scontrino", "VARCHAR(2)"}};
    std::string sql = "CREATE TABLE pv_imp_mov (";
    bool first = true;
    for (const auto& [name, type] : columns) {
      if (std::find(without.begin(), without.end(), name) != without.end()) continue;
      sql += (first ? "" : ", ") + name + " " + type;
      first = false;
    }
    if (!extra.empty()) sql += ", " + extra;
    db_->run(sql + ")");
  }

  void start(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{db_->connectString(), "BIZERBA=" + folder_, "WAIT=10",
                                  "LOG_A=" + dir_.file("scale.log")};
    args.insert(args.end(), options.begin(), options.end());
    collector_ = std::make_unique<BackgroundProgram>(scaletest::collectorProgram(), args,
                                                     dir_.file("output.txt"));
  }

  std::string file(const char* name) const { return folder_ + "/" + name; }
  std::string log() const { return readFile(dir_.file("scale.log")); }

  // No load in progress: the id file names none.
  bool noLoad() const {
    return !pathExists(file("WSW00SCON.ID")) || readFile(file("WSW00SCON.ID")).rfind("- ", 0) == 0;
  }
  // Every receipt taken and its rows committed: no receipt file, no work copy, no load id.
  void waitDrained() {
    ASSERT_TRUE(waitUntil([&] {
      return !pathExists(file("SW00SCON.DAT")) && !pathExists(file("WSW00SCON.DAT")) && noLoad();
    })) << log();
    ASSERT_TRUE(collector_->running()) << log() << readFile(dir_.file("output.txt"));
  }
  void waitForLog(const std::string& text) {
    ASSERT_TRUE(waitUntil([&] { return log().find(text) != std::string::npos; }))
        << "no [" << text << "] in\n"
        << log();
  }

  std::string rows(const std::string& columns = kAllColumns) {
    return db_->query("SELECT " + columns +
                      " FROM pv_imp_mov ORDER BY w_id_scontrino, w_nr_riga, w_codice_prodotto");
  }

  ScratchDir dir_;
  std::string folder_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<ScaleStandIn> scale_;
  std::unique_ptr<BackgroundProgram> collector_;
};

TEST_P(ScaleCollector, RecordsOfEachKindAndLineNumbersAcrossReceiptsAndFiles) {
  createTable();
  start();
  scale_->append(record({"000101", "007", "03", "100001", "00003", "00000000", "EXTRA1", "EXT2",
                         "MELE GOLDEN"}) +
                 record({"000101", "007", "03", "100002", "00000", "00001250", "", "", "PANE"}) +
                 record({"000102", "008", "04", "100003", "     ", "00000500", "", "", "UVA"}) +
                 record({"000102", "008", "04", "100004", "  +2 ", "00000000", "", "", "LATTE"}));
  waitDrained();
  // The next file starts again at line 1, also for the receipt the last one ended with; its last
  // record is cut short inside the description.
  std::string shortRecord =
      record({"000103", "009", "05", "100006", "00001", "00000000", "X", "Y", "BREVE DESCR"});
  scale_->append(record({"000102", "008", "04", "100005", "00001", "00000000", "", "", "ACQUA"}) +
                 shortRecord.substr(0, 97));
  waitDrained();
  // Description: scale and operator, the second extra text, the first, the article's text.
  const std::string none =
      "      "
      "     "
      " ";
  EXPECT_EQ(rows(),
            "BZ000101|1|03|007|100001|PZ|00003|03007 EXT2  EXTRA1 MELE GOLDEN         |BZ\n"
            "BZ000101|2|03|007|100002|GR|00001250|03007 " +
                none +
                " PANE                |BZ\n"
                "BZ000102|1|04|008|100003|GR|00000500|04008 " +
                none +
                " UVA                 |BZ\n"
                "BZ000102|1|04|008|100005|PZ|00001|04008 " +
                none +
                " ACQUA               |BZ\n"
                "BZ000102|2|04|008|100004|PZ|  +2 |04008 " +
                none +
                " LATTE               |BZ\n"
                "BZ000103|1|05|009|100006|PZ|00001|05009 Y     X      BREVE|BZ\n");
  EXPECT_EQ(db_->query("SELECT righe_lette, righe_errate FROM pv_imp_mov_carichi "
                       "ORDER BY righe_lette"),
            "2|0\n4|0\n");
  EXPECT_FALSE(pathExists(file("LOCKPOS.DAT")));
  EXPECT_TRUE(noLoad());
}

TEST_P(ScaleCollector, ColumnPlanWithColumnVariables) {
  createTable({"w_descrizione"},
              std::string("negozio VARCHAR(4), data_mov ") + (pg() ? "TIMESTAMP(0)" : "DATE"));
  start({"-D", "SET=negozio='0042'", "SET=w_quantita='1'", "SET=nope=5",
         "SET=data_mov='01/02/2024 10:30:00'"});
  scale_->append(record({"000201", "007", "03", "200001", "00003", "00000000", "", "", "A"}) +
                 record({"000201", "007", "03", "200002", "00000", "00000750", "", "", "B"}));
  waitDrained();
  EXPECT_EQ(rows("w_id_scontrino, w_nr_riga, w_codice_prodotto, w_unita_misura, w_quantita, "
                 "negozio, data_mov"),
            "BZ000201|1|200001|PZ|1|0042|2024-02-01 10:30:00\n"
            "BZ000201|2|200002|GR|1|0042|2024-02-01 10:30:00\n");
  const std::string text = log();
  for (const char* line : {
           "SET: Colonna non definita su tavola e non importata: NOPE\n",
           "Colonna non definita su tavola e non importata: w_quantita\n",
           "Colonna non definita su tavola e non importata: w_descrizione\n",
           "SELECT NEGOZIO,W_QUANTITA,DATA_MOV,W_ID_SCONTRINO,W_NR_RIGA,W_ID_BILANCIA,"
           "W_ID_OPERATORE,W_CODICE_PRODOTTO,W_UNITA_MISURA,TIPO_SCONTRINO FROM pv_imp_mov\n",
           "INSERT INTO pv_imp_mov (NEGOZIO,W_QUANTITA,DATA_MOV,W_ID_SCONTRINO,W_NR_RIGA,"
           "W_ID_BILANCIA,W_ID_OPERATORE,W_CODICE_PRODOTTO,W_UNITA_MISURA,TIPO_SCONTRINO) "
           "VALUES('0042','1',TO_DATE('01/02/2024 10:30:00','DD/MM/YYYY HH24:MI:SS'),:C4,:C5,"
           ":C6,:C7,:C8,:C9,:C12)\n",
           "id_scontrino:000201\nriga:2\nbilancia:03\noperatore:007\nplu:200002\num:GR\n"
           "qta:00000750\ndescr:B                   \n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << "no [" << line << "] in\n" << text;
  }
}

TEST_P(ScaleCollector, RefusedRecordsAreLoggedAndTheOthersCommitted) {
  createTable();
  start();
  // A zero byte at the start of the product code leaves it empty: NULL, refused by NOT NULL.
  std::string refused = record({"000301", "007", "03", "", "00001", "", "", "", "NULLA"});
  refused[18] = '\0';
  scale_->append(record({"000301", "007", "03", "300001", "00001", "", "", "", "UNO"}) + refused +
                 record({"000301", "007", "03", "300003", "00001", "", "", "", "TRE"}));
  waitDrained();
  scale_->append(record({"000302", "007", "03", "300004", "00001", "", "", "", "QUATTRO"}) +
                 refused);
  waitDrained();
  EXPECT_EQ(rows("w_id_scontrino, w_nr_riga, w_codice_prodotto"),
            "BZ000301|1|300001\nBZ000301|3|300003\nBZ000302|1|300004\n");
  // Records are numbered from the start of the run, across files.
  const std::string text = log();
  for (const char* number : {"riga <2>:", "riga <5>:"}) {
    const std::size_t at = text.find(number);
    ASSERT_NE(at, std::string::npos) << number << " in\n" << text;
    EXPECT_NE(text.substr(at, text.find('\n', at) - at).find("ORA-01400"), std::string::npos)
        << text;
  }
  EXPECT_EQ(db_->query("SELECT righe_lette, righe_errate FROM pv_imp_mov_carichi "
                       "ORDER BY righe_lette"),
            "2|1\n3|1\n");
}

// The files in the test's folder whose names start with `prefix`.
std::vector<std::string> filesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.rfind(prefix, 0) == 0) names.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// With BAD=, each receipt file with refused records gets a reject file of its own, named after
// its load: the refused 115-byte records exactly as read, a receipt file the collector takes
// again once mended and left in the folder.
TEST_P(ScaleCollector, RefusedRecordsGoToARejectFileOfTheirReceiptFile) {
  createTable();
  const std::string stem = dir_.file("scarti.dat");
  start({"BAD=" + stem});
  std::string refused = record({"000701", "007", "03", "", "00001", "", "", "", "NULLA"});
  refused[18] = '\0';
  std::string shortRefused = refused.substr(0, 60);
  scale_->append(record({"000701", "007", "03", "700001", "00001", "", "", "", "UNO"}) + refused +
                 record({"000701", "007", "03", "700003", "00001", "", "", "", "TRE"}) +
                 shortRefused);
  waitDrained();
  std::vector<std::string> rejects = filesStartingWith(dir_.path(), "scarti.dat");
  ASSERT_EQ(rejects.size(), 1u) << log();
  EXPECT_EQ(readFile(rejects[0]), refused + shortRefused);
  EXPECT_NE(log().find("scarti:" + rejects[0] + "\n"), std::string::npos) << log();
  struct stat st {};
  ASSERT_EQ(::stat(rejects[0].c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "the permissions of a new file";

  // A file without refused records leaves none.
  scale_->append(record({"000702", "007", "03", "700004", "00001", "", "", "", "QUATTRO"}));
  waitDrained();
  EXPECT_EQ(filesStartingWith(dir_.path(), "scarti.dat").size(), 1u);

  // Mended and left as a receipt file, it loads the refused records.
  std::string mended = readFile(rejects[0]);
  mended.replace(18, 6, "700002");
  mended.replace(115 + 18, 6, "800002");
  ASSERT_EQ(::unlink(rejects[0].c_str()), 0);
  scale_->append(mended);
  waitDrained();
  EXPECT_EQ(rows("w_id_scontrino, w_nr_riga, w_codice_prodotto"),
            "BZ000701|1|700001\nBZ000701|1|700002\nBZ000701|2|800002\nBZ000701|3|700003\n"
            "BZ000702|1|700004\n");
  EXPECT_TRUE(filesStartingWith(dir_.path(), "scarti.dat").empty());
}

// A reject file that cannot be written is said in the log; the rows that were taken are still
// committed and the refused records keep their "riga" lines.
TEST_P(ScaleCollector, RejectFileThatCannotBeWrittenIsLogged) {
  createTable();
  const std::string stem = dir_.file("missing/scarti.dat");
  start({"BAD=" + stem});
  std::string refused = record({"000901", "007", "03", "", "00001", "", "", "", "NULLA"});
  refused[18] = '\0';
  scale_->append(record({"000901", "007", "03", "900001", "00001", "", "", "", "UNO"}) + refused);
  waitDrained();
  waitForLog("Errore su Scrittura:" + stem + ".");
  EXPECT_NE(log().find("riga <2>:"), std::string::npos) << log();
  EXPECT_EQ(log().find("scarti:"), std::string::npos) << log();
  EXPECT_EQ(rows("w_id_scontrino, w_codice_prodotto"), "BZ000901|900001\n");
}

// A work copy loaded again (its rows never committed) rewrites its reject file, so a refused
// record is never there twice, and one taken this time is there no more.
TEST_P(ScaleCollector, WorkCopyLoadedAgainRewritesItsRejectFile) {
  createTable();
  std::string refused = record({"000801", "007", "03", "", "00001", "", "", "", "NULLA"});
  refused[18] = '\0';
  const std::string good = record({"000801", "007", "03", "800001", "00001", "", "", "", "UNO"});
  struct Case {
    const char* label;
    std::string workCopy;
    std::string rejectFile;  // expected afterwards; empty: none
  };
  const Case cases[] = {
      {"the same record refused again", good + refused, refused},
      {"the record taken this time", good + good, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    db_->run("DELETE FROM pv_imp_mov");
    db_->run("DROP TABLE IF EXISTS pv_imp_mov_carichi");
    const std::string stem = dir_.file("scarti.dat");
    writeFile(file("WSW00SCON.DAT"), c.workCopy);
    writeFile(file("WSW00SCON.ID"), "00ff00ff\n");
    writeFile(stem + ".00ff00ff", refused);  // written by the attempt that did not commit
    start({"BAD=" + stem});
    waitDrained();
    collector_->stop(SIGKILL);
    if (c.rejectFile.empty()) {
      EXPECT_FALSE(pathExists(stem + ".00ff00ff"));
    } else {
      EXPECT_EQ(readFile(stem + ".00ff00ff"), c.rejectFile);
    }
    EXPECT_EQ(filesStartingWith(dir_.path(), "scarti.dat").size(), c.rejectFile.empty() ? 0u : 1u);
  }
}

TEST_P(ScaleCollector, LockFilesAFailedRenameAndAnEmptyReceiptFile) {
  createTable();
  // Our own lock cannot be made while a folder stands in its place.
  ASSERT_EQ(::mkdir(file("LOCKPOS.DAT").c_str(), 0755), 0);
  writeFile(file("SW00SCON.DAT"), "");
  start();
  waitForLog("***Errore su creazione lock_pos:" + file("LOCKPOS.DAT") + ": Is a directory\n");
  EXPECT_TRUE(pathExists(file("SW00SCON.DAT")));

  // While the scale holds its lock the receipt file stays where it is.
  scale_->holdLock();
  ASSERT_EQ(::rmdir(file("LOCKPOS.DAT").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(pathExists(file("SW00SCON.DAT")));
  EXPECT_FALSE(pathExists(file("WSW00SCON.DAT")));

  // A rename that fails leaves the receipt file for the next poll.
  ASSERT_EQ(::mkdir(file("WSW00SCON.DAT").c_str(), 0755), 0);
  scale_->releaseLock();
  waitForLog("***Errore su Rename scontrino:" + file("SW00SCON.DAT") + ": Is a directory\n");
  EXPECT_TRUE(pathExists(file("SW00SCON.DAT")));
  ASSERT_EQ(::rmdir(file("WSW00SCON.DAT").c_str()), 0);

  // The empty receipt file: no rows, one load.
  waitDrained();
  EXPECT_EQ(rows(), "");
  EXPECT_EQ(db_->query("SELECT righe_lette, righe_errate FROM pv_imp_mov_carichi"), "0|0\n");
  scale_->append(record({"000401", "007", "03", "400001", "00001", "", "", "", "DOPO"}));
  waitDrained();
  EXPECT_EQ(rows("w_id_scontrino, w_codice_prodotto"), "BZ000401|400001\n");
  EXPECT_FALSE(pathExists(file("LOCKPOS.DAT")));
}

TEST_P(ScaleCollector, WorkCopyFoundAtStartUp) {
  createTable();
  struct Case {
    const char* label;
    bool workCopy;
    const char* loadId;  // id file beside it, or null
    bool committed;      // the id is in the ledger
    const char* rows;
  };
  const Case cases[] = {
      {"work copy never loaded, loaded before the receipt file", true, nullptr, false,
       "BZ000501\nBZ000502\n"},
      {"work copy with an id not in the ledger", true, "00ff00ff", false, "BZ000501\nBZ000502\n"},
      {"work copy committed before a stop", true, "0badcafe", true, "BZ000502\n"},
      {"id file left after its work copy went", false, "0badcafe", true, "BZ000502\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    db_->run("DELETE FROM pv_imp_mov");
    if (c.loadId != nullptr) {
      db_->run("DROP TABLE IF EXISTS pv_imp_mov_carichi");
      db_->run(
          "CREATE TABLE pv_imp_mov_carichi (id_carico VARCHAR(40) NOT NULL PRIMARY KEY, "
          "righe_lette INTEGER, righe_errate INTEGER, data_carico VARCHAR(19))");
      if (c.committed) {
        db_->run(std::string("INSERT INTO pv_imp_mov_carichi VALUES ('") + c.loadId +
                 "', 1, 0, '2024-01-01 00:00:00')");
      }
      writeFile(file("WSW00SCON.ID"), std::string(c.loadId) + "\n");
    }
    if (c.workCopy) {
      writeFile(file("WSW00SCON.DAT"),
                record({"000501", "007", "03", "500001", "00001", "", "", "", "PRIMA"}));
    }
    writeFile(file("SW00SCON.DAT"),
              record({"000502", "007", "03", "500002", "00001", "", "", "", "POI"}));
    start({"-D"});
    waitDrained();
    collector_->stop(SIGKILL);
    EXPECT_EQ(rows("w_id_scontrino"), c.rows);
    const std::string text = log();
    const std::size_t first = text.find("id_scontrino:000501");
    if (first != std::string::npos) {
      EXPECT_LT(first, text.find("id_scontrino:000502")) << text;
    }
    EXPECT_TRUE(noLoad());
    ::unlink(dir_.file("scale.log").c_str());
  }
}

TEST_P(ScaleCollector, LostConnectionIsOpenedAgainAndTheFileLoadedOnce) {
  if (!pg()) GTEST_SKIP() << "a SQLite file has no connection to lose";
  createTable();
  const std::string application = "scale_test_" + std::to_string(::getpid());
  std::vector<std::string> args{db_->connectString() + " application_name=" + application,
                                "BIZERBA=" + folder_, "WAIT=10", "LOG=" + dir_.file("scale.log")};
  collector_ = std::make_unique<BackgroundProgram>(scaletest::collectorProgram(), args,
                                                   dir_.file("output.txt"));
  scale_->append(record({"000601", "007", "03", "600001", "00001", "", "", "", "PRIMA"}));
  waitDrained();
  const std::string terminate =
      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = '" +
      application + "'";
  EXPECT_EQ(db_->query(terminate), "1\n");
  scale_->append(record({"000602", "007", "03", "600002", "00001", "", "", "", "DOPO"}) +
                 record({"000602", "007", "03", "600003", "00001", "", "", "", "DOPO"}));
  waitDrained();
  EXPECT_EQ(rows("w_id_scontrino, w_nr_riga"), "BZ000601|1\nBZ000602|1\nBZ000602|2\n");
  EXPECT_NE(log().find("***Connessione persa:"), std::string::npos) << log();
  EXPECT_NE(log().find("***Connessione ripristinata\n"), std::string::npos) << log();
}

TEST_P(ScaleCollector, UnreachableDatabaseIsTriedAgainUntilItAnswers) {
  if (!pg()) GTEST_SKIP() << "a SQLite file has no connection to lose";
  createTable();
  scaletest::TcpRelay relay(5432);
  const std::string connect =
      db_->connectString() + " host=127.0.0.1 port=" + std::to_string(relay.port());
  collector_ = std::make_unique<BackgroundProgram>(
      scaletest::collectorProgram(),
      std::vector<std::string>{connect, "BIZERBA=" + folder_, "WAIT=10",
                               "LOG=" + dir_.file("scale.log")},
      dir_.file("output.txt"));
  scale_->append(record({"000801", "007", "03", "800001", "00001", "", "", "", "PRIMA"}));
  waitDrained();

  // The network goes away under the connection and stays away for a few tries.
  relay.close();
  scale_->append(record({"000802", "007", "03", "800002", "00001", "", "", "", "DOPO"}));
  waitForLog("***Connessione persa:");
  ASSERT_TRUE(waitUntil([&] {
    const std::string text = log();
    std::size_t failures = 0;
    for (std::size_t at = text.find("***Errore su riconnessione:"); at != std::string::npos;
         at = text.find("***Errore su riconnessione:", at + 1)) {
      ++failures;
    }
    return failures >= 3;
  })) << log();
  EXPECT_EQ(rows("w_id_scontrino"), "BZ000801\n");
  relay.open();
  waitDrained();
  EXPECT_EQ(rows("w_id_scontrino"), "BZ000801\nBZ000802\n");
  EXPECT_NE(log().find("***Connessione ripristinata\n"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Engines, ScaleCollector,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& p) { return testsupport::engineName(p.param); });

}  // namespace
