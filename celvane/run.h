// One run of celvane: arguments, conversion, closing, opening the workbook, result.
#pragma once

#include <string>
#include <vector>

namespace celvane {

// The run's result: lines read (0 or more), -1 for a rejected command line, -3 for a failed
// conversion. `args` are the arguments after the program name.
int run(const std::vector<std::string>& args);

// The 8-bit exit status of a result: 0..252 as counted (252 for more), -3/-2/-1 as 253/254/255.
int exitStatus(int result);

}  // namespace celvane
