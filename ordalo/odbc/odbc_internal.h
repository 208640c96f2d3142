// Pieces shared by the wrapper's sources: the type map of result columns and parameters, the
// usage errors, and the single place where a failed ODBC call becomes an error text.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "cg_odbc.h"

namespace cgodbc {

static_assert(sizeof(long) == sizeof(SQLLEN), "indicators are bound as SQLLEN");
static_assert(sizeof(unsigned long) == sizeof(SQLULEN), "column sizes are described as SQLULEN");
static_assert(sizeof(CGOdbcStmt::DATE) == sizeof(SQL_DATE_STRUCT));
static_assert(sizeof(CGOdbcStmt::TIMESTAMP) == sizeof(SQL_TIMESTAMP_STRUCT));
static_assert(sizeof(_GUID) == 16);

// Values of these types are read in pieces of this size.
constexpr SQLLEN kPieceBytes = 4096;
// A text or binary column declared wider than this (or without a size) is read in pieces like
// a long column rather than given a buffer of its declared size.
constexpr unsigned long kMaxBoundBytes = 32767;

// SQL types that some drivers report for long values beyond ODBC's own.
constexpr SQLSMALLINT kLongTextType = -401;
constexpr SQLSMALLINT kLongBinaryType = -402;

struct ValueShape {
  SQLSMALLINT valueType;
  SQLLEN bufferLength;
  bool isLong;
};

// How a value of an SQL type is fetched (or sent): its SQL_C_ type, buffer size and whether it
// goes in pieces.
ValueShape shapeFor(SQLSMALLINT sqlType, SQLULEN columnSize);

// Usage errors carry no message: callers tell them apart by isUsage and getCode.
enum UsageCode : long { kWrongType = 1, kBadIndex = 2, kNoSuchName = 3, kAllDescribed = 4 };
[[noreturn]] void raiseUsage(long code);

// The first diagnostic of a handle, in the given layout ("%i", "%s", "%s": native code, SQL
// state, message); the native code goes to `native`.
std::string diagnosticText(SQLSMALLINT handleType, SQLHANDLE handle, const char* layout,
                           SQLINTEGER& native);

// The user's short date format, and the short date, a blank and the time format.
std::string userDateText(int year, int month, int day);
std::string userDateTimeText(int year, int month, int day, int hour, int minute, int second);

// Reading of texts and doubles as the getters and setters do it.
int textToIntValue(const char* text);
double textToDoubleValue(const char* text);
int doubleToIntValue(double value);

}  // namespace cgodbc
