// A back office with a PostgreSQL primary and a streaming standby: the collector is given both
// hosts in libpq's multi-host form with target_session_attrs=read-write. The primary stops while
// receipts arrive and the standby is promoted; every receipt ends in the table exactly once.
// The test makes two clusters of its own, on ports and folders of its own, and removes them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "scale_test_support.h"
#include "test_support.h"

namespace {

using testsupport::pathExists;
using testsupport::ProgramResult;
using testsupport::runProgram;

const std::string kBin = "/usr/lib/postgresql/15/bin/";

// A port nobody listens on just now.
int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(s);
  return ntohs(address.sin_port);
}

// Two clusters under a folder of their own: a primary and the standby made from its backup;
// once the standby streams, the primary waits for it to hold each commit, so that no committed
// receipt is lost when the primary stops.
// The server programs do not run as root: under root they run as the postgres user.
class ClusterPair {
 public:
  ClusterPair() {
    char folder[] = "/tmp/ordalo-pair-XXXXXX";
    if (::mkdtemp(folder) == nullptr) throw std::runtime_error("no scratch folder");
    root_ = folder;
    if (::geteuid() == 0) {
      const passwd* postgres = ::getpwnam("postgres");
      if (postgres == nullptr) throw std::runtime_error("no postgres user");
      if (::chown(root_.c_str(), postgres->pw_uid, postgres->pw_gid) != 0) {
        throw std::runtime_error("cannot hand the scratch folder over");
      }
      asServer_ = {"/usr/sbin/runuser", "-u", "postgres", "--"};
    }
    primaryPort_ = freePort();
    standbyPort_ = freePort();
    server("initdb", {"-D", root_ + "/primary", "-A", "trust", "-U", "ordalo", "--no-sync", "-E",
                      "UTF8", "--locale=C"});
    writeConfig(root_ + "/primary/postgresql.auto.conf", "fsync = off\n");
    start("primary", primaryPort_);
  }

  ~ClusterPair() {
    for (const char* name : {"standby", "primary"}) {
      if (pathExists(root_ + "/" + name + "/postmaster.pid")) stop(name, "immediate");
    }
    std::filesystem::remove_all(root_);
  }

  // Makes the standby from a backup of the primary and starts it streaming.
  void startStandby() {
    server("pg_basebackup", {"-h", "127.0.0.1", "-p", std::to_string(primaryPort_), "-U", "ordalo",
                             "-D", root_ + "/standby", "-R", "-X", "stream", "--no-sync"});
    start("standby", standbyPort_);
    sql(primaryPort_, "ALTER SYSTEM SET synchronous_standby_names = '*'");
    sql(primaryPort_, "SELECT pg_reload_conf()");
  }

  void stopPrimary() { stop("primary", "immediate"); }
  void promoteStandby() { server("pg_ctl", {"-D", root_ + "/standby", "-w", "promote"}); }

  // psql on one of the two; the rows as text.
  std::string sql(int port, const std::string& text) {
    ProgramResult r = runProgram(
        "/usr/bin/psql", {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                          std::to_string(port), "-U", "ordalo", "-d", "postgres", "-c", text});
    if (r.status != 0) throw std::runtime_error(text + ": " + r.err);
    return r.out;
  }

  int primaryPort() const { return primaryPort_; }
  int standbyPort() const { return standbyPort_; }
  std::string connectString() const {
    return "postgresql://ordalo@127.0.0.1:" + std::to_string(primaryPort_) +
           ",127.0.0.1:" + std::to_string(standbyPort_) +
           "/postgres?target_session_attrs=read-write&connect_timeout=2";
  }

 private:
  void server(const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> command = asServer_;
    command.push_back(kBin + program);
    command.insert(command.end(), args.begin(), args.end());
    const std::string first = command.front();
    command.erase(command.begin());
    ProgramResult r = runProgram(first, command);
    if (r.status != 0) throw std::runtime_error(program + " failed: " + r.out + r.err);
  }

