/*
 * Creates, queries and drops a per-test database by piping SQL to the sqlite3 and psql
 * command-line tools through runProgram. The constructor picks a SQLite file or a fresh PostgreSQL
 * schema and builds ordalo's connect string; query throws on a non-zero exit or any standard error
 * output; the destructor drops the schema.
 */
#include "test_database.h"

#include "odbc_drivers.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace testsupport {

namespace {

// Process id plus a per-process counter, e.g. "t4321_0" then "t4321_1", so parallel test processes
// and several databases in one process get distinct schemas.
std::string uniqueSchemaName() {
  static std::atomic<int> counter{0};
  return "t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

ProgramResult psql(const std::string& schema, const std::string& sql) {
  // Only warnings and worse are printed, so notices stay off standard error, where query would
  // take them as a failure.
  std::string script = "SET client_min_messages = warning;\n";
  if (!schema.empty()) script += "SET search_path = " + schema + ", public;\n";
  script += sql;
  // -X skips the user's psqlrc, -A -t -F "|" give unaligned rows without headers split by '|', and
  // ON_ERROR_STOP ends psql with a non-zero status at the first failing statement.
  return runProgram("/usr/bin/psql",
                    {"-X", "-q", "-A", "-t", "-F", "|", "-P", "null=<null>", "-v",
                     "ON_ERROR_STOP=1", postgresConninfo()},
                    RunOptions{"", {}, script});
}

}  // namespace

std::string engineName(Engine engine) {
  switch (engine) {
    case Engine::kSqlite:
      return "SQLite";
    case Engine::kPostgres:
      return "PostgreSQL";
    case Engine::kOdbcSqlite:
      return "SQLiteOverOdbc";
    case Engine::kOdbcPostgres:
      return "PostgreSQLOverOdbc";
  }
  return "?";
}

bool onPostgres(Engine engine) {
  return engine == Engine::kPostgres || engine == Engine::kOdbcPostgres;
}

TestDatabase::TestDatabase(Engine engine, const ScratchDir& dir) : engine_(engine) {
  if (!onPostgres(engine)) {
    sqlitePath_ = dir.file("test.db");
    connect_ = engine == Engine::kOdbcSqlite ? "odbc:" + sqliteOdbcString(sqlitePath_)
                                             : "sqlite:" + sqlitePath_;
    // Writing a table makes sqlite3 create the file, so the database exists before ordalo connects
    // to it.
    run("CREATE TABLE IF NOT EXISTS created_by_tests (x INTEGER)");
    return;
  }
  schema_ = uniqueSchemaName();
  auto r = psql("", "CREATE SCHEMA " + schema_ + ";");
  if (r.status != 0) throw std::runtime_error("cannot create schema: " + r.err);
  // Both forms put the new schema first on the search path, so unqualified tables are created and
  // found there.
  connect_ = engine == Engine::kOdbcPostgres
                 ? "odbc:" + postgresOdbcString() + "ConnSettings={SET search_path TO " + schema_ +
                       ",public};"
                 : postgresConninfo() + " options='-c search_path=" + schema_ + ",public'";
}

TestDatabase::~TestDatabase() {
  if (!schema_.empty()) psql("", "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE;");
}

void TestDatabase::run(const std::string& sql) const {
  query(sql);
}

std::string TestDatabase::query(const std::string& sql) const {
  ProgramResult r;
  if (!onPostgres(engine_)) {
    r = runProgram(
        "/usr/bin/sqlite3",
        {"-bail", "-batch", "-noheader", "-separator", "|", "-nullvalue", "<null>", sqlitePath_},
        RunOptions{"", {}, sql + ";\n"});
  } else {
    r = psql(schema_, sql + ";\n");
  }
  if (r.status != 0 || !r.err.empty()) {
    throw std::runtime_error(engineName(engine_) + " refused [" + sql + "]: " + r.err);
  }
  return r.out;
}

}  // namespace testsupport
