// The layer's error routine: turns the return code of a failed OCI call into an Oci7::Exception
// carrying Oracle's number and text. A lost connection (see isConnectionLost) is closed quietly,
// with all its cursors, before the exception leaves. With a null connection it does nothing.
#pragma once

namespace Oci7 {

class Connect;

void throwError(Connect* connection, int returnCode);

// Whether an Oracle error number means the server side of the connection is gone (the one
// list of the access layer): the connection is closed and nothing more can be done on it.
bool isConnectionLost(int oracleCode);

}  // namespace Oci7
