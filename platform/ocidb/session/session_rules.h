// The fixture of the session rules: one test database per case from the engine's factory,
// and a connection to it. The rules are written once, in the session_rules*_test.cpp files,
// and run against every engine set-up the main file instantiates.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "ocidb/session/test_client.h"

namespace ocidbtest {

class SessionRules : public testing::TestWithParam<EngineParam> {
 protected:
  void SetUp() override {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // Rules that stand on Oracle's SQL functions and types (TRUNC of a date, SUBSTR and INSTR
    // with Oracle's positions, VARCHAR2, DATE with a time of day), which a PostgreSQL database has
    // only with orafce.
    static const std::set<std::string> needOracleFunctions = {
        "OracleFunctions", "FunctionsAndArithmeticWorkOnTheColumnsOwnTypes",
        "ConversionsFollowTheSessionNls", "DateExpressionsAreDatesAndDateArithmeticIsOracles"};
    std::string test = info->name();
    if (std::string(GetParam().name) == "postgres_plain" &&
        needOracleFunctions.count(test.substr(0, test.find('/')))) {
      GTEST_SKIP() << "needs the Oracle functions of orafce";
    }
    database_ = GetParam().make(info->name());
    db_ = std::make_unique<TestConnection>(database_->connectString());
  }
  void TearDown() override { ociSetReportedVersion(nullptr); }

  TestConnection& db() { return *db_; }
  std::string connectString() const { return database_->connectString(); }
  // The database behind the engine is a SQLite file (natively or through its ODBC driver);
  // otherwise it is a PostgreSQL server.
  static bool onSqlite() {
    std::string name = GetParam().name;
    return name == "sqlite" || name == "odbc_sqlite";
  }

  std::unique_ptr<ocidbtest::TestDatabase> database_;
  std::unique_ptr<TestConnection> db_;
};

}  // namespace ocidbtest
