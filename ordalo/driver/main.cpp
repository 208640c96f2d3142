#include <csignal>

#include "driver/run_flow.h"
#include "shell/standard_streams.h"

int main(int argc, char** argv) {
  shell::reopenClosedStandardStreams();
  // A reader that stops early (ordalo ... | head -1) must not end the run: the script's
  // statements still run and commit; a failed write is not detected.
  std::signal(SIGPIPE, SIG_IGN);
  return ordalo::runOrdalo(argc, argv);
}
