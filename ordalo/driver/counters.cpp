/*
 * Holds the run's two counters and turns a result into an 8-bit exit status: -1, -2, -3 become
 * 255, 254, 253, and counts above 252 clamp to 252.
 */
#include "driver/counters.h"

namespace ordalo {

std::uint32_t rowsRead = 0;
std::uint32_t rowsRejected = 0;

int exitStatusFor(std::uint32_t result) {
  auto signedResult = static_cast<std::int32_t>(result);
  if (signedResult == -1 || signedResult == -2 || signedResult == -3) return 256 + signedResult;
  if (result > 252) return 252;
  return static_cast<int>(result);
}

}  // namespace ordalo
