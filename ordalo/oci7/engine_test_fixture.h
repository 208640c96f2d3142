// Shared set-up of the class library's database tests: one parameter per engine and fetch mode.
// The fixture only supplies the connect string (a throwaway SQLite file, or the tests' own
// PostgreSQL database) and the version text the session reports, which decides the fetch mode.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "oci7/connect.h"
#include "test_support.h"

namespace oci7test {

enum class EngineKind { Sqlite, Postgres };

struct EngineCase {
  EngineKind engine;
  // Version text reported by the session; null keeps the engine's own (single-row mode).
  const char* reportedVersion;
};

std::string caseName(const testing::TestParamInfo<EngineCase>& info);
void PrintTo(const EngineCase& engineCase, std::ostream* out);

class EngineTest : public testing::TestWithParam<EngineCase> {
 protected:
  // The fixture's connection is closed quietly in TearDown, so destroying it cannot throw.
  ~EngineTest() noexcept override = default;
  void SetUp() override;
  void TearDown() override;

  bool isPostgres() const { return GetParam().engine == EngineKind::Postgres; }
  bool arrayModeExpected() const { return GetParam().reportedVersion != nullptr; }
  // The whole connect string of the case's database.
  const std::string& connectString() const { return connect_; }
  // A table name of this test and case alone (tests of both modes run side by side).
  std::string table(const std::string& stem);
  // Opens `connection` on the case's database.
  void open(Oci7::Connect& connection) const { connection.open(connect_.c_str()); }
  // Runs statements on a connection of its own and commits them.
  void setUpData(const std::vector<std::string>& statements) const;

  Oci7::Connect db;

 private:
  std::unique_ptr<testsupport::ScratchDir> scratch_;
  std::string connect_;
  std::string prefix_;
  std::vector<std::string> tables_;
};

// Runs `action` and returns the text of the usage error it throws (code 0, not an Oracle
// error); a description of anything else.
std::string usageErrorOf(const std::function<void()>& action);

}  // namespace oci7test
