#include "oci7/throw_error.h"

#include <cstdint>
#include <cstring>

#include "oci7/connect.h"
#include "oci7/exception.h"
#include "ocidb/oci_calls.h"
#include "ocidb/oracle_errors.h"

namespace Oci7 {
namespace {

constexpr int kMessageBytes = 512;

}  // namespace

bool isConnectionLost(int oracleCode) {
  return ocidb::ora::isConnectionLost(oracleCode);
}

void throwError(Connect* connection, int returnCode) {
  if (connection == nullptr) return;
  char message[kMessageBytes] = {};
  oerhms(&connection->lda, returnCode, message, kMessageBytes);
  message[kMessageBytes - 1] = '\0';
  const int low = returnCode & 0xFFFF;
  // The server side is gone: every cursor and the logon are closed without asking it.
  if (isConnectionLost(low) && connection->connected) connection->close(true);
  const std::size_t length = std::strlen(message);
  if (length > 0 && message[length - 1] == '\n') message[length - 1] = '\0';
  throw Exception(static_cast<std::int16_t>(low), message);
}

}  // namespace Oci7
