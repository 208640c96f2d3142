// Oci7::Connect against real engines: logon and logoff, remembered session settings,
// transactions, the version text, and a connection lost under a fetch or an execute.
#include "oci7/connect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine_test_fixture.h"
#include "oci7/auto_cursor.h"
#include "oci7/basic_exception.h"
#include "oci7/cursor.h"
#include "oci7/exception.h"
#include "oci7/field.h"
#include "ocidb/oci_calls.h"
#include "test_support.h"

namespace {

using oci7test::EngineCase;
using oci7test::EngineKind;
using oci7test::EngineTest;
using oci7test::usageErrorOf;

// Limits passed to every AutoCursor here: at most 60 rows per batch and a row buffer of at most
// 32768 bytes.
constexpr int kMaxRows = 60;
constexpr int kMaxBufferBytes = 32768;

// First column of the first row of `query` on `connection`, as text ("" when no row).
std::string firstValue(Oci7::Connect& connection, const std::string& query) {
  // Passing true makes the cursor own and delete the fields it describes.
  Oci7::AutoCursor cursor(&connection, kMaxRows, kMaxBufferBytes, true);
  cursor.open();
  cursor.parse(query);
  cursor.execute();
  std::string text;
  // Only the first row's first column is read. A null value gives "NULL", and no row leaves the
  // text empty.
  if (cursor.fetch()) cursor.getField(0)->toString(text, "NULL", "%Y-%m-%d %H:%M:%S");
  return text;
}

class ConnectTest : public EngineTest {
 protected:
  // Rows of `name` as another session sees them (its own logon, closed at once).
  std::string countSeenByOthers(const std::string& name) {
    // A separate logon is a separate session, so it sees only committed rows. It logs off when
    // `other` goes out of scope.
    Oci7::Connect other;
    open(other);
    return firstValue(other, "SELECT COUNT(*) FROM " + name);
  }
};

TEST_P(ConnectTest, OpenTwiceIsRefusedAndKeepsTheFirstLogon) {
  // The second open is refused with a usage error, and the first logon still answers queries.
  EXPECT_EQ(usageErrorOf([&] { open(db); }), "Connect already opened!");
  EXPECT_TRUE(db.isConnected());
  EXPECT_EQ(firstValue(db, "SELECT 7 FROM dual"), "7");
}

TEST_P(ConnectTest, FailedLogonLeavesItClosedAndReopenable) {
  std::string bad;
  int expectedCode = 0;  // 0: any Oracle error
  if (isPostgres()) {
    bad = testsupport::envOr("ORDALO_TEST_PG_ORA");
    // Replaces the text between the first '/' and the '@' of the connect string, so "u/p@db"
    // becomes "u/not-the-password@db".
    bad.replace(bad.find('/') + 1, bad.find('@') - bad.find('/') - 1, "not-the-password");
    expectedCode = 1017;
  } else {
    testsupport::ScratchDir elsewhere;
    // The file lies in a fresh scratch directory and does not exist, so the logon must fail.
    bad = "sqlite:" + elsewhere.file("missing.db");
  }
  Oci7::Connect connection;
  try {
    connection.open(bad.c_str(), nullptr, nullptr);
    ADD_FAILURE() << "logon succeeded";
  } catch (const Oci7::Exception& e) {
    if (expectedCode != 0) {
      EXPECT_EQ(e.getCode(), expectedCode) << e.getMessage();
    }
    // A failed logon must carry a nonzero code and a message with no trailing newline that does
    // not echo the password.
    EXPECT_NE(e.getCode(), 0);
    const std::string message = e.getMessage();
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message.back(), '\n');
    EXPECT_EQ(message.find("not-the-password"), std::string::npos) << message;
  }
  // The failed open left the object closed, so close does nothing and a later open succeeds.
  EXPECT_FALSE(connection.isConnected());
  connection.close(false);
  open(connection);
  EXPECT_TRUE(connection.isConnected());
  EXPECT_EQ(firstValue(connection, "SELECT 1 FROM dual"), "1");
}

TEST_P(ConnectTest, NeverOpenedConnectionDoesNothing) {
  // Never connected, so each setter only stores its value and every other call does nothing.
  Oci7::Connect connection;
  EXPECT_FALSE(connection.isConnected());
  connection.close(false);
  connection.commit();
  connection.setAutoCommit(true);
  connection.setServerOutput(true);
  connection.setDateFormat("DD/MM/YYYY");
  EXPECT_TRUE(connection.getAutoCommit());
  EXPECT_TRUE(connection.getServerOutput());
  EXPECT_EQ(connection.getDateFormat(), "DD/MM/YYYY");
}

TEST_P(ConnectTest, TransactionsFollowTheSettings) {
  const std::string name = table("tx");
  setUpData({"CREATE TABLE " + name + " (id INTEGER)"});
  const std::string insert = "INSERT INTO " + name + " (id) VALUES (1)";
  EXPECT_FALSE(db.getAutoCommit());
  db.executeStatement(insert.c_str());
  // Auto-commit is off after logon, so the other session does not see the uncommitted row.
  EXPECT_EQ(countSeenByOthers(name), "0") << "auto-commit is off after logon";
  db.commit();
  EXPECT_EQ(countSeenByOthers(name), "1");
  db.setAutoCommit(true);
  db.executeStatement(insert.c_str());
  EXPECT_EQ(countSeenByOthers(name), "2") << "auto-commit on";
  // The setting survives a new logon.
  db.close(false);
  open(db);
  EXPECT_TRUE(db.getAutoCommit());
  db.executeStatement(insert.c_str());
  EXPECT_EQ(countSeenByOthers(name), "3") << "auto-commit on again after a new logon";
  db.setAutoCommit(false);
  db.executeStatement(insert.c_str());
  EXPECT_EQ(countSeenByOthers(name), "3");
  db.close(false);
  // After logoff the other session sees the fourth row, so the test expects a logoff to commit.
  EXPECT_EQ(countSeenByOthers(name), "4") << "logoff commits";
}

