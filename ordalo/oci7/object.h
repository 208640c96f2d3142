// Common base of the Oracle access layer's objects. Destructors of connections and cursors may
// let an Oracle error out (unless another exception is propagating), hence noexcept(false).
#pragma once

namespace Oci7 {

class Object {
 public:
  Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;
  virtual ~Object() noexcept(false);
  // Releases what the object holds on the server; `quiet` drops errors. Nothing in the base.
  virtual void close(bool quiet);
};

}  // namespace Oci7
