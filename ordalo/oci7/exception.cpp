/*
 * Forwards the Oracle error number and text to the common base, which keeps them.
 */
#include "oci7/exception.h"

namespace Oci7 {

Exception::Exception(std::int32_t errorCode, const char* text)
    : Common::BasicException(errorCode, text) {}

Exception::~Exception() noexcept = default;

}  // namespace Oci7
