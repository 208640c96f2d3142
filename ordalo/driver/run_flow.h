// The body of ordalo's entry point: checks the argument count, reads the command line, runs
// the job and turns the result into the process exit status.
#pragma once

namespace ordalo {

// Returns the exit status (0..255) of the run.
int runOrdalo(int argc, const char* const* argv);

}  // namespace ordalo
