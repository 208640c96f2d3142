#include "scale/load_failure.h"

#include <cctype>
#include <cstdint>
#include <string_view>

#include "oci7/exception.h"
#include "oci7/throw_error.h"
#include "ocidb/oracle_errors.h"

namespace ordalo {

namespace {

namespace ora = ocidb::ora;

// Resource busy, timeout waiting for a resource, deadlock, cancelled by a statement timeout,
// timeout waiting to lock an object, resource busy with a wait that ran out.
bool isBusy(std::int32_t code) {
  return code == ora::kResourceBusy || code == ora::kResourceTimeout || code == ora::kDeadlock ||
         code == ora::kCancelled || code == ora::kLockObjectTimeout ||
         code == ora::kResourceBusyTimedOut;
}

constexpr std::int32_t kSqliteConstraint = 19;  // with its extended codes (19 + 256 * k)
constexpr std::int32_t kSqliteTooBig = 18;

// Unique key, NULL into NOT NULL, value too large, precision, invalid number, numeric overflow,
// inconsistent types, division by zero, check and foreign-key constraints, and the date
// conversions (1830 to 1899).
bool isValueError(std::int32_t code) {
  switch (code) {
    case ora::kUniqueKey:
    case ora::kInconsistentTypes:
    case ora::kNullIntoNotNull:
    case ora::kInsertedValueTooLarge:
    case ora::kNumericOverflow:
    case ora::kPrecisionExceeded:
    case ora::kDivisorIsZero:
    case ora::kInvalidNumber:
    case ora::kCheckViolated:
    case ora::kParentKeyNotFound:
    case ora::kValueTooLarge:
      return true;
    default:
      break;
  }
  if (code >= ora::kFormatEndsEarly && code <= ora::kLastDateError) return true;
  if (code > ora::kSqliteCodeBase) {
    const std::int32_t sqlite = code - ora::kSqliteCodeBase;
    return (sqlite & 0xFF) == kSqliteConstraint || sqlite == kSqliteTooBig;
  }
  return false;
}

// An error of the PostgreSQL server without an Oracle number carries its SQLSTATE in its text
// ("ERROR:  22021: invalid byte sequence ..."): classes 22 (data) and 23 (constraints) are about
// the row's values.
bool isForeignValueError(std::string_view text) {
  for (std::size_t at = text.find(":  "); at != std::string_view::npos;
       at = text.find(":  ", at + 1)) {
    const std::string_view state = text.substr(at + 3, 6);
    if (state.size() < 6 || state[5] != ':') continue;
    bool wellFormed = true;
    for (char c : state.substr(0, 5)) {
      wellFormed = wellFormed && (std::isdigit(static_cast<unsigned char>(c)) ||
                                  std::isupper(static_cast<unsigned char>(c)));
    }
    if (!wellFormed) continue;
    return state.starts_with("22") || state.starts_with("23");
  }
  return false;
}

}  // namespace

LoadFailure classifyLoadFailure(const Oci7::Exception& error) {
  const std::int32_t code = error.getCode();
  if (Oci7::isConnectionLost(code)) return LoadFailure::kConnectionLost;
  if (isBusy(code)) return LoadFailure::kBusy;
  if (isValueError(code)) return LoadFailure::kRecordRefused;
  if (code == ora::kForeignEngine && isForeignValueError(error.getMessage())) {
    return LoadFailure::kRecordRefused;
  }
  return LoadFailure::kTryAgain;
}

}  // namespace ordalo
