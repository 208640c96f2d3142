/*
 * Keeps one private scratch file per process: the first scratchFile call makes a fresh directory
 * under TMPDIR or /tmp, and writeScratch truncates and rewrites the file, aborting on any failure.
 */
#include "fuzz_input.h"

#include <unistd.h>

#include <cstdlib>

namespace fuzz {

namespace {
std::string scratchDir;
void removeScratch() {
  ::unlink((scratchDir + "/input").c_str());
  ::rmdir(scratchDir.c_str());
}
}  // namespace

std::string scratchFile() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ordalo_fuzz_XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    scratchDir = pattern;
    // Registered once scratchDir is set, so that at exit the file is removed first and then the
    // emptied directory.
    std::atexit(removeScratch);
    return pattern + "/input";
  }();
  return path;
}

void writeScratch(std::string_view content) {
  std::FILE* f = std::fopen(scratchFile().c_str(), "wb");
  if (!f) std::abort();
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f) != content.size()) {
    std::abort();
  }
  std::fclose(f);
}

}  // namespace fuzz
