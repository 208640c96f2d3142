// The PostgreSQL engine's array execute against the tests' own server: each refused row named
// with its own error whether the rows go as INSERTs or through COPY, every value kept as bound,
// and rows streamed from a producer.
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
#include "ocidb/postgres/postgres_engine_test.h"
#include "test_support.h"

namespace ocidb {
namespace {

using namespace pgtest;

TEST_F(PostgresEngineTest, ArrayExecuteFailsExactlyTheBadRowAndResumes) {
  auto e = connect();
  exec(*e, "CREATE TABLE t (id integer PRIMARY KEY, v varchar(5))");
  for (std::size_t bad : {std::size_t{0}, std::size_t{7}, std::size_t{999}, std::size_t{1000},
                          std::size_t{1500}, std::size_t{2499}}) {
    SCOPED_TRACE(bad);
    exec(*e, "DELETE FROM t");
    std::vector<Row> rows;
    for (int i = 0; i < 2500; ++i) {
      rows.push_back({integer(i), text(static_cast<std::size_t>(i) == bad ? "too long" : "ok")});
    }
    auto st = e->prepare("INSERT INTO t VALUES ($1, $2)");
    std::optional<EngineError> error;
    std::uint64_t affected = 0;
    std::size_t stop = st->executeArray(rows, error, affected);
    EXPECT_EQ(stop, bad);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), 12899);
    EXPECT_EQ(affected, bad);
    EXPECT_EQ(scalar(*e, "SELECT count(*) FROM t"), "int " + std::to_string(bad));
    error.reset();
    std::span<const Row> rest(rows.begin() + static_cast<long>(bad) + 1, rows.end());
    EXPECT_EQ(st->executeArray(rest, error, affected), rest.size());
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(affected, rest.size());
    EXPECT_EQ(scalar(*e, "SELECT count(*) FROM t"), "int 2499");
  }
  // Statements of other shapes, with expressions, quoted texts that look like placeholders,
  // defaults and a trailing clause: every row lands once, with its own values.
  exec(*e, "CREATE TABLE x (id integer UNIQUE, d timestamp, note text, k integer DEFAULT 7)");
  struct Shape {
    std::string sql;
    std::string firstNote;
  } shapes[] = {
      {"INSERT INTO x (id, d, note) VALUES ($1::integer, to_date($2, 'DD/MM/YYYY'), '$1 ' || $1)",
       "$1 0"},
      {"insert into x (note, id, d, k) values ( $1::text||'-$2', $1::integer, NULL, DEFAULT ) ;",
       "0-$2"},
      {"INSERT INTO x (id, note) VALUES ($1, 'x') ON CONFLICT (id) DO NOTHING", "x"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.sql);
    exec(*e, "DELETE FROM x");
    auto st = e->prepare(shape.sql);
    std::vector<Row> rows;
    for (int i = 0; i < 1203; ++i) {
      Row r{text(std::to_string(i))};
      if (st->parameterCount() == 2) r.push_back(text("31/12/1999"));
      rows.push_back(r);
    }
    std::optional<EngineError> error;
    std::uint64_t affected = 0;
    EXPECT_EQ(st->executeArray(rows, error, affected), rows.size());
    EXPECT_FALSE(error.has_value()) << (error ? error->what() : "");
    EXPECT_EQ(affected, rows.size());
    EXPECT_EQ(scalar(*e, "SELECT count(DISTINCT id) FROM x WHERE k = 7"), "int 1203");
    EXPECT_EQ(scalar(*e, "SELECT note FROM x WHERE id = 0"), "text " + shape.firstNote);
  }

  auto update = e->prepare("UPDATE t SET v = $1 WHERE id < $2");
  std::optional<EngineError> error;
  std::uint64_t affected = 0;
  std::vector<Row> rows{{text("a"), integer(10)}, {text("b"), integer(5)}};
  EXPECT_EQ(update->executeArray(rows, error, affected), 2u);
  EXPECT_EQ(affected, 15u);  // ids 0..9, then 0..4
}

