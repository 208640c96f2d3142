// Base of every exception the Oracle access layer throws: a code (0 for a usage error) and an
// owned copy of a message text, which may be absent. Copying duplicates the text.
#pragma once

#include <cstdint>
#include <memory>

namespace Common {

class BasicException {
 public:
  explicit BasicException(const char* message);
  BasicException(std::int32_t code, const char* message);
  BasicException(const BasicException& other);
  BasicException& operator=(const BasicException& other);
  BasicException(BasicException&& other) noexcept = default;
  BasicException& operator=(BasicException&& other) noexcept = default;
  virtual ~BasicException();

  std::int32_t getCode() const { return code; }
  // The message, or an empty text when none is held.
  const char* getMessage() const { return message ? message.get() : ""; }
  bool hasMessage() const { return message != nullptr; }

 protected:
  std::int32_t code;
  std::unique_ptr<char[]> message;
};

}  // namespace Common
