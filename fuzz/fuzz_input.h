// Helpers shared by the fuzz targets: the input as text and split into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::string_view()
                   : std::string_view(reinterpret_cast<const char*>(data), size);
}

// The parts of `text` between `separator` characters (empty parts kept).
inline std::vector<std::string> splitParts(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The i-th part, or empty.
inline const std::string& part(const std::vector<std::string>& parts, std::size_t i) {
  static const std::string empty;
  return i < parts.size() ? parts[i] : empty;
}

// A broken promise of the code under test: reported as a crash, so the input is kept.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// A private scratch file for targets whose parser reads a file; made once per process.
std::string scratchFile();
// Replaces the scratch file's content.
void writeScratch(std::string_view content);

}  // namespace fuzz
