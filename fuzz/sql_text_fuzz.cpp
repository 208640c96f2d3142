// The session layer's readers of Oracle SQL: the tokenizer (whose tokens must give back the
// input, and whose strings' values must survive quoting), the quoted-run reader, the first keyword,
// the top-level splitter, the rewrite into an engine's SQL with positional and date markers and
// wrapped divisors, the SQLite engine's date arithmetic, and the PL/SQL block reader. The input
// is one statement.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "ocidb/dialect/sqlite/sqlite_expressions.h"
#include "ocidb/engine.h"
#include "ocidb/session/plsql_block.h"
#include "ocidb/session/sql_text.h"

namespace {

// The rewriter asks an engine only for its markers and its quoting; these two stand for the
// engines' two styles (numbered "?" markers, and "$n" markers with date and number markers).
class MarkerEngine : public ocidb::Engine {
 public:
  explicit MarkerEngine(bool dollarMarkers) : dollar_(dollarMarkers) {}
  std::unique_ptr<ocidb::Statement> prepare(std::string_view) override { return nullptr; }
  void commit() override {}
  void rollback() override {}
  void savepoint(std::string_view) override {}
  void rollbackToSavepoint(std::string_view) override {}
  void releaseSavepoint(std::string_view) override {}
  std::string positionalMarker(int index) const override {
    return (dollar_ ? "$" : "?") + std::to_string(index);
  }
  std::string quoteIdentifier(std::string_view name) const override {
    return "\"" + std::string(name) + "\"";
  }
  std::optional<std::string> dateMarker(int index) const override {
    if (!dollar_) return std::nullopt;
    return "$" + std::to_string(index) + "::timestamp";
  }
  std::optional<std::string> numberMarker(int index) const override {
    if (!dollar_) return std::nullopt;
    return "$" + std::to_string(index) + "::numeric";
  }
  std::pair<std::string, std::string> divisorWrapping() const override {
    if (!dollar_) return {"DIV(", ")"};
    return {"(", ")::numeric"};
  }
  std::string versionText() override { return {}; }
  bool alive() override { return true; }
  void close(bool) override {}

 private:
  bool dollar_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sql = fuzz::asText(data, size);

  std::string joined;
  for (const ocidb::SqlToken& t : ocidb::tokenizeSql(sql)) {
    joined += t.text;
    if (t.type == ocidb::SqlToken::Type::String) {
      std::string value = ocidb::stringLiteralValue(t.text);
      fuzz::require(ocidb::stringLiteralValue(ocidb::quotedLiteral(value)) == value,
                    "a string's value survives quoting");
    }
  }
  fuzz::require(joined == sql, "the tokens give back the SQL");
  for (std::size_t at = 0; at < sql.size(); ++at) {
    fuzz::require(ocidb::endOfQuotedRun(sql, at) <= sql.size(), "a quoted run ends in the text");
  }

  ocidb::firstKeyword(sql);
  ocidb::splitTopLevel(sql, ',');
  ocidb::splitTopLevel(sql, ';');

  // The SQLite engine's reading of date arithmetic, with one date column D.
  const ocidb::DateColumnTest dateColumnD = [](std::string_view name) { return name == "D"; };
  ocidb::rewriteArithmetic(sql, dateColumnD);
  ocidb::isDateExpression(sql, dateColumnD);
  ocidb::isArithmeticExpression(sql);
  ocidb::withoutCallsOf(sql, "F");

  static const MarkerEngine question(false);
  static const MarkerEngine dollar(true);
  for (const MarkerEngine* engine : {&question, &dollar}) {
    try {
      ocidb::EngineSql rewritten = ocidb::rewriteForEngine(sql, *engine);
      fuzz::require(rewritten.markers.size() <= sql.size(), "no more markers than characters");
    } catch (const ocidb::EngineError&) {
    }
  }

  if (ocidb::isBlock(sql)) {
    try {
      ocidb::parseBlock(sql);
    } catch (const ocidb::EngineError&) {
    }
  }
  return 0;
}
