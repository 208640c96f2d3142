// A throwaway database for end-to-end tests, on any engine: a SQLite file in a scratch folder,
// or a schema of its own in the tests' PostgreSQL database (dropped at the end).
// SQL is run with the engines' own command-line tools, independently of the code under test.
#pragma once

#include <string>

#include "test_support.h"

namespace testsupport {

// The engines, and the same two databases reached through their ODBC drivers (ordalo is given
// an "odbc:" connect string; the checks still read the database with its own tool).
enum class Engine { kSqlite, kPostgres, kOdbcSqlite, kOdbcPostgres };

std::string engineName(Engine engine);
// Whether the database behind the engine is PostgreSQL (natively or through ODBC).
bool onPostgres(Engine engine);

class TestDatabase {
 public:
  TestDatabase(Engine engine, const ScratchDir& dir);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  Engine engine() const { return engine_; }
  // The connect string ordalo is given.
  const std::string& connectString() const { return connect_; }

  // Runs SQL text (several statements separated by ";"); throws on failure.
  void run(const std::string& sql) const;
  // Result of a query as text: one line per row, columns separated by "|", NULL as "<null>".
  std::string query(const std::string& sql) const;

 private:
  Engine engine_;
  std::string connect_;
  std::string sqlitePath_;
  std::string schema_;
};

}  // namespace testsupport
