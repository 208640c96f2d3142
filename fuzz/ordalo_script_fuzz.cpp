// ordalo's script runner: the input is the script file. Statements are collected, never run;
// the "#RETURN#" line after each "/" declares return variables as in a real run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/return_variables.h"
#include "driver/run_settings.h"
#include "driver/script_runner.h"
#include "fuzz_input.h"
#include "ordalo_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::resetOrdalo();
  ordalo::settings.verbose = size > 0 && data[0] == '-';
  fuzz::writeScratch(fuzz::asText(data, size));
  std::size_t statementBytes = 0;
  bool opened = ordalo::runScript(fuzz::scratchFile(), [&](const std::string& statement) {
    statementBytes += statement.size();
    fuzz::require(ordalo::returnCount() <= ordalo::kMaxReturnVariables,
                  "return variable count within its limit");
  });
  fuzz::require(opened, "the script file opens");
  return 0;
}
