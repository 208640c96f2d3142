// Test helpers of the run driver: a clean process state per test and the console captured.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace ordalo::testing {

// Resets settings, counters, option lists and the log; sends the console to a scratch file.
class DriverState {
 public:
  DriverState();
  ~DriverState();
  std::string console() const;  // everything written to the console so far
  const testsupport::ScratchDir& dir() const { return dir_; }
  // parseCommandLine with "ordalo" as argv[0].
  int parse(const std::vector<std::string>& args);

 private:
  testsupport::ScratchDir dir_;
  std::string consolePath_;
};

}  // namespace ordalo::testing