// A caller's loop over an array execute, as the imports run it: each bad row is reported alone
// with its own error, the caller resumes after it, and every other row lands once. The bad rows
// sit where a failed batch's replay splits it: first, last, side by side, on both sides of a
// batch boundary, one in every slice, all rows; a duplicate key fails only after the row it
// repeats. Both multi-row forms (arrays, and VALUES lists for a tuple with DEFAULT).
TEST_F(PostgresEngineTest, ArrayExecuteReportsEachBadRowWhereverItSits) {
  auto e = connect();
  exec(*e, "CREATE TABLE t (id integer PRIMARY KEY, v varchar(5), k integer DEFAULT 7, q text)");
  auto range = [](std::size_t first, std::size_t end, std::size_t step) {
    std::vector<std::size_t> out;
    for (std::size_t i = first; i < end; i += step) out.push_back(i);
    return out;
  };
  struct Case {
    std::string name;
    std::size_t rows;
    std::vector<std::size_t> tooLong;
    std::vector<std::size_t> duplicates;  // repeats the id of the row 50 before it
  } cases[] = {
      {"first row", 1200, {0}, {}},
      {"last row", 1200, {1199}, {}},
      {"first and last of a batch", 1200, {0, 999}, {}},
      {"both sides of the batch boundary", 2100, {999, 1000}, {}},
      {"side by side", 1200, {300, 301, 302, 303}, {}},
      {"one in every slice", 1200, range(5, 1200, 16), {}},
      {"at the edges of growing slices", 1200, {15, 16, 47, 48, 111, 112, 240, 496}, {}},
      {"one in a hundred", 3000, range(99, 3000, 100), {}},
      {"every row", 40, range(0, 40, 1), {}},
      {"all but the last", 40, range(0, 39, 1), {}},
      {"duplicate keys", 1200, {500}, {60, 501, 777}},
  };
  const std::string statements[] = {
      "INSERT INTO t (id, v, q) VALUES ($1, $2, current_query())",
      "INSERT INTO t (id, v, k, q) VALUES ($1, $2, DEFAULT, current_query())",
  };
  for (const std::string& sql : statements) {
    auto st = e->prepare(sql);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " / " + sql);
      exec(*e, "DELETE FROM t");
      std::vector<Row> rows;
      std::vector<std::pair<std::size_t, int>> expected;  // bad row and its error number
      std::int64_t goodSum = 0;
      for (std::size_t i = 0; i < c.rows; ++i) {
        auto id = static_cast<std::int64_t>(i);
        bool tooLong = std::find(c.tooLong.begin(), c.tooLong.end(), i) != c.tooLong.end();
        bool duplicate =
            std::find(c.duplicates.begin(), c.duplicates.end(), i) != c.duplicates.end();
        if (duplicate) id -= 50;
        rows.push_back({integer(id), text(tooLong ? "too long" : "r" + std::to_string(i % 1000))});
        if (tooLong) {
          expected.push_back({i, 12899});
        } else if (duplicate) {
          expected.push_back({i, 1});
        } else {
          goodSum += id;
        }
      }
      std::vector<std::pair<std::size_t, int>> failed;
      std::uint64_t loaded = 0;
      std::span<const Row> all(rows);
      for (std::size_t offset = 0; offset < rows.size();) {
        std::span<const Row> rest = all.subspan(offset);
        std::optional<EngineError> error;
        std::uint64_t affected = 0;
        std::size_t stop = st->executeArray(rest, error, affected);
        loaded += affected;
        if (stop >= rest.size()) {
          EXPECT_FALSE(error.has_value()) << error->what();
          break;
        }
        ASSERT_TRUE(error.has_value()) << "row " << offset + stop;
        EXPECT_EQ(affected, stop) << "rows before row " << offset + stop;
        failed.push_back({offset + stop, error->code()});
        offset += stop + 1;
      }
      EXPECT_EQ(failed, expected);
      const std::size_t good = c.rows - expected.size();
      EXPECT_EQ(loaded, good);
      EXPECT_EQ(scalar(*e, "SELECT count(*) FROM t WHERE k = 7"), "int " + std::to_string(good));
      if (good > 0) {
        EXPECT_EQ(scalar(*e, "SELECT sum(id)::bigint FROM t"), "int " + std::to_string(goodSum));
      }
      // A batch with one bad row is replayed mostly many rows to one statement (which reads
      // its rows from unnest).
      if (c.name == "one in a hundred" && sql == statements[0]) {
        EXPECT_EQ(scalar(*e,
                         "SELECT (count(*) FILTER (WHERE q NOT LIKE '%unnest(%') < count(*) / 4)"
                         "::integer FROM t"),
                  "int 1");
      }
    }
  }
}