  void writeConfig(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  void start(const std::string& name, int port) {
    server("pg_ctl",
           {"-D", root_ + "/" + name, "-l", root_ + "/" + name + ".log", "-w", "-o",
            "-p " + std::to_string(port) + " -k " + root_ + " -c listen_addresses=127.0.0.1",
            "start"});
  }

  void stop(const std::string& name, const std::string& mode) {
    server("pg_ctl", {"-D", root_ + "/" + name, "-m", mode, "-w", "stop"});
  }

  std::string root_;
  std::vector<std::string> asServer_;
  int primaryPort_ = 0;
  int standbyPort_ = 0;
};

TEST(ScaleFailover, StandbyPromotedWhileReceiptsArriveKeepsEachOnce) {
  if (!pathExists(kBin + "initdb")) GTEST_SKIP() << "PostgreSQL 15 server programs not installed";
  ClusterPair pair;
  pair.sql(pair.primaryPort(),
           "CREATE TABLE pv_imp_mov (w_id_scontrino VARCHAR(8), w_nr_riga INTEGER, "
           "w_id_bilancia VARCHAR(2), w_id_operatore VARCHAR(3), w_codice_prodotto VARCHAR(6), "
           "w_unita_misura VARCHAR(2), w_quantita VARCHAR(8), w_descrizione VARCHAR(60), "
           "tipo_scontrino VARCHAR(2))");
  pair.startStandby();

  testsupport::ScratchDir dir;
  const std::string folder = dir.file("bilance");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string log = dir.file("scale.log");
  scaletest::BackgroundProgram collector(
      scaletest::collectorProgram(),
      {pair.connectString(), "BIZERBA=" + folder, "WAIT=10", "LOG_A=" + log}, dir.file("out.txt"));

  // The scale writes a receipt of two records every 40 ms; each record's product code is its
  // serial number.
  std::atomic<bool> writing{true};
  std::atomic<int> records{0};
  std::thread scale([&] {
    scaletest::ScaleStandIn standIn(folder);
    for (int receipt = 1; writing; ++receipt) {
      std::string bytes;
      for (int line = 1; line <= 2; ++line) {
        char id[16], plu[16];
        std::snprintf(id, sizeof id, "%06d", receipt);
        std::snprintf(plu, sizeof plu, "%06d", records + line);
        bytes += scaletest::record({id, "001", "01", plu, "00001", "", "", "", "FAILOVER"});
      }
      standIn.append(bytes);
      records += 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  struct JoinScale {
    std::atomic<bool>& writing;
    std::thread& scale;
    ~JoinScale() {
      writing = false;
      if (scale.joinable()) scale.join();
    }
  } joinScale{writing, scale};

  const auto loaded = [&] {
    return std::stoi("0" + pair.sql(pair.primaryPort(), "SELECT count(*) FROM pv_imp_mov"));
  };
  ASSERT_TRUE(scaletest::waitUntil([&] { return loaded() >= 20; }, std::chrono::seconds(30)))
      << testsupport::readFile(log);
  pair.stopPrimary();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  pair.promoteStandby();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  writing = false;
  scale.join();

  ASSERT_TRUE(scaletest::waitUntil(
      [&] {
        return !pathExists(folder + "/SW00SCON.DAT") && !pathExists(folder + "/WSW00SCON.DAT");
      },
      std::chrono::seconds(30)))
      << testsupport::readFile(log);
  ASSERT_TRUE(collector.running()) << testsupport::readFile(log);
  std::istringstream rows(pair.sql(pair.standbyPort(), "SELECT w_codice_prodotto FROM pv_imp_mov"));
  std::map<int, int> seen;
  for (std::string row; std::getline(rows, row);) ++seen[std::stoi(row)];
  int missing = 0, twice = 0;
  for (int serial = 1; serial <= records; ++serial) {
    if (seen[serial] == 0) ++missing;
    if (seen[serial] > 1) ++twice;
  }
  EXPECT_EQ(missing, 0) << testsupport::readFile(log);
  EXPECT_EQ(twice, 0) << testsupport::readFile(log);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(records.load()));
  EXPECT_NE(scaletest::unstamped(testsupport::readFile(log)).find("***Connessione ripristinata\n"),
            std::string::npos)
      << testsupport::readFile(log);
}

}  // namespace
