// The PostgreSQL engine behind the seam: libpq in pipeline mode, one session per logon.
#include <memory>

#include "ocidb/engine.h"
#include "ocidb/pg_session.h"
#include "ocidb/pg_statement.h"

namespace ocidb {

namespace {

// Owns one pg::Session. Transaction, savepoint and liveness calls pass straight to it, while
// positional markers and quoted identifiers are built here without touching it.
class PostgresEngine final : public Engine {
 public:
  explicit PostgresEngine(std::unique_ptr<pg::Session> session) : session_(std::move(session)) {}
  ~PostgresEngine() override {
    try {
      // The session is closed without commit. Only EngineError is caught, so a close failure of
      // that kind never escapes the destructor.
      if (session_) session_->close(false);
    } catch (const EngineError&) {
      // Closing without commit leaves the server to roll back; nothing to report.
    }
  }

  // Every statement is built against this engine's single session.
  std::unique_ptr<Statement> prepare(std::string_view sql) override {
    return std::make_unique<pg::PgStatement>(*session_, sql);
  }
  void commit() override { session_->commit(); }
  void rollback() override { session_->rollback(); }
  void savepoint(std::string_view name) override { session_->savepoint(name); }
  void rollbackToSavepoint(std::string_view name) override { session_->rollbackToSavepoint(name); }
  void releaseSavepoint(std::string_view name) override { session_->releaseSavepoint(name); }

  // PostgreSQL numbers its parameters: index 3 gives "$3".
  std::string positionalMarker(int index) const override {
    std::string marker = std::to_string(index);
    marker.insert(marker.begin(), '$');
    return marker;
  }

  // ASCII capitals are lowered and embedded double quotes doubled, and the result is always
  // wrapped in double quotes: EMP"X becomes "emp""x". This matches PostgreSQL's lower-case folding
  // of unquoted names.
  std::string quoteIdentifier(std::string_view oracleName) const override {
    std::string out = "\"";
    for (char c : oracleName) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
    return out;
  }

  std::string versionText() override {
    // The session is checked, and may be restored, before it is asked for its version.
    session_->ensureAlive();
    return session_->serverVersion();
  }
  bool alive() override { return session_->alive(); }
  void close(bool commitFirst) override { session_->close(commitFirst); }

 private:
  std::unique_ptr<pg::Session> session_;
};

}  // namespace

std::unique_ptr<Engine> openPostgresEngine(const ConnectTarget& target,
                                           const EngineOptions& options) {
  return std::make_unique<PostgresEngine>(pg::openSession(target, options));
}

}  // namespace ocidb
