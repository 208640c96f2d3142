/*
 * Passes the arguments after the program name to run and exits with exitStatus of its result.
 */
#include <string>
#include <vector>

#include "celvane/run.h"
#include "shell/standard_streams.h"

int main(int argc, char** argv) {
  shell::reopenClosedStandardStreams();
  return celvane::exitStatus(celvane::run(std::vector<std::string>(argv + 1, argv + argc)));
}
