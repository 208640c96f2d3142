// What the PostgreSQL engine tests share: the tests' server, sessions opened on it, values
// shown and built, and a fixture giving each test a schema of its own.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ocidb/connect/connect_string.h"
#include "ocidb/dialect/postgres/pg_nls_functions.h"
#include "ocidb/dialect/postgres/pg_types.h"
#include "ocidb/engine.h"
#include "test_support.h"

namespace ocidb::pgtest {

using Row = std::vector<Value>;

inline std::string conninfo() {
  return testsupport::postgresConninfo();
}

// The tests' login with one key=value setting replaced.
inline std::string conninfoWith(const std::string& key, const std::string& value) {
  // Splits the login on single spaces and rebuilds it, swapping any item that starts with key= and
  // dropping empty items; e.g. "host=a port=5432" with port and 6000 gives "host=a port=6000",
  // while an absent key is appended at the end.
  std::string in = conninfo(), out;
  std::size_t pos = 0;
  bool replaced = false;
  while (pos < in.size()) {
    std::size_t end = in.find(' ', pos);
    if (end == std::string::npos) end = in.size();
    std::string item = in.substr(pos, end - pos);
    // rfind with a start position of 0 tests whether the item begins with key=, so a key like
    // "port" does not match "xport=".
    if (item.rfind(key + "=", 0) == 0) {
      item = key + "=" + value;
      replaced = true;
    }
    if (!item.empty()) out += (out.empty() ? "" : " ") + item;
    pos = end + 1;
  }
  if (!replaced) out += " " + key + "=" + value;
  return out;
}

// A leading space is added so the first setting also matches " key="; e.g. for "host=a port=5432"
// and port, at is 7, start is 7+4+2=13, and the result is "5432". It returns an empty string when
// the key is absent.
inline std::string setting(const std::string& key) {
  std::string in = " " + conninfo();
  std::size_t at = in.find(" " + key + "=");
  if (at == std::string::npos) return "";
  std::size_t start = at + key.size() + 2;
  // When the value is last, find returns npos and substr takes the rest of the string.
  return in.substr(start, in.find(' ', start) - start);
}

inline std::unique_ptr<Engine> open(const std::string& connect, const std::string& charset = "") {
  EngineOptions options;
  options.oracleCharset = charset;
  return openEngine(parseConnectString(connect, "", ""), options);
}

inline std::string show(const Value& v) {
  switch (v.kind) {
    case ValueKind::Null:
      return "NULL";
    case ValueKind::Integer:
      return "int " + std::to_string(v.integer);
    case ValueKind::Double:
      return "double " + std::to_string(v.real);
    case ValueKind::Decimal:
      return "decimal " + v.text;
    case ValueKind::Text:
      return "text " + v.text;
    case ValueKind::Blob:
      return "blob of " + std::to_string(v.text.size());
    case ValueKind::Date: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "date %04d-%02d-%02d %02d:%02d:%02d", v.date.year,
                    v.date.month, v.date.day, v.date.hour, v.date.minute, v.date.second);
      return buf;
    }
  }
  // Reached only for a kind outside the cases above.
  return "?";
}

inline Value text(std::string s) {
  Value v;
  v.setText(s);
  return v;
}
inline Value integer(std::int64_t i) {
  Value v;
  v.setInteger(i);
  return v;
}

inline std::uint64_t exec(Engine& e, const std::string& sql, const Row& params = {}) {
  auto st = e.prepare(sql);
  st->execute(params);
  return st->rowsAffected();
}

inline std::vector<Row> query(Engine& e, const std::string& sql, const Row& params = {}) {
  auto st = e.prepare(sql);
  st->execute(params);
  std::vector<Row> rows;
  Row row;
  while (st->fetch(row)) rows.push_back(row);
  return rows;
}

inline std::string scalar(Engine& e, const std::string& sql, const Row& params = {}) {
  auto rows = query(e, sql, params);
  // An empty result or a row with no columns gives this marker instead of indexing out of range.
  if (rows.empty() || rows[0].empty()) return "<no row>";
  return show(rows[0][0]);
}

// Returns 0 when f finishes normally. Only EngineError is caught, so any other exception passes
// through to the test.
inline int errorCode(const std::function<void()>& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const EngineError& e) {
    if (message) *message = e.what();
    return e.code();
  }
  return 0;
}

// A schema of the test's own, dropped at the end; `connect()` opens sessions that work in it.
class PostgresEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Takes the first 40 characters of the test name and adds the process id, so runs in separate
    // processes get different schemas; e.g. BindsNull in process 123 becomes pgt_bindsnull_123
    // after the loop below.
    schema_ = "pgt_" + std::string(info->name()).substr(0, 40) + "_" + std::to_string(getpid());
    for (char& c : schema_) {
      c = static_cast<char>(std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(c) : '_');
    }
    auto admin = open(conninfo());
    // Dropping first clears a schema left behind by an earlier run with the same name.
    exec(*admin, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    exec(*admin, "CREATE SCHEMA " + schema_);
    admin->close(true);
  }
  void TearDown() override {
    auto admin = open(conninfo());
    exec(*admin, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    admin->close(true);
  }
  std::string connectText() const {
    // The libpq options setting sets search_path, so unqualified table names in each session
    // resolve to this test's schema.
    return conninfo() + " options='-c search_path=" + schema_ + "'";
  }
  std::unique_ptr<Engine> connect(const std::string& charset = "") {
    return open(connectText(), charset);
  }
  // Set in SetUp and used by TearDown and connectText.
  std::string schema_;
};

}  // namespace ocidb::pgtest
