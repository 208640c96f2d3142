// openEngine: the one place that knows every engine, choosing the one a connect target names.
#include "ocidb/engine.h"
#include "ocidb/oracle_errors.h"

namespace ocidb {

std::unique_ptr<Engine> openEngine(const ConnectTarget& target, const EngineOptions& options) {
  switch (target.kind) {
    case ConnectTarget::Kind::Sqlite:
      return openSqliteEngine(target, options);
    case ConnectTarget::Kind::Postgres:
      return openPostgresEngine(target, options);
    case ConnectTarget::Kind::Odbc:
      return openOdbcEngine(target, options);
  }
  throw EngineError(ora::kUnresolvedConnectId,
                    "could not resolve the connect identifier specified: unknown engine");
}

}  // namespace ocidb
