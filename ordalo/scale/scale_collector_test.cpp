// The collector in scale receipt mode against a SQLite file and PostgreSQL: a folder of the
// test's own, a stand-in for the scale software, the rows in pv_imp_mov and the log lines.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
  std::string log() const { return scaletest::unstamped(readFile(dir_.file("scale.log"))); }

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

  // Holds the movement table for `seconds` from another session, as a second job would: a
  // PostgreSQL table lock, or a SQLite write transaction on the file.
  std::unique_ptr<BackgroundProgram> holdTable(int seconds) {
    const std::string sleep = std::to_string(seconds);
    if (pg()) {
      return std::make_unique<BackgroundProgram>(
          "/usr/bin/psql",
          std::vector<std::string>{"-X", "-q", "-v", "ON_ERROR_STOP=1", db_->connectString(), "-c",
                                   "BEGIN; LOCK TABLE pv_imp_mov IN EXCLUSIVE MODE; "
                                   "SELECT pg_sleep(" +
                                       sleep + "); COMMIT;"},
          dir_.file("holder.txt"));
    }
    return std::make_unique<BackgroundProgram>(
        "/usr/bin/sqlite3",
        std::vector<std::string>{dir_.file("test.db"), "BEGIN IMMEDIATE;", ".shell sleep " + sleep,
                                 "COMMIT;"},
        dir_.file("holder.txt"));
  }

  std::size_t logCount(const std::string& what) const {
    const std::string text = log();
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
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
  EXPECT_NE(log().find("***Record incompleto:" + file("WSW00SCON.DAT") + " riga 2: 97 byte\n"),
            std::string::npos)
      << log();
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
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find("ORA-01400"), std::string::npos) << text;
    EXPECT_NE(line.find("[" + file("WSW00SCON.DAT") + " record 2, carico "), std::string::npos)
        << line;
  }
  EXPECT_EQ(db_->query("SELECT righe_lette, righe_errate FROM pv_imp_mov_carichi "
                       "ORDER BY righe_lette"),
            "2|1\n3|1\n");
}

// A byte the server cannot take in its character set is the record's fault, not the server's:
// the record is refused and the rest of the file goes in (not held back for ever).
TEST_P(ScaleCollector, RecordWithABytePostgreSQLRefusesIsRefusedAlone) {
  if (!pg()) GTEST_SKIP() << "a SQLite file keeps any byte";
  createTable();
  start();
  std::string bad = record({"001501", "007", "03", "150102", "00001", "", "", "", "CAFFE"});
  bad[97] = '\xE8';  // Latin-1 e-grave: not UTF-8 on its own
  scale_->append(record({"001501", "007", "03", "150101", "00001", "", "", "", "UNO"}) + bad +
                 record({"001501", "007", "03", "150103", "00001", "", "", "", "TRE"}));
  waitDrained();
  EXPECT_EQ(rows("w_codice_prodotto"), "150101\n150103\n");
  EXPECT_NE(log().find("riga <2>:"), std::string::npos) << log();
  EXPECT_EQ(logCount("***Caricamento rinviato:"), 0u) << log();
}