// The session after an array execute that stopped at a bad row: a query streaming since before
// goes on to its last row, the rows before the bad one stay through a commit, and a savepoint
// taken before the execute undoes it.
TEST_F(PostgresEngineTest, ArrayExecuteStoppedAtABadRowLeavesTheSessionWhole) {
  auto e = connect();
  exec(*e, "CREATE TABLE t (id integer PRIMARY KEY, v varchar(5))");
  auto insert = e->prepare("INSERT INTO t VALUES ($1, $2)");
  auto run = [&](std::size_t first, std::size_t bad) {
    std::vector<Row> rows;
    for (std::size_t i = first; i < first + 600; ++i) {
      rows.push_back({integer(static_cast<std::int64_t>(i)), text(i == bad ? "too long" : "ok")});
    }
    std::optional<EngineError> error;
    std::uint64_t affected = 0;
    std::size_t stop = insert->executeArray(rows, error, affected);
    EXPECT_EQ(stop, bad - first);
    EXPECT_TRUE(error.has_value() && error->code() == 12899);
  };
  auto query = e->prepare("SELECT g FROM generate_series(1, 10000) g");
  query->execute({});
  Row row;
  int seen = 0;
  while (seen < 100 && query->fetch(row)) ++seen;
  run(0, 450);
  run(1000, 1000);  // the bad row first: nothing of that execute is left
  while (query->fetch(row)) ++seen;
  EXPECT_EQ(seen, 10000);
  e->commit();
  EXPECT_EQ(scalar(*e, "SELECT count(*) FROM t"), "int 450");
  e->savepoint("before_array");
  run(2000, 2599);
  EXPECT_EQ(scalar(*e, "SELECT count(*) FROM t"), "int 1049");
  e->rollbackToSavepoint("before_array");
  EXPECT_EQ(scalar(*e, "SELECT count(*) FROM t"), "int 450");
}

// Rows of an array execute reach the table exactly as the same values one at a time would:
// texts with the characters that mean something in array literals, nulls, every value kind,
// bytes (which go one by one), and a literal the target column's type must read.
TEST_F(PostgresEngineTest, ArrayExecuteKeepsEveryValueAsBound) {
  auto e = connect();
  exec(*e,
       "CREATE TABLE a (id integer, t text, n numeric, f float8, d timestamp, b bytea, "
       "k timestamp, q text)");
  const std::string texts[] = {"a\"b",      "back\\slash\\", "{braces}", "comma, here",
                               "NULL",      " spaced ",      "",         "'quote'",
                               "new\nline", "\\\"",          "è ü"};
  Value dec, dbl, date, blob, null;
  dec.setDecimal("-12.5");
  dbl.setDouble(0.1);
  date.setDate({1999, 12, 31, 23, 59, 58});
  blob.setBlob(std::string("\0\xab", 2));
  for (bool withBytes : {false, true}) {
    SCOPED_TRACE(withBytes ? "with bytes" : "without bytes");
    exec(*e, "DELETE FROM a");
    std::vector<Row> rows;
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      rows.push_back({integer(static_cast<std::int64_t>(i)), text(texts[i]), i % 2 ? dec : null,
                      i % 2 ? null : dbl, i % 3 ? date : null, withBytes && i == 4 ? blob : null});
    }
    auto st = e->prepare(
        "INSERT INTO a (id, t, n, f, d, b, k, q) VALUES ($1, $2, $3, $4, $5, $6, "
        "'2001-02-03 04:05:06', current_query())");
    std::optional<EngineError> error;
    std::uint64_t affected = 0;
    EXPECT_EQ(st->executeArray(rows, error, affected), rows.size());
    EXPECT_FALSE(error.has_value()) << (error ? error->what() : "");
    EXPECT_EQ(affected, rows.size());
    auto back = query(*e, "SELECT id, t, n, f, d, b, k FROM a ORDER BY id");
    ASSERT_EQ(back.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(texts[i]);
      EXPECT_EQ(back[i][1].text, texts[i]);
      for (std::size_t c : {2u, 3u, 4u, 5u}) {
        EXPECT_EQ(show(back[i][c]), show(rows[i][c])) << "column " << c;
      }
      EXPECT_EQ(show(back[i][6]), "date 2001-02-03 04:05:06");
    }
    // Without bytes the rows went many to one statement, not one by one.
    if (withBytes) continue;
    EXPECT_EQ(scalar(*e, "SELECT count(DISTINCT q) FROM a"), "int 1");
    EXPECT_EQ(scalar(*e,
                     "SELECT count(*) FROM a WHERE q LIKE 'INSERT INTO a (id, t, n, f, d, b, "
                     "k, q) VALUES ($1, $2, $3%'"),
              "int 0");
  }
}

