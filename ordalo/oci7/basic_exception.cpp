/*
 * Keeps an error code and its own heap copy of the message, so an exception stays valid after the
 * caller's text is gone.
 */
#include "oci7/basic_exception.h"

#include <cstring>

namespace Common {
namespace {

std::unique_ptr<char[]> copyText(const char* text) {
  // A null text stays null, which hasMessage reports as no message.
  if (text == nullptr) return nullptr;
  const std::size_t length = std::strlen(text);
  auto copy = std::make_unique<char[]>(length + 1);
  // The copy takes the terminator too, length + 1 bytes.
  std::memcpy(copy.get(), text, length + 1);
  return copy;
}

}  // namespace

BasicException::BasicException(const char* text) : code(0), message(copyText(text)) {}

BasicException::BasicException(std::int32_t errorCode, const char* text)
    : code(errorCode), message(copyText(text)) {}

BasicException::BasicException(const BasicException& other)
    : code(other.code), message(copyText(other.message.get())) {}

BasicException& BasicException::operator=(const BasicException& other) {
  if (this != &other) {
    code = other.code;
    message = copyText(other.message.get());
  }
  return *this;
}

BasicException::~BasicException() = default;

}  // namespace Common
