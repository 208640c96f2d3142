// The Oracle Call Interface version-7 call set, provided by this project over real engines
// (SQLite, PostgreSQL; ODBC later). The class library in ordalo/oci7 is its only user.
//
// Every call returns 0 on success. On failure it returns non-zero and leaves the Oracle error
// number in the return-code field of the data area it was given (login data area for the
// connection calls, cursor data area for the cursor calls); `oerhms` turns that number into
// the engine's message text. Nothing here throws.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ocidb/oracle_errors.h"

// Login data area, host data area and cursor data area. The caller owns them and zero-fills
// them before `olog` / `oopen`. The layer keeps its own state reachable from the rest of the
// area; only the two fields below are part of the published layout.
struct OciLda {
  alignas(8) unsigned char bytes[64];
};
struct OciHda {
  alignas(8) unsigned char bytes[256];
};
struct OciCda {
  alignas(8) unsigned char bytes[64];
};

constexpr int kOciReturnCodeOffset = 12;    // unsigned 16-bit, version-7 return code
constexpr int kOciRowsProcessedOffset = 4;  // unsigned 32-bit, rows processed

inline std::uint16_t ociReturnCode(const unsigned char* area) {
  std::uint16_t rc;
  std::memcpy(&rc, area + kOciReturnCodeOffset, sizeof rc);
  return rc;
}
inline std::uint32_t ociRowsProcessed(const unsigned char* area) {
  std::uint32_t n;
  std::memcpy(&n, area + kOciRowsProcessedOffset, sizeof n);
  return n;
}

// External data types understood by odefin, odefinps and obndrv.
constexpr int kOciTypeInteger = 3;   // signed 32-bit integer, machine format
constexpr int kOciTypeFloat = 4;     // 64-bit IEEE floating point
constexpr int kOciTypeString = 5;    // zero-terminated text
constexpr int kOciTypeDate = 12;     // Oracle 7-byte date
constexpr int kOciTypeLongRaw = 24;  // raw bytes

// Oracle internal type codes reported by odescr.
constexpr int kOciInternalVarchar = 1;
constexpr int kOciInternalNumber = 2;
constexpr int kOciInternalLong = 8;
constexpr int kOciInternalRowId = 11;
constexpr int kOciInternalDate = 12;
constexpr int kOciInternalRaw = 23;
constexpr int kOciInternalLongRaw = 24;
constexpr int kOciInternalChar = 96;

// Oracle error numbers the layer produces where the class library or the modes rely on them.
// Every number is in ocidb/oracle_errors.h, with whether it means the connection is gone.
constexpr int kOciNoDataFound = ocidb::ora::kNoDataFound;          // end of fetch
constexpr int kOciValueCut = ocidb::ora::kValueCut;                // a value longer than its buffer
constexpr int kOciDescribePastEnd = ocidb::ora::kDescribePastEnd;  // odescr past the last column
constexpr int kOciPlsqlUnsupported = ocidb::ora::kBlockUnsupported;

// Connection calls.
int olog(OciLda* lda, OciHda* hda, const char* user, int userLength, const char* password,
         int passwordLength, const char* connectId, int connectIdLength, unsigned mode);
int ologof(OciLda* lda);
int ocom(OciLda* lda);
int ocon(OciLda* lda);
int ocof(OciLda* lda);
int oerhms(OciLda* lda, int returnCode, char* buffer, int bufferSize);
// Where the last failed cursor call of a login's session failed: the statement as parsed and
// the step ("parse", "describe", "bind", "execute", "fetch"), for a log line that names what to
// fix. False when the last error came from no cursor call.
bool ociErrorContext(OciLda* lda, std::string& statement, std::string& step);

// The connect string olog would be given, fit to show in an echo or a log: every password that
// olog's readers would find in it (Oracle form user/password@alias, libpq password= and URI
// user:password@ or ?password=, ODBC PWD= and PASSWORD=) replaced by "********". A text no
// reader accepts keeps at most its part before the first "/".
std::string ociMaskConnectString(std::string_view connectString);

// Cursor calls.
int oopen(OciCda* cda, OciLda* lda, const char* dbName, int dbNameLength, int areaSize,
          const char* user, int userLength);
int oclose(OciCda* cda);
int oparse(OciCda* cda, const char* sql, int sqlLength, int deferred, unsigned language);
int odefin(OciCda* cda, int position, void* buffer, int bufferSize, int externalType, int scale,
           std::int16_t* indicator, const char* format, int formatLength, int formatType,
           std::uint16_t* returnedLength, std::uint16_t* returnCode);