TEST_P(ConnectTest, DateFormatIsAppliedAndRemembered) {
  // The session reads a text bound as a date with its date format.
  const std::string name = table("fmt");
  setUpData({"CREATE TABLE " + name + " (id INTEGER, d TIMESTAMP)"});
  int id = 0;
  // Binds the text to a date column, so the session parses it with its date format, and then reads
  // it back through toString with a fixed format.
  auto storeAndRead = [&](Oci7::Connect& connection, const char* text) {
    const std::string key = std::to_string(++id);
    Oci7::AutoCursor insert(&connection, kMaxRows, kMaxBufferBytes, true);
    insert.open();
    insert.parse("INSERT INTO " + name + " (id, d) VALUES (:id, :d)");
    insert.bindValue(":id", key.c_str());
    insert.bindValue(":d", text);
    insert.execute();
    return firstValue(connection, "SELECT d FROM " + name + " WHERE id = " + key);
  };
  Oci7::Connect connection;
  // Set before the logon and applied by open.
  connection.setDateFormat("DD.MM.YYYY");
  open(connection);
  EXPECT_EQ(storeAndRead(connection, "29.02.2024"), "2024-02-29 00:00:00");
  connection.setDateFormat("YYYY/MM/DD HH24:MI");
  EXPECT_EQ(storeAndRead(connection, "2024/03/01 13:45"), "2024-03-01 13:45:00");
  connection.close(false);
  open(connection);
  EXPECT_EQ(connection.getDateFormat(), "YYYY/MM/DD HH24:MI");
  EXPECT_EQ(storeAndRead(connection, "1999/12/31 23:59"), "1999-12-31 23:59:00");
  // A format the server refuses, or one with a quote in it, is dropped quietly; a quote cannot
  // end the literal it is written into.
  for (const char* format : {"NOT A FORMAT", "DD' nls_date_format = 'YYYY", "'"}) {
    connection.setDateFormat(format);
    EXPECT_EQ(connection.getDateFormat(), format);
    EXPECT_EQ(firstValue(connection, "SELECT 5 FROM dual"), "5") << format;
  }
}

TEST_P(ConnectTest, VersionTextIsAskedOncePerLogon) {
  // Changes the version text the engine reports. getVersion caches per logon, so the change only
  // shows after the next open.
  ociSetReportedVersion("19.0.0.0.0");
  Oci7::Connect connection;
  open(connection);
  EXPECT_EQ(connection.getVersion(), "19.0.0.0.0");
  ociSetReportedVersion("8.1.7.4.0");
  EXPECT_EQ(connection.getVersion(), "19.0.0.0.0");
  connection.close(false);
  open(connection);
  EXPECT_EQ(connection.getVersion(), "8.1.7.4.0");
  // With nullptr the engine reports its own text, which must be nonempty and free of zero bytes.
  ociSetReportedVersion(nullptr);
  connection.close(false);
  open(connection);
  EXPECT_FALSE(connection.getVersion().empty());
  EXPECT_EQ(connection.getVersion().find('\0'), std::string::npos);
  // Restores the case's reported version for the tests that follow.
  ociSetReportedVersion(GetParam().reportedVersion);
}

TEST_P(ConnectTest, ExecuteStatementTakesLengthAndServerOutputBlocksRun) {
  const std::string name = table("exec");
  const std::string statement = "CREATE TABLE " + name + " (id INTEGER) and this is not SQL";
  // The length stops before " and", so only the CREATE TABLE part is parsed and run.
  db.executeStatement(statement.c_str(), static_cast<int>(statement.find(" and")));
  db.setServerOutput(true);
  db.setServerOutput(false);
  // The query succeeds and counts no rows, so the table exists and is empty.
  EXPECT_EQ(firstValue(db, "SELECT COUNT(*) FROM " + name), "0");
  EXPECT_THROW(db.executeStatement("this is not SQL"), Oci7::Exception);
  // The temporary cursors of executeStatement are gone even after a throwing statement.
  EXPECT_TRUE(db.getCursors().empty());
}

// Each engine runs twice: once with its own version text and once with a fixed reported text.
const EngineCase kSqliteCases[] = {{EngineKind::Sqlite, nullptr},
                                   {EngineKind::Sqlite, "9.2.0.1.0"}};
INSTANTIATE_TEST_SUITE_P(Sqlite, ConnectTest, testing::ValuesIn(kSqliteCases), oci7test::caseName);
const EngineCase kPostgresCases[] = {{EngineKind::Postgres, nullptr},
                                     {EngineKind::Postgres, "9.2.0.1.0"}};
INSTANTIATE_TEST_SUITE_P(Postgres, ConnectTest, testing::ValuesIn(kPostgresCases),
                         oci7test::caseName);

}  // namespace
