// Test-only helpers over the OCI7 calls: a connection and a cursor that throw OciTestError
// (Oracle number and oerhms text) when a call fails, plus the per-engine test databases that the
// engine-independent session suite runs against.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ocidb/oci_calls.h"

namespace ocidbtest {

class OciTestError : public std::runtime_error {
 public:
  OciTestError(int errorCode, const std::string& message)
      : std::runtime_error(message), code(errorCode) {}
  int code;
};

using Row = std::vector<std::optional<std::string>>;  // nullopt: NULL

class TestConnection {
 public:
  explicit TestConnection(const std::string& connectString);
  ~TestConnection();
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  OciLda* lda() { return &lda_; }
  std::string message(int code);  // oerhms text without its trailing newline
  void exec(const std::string& sql);
  std::vector<Row> query(const std::string& sql);  // every column fetched as text
  std::string scalar(const std::string& sql);      // first column of the only row; "NULL" for NULL
  void commit();
  void logoff();
  // Runs a statement and returns its error (code 0 when it succeeded).
  OciTestError failureOf(const std::string& sql);

 private:
  OciLda lda_{};
  OciHda hda_{};
  bool connected_ = false;
};

// Logs on and off; the error (code 0 on success).
OciTestError tryLogon(const std::string& connectString);

class TestCursor {
 public:
  explicit TestCursor(TestConnection& connection);
  ~TestCursor();
  TestCursor(const TestCursor&) = delete;
  TestCursor& operator=(const TestCursor&) = delete;

  OciCda* cda() { return &cda_; }
  int returnCode() const { return ociReturnCode(cda_.bytes); }
  std::uint32_t rowsProcessed() const { return ociRowsProcessed(cda_.bytes); }
  void check(int result, const char* call);  // throws OciTestError when result != 0

  void parse(const std::string& sql);
  // The select list as odescr describes it, position after position to its end.
  struct Column {
    std::string name;
    std::int16_t type = 0;
    std::int32_t size = 0;
  };
  std::vector<Column> describeAll();
  void bindText(const std::string& name, char* buffer, int size, std::int16_t* indicator = nullptr);
  void execute();

 private:
  TestConnection& connection_;
  OciCda cda_{};
};

// A fresh, empty database of one engine for one test.
class TestDatabase {
 public:
  virtual ~TestDatabase() = default;
  virtual std::string connectString() const = 0;
};
using TestDatabaseFactory = std::unique_ptr<TestDatabase> (*)(const std::string& testName);

struct EngineParam {
  const char* name;
  TestDatabaseFactory make;
  friend void PrintTo(const EngineParam& p, std::ostream* os) { *os << p.name; }
};

std::unique_ptr<TestDatabase> makeSqliteDatabase(const std::string& testName);
// A schema of the test's own in the tests' PostgreSQL database (ORDALO_TEST_PG).
std::unique_ptr<TestDatabase> makePostgresDatabase(const std::string& testName);
// The same in the database of that name with "_plain", which has no orafce.
std::unique_ptr<TestDatabase> makePlainPostgresDatabase(const std::string& testName);
// A schema of the test's own as above, reached through psqlODBC ("odbc:Driver=...").
std::unique_ptr<TestDatabase> makeOdbcPostgresDatabase(const std::string& testName);
// A scratch SQLite file reached through SQLite's ODBC driver.
std::unique_ptr<TestDatabase> makeOdbcSqliteDatabase(const std::string& testName);

}  // namespace ocidbtest
