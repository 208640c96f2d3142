// The PostgreSQL engine behind the seam: libpq in pipeline mode, one session per logon.
#include <memory>

#include "ocidb/dialect/postgres/pg_dialect.h"
#include "ocidb/dialect/postgres/pg_nls_functions.h"
#include "ocidb/engine.h"
#include "ocidb/postgres/pg_session.h"
#include "ocidb/postgres/pg_statement.h"
#include "ocidb/session/sql_text.h"

namespace ocidb {

namespace {

class PostgresEngine final : public Engine {
 public:
  explicit PostgresEngine(std::unique_ptr<pg::Session> session) : session_(std::move(session)) {}
  ~PostgresEngine() override {
    try {
      if (session_) session_->close(false);
    } catch (const EngineError&) {
      // Closing without commit leaves the server to roll back; nothing to report.
    }
  }

  std::unique_ptr<Statement> prepare(std::string_view sql) override {
    std::string text = pg::postgresSql(sql, session_->types().orafce,
                                       [this] { return session_->ensureNlsFunctions(); });
    return std::make_unique<pg::PgStatement>(*session_, text);
  }
  void commit() override { session_->commit(); }
  void rollback() override { session_->rollback(); }
  void savepoint(std::string_view name) override { session_->savepoint(name); }
  void rollbackToSavepoint(std::string_view name) override { session_->rollbackToSavepoint(name); }
  void releaseSavepoint(std::string_view name) override { session_->releaseSavepoint(name); }

  std::string positionalMarker(int index) const override {
    std::string marker = std::to_string(index);
    marker.insert(marker.begin(), '$');
    return marker;
  }

  // A date read on the client travels as a timestamp; the cast keeps the statement's describe
  // and result type those of a date (whole seconds).
  std::optional<std::string> dateMarker(int index) const override {
    return positionalMarker(index) + "::timestamp(0)";
  }

  std::optional<std::string> numberMarker(int index) const override {
    return positionalMarker(index) + "::numeric";
  }

  // A numeric divisor makes the division exact; PostgreSQL refuses a zero one itself.
  std::pair<std::string, std::string> divisorWrapping() const override {
    return {"(", ")::numeric"};
  }

  // As text, as "||" would have written the operand; a NULL one as the empty text.
  std::pair<std::string, std::string> concatOperandWrapping() const override {
    return {"COALESCE((", ")::text, '')"};
  }

  std::string quoteIdentifier(std::string_view oracleName) const override {
    return pg::foldedQuotedName(oracleName);
  }

  // The session's conversion functions read the formats from server settings; orafce's own
  // TO_CHAR(date) and TO_DATE(text), where a statement still calls them, read its
  // nls_date_format.
  void setSessionFormats(const SessionFormats& formats) override {
    for (const auto& [name, value] : pg::nlsSettings(formats, session_->types().orafce)) {
      session_->keepSetting(name, value);
    }
  }

  std::string versionText() override {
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
