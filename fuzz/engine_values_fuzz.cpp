// Values inside the engines: the PostgreSQL engine's reading of the server's text forms (the
// input's first byte picks the column kind, the rest is the text), and the Oracle functions the
// SQLite engine adds (SUBSTR, INSTR, TRUNC, TO_CHAR, TO_NUMBER, TO_DATE, DECODE, NVL) called on
// an in-memory database with the input's lines as arguments, numbers bound as doubles or as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "ocidb/dialect/postgres/pg_types.h"
#include "ocidb/engine.h"

namespace {

struct SqliteCalls {
  std::unique_ptr<ocidb::Engine> engine;
  std::vector<std::unique_ptr<ocidb::Statement>> statements;
};

SqliteCalls& sqliteCalls() {
  static SqliteCalls calls = [] {
    SqliteCalls c;
    ocidb::ConnectTarget target;
    target.kind = ocidb::ConnectTarget::Kind::Sqlite;
    target.location = ":memory:";
    target.create = true;
    c.engine = ocidb::openSqliteEngine(target, {});
    for (const char* sql : {
             "SELECT SUBSTR(?1, ?2, ?3), SUBSTR(?1, ?2)",
             "SELECT INSTR(?1, ?4, ?2, ?3), INSTR(?1, ?4, ?2), INSTR(?1, ?4)",
             "SELECT TRUNC(?2, ?3), TRUNC(?2)",
             "SELECT TO_CHAR(?2, ?4), TO_CHAR(?2)",
             "SELECT TO_NUMBER(?1), TO_NUMBER(?1, ?4)",
             "SELECT TO_DATE(?1, ?4), TO_DATE(?1)",
             "SELECT TO_CHAR(TO_DATE(?1), ?4), TRUNC(TO_DATE(?1), ?4)",
             "SELECT DECODE(?1, ?4, ?2, ?3), NVL(?1, ?4), NVL2(?1, ?2, ?3)",
         }) {
      c.statements.push_back(c.engine->prepare(sql));
    }
    return c;
  }();
  return calls;
}

void callSqliteFunctions(const std::vector<std::string>& parts, bool numbersAsText) {
  std::vector<ocidb::Value> params(4);
  params[0].setText(fuzz::part(parts, 0));
  for (std::size_t i : {1, 2}) {
    const std::string& number = fuzz::part(parts, i);
    if (numbersAsText) {
      params[i].setText(number);
    } else {
      params[i].setDouble(std::strtod(number.c_str(), nullptr));
    }
  }
  params[3].setText(fuzz::part(parts, 3));
  std::vector<ocidb::Value> row;
  for (auto& statement : sqliteCalls().statements) {
    try {
      auto count = static_cast<std::size_t>(statement->parameterCount());
      statement->execute(
          std::span<const ocidb::Value>(params).first(std::min<std::size_t>(count, 4)));
      while (statement->fetch(row)) {
      }
    } catch (const ocidb::EngineError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::asText(data, size);
  if (text.empty()) return 0;
  unsigned char mode = static_cast<unsigned char>(text.front());
  text.remove_prefix(1);
  if (mode < 0x80) {
    callSqliteFunctions(fuzz::splitParts(text, '\n'), mode & 1);
  } else {
    auto decoder = static_cast<ocidb::pg::Decoder>((mode - 0x80) % 7);
    ocidb::Value value;
    ocidb::pg::decodeValue(decoder, text.data(), static_cast<int>(text.size()), value);
  }
  return 0;
}