// The imports' statement, INSERT INTO t (columns) VALUES of placeholders only, streams with
// COPY (the rows' current_query() is the COPY). Every refused row is still reported alone, in
// order, with the error the same row gets when executed alone; every other row lands once.
TEST_F(PostgresEngineTest, ArrayExecuteThroughCopyReportsEachRefusedRowWithItsOwnError) {
  auto e = connect();
  exec(*e,
       "CREATE TABLE c (id integer PRIMARY KEY, v varchar(5), n integer NOT NULL CHECK (n < 100), "
       "d timestamp(0), q text DEFAULT current_query())");
  exec(*e, "CREATE TABLE c_probe (LIKE c INCLUDING ALL)");
  const std::string columns = " (id, v, n, d) VALUES ($1, $2, $3, $4::timestamp(0))";
  auto range = [](std::size_t first, std::size_t end, std::size_t step) {
    std::vector<std::size_t> out;
    for (std::size_t i = first; i < end; i += step) out.push_back(i);
    return out;
  };
  enum Fault { kCheck, kNull, kTooLong, kDuplicate, kBadText };
  struct Case {
    std::string name;
    std::size_t rows;
    std::vector<std::pair<std::size_t, Fault>> bad;
  } cases[] = {
      {"clean", 1024, {}},
      {"first row", 1024, {{0, kCheck}}},
      {"last row", 1024, {{1023, kNull}}},
      {"side by side, each fault",
       1024,
       {{300, kCheck}, {301, kNull}, {302, kTooLong}, {303, kDuplicate}, {304, kBadText}}},
      {"every row", 30, {}},
      {"one in a hundred", 1024, {}},
      {"one in a hundred, then clean, then dense", 4000, {}},
      {"every other row", 600, {}},
      {"runs of refused rows at both ends", 1024, {}},
  };
  for (std::size_t i = 0; i < 30; ++i) cases[4].bad.push_back({i, kCheck});
  for (std::size_t i : range(99, 1024, 100))
    cases[5].bad.push_back({i, i % 200 ? kCheck : kTooLong});
  for (std::size_t i : range(50, 1500, 100)) cases[6].bad.push_back({i, kCheck});
  for (std::size_t i : range(3500, 3600, 3)) cases[6].bad.push_back({i, kNull});
  for (std::size_t i : range(1, 600, 2)) cases[7].bad.push_back({i, i % 4 == 1 ? kCheck : kNull});
  for (std::size_t i : range(0, 70, 1)) cases[8].bad.push_back({i, kCheck});
  for (std::size_t i : range(500, 503, 1)) cases[8].bad.push_back({i, kBadText});
  for (std::size_t i : range(954, 1024, 1)) cases[8].bad.push_back({i, kNull});
  auto st = e->prepare("INSERT INTO c" + columns);
  auto probe = e->prepare("INSERT INTO c_probe" + columns);
  Value when;
  when.setDate({2020, 2, 29, 23, 59, 58});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(*e, "DELETE FROM c");
    std::vector<Row> rows;
    std::vector<std::pair<std::size_t, int>> expected;
    std::int64_t goodSum = 0;
    for (std::size_t i = 0; i < c.rows; ++i) {
      auto id = static_cast<std::int64_t>(i);
      Row r{integer(id), text("r" + std::to_string(i % 1000)), integer(id % 100), when};
      auto fault = std::find_if(c.bad.begin(), c.bad.end(), [&](auto& b) { return b.first == i; });
      if (fault != c.bad.end()) {
        switch (fault->second) {
          case kCheck:
            r[2] = integer(100 + id);
            break;
          case kNull:
            r[2] = Value{};
            break;
          case kTooLong:
            r[1] = text("too long");
            break;
          case kDuplicate:
            r[0] = integer(id - 10);
            break;
          case kBadText:
            r[2] = text("12x");
            break;
        }
        // The same row alone, after the rows before it, gives the expected error.
        exec(*e, "DELETE FROM c_probe");
        if (fault->second == kDuplicate) {
          exec(*e, "INSERT INTO c_probe (id, n) VALUES ($1, 0)", {r[0]});
        }
        int code = errorCode([&] { probe->execute(r); });
        ASSERT_NE(code, 0) << "row " << i;
        expected.push_back({i, code});
      } else {
        goodSum += id;
      }
      rows.push_back(std::move(r));
    }
    std::vector<std::pair<std::size_t, int>> failed;
    std::uint64_t loaded = 0;
    std::span<const Row> all(rows);
    for (std::size_t offset = 0; offset < rows.size();) {
      std::span<const Row> rest = all.subspan(offset);
      std::optional<EngineError> error;
      std::uint64_t affected = 0;
      std::size_t stop = st->executeArray(rest, error, affected);
      loaded += affected;
      EXPECT_EQ(affected, stop) << "rows before row " << offset + stop;
      if (stop >= rest.size()) {
        EXPECT_FALSE(error.has_value()) << error->what();
        break;
      }
      ASSERT_TRUE(error.has_value()) << "row " << offset + stop;
      failed.push_back({offset + stop, error->code()});
      offset += stop + 1;
    }
    EXPECT_EQ(failed, expected);
    const std::size_t good = c.rows - expected.size();
    EXPECT_EQ(loaded, good);
    EXPECT_EQ(scalar(*e, "SELECT count(*) FROM c"), "int " + std::to_string(good));

    // The same rows in one call that goes on past each refused row: the same rows refused with
    // the same errors, in order, and the same rows in the table.
    exec(*e, "DELETE FROM c");
    std::vector<Statement::RowFailure> failures;
    std::uint64_t affected = 0;
    EXPECT_TRUE(st->executeArrayAll(rows, failures, affected));
    std::vector<std::pair<std::size_t, int>> refused;
    for (const auto& f : failures) refused.push_back({f.row, f.error.code()});
    EXPECT_EQ(refused, expected);
    EXPECT_EQ(affected, good);
    EXPECT_EQ(scalar(*e, "SELECT count(*) FROM c"), "int " + std::to_string(good));
    if (good == 0) continue;
    EXPECT_EQ(scalar(*e, "SELECT sum(id)::bigint FROM c"), "int " + std::to_string(goodSum));
    // Through COPY, or as the rows before a refused one again in one multi-row INSERT.
    EXPECT_EQ(scalar(*e,
                     "SELECT count(*) FROM c WHERE q NOT LIKE '%COPY c (id, v, n, d) FROM STDIN%' "
                     "AND q NOT LIKE '%unnest(%'"),
              "int 0");
    EXPECT_EQ(scalar(*e, "SELECT min(d) FROM c"), "date 2020-02-29 23:59:58");
  }
}

