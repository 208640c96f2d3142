/*
 * Draws a progress line on standard error: update counts cheaply, check reads the clock and
 * redraws at most every 250 ms once the start delay has passed, and finish erases the line and
 * stops further drawing.
 */
#include "console/progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace console {

namespace {

constexpr std::chrono::milliseconds kDefaultDelay{1000};
constexpr std::chrono::milliseconds kRedrawEvery{250};
constexpr const char* kEraseLine = "\r\033[K";

// Writes until done, retrying when a signal interrupts; on any other error it gives up silently.
void writeToTerminal(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// ORDALO_PROGRESS_DELAY_MS lets tests see the line without a long run.
std::chrono::milliseconds delayFromEnvironment() {
  // Unset, empty, non-numeric or negative values give the 1000 ms default; "0" draws at the first
  // check.
  const char* text = std::getenv("ORDALO_PROGRESS_DELAY_MS");
  if (text == nullptr || *text == '\0') return kDefaultDelay;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0) return kDefaultDelay;
  return std::chrono::milliseconds(value);
}

}  // namespace

ProgressLine::ProgressLine(bool wanted, std::string what)
    : active_(wanted && ::isatty(STDERR_FILENO) == 1),
      what_(std::move(what)),
      start_(std::chrono::steady_clock::now()),
      delay_(delayFromEnvironment()) {}

void ProgressLine::check(std::uint64_t count) {
  lastChecked_ = count;
  const auto now = std::chrono::steady_clock::now();
  // With the 1000 ms delay, a check at 600 ms draws nothing; after the first drawing, checks
  // within 250 ms of it are skipped.
  if (now - start_ < delay_ || (drawn_ && now - lastDrawn_ < kRedrawEvery)) return;
  lastDrawn_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  char text[160];
  int n = std::snprintf(text, sizeof text, "%s%llu %s, %.0f/s", kEraseLine,
                        static_cast<unsigned long long>(count), what_.c_str(),
                        seconds > 0 ? static_cast<double>(count) / seconds : 0.0);
  // snprintf returns the length it wanted, so a truncated line is cut to the 159 characters the
  // buffer holds.
  std::string line(text, n > 0 ? static_cast<std::size_t>(std::min<int>(n, sizeof text - 1)) : 0);
  if (share_) {
    if (std::optional<double> share = share_()) {
      // A share of 0.42 adds ", 42%".
      std::snprintf(text, sizeof text, ", %.0f%%", *share * 100);
      line += text;
    }
  }
  writeToTerminal(line);
  drawn_ = true;
}

void ProgressLine::finish() {
  if (drawn_) writeToTerminal(kEraseLine);
  drawn_ = false;
  active_ = false;
}

}  // namespace console
