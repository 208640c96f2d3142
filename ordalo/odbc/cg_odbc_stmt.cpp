#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "odbc_internal.h"

using namespace cgodbc;

namespace {

constexpr const char* kStatementErrorLayout = "Error:=%i\nSql state:=%s\n%s";
constexpr const char* kNullText = "(null)";
// Value buffers start on this boundary, so that a double or a timestamp in the block is read
// where its alignment allows.
constexpr SQLLEN kBufferAlignment = 8;

// Cancels the statement when the execution it guards outlasts the time limit. The executing
// thread ends it (and waits for it) as soon as the execution returns.
class Watchdog {
 public:
  Watchdog(SQLHSTMT statement, int milliseconds)
      : thread_([this, statement, milliseconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!finished_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [this] { return done_; })) {
            // A cancel that fails leaves the execution to end by itself.
            SQLCancel(statement);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    finished_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread thread_;
};

std::string sqlState(SQLHSTMT statement) {
  SQLCHAR state[8] = "";
  SQLINTEGER native = 0;
  SQLCHAR message[8];
  SQLSMALLINT length = 0;
  SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, statement, state, &native, message, sizeof message,
           &length);
  return reinterpret_cast<char*>(state);
}

// Numbers whose binary form some drivers fill wrongly; their text is exact.
bool fetchedAsText(SQLSMALLINT sqlType) {
  return sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL || sqlType == SQL_FLOAT ||
         sqlType == SQL_REAL;
}

// An indicator as the driver meant it. Some drivers (the Access driver among them) write only
// the low 32 bits of the 64-bit SQLLEN, so SQL_NULL_DATA arrives as 0x00000000FFFFFFFF; no
// bound value is anywhere near 2 GB long, so such a value is a 32-bit one. Any negative length
// but SQL_NO_TOTAL means no value.
SQLLEN driverIndicator(SQLLEN indicator) {
  if (indicator > std::numeric_limits<std::int32_t>::max() &&
      indicator <= std::numeric_limits<std::uint32_t>::max()) {
    indicator = static_cast<std::int32_t>(static_cast<std::uint32_t>(indicator));
  }
  if (indicator < 0 && indicator != SQL_NO_TOTAL) return SQL_NULL_DATA;
  return indicator;
}

SQLLEN aligned(SQLLEN offset) {
  return (offset + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
}

SQLCHAR* sqlText(const char* text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

template <class T>
T valueAt(const void* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// A decimal integer as atoi reads it (leading blanks and sign, up to the first other
// character, 0 without digits), held within the range of int.
int textToInt(const char* text) {
  long value = std::strtol(text, nullptr, 10);
  return static_cast<int>(
      std::clamp<long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int doubleToInt(double value) {
  if (std::isnan(value)) return 0;
  double whole = std::trunc(value);
  return static_cast<int>(
      std::clamp<double>(whole, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A decimal number with "." as decimal point, whatever the process locale says.
double textToDouble(const char* text) {
  static locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text, nullptr, c);
}

}  // namespace

namespace cgodbc {
int textToIntValue(const char* text) {
  return textToInt(text);
}
double textToDoubleValue(const char* text) {
  return textToDouble(text);
}
int doubleToIntValue(double value) {
  return doubleToInt(value);
}
}  // namespace cgodbc

void CGOdbcStmt::FreeDeleter::operator()(void* block) const {
  std::free(block);
}

CGOdbcStmt::CGOdbcStmt(void* connection) : hdbc(connection) {
  SQLAllocStmt(hdbc, &hstmt);
  SQLSetStmtOption(hstmt, SQL_CONCURRENCY, SQL_CONCUR_VALUES);
  SQLSetStmtOption(hstmt, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF);
  SQLSetStmtOption(hstmt, SQL_CURSOR_TYPE, SQL_CURSOR_STATIC);
  SQLSetStmtOption(hstmt, SQL_ROWSET_SIZE, 1);
}

CGOdbcStmt::~CGOdbcStmt() {
  _beforeMove();
  if (hstmt != nullptr) {
    SQLFreeStmt(hstmt, SQL_CLOSE);
    // The handle is released here, not left to the disconnect, so that a long-lived
    // connection does not collect the handles of every statement it ran.
    SQLFreeStmt(hstmt, SQL_DROP);
  }
  _free();
}

void CGOdbcStmt::_throwError() {
  SQLINTEGER native = 0;
  errorText = diagnosticText(SQL_HANDLE_STMT, hstmt, kStatementErrorLayout, native);
  throw new CGOdbcEx(false, native, errorText.c_str());
}

void CGOdbcStmt::_free() {
  columnCount = 0;
  paramCount = 0;
  paramsBound = 0;
  errorText.clear();
  columns.clear();
  decimalTexts.clear();
  columnData.reset();
  longValues.clear();
  params.clear();
  paramData.reset();
  paramOverflow.clear();
}

void CGOdbcStmt::runWatched(SQLRETURN (*call)(void*, const char*), const char* sql) {
  SQLRETURN result;
  if (timeOut > 0) {
    Watchdog watchdog(hstmt, timeOut);
    result = call(hstmt, sql);
  } else {
    result = call(hstmt, sql);
  }
  finishExecution(result);
}

void CGOdbcStmt::execute(const char* sql) {
  runWatched([](void* statement,
                const char* text) { return SQLExecDirect(statement, sqlText(text), SQL_NTS); },
             sql);
}

bool CGOdbcStmt::bindAuto() {
  _beforeMove();
  _free();
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(hstmt, &count))) _throwError();
  if (count < 1) return false;
  moved = false;
  columns.assign(static_cast<std::size_t>(count), COLUMN{});
  longValues.assign(static_cast<std::size_t>(count), {});
  SQLLEN total = 0;
  for (SQLSMALLINT i = 0; i < count; ++i) {
    COLUMN& c = columns[static_cast<std::size_t>(i)];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(
            hstmt, static_cast<SQLUSMALLINT>(i + 1), reinterpret_cast<SQLCHAR*>(c.name),
            sizeof c.name, &nameLength, &c.sqlType, &size, &c.decimalDigits, &nullable))) {
      columns.clear();
      _throwError();
    }
    c.columnSize = size;
    ValueShape shape = shapeFor(c.sqlType, size);
    c.valueType = shape.valueType;
    c.bufferLength = static_cast<std::int32_t>(shape.bufferLength);
    c.isLong = shape.isLong;
    total = aligned(total);
    c.offset = static_cast<std::int32_t>(total);
    total += shape.bufferLength;
  }
  // The Access driver turns currency values into 0 when asked for a double, and writes a
  // single-precision value as 4 bytes into the 8 of a double: decimal, numeric and
  // floating-point values are fetched as the driver's text and read here.
  decimalTexts.clear();
  for (SQLSMALLINT i = 0; i < count; ++i) {
    const COLUMN& c = columns[static_cast<std::size_t>(i)];
    if (!fetchedAsText(c.sqlType)) continue;
    auto length = static_cast<std::int32_t>(std::clamp<SQLULEN>(c.columnSize, 0, 1000) + 64);
    decimalTexts.push_back({i, static_cast<std::int32_t>(total), length, 0});
    total += length;
  }
  columnBytes = static_cast<std::size_t>(total) + 1;
  columnData.reset(static_cast<unsigned char*>(std::calloc(columnBytes, 1)));
  columnCount = count;
  pastEnd = false;
  for (SQLSMALLINT i = 0; i < count; ++i) {
    COLUMN& c = columns[static_cast<std::size_t>(i)];
    if (c.isLong) {
      c.data = nullptr;
      continue;  // read with SQLGetData when asked for
    }
    c.data = columnData.get() + c.offset;
    auto decimal = std::find_if(decimalTexts.begin(), decimalTexts.end(),
                                [i](const DecimalText& d) { return d.column == i; });
    if (decimal != decimalTexts.end()) {
      if (!SQL_SUCCEEDED(SQLBindCol(hstmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR,
                                    columnData.get() + decimal->offset, decimal->length,
                                    &decimal->indicator))) {
        _throwError();
      }
      continue;
    }
    if (!SQL_SUCCEEDED(SQLBindCol(hstmt, static_cast<SQLUSMALLINT>(i + 1), c.valueType, c.data,
                                  c.bufferLength, &c.indicator))) {
      _throwError();
    }
  }
  return true;
}

bool CGOdbcStmt::moreResults() {
  return SQL_SUCCEEDED(SQLMoreResults(hstmt));
}

long CGOdbcStmt::getRowCount() {
  SQLLEN rows = -1;
  SQLRowCount(hstmt, &rows);
  return rows;
}

void CGOdbcStmt::_beforeMove() {
  // A driver that leaves a null value's buffer as it was must not hand out the row before.
  if (columnData) std::memset(columnData.get(), 0, columnBytes);
  for (DecimalText& d : decimalTexts) d.indicator = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    COLUMN& c = columns[i];
    c.indicator = 0;
    if (c.isLong) {
      c.data = nullptr;
      c.bufferLength = 0;
    }
    longValues[i].clear();
    longValues[i].shrink_to_fit();
  }
}

bool CGOdbcStmt::move(unsigned short orientation, long offset) {
  _beforeMove();
  // Before the first move of a result, its first row is the next one: forward-only drivers
  // (the Access driver among them) can then serve a reader that starts with first().
  if (orientation == SQL_FETCH_FIRST && !moved) orientation = SQL_FETCH_NEXT;
  moved = true;
  // Past the last row a forward move finds nothing, whatever the driver would do (the Access
  // driver starts over at the first row).
  if (orientation == SQL_FETCH_NEXT && pastEnd) return false;
  SQLRETURN result;
  if (orientation == SQL_FETCH_NEXT && forwardOnly) {
    result = SQLFetch(hstmt);
  } else {
    SQLULEN fetched = 0;
    SQLUSMALLINT status[1] = {0};
    result = SQLExtendedFetch(hstmt, orientation, offset, &fetched, status);
    if (result == SQL_ERROR && orientation == SQL_FETCH_NEXT && sqlState(hstmt) == "IM001") {
      // A driver without block cursors still fetches forward.
      forwardOnly = true;
      result = SQLFetch(hstmt);
    }
  }
  const bool found = SQL_SUCCEEDED(result);
  if (orientation == SQL_FETCH_NEXT) {
    pastEnd = !found;
  } else if (found) {
    pastEnd = false;
  }
  if (found) readIndicators();
  return found;
}

void CGOdbcStmt::readIndicators() {
  for (COLUMN& c : columns) {
    if (!c.isLong) c.indicator = driverIndicator(c.indicator);
  }
  for (DecimalText& d : decimalTexts) {
    COLUMN& c = columns[static_cast<std::size_t>(d.column)];
    if (driverIndicator(d.indicator) == SQL_NULL_DATA) {
      c.indicator = SQL_NULL_DATA;
      continue;
    }
    double value = textToDouble(reinterpret_cast<const char*>(columnData.get() + d.offset));
    std::memcpy(c.data, &value, sizeof value);
    c.indicator = sizeof value;
  }
}

bool CGOdbcStmt::first() {
  return move(SQL_FETCH_FIRST, 0);
}
bool CGOdbcStmt::last() {
  return move(SQL_FETCH_LAST, 0);
}
bool CGOdbcStmt::next() {
  return move(SQL_FETCH_NEXT, 0);
}
bool CGOdbcStmt::prev() {
  return move(SQL_FETCH_PRIOR, 0);
}
bool CGOdbcStmt::go(int row) {
  return move(SQL_FETCH_ABSOLUTE, row);
}
bool CGOdbcStmt::skip(int rows) {
  return move(SQL_FETCH_RELATIVE, rows);
}

int CGOdbcStmt::getRowNo() {
  SQLULEN row = 0;
  SQLGetStmtOption(hstmt, SQL_ROW_NUMBER, &row);
  return static_cast<int>(row);
}

CGOdbcStmt::COLUMN& CGOdbcStmt::column(int index) {
  if (index < 0 || index >= columnCount) raiseUsage(kBadIndex);
  return columns[static_cast<std::size_t>(index)];
}

const CGOdbcStmt::COLUMN* CGOdbcStmt::getColumn(int index) const {
  if (index < 0 || index >= columnCount) raiseUsage(kBadIndex);
  return &columns[static_cast<std::size_t>(index)];
}

int CGOdbcStmt::findColumn(const char* name) const {
  for (int i = 0; i < columnCount; ++i) {
    if (strcasecmp(columns[static_cast<std::size_t>(i)].name, name) == 0) return i;
  }
  return -1;
}

int CGOdbcStmt::columnByName(const char* name) const {
  int index = findColumn(name);
  if (index < 0) raiseUsage(kNoSuchName);
  return index;
}

void CGOdbcStmt::cancel() {
  if (!SQL_SUCCEEDED(SQLCancel(hstmt))) _throwError();
  errorText.clear();
}

void CGOdbcStmt::toNative(const char* sql, char* buffer, int bufferSize) {
  SQLINTEGER length = 0;
  // Drivers are given what they are told they have. The SQLite driver writes a zero into the
  // text it is given at the output size, whatever the text's own length, and may end the output
  // one byte past it: both are copies of the caller's size and more, and the caller gets at most
  // bufferSize bytes, zero-terminated.
  const std::size_t size = static_cast<std::size_t>(std::max(bufferSize, 0));
  std::string text = sql ? sql : "";
  std::vector<char> input(std::max(text.size(), size) + 1, '\0');
  std::copy(text.begin(), text.end(), input.begin());
  std::vector<char> output(size + 1, '\0');
  if (!SQL_SUCCEEDED(SQLNativeSql(hdbc, reinterpret_cast<SQLCHAR*>(input.data()), SQL_NTS,
                                  reinterpret_cast<SQLCHAR*>(output.data()), bufferSize,
                                  &length))) {
    // The diagnostic of SQLNativeSql belongs to the connection.
    SQLINTEGER native = 0;
    errorText = diagnosticText(SQL_HANDLE_DBC, hdbc, kStatementErrorLayout, native);
    throw new CGOdbcEx(false, native, errorText.c_str());
  }
  if (size > 0) {
    std::memcpy(buffer, output.data(), size);
    if (std::memchr(buffer, '\0', size) == nullptr) buffer[size - 1] = '\0';
  }
  errorText.clear();
}

// Reads a value with SQLGetData in pieces into `value`; false when nothing came (null or
// empty). Text pieces end with a zero that is not part of the value.
bool CGOdbcStmt::readPieces(int index, SQLSMALLINT valueType, std::vector<char>& value) {
  value.clear();
  const bool text = valueType == SQL_C_CHAR;
  char piece[kPieceBytes];
  for (;;) {
    SQLLEN length = 0;
    SQLRETURN result = SQLGetData(hstmt, static_cast<SQLUSMALLINT>(index + 1), valueType, piece,
                                  sizeof piece, &length);
    length = driverIndicator(length);
    if (result == SQL_NO_DATA) break;
    if (result == SQL_SUCCESS_WITH_INFO) {
      SQLLEN full = text ? kPieceBytes - 1 : kPieceBytes;
      SQLLEN got = (length == SQL_NO_TOTAL || length > full) ? full : std::max<SQLLEN>(length, 0);
      value.insert(value.end(), piece, piece + got);
      continue;
    }
    if (result != SQL_SUCCESS) {
      value.clear();
      _throwError();
    }
    if (length > 0) value.insert(value.end(), piece, piece + std::min(length, kPieceBytes));
    // The last piece: drivers are not all asked again to say there is no more.
    break;
  }
  return !value.empty();
}

void CGOdbcStmt::_loadBlob(int index) {
  COLUMN& c = columns[static_cast<std::size_t>(index)];
  if (c.data != nullptr || c.indicator == SQL_NULL_DATA) return;
  std::vector<char>& value = longValues[static_cast<std::size_t>(index)];
  if (!readPieces(index, c.valueType, value)) {
    c.data = nullptr;
    c.bufferLength = 0;
    c.indicator = SQL_NULL_DATA;
    return;
  }
  c.bufferLength = static_cast<std::int32_t>(value.size());
  c.indicator = static_cast<long>(value.size());
  // Slack after the value; a text value is followed by a zero.
  value.resize(value.size() + 32, '\0');
  c.data = value.data();
}

// A bound text or binary value longer than its buffer: the whole value, read again in pieces.
const void* CGOdbcStmt::wholeValue(int index) {
  COLUMN& c = columns[static_cast<std::size_t>(index)];
  const bool text = c.valueType == SQL_C_CHAR;
  const SQLLEN room = text ? c.bufferLength - 1 : c.bufferLength;
  if (c.indicator != SQL_NO_TOTAL && c.indicator <= room) return c.data;
  std::vector<char>& value = longValues[static_cast<std::size_t>(index)];
  if (value.empty()) {
    readPieces(index, c.valueType, value);
    value.resize(value.size() + 32, '\0');
  }
  return value.data();
}

const char* CGOdbcStmt::keepText(std::string text) {
  valueText = std::move(text);
  return valueText.c_str();
}

const char* CGOdbcStmt::getChar(int index) {
  COLUMN& c = column(index);
  if (c.indicator == SQL_NULL_DATA) return kNullText;
  char text[64];
  switch (c.valueType) {
    case SQL_C_CHAR:
      if (c.isLong) {
        _loadBlob(index);
        return c.data == nullptr ? kNullText : static_cast<const char*>(c.data);
      }
      return static_cast<const char*>(wholeValue(index));
    case SQL_C_LONG:
      std::snprintf(text, sizeof text, "%i", valueAt<std::int32_t>(c.data));
      return keepText(text);
    case SQL_C_DOUBLE: {
      int decimals = std::max<int>(c.decimalDigits, 0);
      int needed = std::snprintf(nullptr, 0, "%.*f", decimals, valueAt<double>(c.data));
      std::string number(static_cast<std::size_t>(needed) + 1, '\0');
      std::snprintf(number.data(), number.size(), "%.*f", decimals, valueAt<double>(c.data));
      number.pop_back();
      return keepText(std::move(number));
    }
    case SQL_C_DATE: {
      auto date = valueAt<DATE>(c.data);
      return keepText(userDateText(date.year, date.month, date.day));
    }
    case SQL_C_TIMESTAMP: {
      auto t = valueAt<TIMESTAMP>(c.data);
      return keepText(userDateTimeText(t.year, t.month, t.day, t.hour, t.minute, t.second));
    }
    case SQL_C_GUID: {
      auto g = valueAt<_GUID>(c.data);
      std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%02X%02X%02X%02X%02X%02X",
                    static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                    static_cast<unsigned>(g.Data3),
                    static_cast<unsigned>(g.Data4[0] << 8 | g.Data4[1]), g.Data4[2], g.Data4[3],
                    g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
      return keepText(text);
    }
    default:
      raiseUsage(kWrongType);
  }
}

int CGOdbcStmt::getInt(int index) {
  COLUMN& c = column(index);
  const bool null = c.indicator == SQL_NULL_DATA;
  switch (c.valueType) {
    case SQL_C_LONG:
      return null ? 0 : valueAt<std::int32_t>(c.data);
    case SQL_C_DOUBLE:
      return null ? 0 : doubleToInt(valueAt<double>(c.data));
    case SQL_C_CHAR:
      if (c.isLong) break;
      return null ? 0 : textToInt(static_cast<const char*>(wholeValue(index)));
    default:
      break;
  }
  raiseUsage(kWrongType);
}

double CGOdbcStmt::getNumber(int index) {
  COLUMN& c = column(index);
  const bool null = c.indicator == SQL_NULL_DATA;
  switch (c.valueType) {
    case SQL_C_DOUBLE:
      return null ? 0 : valueAt<double>(c.data);
    case SQL_C_LONG:
      return null ? 0 : valueAt<std::int32_t>(c.data);
    case SQL_C_CHAR:
      if (c.isLong) break;
      return null ? 0 : textToDouble(static_cast<const char*>(wholeValue(index)));
    default:
      break;
  }
  raiseUsage(kWrongType);
}

int CGOdbcStmt::getLength(int index) {
  COLUMN& c = column(index);
  if (c.isLong) {
    _loadBlob(index);
    return c.bufferLength;
  }
  return static_cast<int>(c.indicator);
}

const void* CGOdbcStmt::getPtr(int index) {
  COLUMN& c = column(index);
  if (c.isLong) {
    _loadBlob(index);
    return c.data;
  }
  if (c.indicator != SQL_NULL_DATA && (c.valueType == SQL_C_CHAR || c.valueType == SQL_C_BINARY)) {
    return wholeValue(index);
  }
  return c.data;
}

bool CGOdbcStmt::isNull(int index) {
  return column(index).indicator == SQL_NULL_DATA;
}

const CGOdbcStmt::DATE* CGOdbcStmt::getDate(int index) {
  COLUMN& c = column(index);
  if (c.valueType != SQL_C_DATE && c.valueType != SQL_C_TIMESTAMP) raiseUsage(kWrongType);
  return static_cast<const DATE*>(c.data);
}

const CGOdbcStmt::TIMESTAMP* CGOdbcStmt::getTimeStamp(int index) {
  COLUMN& c = column(index);
  if (c.valueType != SQL_C_TIMESTAMP) raiseUsage(kWrongType);
  return static_cast<const TIMESTAMP*>(c.data);
}

const _GUID* CGOdbcStmt::getGUID(int index) {
  COLUMN& c = column(index);
  if (c.valueType != SQL_C_GUID) raiseUsage(kWrongType);
  return static_cast<const _GUID*>(c.data);
}

int CGOdbcStmt::getInt(const char* name) {
  return getInt(columnByName(name));
}
double CGOdbcStmt::getNumber(const char* name) {
  return getNumber(columnByName(name));
}
const char* CGOdbcStmt::getChar(const char* name) {
  return getChar(columnByName(name));
}
int CGOdbcStmt::getLength(const char* name) {
  return getLength(columnByName(name));
}
const void* CGOdbcStmt::getPtr(const char* name) {
  return getPtr(columnByName(name));
}
bool CGOdbcStmt::isNull(const char* name) {
  return isNull(columnByName(name));
}
const CGOdbcStmt::DATE* CGOdbcStmt::getDate(const char* name) {
  return getDate(columnByName(name));
}
const CGOdbcStmt::TIMESTAMP* CGOdbcStmt::getTimeStamp(const char* name) {
  return getTimeStamp(columnByName(name));
}
const _GUID* CGOdbcStmt::getGUID(const char* name) {
  return getGUID(columnByName(name));
}