// Values reach the table through COPY exactly as the same INSERT row by row puts them there:
// texts with the characters that mean something in COPY's text format, nulls, every value
// kind, bytes into bytea, dates into date and timestamp columns.
TEST_F(PostgresEngineTest, ArrayExecuteThroughCopyKeepsEveryValue) {
  auto e = connect();
  const std::string table =
      " (id integer, t text, n numeric, f float8, d timestamp(0), dd date, b bytea, "
      "q text DEFAULT current_query())";
  exec(*e, "CREATE TABLE viacopy" + table);
  exec(*e, "CREATE TABLE alone" + table);
  const std::string texts[] = {"tab\there", "new\nline", "cr\rhere", "back\\slash\\",
                               "\\N",       "\\.",       "",         "end\\",
                               "\t\n",      "è ü",       "NULL",     " spaced "};
  Value dec, dbl, date, blob, null;
  dec.setDecimal("-12.5");
  dbl.setDouble(0.1);
  date.setDate({1999, 12, 31, 23, 59, 58});
  blob.setBlob(std::string("\0\xab\\\n", 4));
  std::vector<Row> rows;
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    rows.push_back({integer(static_cast<std::int64_t>(i)), text(texts[i]), i % 2 ? dec : null,
                    i % 2 ? null : dbl, i % 3 ? date : null, i % 4 ? date : null,
                    i % 5 ? blob : null});
  }
  rows.push_back({null, null, null, null, null, null, null});
  for (const DateTime& edge : {DateTime{1, 1, 1, 0, 0, 0}, DateTime{9999, 12, 31, 23, 59, 59},
                               DateTime{999, 7, 4, 9, 5, 1}}) {
    Value d;
    d.setDate(edge);
    rows.push_back({integer(static_cast<std::int64_t>(rows.size())), null, null, null, d, d, null});
  }
  const std::string values =
      " (id, t, n, f, d, dd, b) VALUES ($1, $2, $3, $4, $5::timestamp(0), $6::timestamp(0), $7)";
  auto st = e->prepare("INSERT INTO viacopy" + values);
  std::optional<EngineError> error;
  std::uint64_t affected = 0;
  EXPECT_EQ(st->executeArray(rows, error, affected), rows.size());
  EXPECT_FALSE(error.has_value()) << (error ? error->what() : "");
  EXPECT_EQ(affected, rows.size());
  auto one = e->prepare("INSERT INTO alone" + values);
  for (const Row& r : rows) one->execute(r);
  EXPECT_EQ(scalar(*e, "SELECT count(*) FROM viacopy WHERE q LIKE '%COPY viacopy %'"),
            "int " + std::to_string(rows.size()));
  const std::string list = "SELECT id, t, n, f, d, dd, b FROM ";
  auto viaCopy = query(*e, list + "viacopy ORDER BY id NULLS LAST");
  auto alone = query(*e, list + "alone ORDER BY id NULLS LAST");
  ASSERT_EQ(viaCopy.size(), alone.size());
  for (std::size_t i = 0; i < alone.size(); ++i) {
    for (std::size_t col = 0; col < alone[i].size(); ++col) {
      EXPECT_EQ(show(viaCopy[i][col]), show(alone[i][col])) << "row " << i << " column " << col;
    }
  }
}

