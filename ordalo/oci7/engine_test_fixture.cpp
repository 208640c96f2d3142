/*
 * Parameterised fixture for the database tests: SetUp fixes the version text the session will
 * report, builds the connect string (a new SQLite file in a scratch directory, or the PostgreSQL
 * conninfo) and opens db. TearDown closes db and, on PostgreSQL, drops every table handed out by
 * table(). Table names carry a prefix derived from the test's full name, so cases running side by
 * side do not collide. usageErrorOf turns whatever an action throws into text a test can compare.
 */
#include "engine_test_fixture.h"

#include <cstdio>

#include "oci7/basic_exception.h"
#include "oci7/exception.h"
#include "ocidb/oci_calls.h"

namespace oci7test {

std::string caseName(const testing::TestParamInfo<EngineCase>& info) {
  // The result must be a plain identifier for gtest; for example SQLite with a version text gives
  // SqliteArrayFetch.
  std::string name = info.param.engine == EngineKind::Sqlite ? "Sqlite" : "Postgres";
  name += info.param.reportedVersion != nullptr ? "ArrayFetch" : "SingleRow";
  return name;
}

void PrintTo(const EngineCase& engineCase, std::ostream* out) {
  *out << (engineCase.engine == EngineKind::Sqlite ? "SQLite" : "PostgreSQL") << ", version text "
       << (engineCase.reportedVersion != nullptr ? engineCase.reportedVersion : "of the engine");
}

void EngineTest::SetUp() {
  // Set before open so the session opened at the end of SetUp reports it.
  ociSetReportedVersion(GetParam().reportedVersion);
  if (GetParam().engine == EngineKind::Sqlite) {
    scratch_ = std::make_unique<testsupport::ScratchDir>();
    // mode=rwc lets SQLite create the file on the first open.
    connect_ = "sqlite:" + scratch_->file("oci7.db") + "?mode=rwc";
  } else {
    connect_ = testsupport::postgresConninfo();
  }
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  char id[24];
  // Only the low 32 bits of the hash are kept, so the id is always "o7_", eight hex digits and
  // "_": twelve characters plus the NUL, within 24 bytes.
  std::snprintf(
      id, sizeof id, "o7_%08zx_",
      std::hash<std::string>{}(std::string(info->test_suite_name()) + "." + info->name()) &
          0xffffffffu);
  prefix_ = id;
  open(db);
}

void EngineTest::TearDown() {
  try {
    db.close(true);
    if (isPostgres() && !tables_.empty()) {
      Oci7::Connect cleaner;
      open(cleaner);
      for (const std::string& name : tables_) {
        cleaner.executeStatement(("DROP TABLE IF EXISTS " + name).c_str());
      }
      cleaner.commit();
    }
  } catch (const Common::BasicException& e) {
    // Reported as a test failure instead of thrown, so the version reset below still runs.
    ADD_FAILURE() << "clean-up: " << e.getMessage();
  }
  ociSetReportedVersion(nullptr);
}

std::string EngineTest::table(const std::string& stem) {
  const std::string name = prefix_ + stem;
  bool known = false;
  // Linear scan; a stem asked for twice yields one entry, so the table is dropped once.
  for (const std::string& t : tables_) known = known || t == name;
  if (!known) {
    tables_.push_back(name);
    // A run that died earlier may have left it behind.
    if (isPostgres()) setUpData({"DROP TABLE IF EXISTS " + name});
  }
  return name;
}

void EngineTest::setUpData(const std::vector<std::string>& statements) const {
  Oci7::Connect connection;
  open(connection);
  for (const std::string& statement : statements) {
    connection.executeStatement(statement.c_str());
  }
  connection.commit();
}

std::string usageErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Oci7::Exception& e) {
    return "Oracle error " + std::to_string(e.getCode()) + ": " + e.getMessage();
  } catch (const Common::BasicException& e) {
    // A base exception with a nonzero code is reported by its code alone.
    if (e.getCode() != 0) return "usage error with code " + std::to_string(e.getCode());
    return e.getMessage();
  }
  return "no exception";
}

}  // namespace oci7test
