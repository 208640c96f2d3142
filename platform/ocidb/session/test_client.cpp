/*
 * Wraps the OCI7 calls for tests so that every failed call throws an OciTestError carrying the
 * return code and the oerhms text. TestConnection logs on in its constructor and logs off in
 * logoff or its destructor. TestCursor opens a cursor on a connection and is used in the order
 * parse, define or bind, execute, fetch. exec and query each open a cursor of their own that
 * closes when they return. The TestDatabase subclasses give each test a scratch SQLite file or a
 * PostgreSQL schema of its own, reached directly or through ODBC.
 */
#include "ocidb/session/test_client.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "odbc_drivers.h"
#include "test_support.h"

namespace ocidbtest {

namespace {

// Every fetched column lands in a buffer of this many bytes, its terminator included.
constexpr int kTextSize = 4001;

std::string messageOf(OciLda* lda, int code) {
  char buffer[512];
  oerhms(lda, code, buffer, sizeof buffer);
  std::string text = buffer;
  // Drops the trailing newline so the text can sit inside longer messages, such as those check
  // builds.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class SqliteDatabase : public TestDatabase {
 public:
  std::string connectString() const override {
    return "sqlite:" + dir_.file("test.db") + "?mode=rwc";
  }

 private:
  testsupport::ScratchDir dir_;
};

}  // namespace

TestConnection::TestConnection(const std::string& connectString) {
  if (olog(&lda_, &hda_, connectString.c_str(), static_cast<int>(connectString.size()), "", 0, "",
           0, 0) != 0) {
    // olog only signals failure; the code itself is read from the LDA's return-code bytes.
    int code = ociReturnCode(lda_.bytes);
    throw OciTestError(code, messageOf(&lda_, code));
  }
  // Set only after a successful logon, so neither the destructor nor logoff logs off a connection
  // that never opened.
  connected_ = true;
}

TestConnection::~TestConnection() {
  // The result is ignored here, so the destructor never throws.
  if (connected_) ologof(&lda_);
}

std::string TestConnection::message(int code) {
  return messageOf(&lda_, code);
}

void TestConnection::exec(const std::string& sql) {
  TestCursor cursor(*this);
  cursor.parse(sql);
  cursor.execute();
}

// Code 0 with empty text means the statement ran; any exception other than OciTestError passes
// through.
OciTestError TestConnection::failureOf(const std::string& sql) {
  try {
    exec(sql);
  } catch (const OciTestError& e) {
    return e;
  }
  return OciTestError(0, "");
}

std::vector<TestCursor::Column> TestCursor::describeAll() {
  std::vector<Column> columns;
  for (int position = 1;; ++position) {
    // nameLength goes in as the buffer's capacity (63 of 64 bytes) and comes back as the name's
    // length, which cuts the name out of the buffer.
    std::int32_t size = 0, nameLength = 63, display = 0;
    std::int16_t type = 0, precision = 0, scale = 0, nullOk = 0;
    char name[64];
    if (odescr(cda(), position, &size, &type, name, &nameLength, &display, &precision, &scale,
               &nullOk) != 0) {
      // Positions count from 1, and only kOciDescribePastEnd ends the loop; any other failure
      // throws through check.
      if (returnCode() == kOciDescribePastEnd) break;
      check(1, "odescr");
    }
    columns.push_back({std::string(name, static_cast<std::size_t>(nameLength)), type, size});
  }
  return columns;
}

std::vector<Row> TestConnection::query(const std::string& sql) {
  TestCursor cursor(*this);
  cursor.parse(sql);
  // Describing first gives the column count, so one buffer per column can be defined before
  // execute.
  const std::size_t columns = cursor.describeAll().size();
  std::vector<std::vector<char>> buffers;
  std::vector<std::int16_t> indicators(columns);
  for (int position = 1; static_cast<std::size_t>(position) <= columns; ++position) {
    // Each column gets its own vector, so its data pointer stays put while the outer vector grows;
    // odefin writes through these pointers on every ofetch.
    buffers.emplace_back(kTextSize);
    cursor.check(odefin(cursor.cda(), position, buffers.back().data(), kTextSize, kOciTypeString,
                        -1, &indicators[static_cast<std::size_t>(position - 1)], nullptr, -1, -1,
                        nullptr, nullptr),
                 "odefin");
  }
  cursor.execute();
  std::vector<Row> rows;
  while (ofetch(cursor.cda()) == 0) {
    Row row;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      // Indicator -1 marks NULL; otherwise the buffer holds terminated text.
      if (indicators[i] == -1) {
        row.push_back(std::nullopt);
      } else {
        row.push_back(std::string(buffers[i].data()));
      }
    }
    rows.push_back(std::move(row));
  }
  // The fetch loop stops on any nonzero result; only no-data-found is the normal end, and anything
  // else throws.
  if (cursor.returnCode() != kOciNoDataFound) cursor.check(1, "ofetch");
  return rows;
}

std::string TestConnection::scalar(const std::string& sql) {
  std::vector<Row> rows = query(sql);
  // Zero rows, several rows or a row without columns throw with code -1; two rows give "got 2".
  if (rows.size() != 1 || rows[0].empty()) {
    throw OciTestError(-1, "expected one row from " + sql + ", got " + std::to_string(rows.size()));
  }
  return rows[0][0] ? *rows[0][0] : "NULL";
}

void TestConnection::commit() {
  if (ocom(&lda_) != 0) {
    int code = ociReturnCode(lda_.bytes);
    throw OciTestError(code, messageOf(&lda_, code));
  }
}

