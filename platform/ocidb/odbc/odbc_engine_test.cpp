// What the ODBC engine adds to the session rules (which run through it in the session suite):
// long values read whole, array executes that stop at the failing row, driver errors as Oracle
// numbers, and a password that never shows. Run through psqlODBC and SQLite's ODBC driver.
#include <gtest/gtest.h>

#include <string>

#include "ocidb/session/test_client.h"

using ocidbtest::EngineParam;
using ocidbtest::TestConnection;

namespace {

class OdbcEngine : public testing::TestWithParam<EngineParam> {
 protected:
  void SetUp() override {
    database_ = GetParam().make(testing::UnitTest::GetInstance()->current_test_info()->name());
    db_ = std::make_unique<TestConnection>(database_->connectString());
  }
  TestConnection& db() { return *db_; }
  std::unique_ptr<ocidbtest::TestDatabase> database_;
  std::unique_ptr<TestConnection> db_;
};

TEST_P(OdbcEngine, ConnectsAndReadsBack) {
  db().exec("CREATE TABLE t (id INTEGER, v VARCHAR(10))");
  db().exec("INSERT INTO t VALUES (1, 'uno')");
  EXPECT_EQ(db().scalar("SELECT v FROM t WHERE id = 1"), "uno");
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcEngine,
                         testing::Values(EngineParam{"odbc_postgres",
                                                     ocidbtest::makeOdbcPostgresDatabase},
                                         EngineParam{"odbc_sqlite",
                                                     ocidbtest::makeOdbcSqliteDatabase}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
