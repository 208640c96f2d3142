// ordalo's option lists and the small readers behind them: the NO_XML= tag list, SET= column
// variables, a #RETURN# line's names, environment references (^NAME^), the token reader and
// the trimming helpers. The input's lines are the texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/column_variables.h"
#include "driver/return_variables.h"
#include "driver/tag_exclusion_list.h"
#include "driver/text_helpers.h"
#include "fuzz_input.h"
#include "ordalo_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ordalo;
  fuzz::resetOrdalo();
  std::vector<std::string> parts = fuzz::splitParts(fuzz::asText(data, size), '\n');
  const std::string& first = fuzz::part(parts, 0);
  const std::string& second = fuzz::part(parts, 1);
  const std::string& third = fuzz::part(parts, 2);

  // The first line becomes the NO_XML= list, and the second and third lines are then tested
  // against it, once as a pair and once with an empty first argument.
  tagExclusionList().assign(first);
  tagExclusionList().excludes(second, third);
  tagExclusionList().excludes("", second);

  for (const std::string& p : parts) {
    // Stops at the first line that addVariable answers with -1, so no later line is added.
    if (addVariable(p) == -1) break;
  }
  for (const std::string& p : parts) findVariable(p);
  upperCaseVariableNames();
  // Runs up to and including variableCount(), so the index equal to the count is also asked for.
  for (int i = 0; i <= variableCount(); ++i) {
    variableName(i);
    variableValue(i);
  }

  // The limit and one-name-per-variable checks apply only when declareReturnVariables returns 0.
  if (declareReturnVariables(first) == 0) {
    fuzz::require(returnCount() >= 0 && returnCount() <= kMaxReturnVariables,
                  "return variable count within its limit");
    fuzz::require(returnNames().size() == static_cast<std::size_t>(returnCount()),
                  "one name per declared return variable");
  }

  for (const std::string& p : parts) {
    std::string line = p;
    std::size_t length = expandEnvironment(line);
    fuzz::require(length == line.size(), "expandEnvironment returns the new length");
    std::string value = p;
    trimValue(value);
    std::string right = p;
    trimRight(right);
    findNoCase(p, second);
  }

  std::size_t tokens = 0;
  // Only the first call passes the first line; each later call passes only the second line. The
  // bound of one token per character plus one aborts a loop that never ends.
  for (auto t = nextToken(first, second); t; t = nextToken(second)) {
    fuzz::require(++tokens <= first.size() + 1, "the token reader ends");
  }
  return 0;
}
