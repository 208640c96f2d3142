// The process's malloc setting for the engines' row blocks.
#pragma once

namespace ocidb {

// A client library allocates a block of rows when it is fetched and frees it when the next one
// is taken (libpq's row blocks; an ODBC driver's, on the thread that fetched them). Left to
// itself, glibc hands the freed memory back to the kernel after every block and faults it in
// again for the next (thousands of brk calls and page faults an export, worse on a thread's own
// arena): freed memory up to 32 MB is kept instead. Process-wide; the first call sets it, later
// calls do nothing. The engines call it when a session opens.
void keepFreedMemory();

}  // namespace ocidb