// A full disk does not stop a load: loading and deleting the work copy is what frees space. The
// collector runs in a mount namespace of its own with its folder on a small tmpfs, which the
// test reaches through /proc/<pid>/root and fills before the receipt file is free to take.
TEST_P(ScaleCollector, FullDiskStillLoadsAndFreesSpace) {
  if (::access("/usr/bin/unshare", X_OK) != 0 ||
      testsupport::runProgram("/usr/bin/unshare", {"-m", "/bin/true"}).status != 0) {
    GTEST_SKIP() << "no mount namespace of our own here";
  }
  createTable();
  const std::string script = "mount -t tmpfs -o size=128k tmpfs '" + folder_ + "' && exec \"$@\"";
  std::vector<std::string> args{"-m",
                                "/bin/sh",
                                "-c",
                                script,
                                "sh",
                                scaletest::collectorProgram(),
                                db_->connectString(),
                                "BIZERBA=" + folder_,
                                "WAIT=10",
                                "LOG_A=" + dir_.file("scale.log")};
  collector_ =
      std::make_unique<BackgroundProgram>("/usr/bin/unshare", args, dir_.file("output.txt"));
  const std::string inside = "/proc/" + std::to_string(collector_->pid()) + "/root" + folder_;
  ASSERT_TRUE(waitUntil([&] { return pathExists(inside + "/WSW00SCON.ID"); }))
      << log() << readFile(dir_.file("output.txt"));
  ScaleStandIn scale(inside);
  scale.holdLock();
  writeFile(inside + "/SW00SCON.DAT",
            record({"001601", "007", "03", "160101", "00001", "", "", "", "DISCO PIENO"}));
  {
    int fd = ::open((inside + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  scale.releaseLock();
  ASSERT_TRUE(waitUntil([&] {
    return !pathExists(inside + "/SW00SCON.DAT") && !pathExists(inside + "/WSW00SCON.DAT");
  })) << log();
  EXPECT_EQ(rows("w_codice_prodotto"), "160101\n");
  EXPECT_EQ(log().find("***Errore"), std::string::npos) << log();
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
  const std::string lockProblem =
      "***Errore su creazione lock_pos:" + file("LOCKPOS.DAT") + ": Is a directory";
  waitForLog(lockProblem + "\n");
  EXPECT_TRUE(pathExists(file("SW00SCON.DAT")));
  // A hundred polls meet the problem; the log tells it once.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(logCount(lockProblem), 1u) << log();

  // While the scale holds its lock the receipt file stays where it is.
  scale_->holdLock();
  ASSERT_EQ(::rmdir(file("LOCKPOS.DAT").c_str()), 0);
  waitForLog("***Risolto:" + lockProblem + "\n");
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

// A second collector on a folder says who holds it, ends with the status of a failed run and
// leaves every file as it was; once the first is gone, it takes the folder over.
TEST_P(ScaleCollector, SecondCollectorOnTheFolderEndsAndTouchesNothing) {
  createTable();
  start();
  scale_->append(record({"001001", "007", "03", "100101", "00001", "", "", "", "PRIMO"}));
  waitDrained();
  scale_->holdLock();
  writeFile(file("SW00SCON.DAT"),
            record({"001002", "007", "03", "100102", "00001", "", "", "", "SECONDO"}));
  writeFile(file("LOCKPOS.DAT"), "");
  auto listing = [&] {
    std::string text;
    for (const std::string& path : filesStartingWith(folder_, "")) {
      if (path.back() == '.') continue;
      struct stat st {};
      ::stat(path.c_str(), &st);
      text += path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
              "." + std::to_string(st.st_mtim.tv_nsec) +
              (pathExists(path) ? " " + readFile(path) : std::string()) + "\n";
    }
    return text;
  };
  // The first one stands still meanwhile, its lock held.
  ::kill(collector_->pid(), SIGSTOP);
  const std::string before = listing();
  BackgroundProgram second(
      scaletest::collectorProgram(),
      {db_->connectString(), "BIZERBA=" + folder_, "WAIT=10", "LOG_A=" + dir_.file("second.log")},
      dir_.file("second.txt"));
  ASSERT_TRUE(waitUntil([&] { return !second.running(); }, std::chrono::seconds(30)));
  const int status = second.stop(SIGKILL);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 253) << status;
  EXPECT_NE(readFile(dir_.file("second.log"))
                .find("***Cartella gia' in uso da un'altra raccolta (pid " +
                      std::to_string(collector_->pid()) + "):" + folder_ + "\n"),
            std::string::npos)
      << readFile(dir_.file("second.log"));
  EXPECT_EQ(listing(), before);
  ::kill(collector_->pid(), SIGCONT);

  // The first one dies: the kernel frees the folder, and the next collector takes it over.
  collector_->stop(SIGKILL);
  ::unlink(file("LOCKPOS.DAT").c_str());
  start();
  scale_->releaseLock();
  waitDrained();
  EXPECT_EQ(rows("w_id_scontrino"), "BZ001001\nBZ001002\n");
}

// Collectors on two folders share one database, and both find its ledger missing at once: the
// test holds a transaction that is creating the ledger while both start, and ends it.
TEST_P(ScaleCollector, CollectorsOnTwoFoldersShareANewDatabase) {
  createTable();
  const char* kLedger =
      "CREATE TABLE pv_imp_mov_carichi (id_carico VARCHAR(40) NOT NULL PRIMARY KEY, "
      "righe_lette INTEGER, righe_errate INTEGER, data_carico VARCHAR(19))";
  BackgroundProgram creator =
      pg() ? BackgroundProgram("/usr/bin/psql",
                               {"-X", "-q", "-v", "ON_ERROR_STOP=1", db_->connectString(), "-c",
                                std::string("BEGIN; ") + kLedger + "; SELECT pg_sleep(2); COMMIT;"},
                               dir_.file("creator.txt"))
           : BackgroundProgram("/usr/bin/sqlite3",
                               {dir_.file("test.db"), std::string("BEGIN; ") + kLedger + ";",
                                ".shell sleep 2", "COMMIT;"},
                               dir_.file("creator.txt"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string otherFolder = dir_.file("bilance2");
  ASSERT_EQ(::mkdir(otherFolder.c_str(), 0755), 0);
  start();
  BackgroundProgram other(scaletest::collectorProgram(),
                          {db_->connectString(), "BIZERBA=" + otherFolder, "WAIT=10",
                           "LOG_A=" + dir_.file("other.log")},
                          dir_.file("other.txt"));
  scale_->append(record({"001101", "007", "03", "110101", "00001", "", "", "", "UNO"}));
  ScaleStandIn(otherFolder)
      .append(record({"001102", "007", "03", "110102", "00001", "", "", "", "DUE"}));
  waitDrained();
  ASSERT_TRUE(waitUntil([&] {
    return !pathExists(otherFolder + "/SW00SCON.DAT") &&
           !pathExists(otherFolder + "/WSW00SCON.DAT");
  })) << readFile(dir_.file("other.log"));
  EXPECT_TRUE(other.running()) << readFile(dir_.file("other.log"));
  EXPECT_EQ(creator.stop(0), 0) << readFile(dir_.file("creator.txt"));
  EXPECT_EQ(rows("w_id_scontrino"), "BZ001101\nBZ001102\n");
  EXPECT_EQ(db_->query("SELECT count(*) FROM pv_imp_mov_carichi"), "2\n");
}

// A lock held past the lock wait is no fault of the records: the load is rolled back, said once
// in the log, and loaded whole once the lock is gone.
TEST_P(ScaleCollector, LockHeldPastTheLockWaitHoldsTheLoadBack) {
  createTable();
  ::setenv("ORDALO_LOCK_WAIT", "0.3", 1);
  start();
  ::unsetenv("ORDALO_LOCK_WAIT");
  scale_->append(record({"001201", "007", "03", "120101", "00001", "", "", "", "PRIMA"}));
  waitDrained();
  auto holder = holdTable(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  scale_->append(record({"001202", "007", "03", "120102", "00001", "", "", "", "DOPO"}) +
                 record({"001202", "007", "03", "120103", "00002", "", "", "", "DOPO"}));
  waitForLog("***Caricamento rinviato:" + file("WSW00SCON.DAT") + ": ORA-00054");
  EXPECT_TRUE(pathExists(file("WSW00SCON.DAT")));
  waitDrained();
  holder->stop(0);
  EXPECT_EQ(rows("w_id_scontrino, w_nr_riga, w_codice_prodotto"),
            "BZ001201|1|120101\nBZ001202|1|120102\nBZ001202|2|120103\n");
  EXPECT_EQ(logCount("***Caricamento rinviato:"), 1u) << log();
  EXPECT_EQ(logCount("***Caricamento ripreso:" + file("WSW00SCON.DAT") + "\n"), 1u) << log();
  EXPECT_EQ(logCount("riga <"), 0u) << log();
  EXPECT_EQ(db_->query("SELECT sum(righe_lette), sum(righe_errate) FROM pv_imp_mov_carichi"),
            "3|0\n");
}

// A writer that does not keep to the lock: the work copy is loaded once it stops growing, and
// bytes that reach it after its load was fixed are loaded next, not deleted with it.
TEST_P(ScaleCollector, WorkCopyStillWrittenIsLoadedWhole) {
  createTable();
  ::setenv("ORDALO_LOCK_WAIT", "0.3", 1);
  start();
  ::unsetenv("ORDALO_LOCK_WAIT");
  const std::string one = record({"001301", "007", "03", "130101", "00001", "", "", "", "UNO"});
  const std::string two = record({"001301", "007", "03", "130102", "00002", "", "", "", "DUE"});
  const std::string three = record({"001301", "007", "03", "130103", "00003", "", "", "", "TRE"});
  auto writeSlowly = [](int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 40) {
      const std::size_t n = std::min<std::size_t>(40, bytes.size() - at);
      ASSERT_EQ(::write(fd, bytes.data() + at, n), static_cast<ssize_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  };
  // The load is held back by a lock, so that a third record reaches the work copy after the
  // load was fixed at the first two.
  waitForLog("Creata tavola pv_imp_mov_carichi\n");
  auto holder = holdTable(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int fd = ::open(file("SW00SCON.DAT").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  writeSlowly(fd, one + two);
  ASSERT_TRUE(waitUntil([&] { return !pathExists(file("SW00SCON.DAT")); }));
  ASSERT_TRUE(waitUntil([&] {
    return pathExists(file("WSW00SCON.ID")) &&
           readFile(file("WSW00SCON.ID")).find(" 0 230 ") != std::string::npos;
  })) << log();
  writeSlowly(fd, three);
  ::close(fd);
  waitDrained();
  holder->stop(0);
  EXPECT_EQ(db_->query("SELECT w_codice_prodotto, w_quantita FROM pv_imp_mov "
                       "ORDER BY w_codice_prodotto"),
            "130101|00001\n130102|00002\n130103|00003\n");
  EXPECT_NE(log().find("***Copia scontrino cresciuta dopo il caricamento:" + file("WSW00SCON.DAT") +
                       ": caricati 230 byte di "),
            std::string::npos)
      << log();
  EXPECT_EQ(db_->query("SELECT righe_lette FROM pv_imp_mov_carichi ORDER BY righe_lette"),
            "1\n2\n");
}

// A poll interval of nothing, or not a number, would spin the processor.
TEST_P(ScaleCollector, WaitBelowTheFloorIsRaised) {
  createTable();
  const char* values[] = {"0", "abc", "-5"};
  int n = 0;
  for (const char* value : values) {
    SCOPED_TRACE(value);
    start({std::string("WAIT=") + value});
    scale_->append(
        record({"001401", "007", "03", "14010" + std::to_string(n++), "00001", "", "", "", "W"}));
    waitDrained();
    collector_->stop(SIGKILL);
    EXPECT_NE(log().find("***WAIT= non valido o troppo breve (" + std::to_string(std::atoi(value)) +
                         "):attesa di 10 ms\n"),
              std::string::npos)
        << log();
    ::unlink(dir_.file("scale.log").c_str());
  }
  EXPECT_EQ(db_->query("SELECT count(*) FROM pv_imp_mov"), "3\n");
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
