/*
 * Gives each test a clean process state. The constructor resets every global the parser fills and
 * points the console at a scratch file. The destructor resets again and puts the console back on
 * standard error. parse builds an argv with "ordalo" in front.
 */
#include "driver_test_support.h"

#include <cstdio>

#include "driver/column_variables.h"
#include "driver/command_line.h"
#include "driver/counters.h"
#include "driver/messages.h"
#include "driver/return_variables.h"
#include "driver/run_settings.h"
#include "driver/tag_exclusion_list.h"

namespace ordalo::testing {

namespace {

void resetAll() {
  // Closing the log keeps a file opened by one test from receiving the next test's lines.
  closeLogFile();
  settings = RunSettings{};
  rowsRead = 0;
  rowsRejected = 0;
  clearVariables();
  tagExclusionList().assign("");
  clearReturnVariables();
}

}  // namespace

DriverState::DriverState() : consolePath_(dir_.file("console.txt")) {
  resetAll();
  consoleSink().open(consolePath_, false, TextSink::Flush::kEveryLine);
}

DriverState::~DriverState() {
  resetAll();
  consoleSink().attach(stderr, TextSink::Flush::kEveryLine);
}

std::string DriverState::console() const {
  consoleSink().flush();
  return testsupport::readFile(consolePath_);
}

int DriverState::parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"ordalo"};
  for (const auto& a : args) argv.push_back(a.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

}  // namespace ordalo::testing
