// The process's standard streams as a batch script may leave them.
#pragma once

namespace shell {

// Opens /dev/null on standard input, output or error where the caller closed them (>&-), before
// the program opens any file: otherwise its first file would take descriptor 1 or 2 and receive
// what is meant for the console. Call first thing in main.
void reopenClosedStandardStreams();

}  // namespace shell
