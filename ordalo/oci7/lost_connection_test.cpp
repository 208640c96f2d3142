// A PostgreSQL backend terminated by another session under a fetch, under an execute, or while
// the connection is idle: the layer reports 3113 or 3114, closes the connection and its cursors
// quietly, and a later close stays quiet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine_test_fixture.h"
#include "oci7/auto_cursor.h"
#include "oci7/basic_exception.h"
#include "oci7/connect.h"
#include "oci7/cursor.h"
#include "oci7/exception.h"
#include "oci7/field.h"
#include "test_support.h"

namespace {

using oci7test::EngineCase;
using oci7test::EngineKind;
using oci7test::EngineTest;

// Row and byte limits given to every AutoCursor in this file.
constexpr int kMaxRows = 60;
constexpr int kMaxBufferBytes = 32768;

// The two Oracle codes accepted from any call made on a terminated backend.
bool isConnectionLost(int code) {
  return code == 3113 || code == 3114;
}

class LostConnectionTest : public EngineTest {
 protected:
  // asString is valid only until the buffer changes, so the text is copied into the returned
  // std::string before the cursor is destroyed.
  std::string backendPid() {
    Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
    cursor.open();
    cursor.parse("SELECT pg_backend_pid() FROM dual");
    cursor.execute();
    EXPECT_TRUE(cursor.fetch());
    return cursor.getField(0)->asString();
  }

  // Terminates the backend from a session of its own, now.
  void terminate(const std::string& pid) {
    // The termination comes from a separate Connect, because a session cannot be asked to keep
    // serving after ending its own backend.
    Oci7::Connect other;
    open(other);
    Oci7::AutoCursor cursor(&other, kMaxRows, kMaxBufferBytes, true);
    cursor.open();
    cursor.parse("SELECT pg_terminate_backend(" + pid + ") FROM dual");
    cursor.execute();
    // The fetch makes sure the select has run, and so the termination has been sent, before the
    // test goes on.
    ASSERT_TRUE(cursor.fetch());
  }