int odescr(OciCda* cda, int position, std::int32_t* columnSize, std::int16_t* internalType,
           char* name, std::int32_t* nameLength, std::int32_t* displaySize, std::int16_t* precision,
           std::int16_t* scale, std::int16_t* nullOk);
int obndrv(OciCda* cda, const char* placeholder, int placeholderLength, void* buffer,
           int bufferSize, int externalType, int scale, std::int16_t* indicator, const char* format,
           int formatLength, int formatType);
int oexec(OciCda* cda);
int ofetch(OciCda* cda);
int odefinps(OciCda* cda, unsigned operation, int position, void* buffer, std::int32_t bufferSize,
             int externalType, int scale, std::int16_t* indicator, const char* format,
             int formatLength, int formatType, std::uint16_t* returnedLength,
             std::uint16_t* returnCode, std::int32_t valueSkip, std::int32_t indicatorSkip,
             std::int32_t lengthSkip, std::int32_t returnCodeSkip);
int ofen(OciCda* cda, int rows);
// A value of the last fetch in pieces: up to bufferSize bytes of column `position` (from 1) of
// row `row` of the last ofen batch (0 for ofetch), from byte `offset` of its external form
// (text for 1 and 5, bytes for 24), no terminator; *returnedLength gets the bytes given. This
// is how a value cut to its define buffer (1406) is read whole. oflng is OCI7's form of it for
// the last row fetched.
int ociValuePiece(OciCda* cda, int row, int position, void* buffer, std::int32_t bufferSize,
                  int externalType, std::uint32_t* returnedLength, std::int32_t offset);
int oflng(OciCda* cda, int position, void* buffer, std::int32_t bufferSize, int externalType,
          std::uint32_t* returnedLength, std::int32_t offset);

// Array execute of a DML statement, in the manner of OCI7's oexn. Placeholders bound with
// `obndrv` then point at arrays: element i of a placeholder is at buffer + i * bufferSize,
// its indicator at indicator[i]. Rows rowOffset .. iterations-1 are executed in order, as one
// call. On success the rows-processed field holds iterations - rowOffset. On the first failing
// row the call stops and returns non-zero: the rows-processed field holds the number of rows of
// this call that were executed, so the failing row is rowOffset + that number; rows before it
// stay done, the failing row alone is undone; the caller may log it and call again from the next
// row.
int oexn(OciCda* cda, int iterations, int rowOffset);

// Called by ociExecuteArrayAll for each row that failed, in row order, with the row's index in
// the bound arrays and its Oracle error number; oerhms gives the row's message while the
// callback runs. The callback must not throw.
using OciRowFailure = void (*)(void* context, int row, int returnCode);

// Array execute that goes on past failing rows: as oexn, but a row that fails is undone alone,
// handed to `onFailure`, and the rows after it still run, so that a batch with refused rows
// costs one call. Returns 0 when every row was tried; the rows-processed field then holds the
// rows that went in. Stops only at an error that ends the transaction or the session (28, 1012,
// 2091, 3113, 3114), returning non-zero as oexn does: the rows-processed field holds the rows
// of this call before that row, so the failing row is rowOffset + that number.
int ociExecuteArrayAll(OciCda* cda, int iterations, int rowOffset, OciRowFailure onFailure,
                       void* context);

// Binds the next batch of a streamed array execute (obndrv may be called again, with other
// buffers) and returns its rows, 0 when there are no more; -1 when none is ready after `waitMs`
// milliseconds (a negative `waitMs` waits as long as it takes). Must not throw.
using OciBatchFill = int (*)(void* context, int waitMs);
// Every row of the stream before `rows` is in or was handed to the failure callback.
using OciRowsDone = void (*)(void* context, std::uint64_t rows);
// Streamed array execute: as ociExecuteArrayAll over batch after batch that `fill` binds while
// it runs, in one stream the engine may keep open across batches, so that the database never
// waits between them. Rows are numbered from 0 over the stream, for `onFailure` and `onDone`.
// Returns non-zero, as ociExecuteArrayAll does, at an error that ends the transaction or the
// session; the rows-processed field then holds the number of its row.
int ociExecuteArrayStream(OciCda* cda, OciBatchFill fill, OciRowFailure onFailure,
                          OciRowsDone onDone, void* context);
// Whether an Oracle error number ends the transaction or the session (28, 1012, 2091, 3113,
// 3114): after it no row of an array execute runs.
bool ociEndsTransaction(int returnCode);

// Test aid: the version text the layer reports to dbms_utility.db_version, in place of the
// engine's own, for every session opened afterwards; null restores the engine's text.
// The environment variable ORDALO_OCI_VERSION does the same for a whole process.
void ociSetReportedVersion(const char* version);
