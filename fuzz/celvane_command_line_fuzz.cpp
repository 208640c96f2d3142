// celvane's command line: each line of the input is one argument. Options that open a log file
// (LOG=, -L) are left out, so that the fuzzer creates no files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "celvane/command_line.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  for (std::string& a : fuzz::splitParts(fuzz::asText(data, size), '\n')) {
    std::string upper = a;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (upper.rfind("LOG=", 0) == 0 || upper == "-L") continue;
    args.push_back(std::move(a));
  }
  celvane::RunSettings settings;
  celvane::Messages messages;
  celvane::parseCommandLine(args, settings, messages);
  for (const std::string& a : args) celvane::trimOptionValue(a);
  return 0;
}
