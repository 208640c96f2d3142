// One self-updating line on a terminal's standard error that tells how far a long run is: the
// count so far, its rate and, where known, the share done. It appears only on a terminal, only
// once the run has taken about a second, and is erased when the run ends, so that scheduled runs
// (standard error a file or a pipe) print exactly what they always printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace console {

class ProgressLine {
 public:
  // `wanted`: the caller's own conditions (no messages of its own going to standard error);
  // the line is shown only when standard error is a terminal too. `what` names the counted
  // things ("record letti").
  ProgressLine(bool wanted, std::string what);
  ~ProgressLine() { finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The share done (0 to 1), asked only when the line is drawn.
  void setShare(std::function<std::optional<double>()> share) { share_ = std::move(share); }
  // Cheap enough for every record: the clock is read every few hundred counts.
  void update(std::uint64_t count) {
    if (active_ && count - lastChecked_ >= kCountsBetweenChecks) check(count);
  }
  // Erases the line, if it was drawn.
  void finish();

 private:
  static constexpr std::uint64_t kCountsBetweenChecks = 256;
  void check(std::uint64_t count);

  bool active_ = false;
  bool drawn_ = false;
  std::string what_;
  std::function<std::optional<double>()> share_;
  std::uint64_t lastChecked_ = 0;
  std::chrono::steady_clock::time_point start_, lastDrawn_;
  std::chrono::milliseconds delay_;
};

}  // namespace console
