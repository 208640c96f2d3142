/*
 * Starts xdg-open on the path with posix_spawnp, so the opener is looked up on PATH and takes the
 * caller's environment; the child is never waited for.
 */
#include "shell/shell_open.h"

#include <fcntl.h>
#include <spawn.h>

#include <vector>

extern char** environ;

namespace shell {

bool openWithDesktop(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's descriptor 0 is /dev/null, not the caller's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open";
  std::string argument = path;
  std::vector<char*> argv{program.data(), argument.data(), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

}  // namespace shell