void TestConnection::logoff() {
  if (!connected_) return;
  // Cleared before ologof, so a failed logoff is not tried again by the destructor.
  connected_ = false;
  if (ologof(&lda_) != 0) {
    int code = ociReturnCode(lda_.bytes);
    throw OciTestError(code, messageOf(&lda_, code));
  }
}

OciTestError tryLogon(const std::string& connectString) {
  try {
    TestConnection connection(connectString);
    connection.logoff();
  } catch (const OciTestError& e) {
    return e;
  }
  return OciTestError(0, "");
}

TestCursor::TestCursor(TestConnection& connection) : connection_(connection) {
  check(oopen(&cda_, connection.lda(), nullptr, -1, -1, nullptr, -1), "oopen");
}

TestCursor::~TestCursor() {
  oclose(&cda_);
}

void TestCursor::check(int result, const char* call) {
  if (result == 0) return;
  int code = returnCode();
  throw OciTestError(code, std::string(call) + ": " + connection_.message(code));
}

void TestCursor::parse(const std::string& sql) {
  check(oparse(&cda_, sql.c_str(), -1, 1, 2), "oparse");
}

void TestCursor::bindText(const std::string& name, char* buffer, int size,
                          std::int16_t* indicator) {
  check(
      obndrv(&cda_, name.c_str(), -1, buffer, size, kOciTypeString, -1, indicator, nullptr, -1, -1),
      "obndrv");
}

void TestCursor::execute() {
  check(oexec(&cda_), "oexec");
}

std::unique_ptr<TestDatabase> makeSqliteDatabase(const std::string&) {
  return std::make_unique<SqliteDatabase>();
}

namespace {

// A schema of the test's own in the tests' PostgreSQL database, dropped at the end; the
// connect string puts it first on the search path.
class PostgresDatabase : public TestDatabase {
 public:
  PostgresDatabase(const std::string& testName, bool plain)
      : conninfo_(plain ? plainConninfo() : testsupport::postgresConninfo()) {
    // The process id keeps parallel runs apart. Non-alphanumerics become '_' and letters go lower
    // case, so "My.Test" with pid 12 gives ocit_my_test_12.
    schema_ = "ocit_" + testName.substr(0, 40) + "_" + std::to_string(getpid());
    for (char& c : schema_) {
      c = std::isalnum(static_cast<unsigned char>(c))
              ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
              : '_';
    }
    // Dropping first clears a schema an earlier run of the same test left behind, which would make
    // CREATE fail.
    admin("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    admin("CREATE SCHEMA " + schema_);
  }
  ~PostgresDatabase() override {
    try {
      admin("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    } catch (const OciTestError&) {
      // A schema left behind is dropped by the next run of the same test.
    }
  }
  std::string connectString() const override {
    return conninfo_ + " options='-c search_path=" + schema_ + "'";
  }
  const std::string& schema() const { return schema_; }

 private:
  // The tests' database name with "_plain": the same server's database without orafce.
  static std::string plainConninfo() {
    std::string conninfo = testsupport::postgresConninfo();
    // "dbname=t host=h" becomes "dbname=t_plain host=h"; a conninfo without dbname gets the fixed
    // plain name appended.
    std::size_t at = conninfo.find("dbname=");
    if (at == std::string::npos) return conninfo + " dbname=ordalo_test_plain";
    std::size_t end = conninfo.find(' ', at);
    if (end == std::string::npos) end = conninfo.size();
    return conninfo.insert(end, "_plain");
  }
  void admin(const std::string& sql) const {
    // Each admin statement uses a fresh connection on the bare conninfo, without the schema's
    // search path, and commits.
    TestConnection c(conninfo_);
    c.exec(sql);
    c.commit();
  }
  std::string conninfo_;
  std::string schema_;
};

}  // namespace

std::unique_ptr<TestDatabase> makePostgresDatabase(const std::string& testName) {
  return std::make_unique<PostgresDatabase>(testName, false);
}

std::unique_ptr<TestDatabase> makePlainPostgresDatabase(const std::string& testName) {
  return std::make_unique<PostgresDatabase>(testName, true);
}

namespace {

// The same schema of the test's own, reached through psqlODBC: the driver sets the search path
// at connect.
class OdbcPostgresDatabase : public TestDatabase {
 public:
  // Holding a PostgresDatabase creates and drops the schema in the same way; only the connect
  // string differs.
  explicit OdbcPostgresDatabase(const std::string& testName) : database_(testName, false) {}
  std::string connectString() const override {
    return "odbc:" + testsupport::postgresOdbcString() + "ConnSettings={SET search_path TO " +
           database_.schema() + "};";
  }

 private:
  PostgresDatabase database_;
};

// A scratch SQLite file reached through SQLite's ODBC driver.
class OdbcSqliteDatabase : public TestDatabase {
 public:
  std::string connectString() const override {
    return "odbc:" + testsupport::sqliteOdbcString(dir_.file("test.db"));
  }

 private:
  testsupport::ScratchDir dir_;
};

}  // namespace

std::unique_ptr<TestDatabase> makeOdbcPostgresDatabase(const std::string& testName) {
  return std::make_unique<OdbcPostgresDatabase>(testName);
}

std::unique_ptr<TestDatabase> makeOdbcSqliteDatabase(const std::string&) {
  return std::make_unique<OdbcSqliteDatabase>();
}

}  // namespace ocidbtest