// Targets COPY would treat otherwise keep the statement's own path: a table with an INSERT
// rule (COPY ignores rules), a view with an INSTEAD OF trigger and a table under row security
// (COPY refuses both).
TEST_F(PostgresEngineTest, ArrayExecuteKeepsTheInsertWhereCopyWouldDiffer) {
  auto e = connect();
  exec(*e, "CREATE TABLE base (id integer, v text)");
  exec(*e, "CREATE TABLE audit (id integer)");
  exec(*e, "CREATE TABLE ruled (id integer, v text)");
  exec(*e,
       "CREATE RULE ruled_audit AS ON INSERT TO ruled DO ALSO INSERT INTO audit VALUES (NEW.id)");
  exec(*e, "CREATE VIEW viewed AS SELECT id, v FROM base");
  exec(*e,
       "CREATE FUNCTION viewed_insert() RETURNS trigger LANGUAGE plpgsql AS "
       "$$BEGIN INSERT INTO base VALUES (NEW.id, NEW.v); INSERT INTO audit VALUES (NEW.id); "
       "RETURN NEW; END$$");
  exec(*e,
       "CREATE TRIGGER viewed_insert INSTEAD OF INSERT ON viewed FOR EACH ROW "
       "EXECUTE FUNCTION viewed_insert()");
  exec(*e, "CREATE TABLE secured (id integer, v text)");
  exec(*e, "ALTER TABLE secured ENABLE ROW LEVEL SECURITY");
  exec(*e, "ALTER TABLE secured FORCE ROW LEVEL SECURITY");
  exec(*e, "CREATE POLICY secured_all ON secured USING (true) WITH CHECK (id <> 5)");
  struct Case {
    std::string table;
    std::string check;     // a query over what the rows left behind
    std::string expected;  // its answer
    std::size_t failsAt;   // the row reported failed, rows.size() for none
  } cases[] = {
      {"ruled", "SELECT count(*) FROM audit", "int 20", 20},
      {"viewed", "SELECT count(*) FROM audit", "int 20", 20},
      {"secured", "SELECT count(*) FROM secured", "int 5", 5},
  };
  std::vector<Row> rows;
  for (int i = 0; i < 20; ++i) rows.push_back({integer(i), text("v" + std::to_string(i))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    exec(*e, "DELETE FROM audit");
    auto st = e->prepare("INSERT INTO " + c.table + " (id, v) VALUES ($1, $2)");
    std::optional<EngineError> error;
    std::uint64_t affected = 0;
    EXPECT_EQ(st->executeArray(rows, error, affected), c.failsAt);
    EXPECT_EQ(error.has_value(), c.failsAt < rows.size());
    EXPECT_EQ(affected, c.failsAt);
    EXPECT_EQ(scalar(*e, c.check), c.expected);
  }
}

// Rows of a streamed array execute handed out in pieces, with what the engine says of them.
class PiecedRows final : public Statement::RowSource {
 public:
  PiecedRows(std::vector<Row> rows, std::size_t piece) : rows_(std::move(rows)), piece_(piece) {}
  const std::vector<Value>* next() override {
    if (at_ == rows_.size()) return nullptr;
    return &rows_[at_++];
  }
  bool ready(int) override { return at_ < rows_.size() && at_ % piece_ != 0; }
  void failed(std::size_t row, const EngineError&) override { failedRows.push_back(row); }
  void done(std::size_t rows) override { doneRows = rows; }

  std::vector<std::size_t> failedRows;
  std::size_t doneRows = 0;

 private:
  std::vector<Row> rows_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// A stream goes the INSERT's way from the row COPY cannot take on: from its start where the
// server refuses COPY (row security), from the middle where a row has bytes for a text column.
TEST_F(PostgresEngineTest, AStreamTakesTheInsertWayWhereCopyCannotGo) {
  auto e = connect();
  exec(*e, "CREATE TABLE secured (id integer, v text)");
  exec(*e, "ALTER TABLE secured ENABLE ROW LEVEL SECURITY");
  exec(*e, "ALTER TABLE secured FORCE ROW LEVEL SECURITY");
  exec(*e, "CREATE POLICY secured_all ON secured USING (true) WITH CHECK (id <> 5)");
  exec(*e, "CREATE TABLE plain (id integer, v text CHECK (v <> 'v15'))");
  std::vector<Row> rows;
  for (int i = 0; i < 20; ++i) rows.push_back({integer(i), text("v" + std::to_string(i))});
  std::vector<Row> withBytes = rows;
  withBytes[10][1].setBlob("v10");
  struct Case {
    std::string table;
    std::vector<Row> rows;
    std::vector<std::size_t> failed;
  } cases[] = {{"secured", rows, {5}}, {"plain", withBytes, {15}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    auto st = e->prepare("INSERT INTO " + c.table + " (id, v) VALUES ($1, $2)");
    PiecedRows source(c.rows, 7);
    std::uint64_t affected = 0;
    EXPECT_TRUE(st->executeArrayStream(source, affected));
    EXPECT_EQ(source.failedRows, c.failed);
    EXPECT_EQ(source.doneRows, c.rows.size());
    EXPECT_EQ(affected, c.rows.size() - c.failed.size());
    EXPECT_EQ(scalar(*e, "SELECT count(*) FROM " + c.table),
              "int " + std::to_string(c.rows.size() - c.failed.size()));
    e->commit();
  }
}

}  // namespace
}  // namespace ocidb
