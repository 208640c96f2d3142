// An Oracle error: the Oracle error number in `code`, Oracle's text in `message`. Can be caught
// as Oci7::Exception, Common::BasicException or Oci7::Object.
#pragma once

#include <cstdint>

#include "oci7/basic_exception.h"
#include "oci7/object.h"

namespace Oci7 {

class Exception : public Common::BasicException, public Object {
 public:
  Exception(std::int32_t code, const char* message);
  Exception(const Exception& other) = default;
  Exception& operator=(const Exception& other) = default;
  ~Exception() noexcept override;
};

}  // namespace Oci7
