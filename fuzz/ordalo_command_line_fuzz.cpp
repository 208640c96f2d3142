// ordalo's command line: each line of the input is one argument. Options that open a log file
// (LOG=, LOG_A=, -L) are left out, so that the fuzzer creates no files; each argument's echo
// is masked as the run masks it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/text_helpers.h"
#include "fuzz_input.h"
#include "ordalo_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::resetOrdalo();
  std::vector<std::string> args;
  for (std::string& a : fuzz::splitParts(fuzz::asText(data, size), '\n')) {
    std::string upper = ordalo::upperCased(a);
    if (upper.rfind("LOG", 0) == 0 || upper == "-L") continue;
    args.push_back(std::move(a));
  }
  std::vector<const char*> argv{"ordalo"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  ordalo::parseCommandLine(static_cast<int>(argv.size()), argv.data());
  for (const std::string& a : args) {
    ordalo::maskPasswords(a, false);
    ordalo::maskPasswords(a, true);
  }
  return 0;
}
