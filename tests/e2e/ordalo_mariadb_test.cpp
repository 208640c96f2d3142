// ordalo against a real MariaDB server through MariaDB's ODBC driver, a server that is neither
// Oracle nor one whose rules the session emulates: its SQL runs as written. The built program is
// run as a batch script runs it; what it wrote is checked against what the `mariadb` client
// reads from the same database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_support.h"

namespace {

using testsupport::readFile;
using testsupport::runProgram;
using testsupport::ScratchDir;
using testsupport::writeFile;

// The tests' MariaDB login (ORDALO_TEST_MARIADB, key=value pairs).
std::map<std::string, std::string> mariadbLogin() {
  std::map<std::string, std::string> login;
  std::istringstream words(testsupport::envOr("ORDALO_TEST_MARIADB"));
  std::string word;
  while (words >> word) {
    auto equals = word.find('=');
    if (equals != std::string::npos) login[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return login;
}

// A database of its own on the tests' server, dropped at the end. SQL is run with the `mariadb`
// client, independently of the code under test.
class MariaDatabase {
 public:
  MariaDatabase() : login_(mariadbLogin()) {
    static std::atomic<int> counter{0};
    name_ = login_["dbname"] + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    client({}, "DROP DATABASE IF EXISTS " + name_ + "; CREATE DATABASE " + name_ +
                   " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin");
  }
  ~MariaDatabase() {
    try {
      client({}, "DROP DATABASE IF EXISTS " + name_);
    } catch (const std::exception&) {
    }
  }
  MariaDatabase(const MariaDatabase&) = delete;
  MariaDatabase& operator=(const MariaDatabase&) = delete;

  const std::string& name() const { return name_; }
  std::string connectString() const {
    return "odbc:Driver=MariaDB Unicode;Server=" + login_.at("host") +
           ";Port=" + login_.at("port") + ";Database=" + name_ + ";UID=" + login_.at("user") +
           ";PWD=" + login_.at("password") + ";";
  }
  void run(const std::string& sql) const { client({"-D", name_}, sql); }
  // The client's batch output without headings: one line per row, columns separated by tabs,
  // values raw (no escaping), NULL as "NULL".
  std::string query(const std::string& sql) const {
    return client({"-D", name_, "--batch", "--raw", "--skip-column-names"}, sql);
  }

 private:
  std::string client(std::vector<std::string> args, const std::string& sql) const {
    std::vector<std::string> all{"--no-defaults",   "-h", login_.at("host"), "-P",
                                 login_.at("port"), "-u", login_.at("user")};
    all.insert(all.end(), args.begin(), args.end());
    auto r = runProgram(
        "/usr/bin/mariadb", all,
        testsupport::RunOptions{"", {{"MYSQL_PWD", login_.at("password")}}, sql + ";\n"});
    if (r.status != 0 || !r.err.empty()) {
      throw std::runtime_error("mariadb refused [" + sql + "]: " + r.err);
    }
    return r.out;
  }

  std::map<std::string, std::string> login_;
  std::string name_;
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

// A number as the client prints it ("-0.250", "12", "0.1") in the export's form: decimal comma,
// no zeros after the last significant digit, none before the comma ("-,25").
std::string exportedNumber(std::string n) {
  if (n.find('.') != std::string::npos) {
    while (n.back() == '0') n.pop_back();
    if (n.back() == '.') n.pop_back();
  }
  std::size_t digits = n[0] == '-' ? 1 : 0;
  if (n.compare(digits, 2, "0.") == 0) n.erase(digits, 1);
  for (char& c : n) {
    if (c == '.') c = ',';
  }
  return n;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// "2026-12-14 06:30:00" or "2026-01-02" as the export's default date form.
std::string exportedDate(const std::string& d) {
  std::string time = d.size() > 10 ? d.substr(11) : "00:00:00";
  return d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4) + " " + time;
}

// Where two long texts first differ, with a little of each around it; empty when equal.
std::string firstDifference(const std::string& got, const std::string& want) {
  if (got == want) return {};
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  std::size_t from = at < 40 ? 0 : at - 40;
  return "at byte " + std::to_string(at) + " of " + std::to_string(got.size()) + "/" +
         std::to_string(want.size()) + ":\n got  [" + got.substr(from, 80) + "]\n want [" +
         want.substr(from, 80) + "]";
}

class OrdaloMariaDb : public ::testing::Test {
 protected:
  testsupport::ProgramResult ordalo(std::vector<std::string> args) {
    args.insert(args.begin(), db_.connectString());
    return runProgram(testsupport::binPath("ordalo/driver/ordalo"), args,
                      testsupport::RunOptions{"", {{"TMPDIR", dir_.path()}}, ""});
  }
  std::string log() const { return readFile(dir_.file("run.log")); }
  std::string logOption() const { return "LOG=" + dir_.file("run.log"); }

  // Kills, from a session of its own, the connection running a statement that waits in
  // SLEEP(), as soon as there is one; false when none came within ten seconds.
  bool killSleeper() const {
    for (int i = 0; i < 100; ++i) {
      std::string id =
          db_.query("SELECT id FROM information_schema.processlist WHERE db = '" + db_.name() +
                    "' AND state = 'User sleep' AND id <> CONNECTION_ID()");
      if (!id.empty()) {
        db_.run("KILL " + id.substr(0, id.find('\n')));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  ScratchDir dir_;
  MariaDatabase db_;
};

// The server's types (numbers, DECIMAL, DOUBLE, DATETIME, DATE, NULL, UTF-8 text with the
// characters the layouts quote, long text, bytes) in every layout, field by field as the
// client reads them.
TEST_F(OrdaloMariaDb, ExportInEveryLayoutGivesWhatTheClientReads) {
  db_.run(
      "CREATE TABLE tipi (id INT PRIMARY KEY, grande BIGINT, importo DECIMAL(12,3), "
      "reale DOUBLE, quando DATETIME, giorno DATE, testo VARCHAR(60), lungo LONGTEXT, "
      "dati VARBINARY(16), documento LONGBLOB);"
      "INSERT INTO tipi VALUES (1, 9007199254740993, 2.500, 0.1, '2026-12-14 06:30:00', "
      "'2026-01-02', 'Caffè “speciale” €', REPEAT('àbc', 40000), 0x00FF41, "
      "REPEAT(0x00FF0D0A22, 20000));"
      "INSERT INTO tipi VALUES (2, -5, -0.250, -1234.5678, '1999-12-31 23:59:59', NULL, "
      "'Olio \"extra\"; riga\\nnuova\\rfine\\tcol', 'breve', 0x0A, 0x01);"
      "INSERT INTO tipi VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
      "INSERT INTO tipi VALUES (4, 0, 99999999.999, 123456789.25, '1000-01-01 00:00:00', "
      "'9999-12-31', "
      "'日本語 ✓', REPEAT('x', 5000), 0xDEADBEEF, "
      "REPEAT(0xAB, 5000))");
  const std::string columns =
      "id, grande, importo, reale, quando, giorno, testo, lungo, dati, documento";
  enum Kind { kNumber, kDate, kText, kBytes };
  const std::vector<Kind> kinds{kNumber, kNumber, kNumber, kNumber, kDate,
                                kDate,   kText,   kText,   kBytes,  kBytes};
  // Text and bytes come from the client in hex, so that its lines and tabs are its own.
  const std::string clientOut = db_.query(
      "SELECT id, grande, importo, reale, quando, giorno, HEX(testo), HEX(lungo), HEX(dati), "
      "HEX(documento) "
      "FROM tipi ORDER BY id");
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : split(clientOut, '\n')) {
    if (line.empty()) continue;
    std::vector<std::string> fields = split(line, '\t');
    ASSERT_EQ(fields.size(), kinds.size()) << line;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      std::string& f = fields[k];
      if (f == "NULL") {
        f.clear();
      } else if (kinds[k] == kNumber) {
        f = exportedNumber(f);
      } else if (kinds[k] == kDate) {
        f = exportedDate(f);
      } else if (kinds[k] == kText) {
        f = fromHex(f);
      }
    }
    rows.push_back(fields);
  }
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(rows[1][3], "-1234,5678");
  ASSERT_EQ(rows[0][7].size(), 160000u);

  auto quoted = [](const std::string& v) {
    std::string q = "\"";
    for (char c : v) {
      if (c == '"') {
        q += "\"\"";
      } else if (c == '\n') {
        q += "\\n";
      } else if (c == '\r') {
        q += "\\r";
      } else {
        q += c;
      }
    }
    return q + "\"";
  };
  std::string tab, csv;
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < row.size(); ++k) {
      tab += (k ? "\t" : "") + row[k];
      csv += (k ? ";" : "") + quoted(row[k]);
    }
    tab += "\n";
    csv += "\n";
  }
  const std::string header =
      "\"ID\";\"GRANDE\";\"IMPORTO\";\"REALE\";\"QUANDO\";\"GIORNO\";\"TESTO\";\"LUNGO\";"
      "\"DATI\";\"DOCUMENTO\"\n";

  struct Case {
    std::vector<std::string> options;
    std::string expected;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, tab, 4},
      {{"-Q"}, tab + "Quit\n", 4},
      {{"-CSV"}, csv, 4},
      {{"-EXP"}, header + csv, 5},
  };
  for (const auto& c : cases) {
    std::string out = dir_.file("out.txt");
    std::vector<std::string> args{"SELECT " + columns + " FROM tipi ORDER BY id", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = ordalo(args);
    std::string name = c.options.empty() ? "tab" : c.options[0];
    EXPECT_EQ(r.status, c.status) << name << r.err;
    EXPECT_EQ(firstDifference(readFile(out), c.expected), "") << name;
  }

  // The table dumped by name gives the same rows. TABLE= names it in upper case, as Oracle's
  // dictionary holds it; MariaDB's table names keep their case, so this one is upper case.
  db_.run("CREATE TABLE TIPI AS SELECT * FROM tipi");
  auto table = ordalo({"x", dir_.file("table.txt"), "TABLE=tipi", "-CSV"});
  EXPECT_EQ(table.status, 4) << table.err;
  EXPECT_EQ(firstDifference(readFile(dir_.file("table.txt")), csv), "");
}

// Fixed widths come from the server's description of the columns: the same layout as the
// native engines give for the same declarations, each value in its own column.
TEST_F(OrdaloMariaDb, FixedWidthLayout) {
  db_.run(
      "CREATE TABLE larghezze (codice INTEGER, descrizione VARCHAR(12), prezzo DECIMAL(9,2), "
      "aggiornato DATETIME);"
      "INSERT INTO larghezze VALUES (1, 'Pane', 2.5, '2026-12-14 06:30:00');"
      "INSERT INTO larghezze VALUES (22, NULL, -0.25, NULL)");
  auto r = ordalo({"select * from larghezze", "-TXT", logOption()});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, readFile(testsupport::envOr("ORDALO_TEST_DATA") +
                            "/export/fixed_width_postgresql.txt"));
  EXPECT_NE(log().find("Righe estratte:3"), std::string::npos) << log();
}

// A delimited file into a table: the records the client side refuses (a NUL byte, a date that
// does not read, text that is no number) and those the server refuses (a duplicate key, NULL
// into NOT NULL, text too long) are each logged on a `riga` line and kept in the reject file as
// read; the others are in the table with their values whole.
TEST_F(OrdaloMariaDb, DelimitedImportReportsEveryRefusedRecord) {
  db_.run(
      "CREATE TABLE ORDINI (id INT PRIMARY KEY, nome VARCHAR(20) NOT NULL, "
      "prezzo DECIMAL(7,2), giorno DATETIME)");
  const std::string data = std::string(
                               "ID;NOME;PREZZO;GIORNO\n"
                               "1;Pane;2,50;14/12/2026 06:30:00\n"
                               "1;Doppio;1;\n"
                               "2;nome troppo lungo davvero;3;\n"
                               "3;;4;\n"
                               "4;Olio;abc;\n"
                               "5;Data;1;99/99/2026 00:00:00\n"
                               "6;Nul") +
                           '\0' +
                           "x;1;\n"
                           "7;Caffè;12345,678;01/01/2026 00:00:00\n"
                           "8;\"Ultimo; \"\"vero\"\"\";-0,5;31/12/1999 23:59:59";
  writeFile(dir_.file("ordini.txt"), data);
  auto r = ordalo({"x", dir_.file("ordini.txt"), "-IMP", "TABLE=ordini",
                   "BAD=" + dir_.file("ordini.bad"), logOption()});
  EXPECT_EQ(r.status, 254) << log();

  const std::string l = log();
  struct Refusal {
    int record;
    std::string says;
  };
  const std::vector<Refusal> refusals = {
      {2, "ORA-00001"}, {3, "ORA-12899"}, {4, "ORA-01400"},
      {5, "ORA-01722"}, {6, "ORA-01843"}, {7, "byte NUL"},
  };
  for (const auto& refusal : refusals) {
    std::string line = "riga <" + std::to_string(refusal.record) + ">:";
    std::size_t at = l.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << l;
    EXPECT_NE(l.substr(at, l.find('\n', at) - at).find(refusal.says), std::string::npos)
        << line << "\n"
        << l;
  }
  EXPECT_NE(l.find("ORDINI:lette:9; inserite:3; errate:6"), std::string::npos) << l;

  EXPECT_EQ(db_.query("SELECT id, nome, prezzo, giorno FROM ORDINI ORDER BY id"),
            "1\tPane\t2.50\t2026-12-14 06:30:00\n"
            "7\tCaffè\t12345.68\t2026-01-01 00:00:00\n"
            "8\tUltimo; \"vero\"\t-0.50\t1999-12-31 23:59:59\n");
  // The reject file: the header line, then each refused record as read.
  std::vector<std::string> lines = split(data, '\n');
  std::string bad = lines[0] + "\n";
  for (int record : {2, 3, 4, 5, 6, 7}) bad += lines[static_cast<std::size_t>(record)] + "\n";
  EXPECT_EQ(readFile(dir_.file("ordini.bad")), bad);
}

// A value the server will not store whole, refused with an error its driver reports as a mere
// warning (a text no member of an ENUM, SQLSTATE 01000), is a refused record, not one counted
// as written and missing from the table.
TEST_F(OrdaloMariaDb, AValueTheServerWouldCutIsRefused) {
  db_.run("CREATE TABLE STATI (id INT, stato ENUM('aperto', 'chiuso'))");
  writeFile(dir_.file("stati.txt"), "ID;STATO\n1;aperto\n2;sospeso\n3;chiuso\n");
  auto r = ordalo({"x", dir_.file("stati.txt"), "-IMP", "TABLE=stati",
                   "BAD=" + dir_.file("stati.bad"), logOption()});
  EXPECT_EQ(r.status, 254) << log();
  EXPECT_NE(log().find("riga <2>:"), std::string::npos) << log();
  EXPECT_NE(log().find("STATI:lette:3; inserite:2; errate:1"), std::string::npos) << log();
  EXPECT_EQ(readFile(dir_.file("stati.bad")), "ID;STATO\n2;sospeso\n");
  EXPECT_EQ(db_.query("SELECT id, stato FROM STATI ORDER BY id"), "1\taperto\n3\tchiuso\n");
}

// Oracle names may hold "$" and "#"; the session quotes them as MariaDB quotes names, where a
// double-quoted name would be a text and export the column's name in place of its values.
TEST_F(OrdaloMariaDb, NamesWithDollarAndHash) {
  db_.run("CREATE TABLE LISTINO (`COD$` INT, `PREZZO#EUR` DECIMAL(7,2))");
  writeFile(dir_.file("listino.txt"), "COD$;PREZZO#EUR\n7;3,25\n");
  auto load = ordalo({"x", dir_.file("listino.txt"), "-IMP", "TABLE=listino", logOption()});
  EXPECT_EQ(load.status, 1) << log();
  EXPECT_EQ(db_.query("SELECT * FROM LISTINO"), "7\t3.25\n");
  auto r = ordalo({"SELECT cod$, prezzo#eur FROM LISTINO", "-EXP"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "\"COD$\";\"PREZZO#EUR\"\n\"7\";\"3,25\"\n");
}

// Each fetched row run as a statement: a failing one is logged and the run goes on; the status
// counts the rows.
TEST_F(OrdaloMariaDb, RowsRunAsStatements) {
  db_.run(
      "CREATE TABLE DEST (id INT PRIMARY KEY, nota VARCHAR(20));"
      "CREATE TABLE SRC (id INT); INSERT INTO SRC VALUES (1), (2), (2), (3)");
  auto r =
      ordalo({"SELECT CONCAT('INSERT INTO DEST VALUES (', id, ', ''riga ', id, ''')') "
              "FROM SRC ORDER BY id",
              "-R", logOption()});
  EXPECT_EQ(r.status, 4) << log();
  EXPECT_NE(log().find("ORA-00001"), std::string::npos) << log();
  EXPECT_EQ(db_.query("SELECT id, nota FROM DEST ORDER BY id"),
            "1\triga 1\n2\triga 2\n3\triga 3\n");
}

// A script's transactions: savepoints, commit, rollback, the commit of a normal end; a failing
// statement ends the run with 253 and the statements after it do not run.
TEST_F(OrdaloMariaDb, ScriptsTransactionsAndSavepoints) {
  db_.run("CREATE TABLE DEST (id INT PRIMARY KEY, nota VARCHAR(20))");
  writeFile(dir_.file("transazioni.sql"),
            "INSERT INTO DEST VALUES (10, 'prima')\n/\n\n"
            "SAVEPOINT dopo_prima\n/\n\n"
            "INSERT INTO DEST VALUES (11, 'annullata')\n/\n\n"
            "ROLLBACK TO SAVEPOINT dopo_prima\n/\n\n"
            "INSERT INTO DEST VALUES (12, 'seconda')\n/\n\n"
            "COMMIT\n/\n\n"
            "INSERT INTO DEST VALUES (13, 'persa')\n/\n\n"
            "ROLLBACK\n/\n\n"
            "INSERT INTO DEST VALUES (14, 'ultima')\n/\n\n");
  auto r = ordalo({dir_.file("transazioni.sql"), logOption()});
  EXPECT_EQ(r.status, 0) << log();
  EXPECT_EQ(db_.query("SELECT id, nota FROM DEST ORDER BY id"),
            "10\tprima\n12\tseconda\n14\tultima\n");

  writeFile(dir_.file("errore.sql"),
            "INSERT INTO DEST VALUES (20, 'a')\n/\n\n"
            "INSERT INTO DEST VALUES (20, 'doppia')\n/\n\n"
            "INSERT INTO DEST VALUES (21, 'mai')\n/\n\n");
  auto failed = ordalo({dir_.file("errore.sql"), logOption()});
  EXPECT_EQ(failed.status, 253);
  EXPECT_NE(log().find("ORA-00001"), std::string::npos) << log();
  EXPECT_EQ(db_.query("SELECT id FROM DEST WHERE id >= 20 ORDER BY id"), "20\n");
}

// A connection killed from another session while a script waits: the run ends with 253, the
// lost connection in the log, and the server rolled back what was not committed.
TEST_F(OrdaloMariaDb, KilledConnectionEndsAScript) {
  db_.run("CREATE TABLE DEST (id INT PRIMARY KEY, nota VARCHAR(20))");
  writeFile(dir_.file("attesa.sql"),
            "INSERT INTO DEST VALUES (1, 'salvata')\n/\n\nCOMMIT\n/\n\n"
            "INSERT INTO DEST VALUES (2, 'non salvata')\n/\n\n"
            "UPDATE DEST SET nota = 'x' WHERE SLEEP(60) = 1\n/\n\n"
            "INSERT INTO DEST VALUES (3, 'mai')\n/\n\n");
  auto run = std::async(std::launch::async, [&] {
    return ordalo({dir_.file("attesa.sql"), logOption()});
  });
  EXPECT_TRUE(killSleeper());
  auto r = run.get();
  EXPECT_EQ(r.status, 253);
  EXPECT_NE(log().find("ORA-03113"), std::string::npos) << log();
  EXPECT_EQ(db_.query("SELECT id, nota FROM DEST ORDER BY id"), "1\tsalvata\n");
}

// The same during an export: 253, and the file the export replaces is left as it was.
TEST_F(OrdaloMariaDb, KilledConnectionDuringAnExportKeepsThePreviousFile) {
  db_.run("CREATE TABLE righe (id INT); INSERT INTO righe SELECT seq FROM seq_1_to_10");
  writeFile(dir_.file("out.csv"), "ieri\n");
  auto run = std::async(std::launch::async, [&] {
    return ordalo({"SELECT id, IF(id = 5, SLEEP(60), 0) FROM righe ORDER BY id",
                   dir_.file("out.csv"), "-EXP", logOption()});
  });
  EXPECT_TRUE(killSleeper());
  auto r = run.get();
  EXPECT_EQ(r.status, 253);
  EXPECT_NE(log().find("ORA-03113"), std::string::npos) << log();
  EXPECT_EQ(readFile(dir_.file("out.csv")), "ieri\n");
}

// The same during an import: none of the records read is kept, and the log says so (the whole
// file is to be loaded again); the reject file holds only the record refused for its value.
TEST_F(OrdaloMariaDb, KilledConnectionDuringAnImportSavesNothing) {
  db_.run(
      "CREATE TABLE MOVIMENTI (id INT PRIMARY KEY, importo DECIMAL(9,2));"
      "CREATE TRIGGER lento BEFORE INSERT ON MOVIMENTI FOR EACH ROW "
      "SET NEW.importo = NEW.importo + IF(NEW.id = 50, SLEEP(60), 0)");
  std::string data = "ID;IMPORTO\n";
  for (int i = 1; i <= 100; ++i) {
    data +=
        std::to_string(i) + ";" + (i == 7 ? std::string("sette") : std::to_string(i) + ",5") + "\n";
  }
  writeFile(dir_.file("movimenti.txt"), data);
  auto run = std::async(std::launch::async, [&] {
    return ordalo({"x", dir_.file("movimenti.txt"), "-IMP", "TABLE=movimenti",
                   "BAD=" + dir_.file("movimenti.bad"), logOption()});
  });
  EXPECT_TRUE(killSleeper());
  auto r = run.get();
  EXPECT_EQ(r.status, 253) << log();
  EXPECT_NE(log().find("ORA-03113"), std::string::npos) << log();
  EXPECT_NE(log().find("non sono salvati"), std::string::npos) << log();
  EXPECT_EQ(db_.query("SELECT COUNT(*) FROM MOVIMENTI"), "0\n");
  EXPECT_EQ(readFile(dir_.file("movimenti.bad")), "ID;IMPORTO\n7;sette\n");
}

}  // namespace
