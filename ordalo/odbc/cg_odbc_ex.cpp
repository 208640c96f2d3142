/*
 * Maps SQL column and parameter types to the C buffer each one gets, builds the exception objects
 * the wrapper throws, and turns values into text. diagnosticText reads the driver's first
 * diagnostic and fills a caller's printf layout in the order native code, SQL state, message. The
 * date helpers format values with the user's time conventions, which are read once and cached.
 */
#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <ctime>

#include "odbc_internal.h"

CGOdbcEx::CGOdbcEx(bool isUsageError, long errorCode, const char* text)
    : usage(isUsageError),
      code(static_cast<std::int32_t>(errorCode)),
      message(isUsageError || text == nullptr ? "" : text) {}

namespace cgodbc {

ValueShape shapeFor(SQLSMALLINT sqlType, SQLULEN columnSize) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      // Text gets one byte beyond its size for the terminating zero: VARCHAR(50) gets 51. An
      // unknown size (0) or one above kMaxBoundBytes is treated as long and read in pieces
      // instead.
      if (columnSize == 0 || columnSize > kMaxBoundBytes) return {SQL_C_CHAR, 0, true};
      return {SQL_C_CHAR, static_cast<SQLLEN>(columnSize) + 1, false};
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return {SQL_C_DOUBLE, 8, false};
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_TINYINT:
      return {SQL_C_LONG, 4, false};
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return {SQL_C_DATE, 6, false};
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return {SQL_C_TIMESTAMP, 16, false};
    case SQL_LONGVARCHAR:
    case kLongTextType:
      return {SQL_C_CHAR, 0, true};
    case SQL_LONGVARBINARY:
    case kLongBinaryType:
      return {SQL_C_BINARY, 0, true};
    case SQL_BINARY:
    case SQL_VARBINARY:
      if (columnSize == 0 || columnSize > kMaxBoundBytes) return {SQL_C_BINARY, 0, true};
      return {SQL_C_BINARY, static_cast<SQLLEN>(columnSize), false};
    case SQL_GUID:
      return {SQL_C_GUID, 16, false};
    default:
      // Types not listed above are fetched as text in a 128-byte buffer.
      return {SQL_C_CHAR, 128, false};
  }
}

void raiseUsage(long code) {
  // Every usage error is thrown as a heap-allocated exception carrying only its code.
  throw new CGOdbcEx(true, code, nullptr);
}

std::string diagnosticText(SQLSMALLINT handleType, SQLHANDLE handle, const char* layout,
                           SQLINTEGER& native) {
  SQLCHAR state[260] = "";
  SQLCHAR message[520] = "";
  native = 0;
  SQLSMALLINT length = 0;
  SQLHENV env = handleType == SQL_HANDLE_ENV ? handle : SQL_NULL_HENV;
  SQLHDBC dbc = handleType == SQL_HANDLE_DBC ? handle : SQL_NULL_HDBC;
  SQLHSTMT stmt = handleType == SQL_HANDLE_STMT ? handle : SQL_NULL_HSTMT;
  SQLError(env, dbc, stmt, state, &native, message, sizeof message, &length);
  // The first call only measures the result; the second writes it into a string sized to fit, plus
  // the terminator's byte.
  int needed = std::snprintf(nullptr, 0, layout, static_cast<int>(native),
                             reinterpret_cast<char*>(state), reinterpret_cast<char*>(message));
  std::string text(static_cast<std::size_t>(needed) + 1, '\0');
  std::snprintf(text.data(), text.size(), layout, static_cast<int>(native),
                reinterpret_cast<char*>(state), reinterpret_cast<char*>(message));
  // Drops the byte that held snprintf's terminating zero, so the string's length is the text's
  // length.
  text.pop_back();
  return text;
}

namespace {

// The user's time conventions (LC_ALL, LC_TIME, LANG), without touching the process locale.
locale_t userTimeLocale() {
  static locale_t locale = [] {
    // An empty name takes the locale from the environment; if that fails, the "C" locale is used.
    locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return user ? user : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

std::string formatTime(nl_item item, const std::tm& time) {
  locale_t locale = userTimeLocale();
  const char* format = nl_langinfo_l(item, locale);
  char text[1024];
  // strftime_l returns 0 when the text needs more than 1024 bytes, which yields an empty string.
  std::size_t length = strftime_l(text, sizeof text, format, &time, locale);
  return std::string(text, length);
}

std::tm timeOf(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
  // std::tm counts years from 1900 and months from 0.
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

}  // namespace

std::string userDateText(int year, int month, int day) {
  return formatTime(D_FMT, timeOf(year, month, day, 0, 0, 0));
}

std::string userDateTimeText(int year, int month, int day, int hour, int minute, int second) {
  std::tm time = timeOf(year, month, day, hour, minute, second);
  // The date and the time are formatted separately and joined with a single space.
  return formatTime(D_FMT, time) + " " + formatTime(T_FMT, time);
}

}  // namespace cgodbc
