// The PL/SQL block reader: the blocks the session runs itself, step by step. The input is read as
// it stands and as the body of a BEGIN ... END; block. The reader either refuses a block with
// ORA-06550 and a message, or gives the same steps each time, each with what running it needs:
// an assignment or put_line a SELECT of the expression, SELECT ... INTO its targets, db_version
// its two, and a plain SQL statement the statement as the block holds it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "ocidb/engine.h"
#include "ocidb/session/plsql_block.h"

namespace {

using ocidb::BlockStep;

bool sameSteps(const std::vector<BlockStep>& a, const std::vector<BlockStep>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].sql != b[i].sql || a[i].targets != b[i].targets) {
      return false;
    }
  }
  return true;
}

void checkStep(const BlockStep& step, std::string_view block) {
  for (const std::string& target : step.targets) {
    fuzz::require(!target.empty(), "a target names a placeholder");
    for (char c : target) fuzz::require(c < 'a' || c > 'z', "a target is upper case");
  }
  switch (step.kind) {
    case BlockStep::Kind::Assign:
      fuzz::require(step.targets.size() == 1, "an assignment has one target");
      fuzz::require(step.sql.starts_with("SELECT "), "an assignment selects its expression");
      break;
    case BlockStep::Kind::PutLine:
      fuzz::require(step.sql.starts_with("SELECT "), "put_line selects its expression");
      break;
    case BlockStep::Kind::SelectInto:
      fuzz::require(!step.targets.empty(), "SELECT ... INTO has targets");
      fuzz::require(!step.sql.empty(), "SELECT ... INTO keeps its query");
      break;
    case BlockStep::Kind::DbVersion:
      fuzz::require(step.targets.size() == 2, "db_version has two targets");
      break;
    case BlockStep::Kind::Sql:
      fuzz::require(!step.sql.empty() && block.find(step.sql) != std::string_view::npos,
                    "a plain statement is run as the block holds it");
      fuzz::require(step.targets.empty(), "a plain statement has no targets");
      break;
    default:
      fuzz::require(step.targets.empty() && step.sql.empty(), "a call without values");
  }
}

void readBlock(std::string_view block) {
  std::vector<BlockStep> steps;
  try {
    steps = ocidb::parseBlock(block);
  } catch (const ocidb::EngineError& e) {
    fuzz::require(e.code() == 6550, "a block the session cannot run is ORA-06550");
    fuzz::require(e.what()[0] != '\0', "a refusal says why");
    return;
  }
  fuzz::require(ocidb::isBlock(block), "what reads as a block starts like one");
  for (const BlockStep& step : steps) checkStep(step, block);
  fuzz::require(sameSteps(steps, ocidb::parseBlock(block)), "a block reads the same twice");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  readBlock(text);
  readBlock("BEGIN\n" + std::string(text) + "\nEND;");
  return 0;
}