  // Terminates the backend from another process after `delay`, while this one is busy.
  void terminateLater(const std::string& pid, const char* delay) {
    // The trailing "&" puts sleep and psql in the background, so std::system returns at once. The
    // caller can then start its long call before the termination arrives 0.5 seconds later. Output
    // is discarded; pid and conninfo are placed inside single quotes.
    const std::string command = std::string("(sleep ") + delay + "; psql -X -q -A -t -d '" +
                                testsupport::postgresConninfo() +
                                "' -c 'SELECT pg_terminate_backend(" + pid +
                                ")') >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // What every lost connection leaves: no logon, every cursor closed and still attached, a
  // quiet close, and a new logon that works.
  void expectClosedQuietly(const std::vector<Oci7::Cursor*>& cursors) {
    // The cursors must stay listed by the connection, in the order given, even though each one is
    // closed.
    EXPECT_FALSE(db.isConnected());
    EXPECT_EQ(db.getCursors(), cursors);
    for (Oci7::Cursor* cursor : cursors) EXPECT_FALSE(cursor->isOpened());
    // close(false) is not quiet, so a throw here would mean the lost connection left something
    // behind to release on the server.
    EXPECT_NO_THROW(db.close(false));
    for (Oci7::Cursor* cursor : cursors) EXPECT_NO_THROW(cursor->close(false));
    // Logging on again with the same Connect shows that the quiet close left it reusable.
    open(db);
    Oci7::AutoCursor check(&db, kMaxRows, kMaxBufferBytes, true);
    check.open();
    check.parse(std::string("SELECT 42 FROM dual"));
    check.execute();
    ASSERT_TRUE(check.fetch());
    EXPECT_STREQ(check.getField(0)->asString(), "42");
  }
};

TEST_P(LostConnectionTest, DuringFetch) {
  const std::string pid = backendPid();
  Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
  // The bystander is opened but never used; it must be closed along with the busy cursor.
  Oci7::Cursor bystander(&db);
  bystander.open();
  cursor.open();
  // Five million rows are far more than one fetch of kMaxRows can bring, so later fetches must
  // reach the terminated backend.
  cursor.parse(std::string("SELECT g, 'row ' || g FROM generate_series(1, 5000000) g"));
  cursor.execute();
  ASSERT_TRUE(cursor.fetch());
  terminate(pid);
  int code = 0;
  // Starts at 1 for the row of the first fetch, made before the termination.
  long rows = 1;
  try {
    while (cursor.fetch()) ++rows;
    ADD_FAILURE() << "all " << rows << " rows fetched from a terminated backend";
  } catch (const Oci7::Exception& e) {
    code = e.getCode();
    EXPECT_TRUE(isConnectionLost(code)) << code << ": " << e.getMessage();
  }
  // The quiet close also drops the cursor's described fields.
  EXPECT_EQ(cursor.getFieldCount(), 0);
  expectClosedQuietly({&cursor, &bystander});
}

TEST_P(LostConnectionTest, DuringExecute) {
  const std::string name = table("busy");
  setUpData({"CREATE TABLE " + name + " (id INTEGER)"});
  const std::string pid = backendPid();
  Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
  cursor.open();
  // pg_sleep holds the execute for 5 seconds; the delayed termination lands 0.5 seconds into it.
  cursor.parse("INSERT INTO " + name + " (id) SELECT 1 FROM (SELECT pg_sleep(5)) s");
  terminateLater(pid, "0.5");
  try {
    cursor.execute();
    ADD_FAILURE() << "the execute outlived its backend";
  } catch (const Oci7::Exception& e) {
    EXPECT_TRUE(isConnectionLost(e.getCode())) << e.getCode() << ": " << e.getMessage();
  }
  expectClosedQuietly({&cursor});
}

// Nothing runs on db between the termination and the call, so the loss is reported by the first
// call that reaches the server. In the commit case either executeStatement or commit may raise it.
TEST_P(LostConnectionTest, NextCallAfterAnIdleTermination) {
  struct Case {
    const char* label;
    std::function<void(Oci7::AutoCursor&)> call;
  };
  const std::vector<Case> cases = {
      {"execute",
       [](Oci7::AutoCursor& c) {
         c.parse(std::string("SELECT 1 FROM dual"));
         c.execute();
       }},
      {"commit",
       [this](Oci7::AutoCursor&) {
         db.executeStatement("SELECT 1 FROM dual");
         db.commit();
       }},
  };
  for (const Case& c : cases) {
    Oci7::AutoCursor cursor(&db, kMaxRows, kMaxBufferBytes, true);
    cursor.open();
    // backendPid uses a cursor of its own; the case's cursor stays open and untouched across the
    // termination.
    terminate(backendPid());
    try {
      c.call(cursor);
      ADD_FAILURE() << c.label << " succeeded on a terminated backend";
    } catch (const Oci7::Exception& e) {
      EXPECT_TRUE(isConnectionLost(e.getCode())) << c.label << ": " << e.getMessage();
    }
    expectClosedQuietly({&cursor});
  }
}

// Deleting a Connect logs off. With its backend terminated, the logoff fails and the Oracle error
// leaves the destructor. When the delete runs while another exception is propagating, that error
// is dropped, so the first exception arrives instead of std::terminate being called.
TEST_P(LostConnectionTest, DestructorReportsAFailedLogoffUnlessUnwinding) {
  // Nothing has noticed the termination before the logoff.
  auto dropWithDeadBackend = [this](bool unwinding) {
    auto* connection = new Oci7::Connect;
    open(*connection);
    std::string pid;
    {
      Oci7::AutoCursor cursor(connection, kMaxRows, kMaxBufferBytes, true);
      cursor.open();
      cursor.parse(std::string("SELECT pg_backend_pid() FROM dual"));
      cursor.execute();
      EXPECT_TRUE(cursor.fetch());
      // The pid is read, and the inner cursor destroyed, before the termination, so that the
      // logoff is the first call to meet the dead backend.
      pid = cursor.getField(0)->asString();
    }
    terminate(pid);
    if (!unwinding) {
      delete connection;
      return;
    }
    // noexcept(false) lets the delete's exception leave when the destructor runs normally. Here it
    // runs during the unwinding of the runtime_error below.
    struct Dropper {
      Oci7::Connect* connection;
      ~Dropper() noexcept(false) { delete connection; }
    } dropper{connection};
    throw std::runtime_error("the first error");
  };
  try {
    dropWithDeadBackend(false);
    ADD_FAILURE() << "the failed logoff was not reported";
  } catch (const Oci7::Exception& e) {
    EXPECT_TRUE(isConnectionLost(e.getCode())) << e.getCode() << ": " << e.getMessage();
  }
  try {
    // With unwinding set, the lambda always throws, so the only accepted outcome is the
    // runtime_error itself.
    dropWithDeadBackend(true);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the first error");
  }
}

// Each test runs once per EngineCase, both on PostgreSQL; caseName gives the instances their
// names.
const EngineCase kPostgresCases[] = {{EngineKind::Postgres, nullptr},
                                     {EngineKind::Postgres, "9.2.0.1.0"}};
INSTANTIATE_TEST_SUITE_P(Postgres, LostConnectionTest, testing::ValuesIn(kPostgresCases),
                         oci7test::caseName);

}  // namespace
