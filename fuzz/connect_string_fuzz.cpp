// Connect strings: the input's lines are olog's user, password and connect identifier, and an
// Oracle character set name. The target is read as the engines read it, a PostgreSQL target is
// turned into libpq's keywords, and the whole string's echo is masked as ordalo masks it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/command_line.h"
#include "fuzz_input.h"
#include "ocidb/connect/connect_string.h"
#include "ocidb/engine.h"
#include "ocidb/postgres/pg_connect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts = fuzz::splitParts(fuzz::asText(data, size), '\n');
  const std::string& user = fuzz::part(parts, 0);
  const std::string& password = fuzz::part(parts, 1);
  const std::string& connectId = fuzz::part(parts, 2);
  ocidb::EngineOptions options;
  options.oracleCharset = fuzz::part(parts, 3);

  try {
    ocidb::ConnectTarget target = ocidb::parseConnectString(user, password, connectId);
    if (target.kind == ocidb::ConnectTarget::Kind::Postgres) {
      ocidb::pg::ConnectParams params = ocidb::pg::buildConnectParams(target, options);
      fuzz::require(params.keywords.size() == params.values.size(), "a value per keyword");
    }
  } catch (const ocidb::EngineError& e) {
    fuzz::require(e.code() == 12154 || e.code() == 12705, "a bad target is ORA-12154 or 12705");
  }
  ordalo::maskPasswords(user, true);
  ordalo::maskPasswords("CONN=" + user, false);
  try {
    ocidb::pg::clientEncodingFor(options.oracleCharset);
  } catch (const ocidb::EngineError& e) {
    fuzz::require(e.code() == 12705, "an unknown character set is ORA-12705");
  }
  ocidb::pg::searchPathWithOracle(user);
  return 0;
}
