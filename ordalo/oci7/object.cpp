#include "oci7/object.h"

namespace Oci7 {

Object::~Object() noexcept(false) = default;

void Object::close(bool /*quiet*/) {}

}  // namespace Oci7
