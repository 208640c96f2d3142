// The run's counters and the exit status they become.
#pragma once

#include <cstdint>

namespace ordalo {

// Records read by an import or lines written by an export; -1, -2, -3 mark a failed run.
extern std::uint32_t rowsRead;
// Records an import failed to insert.
extern std::uint32_t rowsRejected;

constexpr std::uint32_t kRejectedCommandLine = static_cast<std::uint32_t>(-1);
constexpr std::uint32_t kRejectedRecords = static_cast<std::uint32_t>(-2);
constexpr std::uint32_t kFatalError = static_cast<std::uint32_t>(-3);

// A POSIX exit status has 8 bits: counts 0..252 as they are, 252 for more; -3, -2, -1 give
// 253, 254, 255.
int exitStatusFor(std::uint32_t result);

}  // namespace ordalo
