#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "odbc_internal.h"

using namespace cgodbc;

namespace {

SQLCHAR* sqlText(const char* text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

constexpr SQLLEN kBufferAlignment = 8;

SQLLEN aligned(SQLLEN offset) {
  return (offset + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
}

// Size of a value of a fixed-size value type; 0 for texts and bytes.
std::int32_t fixedValueBytes(SQLSMALLINT valueType) {
  switch (valueType) {
    case SQL_C_LONG:
      return 4;
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_DATE:
      return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_GUID:
      return 16;
    default:
      return 0;
  }
}

// The buffer of a parameter the caller described: the SQL type decides its size; the value type
// stays the caller's except for the long types, which are sent in pieces.
void shapeDescribed(CGOdbcStmt::PARAM& p) {
  switch (p.sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      p.bufferLength = static_cast<std::int32_t>(p.columnSize) + 1;
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      p.bufferLength = 8;
      break;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_TINYINT:
      p.bufferLength = 4;
      break;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      p.bufferLength = 6;
      break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
    case SQL_GUID:
      p.bufferLength = 16;
      break;
    case SQL_LONGVARBINARY:
    case kLongBinaryType:
      p.valueType = SQL_C_BINARY;
      p.isLong = true;
      p.bufferLength = 0;
      break;
    case SQL_LONGVARCHAR:
    case kLongTextType:
      p.valueType = SQL_C_CHAR;
      p.isLong = true;
      p.bufferLength = 0;
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:
      p.bufferLength = static_cast<std::int32_t>(p.columnSize);
      break;
    default:
      break;  // the caller's buffer length
  }
  // A value type of a fixed size gets at least that room, whatever the SQL type would give: a
  // double described as VARCHAR(4) must not be written past its buffer.
  if (!p.isLong) p.bufferLength = std::max(p.bufferLength, fixedValueBytes(p.valueType));
}

// Whether the statement's diagnostics say that a value was cut on its way in (01004 string
// data right-truncated, 22001 string data too long).
bool boundValueWasCut(SQLHSTMT statement) {
  SQLCHAR state[8] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT record = 1; SQL_SUCCEEDED(
           SQLGetDiagRec(SQL_HANDLE_STMT, statement, record, state, &native, nullptr, 0, &length));
       ++record) {
    const std::string_view code(reinterpret_cast<const char*>(state));
    if (code == "01004" || code == "22001") return true;
  }
  return false;
}

}  // namespace

void CGOdbcStmt::prepare(const char* sql) {
  _beforeMove();
  _free();
  if (!SQL_SUCCEEDED(SQLPrepare(hstmt, sqlText(sql), SQL_NTS))) _throwError();
  errorText.clear();
}

void CGOdbcStmt::execute() {
  runWatched([](void* statement, const char*) { return SQLExecute(statement); }, nullptr);
}

void CGOdbcStmt::finishExecution(SQLRETURN result) {
  // Long parameters without caller memory are asked for one by one; each hands back its record.
  while (result == SQL_NEED_DATA) {
    SQLPOINTER token = nullptr;
    result = SQLParamData(hstmt, &token);
    if (result != SQL_NEED_DATA) break;
    auto* p = static_cast<PARAM*>(token);
    if (p == nullptr || p->bufferLength <= 0 || p->data == nullptr) {
      // The driver manager wants at least one piece: a long value no setter gave goes as null.
      SQLPutData(hstmt, nullptr, SQL_NULL_DATA);
      continue;
    }
    const auto* bytes = static_cast<const unsigned char*>(p->data);
    for (SQLLEN sent = 0; sent < p->bufferLength; sent += kPieceBytes) {
      SQLLEN piece = std::min<SQLLEN>(kPieceBytes, p->bufferLength - sent);
      SQLPutData(hstmt, const_cast<unsigned char*>(bytes + sent), piece);
    }
  }
  // A searched UPDATE or DELETE that touched no row ends with SQL_NO_DATA: that is a success.
  if (!SQL_SUCCEEDED(result) && result != SQL_NO_DATA) _throwError();
  // A driver that cut a bound value to its parameter's size says so only as a warning; the value
  // did not arrive whole, so the caller gets the driver's message as an error instead.
  if (result == SQL_SUCCESS_WITH_INFO && paramCount > 0 && boundValueWasCut(hstmt)) _throwError();
  errorText.clear();
}

CGOdbcStmt::PARAM& CGOdbcStmt::param(int index) {
  if (index < 0 || index >= paramCount) raiseUsage(kBadIndex);
  return params[static_cast<std::size_t>(index)];
}

void CGOdbcStmt::bindParamTo(int index, void* data, long bufferLength) {
  PARAM& p = params[static_cast<std::size_t>(index)];
  SQLULEN size = std::max<SQLULEN>(p.columnSize, static_cast<SQLULEN>(std::max(bufferLength, 1L)));
  SQLBindParameter(hstmt, static_cast<SQLUSMALLINT>(index + 1), SQL_PARAM_INPUT, p.valueType,
                   p.sqlType, size, p.decimalDigits, data, bufferLength, &p.indicator);
}

void CGOdbcStmt::bindAllParams() {
  paramOverflow.assign(static_cast<std::size_t>(paramCount), {});
  for (int i = 0; i < paramCount; ++i) {
    PARAM& p = params[static_cast<std::size_t>(i)];
    SQLPOINTER value;
    if (p.isLong) {
      p.data = nullptr;
      p.bufferLength = 0;
      p.indicator = SQL_DATA_AT_EXEC;
      value = &p;  // handed back by SQLParamData
    } else {
      p.data = paramData.get() + p.offset;
      p.indicator = p.bufferLength;
      value = p.data;
    }
    if (!SQL_SUCCEEDED(SQLBindParameter(hstmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                        p.valueType, p.sqlType, p.columnSize, p.decimalDigits,
                                        value, p.bufferLength, &p.indicator))) {
      _throwError();
    }
  }
}

bool CGOdbcStmt::bindParamsAuto() {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumParams(hstmt, &count))) _throwError();
  if (count < 1) return false;
  params.assign(static_cast<std::size_t>(count), PARAM{});
  SQLLEN total = 0;
  for (SQLSMALLINT i = 0; i < count; ++i) {
    PARAM& p = params[static_cast<std::size_t>(i)];
    SQLULEN size = 0;
    SQLSMALLINT nullable = 0;
    if (!SQL_SUCCEEDED(SQLDescribeParam(hstmt, static_cast<SQLUSMALLINT>(i + 1), &p.sqlType, &size,
                                        &p.decimalDigits, &nullable))) {
      params.clear();
      _throwError();
    }
    p.columnSize = size;
    ValueShape shape = shapeFor(p.sqlType, size);
    p.valueType = shape.valueType;
    p.bufferLength = static_cast<std::int32_t>(shape.bufferLength);
    p.isLong = shape.isLong;
    total = aligned(total);
    p.offset = static_cast<std::int32_t>(total);
    total += shape.bufferLength;
  }
  paramCount = count;
  paramsBound = count;
  // Cleared, so that a value never set is sent as zeros rather than whatever memory held.
  paramData.reset(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(total) + 1, 1)));
  bindAllParams();
  return true;
}

void CGOdbcStmt::setParamNumber(int count) {
  paramCount = static_cast<std::int16_t>(std::max(count, 0));
  paramsBound = 0;
  params.assign(static_cast<std::size_t>(paramCount), PARAM{});
  paramData.reset();
}

void CGOdbcStmt::bindParam(int index, short sqlType, short valueType, int bufferLength,
                           unsigned long columnSize, short decimalDigits) {
  PARAM& p = param(index);
  if (paramsBound >= paramCount) raiseUsage(kAllDescribed);
  p.sqlType = sqlType;
  p.valueType = valueType;
  p.bufferLength = bufferLength;
  p.columnSize = columnSize;
  p.decimalDigits = decimalDigits;
  if (++paramsBound < paramCount) return;
  SQLLEN total = 0;
  for (PARAM& each : params) {
    shapeDescribed(each);
    total = aligned(total);
    each.offset = static_cast<std::int32_t>(total);
    total += std::max(each.bufferLength, 0);
  }
  paramData.reset(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(total) + 1, 1)));
  bindAllParams();
}

namespace {

template <class T>
void store(CGOdbcStmt::PARAM& p, T value) {
  std::memcpy(p.data, &value, sizeof value);
}

}  // namespace

void CGOdbcStmt::setInt(int index, int value) {
  PARAM& p = param(index);
  if (p.valueType == SQL_C_LONG) return store<std::int32_t>(p, value);
  if (p.valueType == SQL_C_DOUBLE) return store<double>(p, value);
  raiseUsage(kWrongType);
}

void CGOdbcStmt::setNumber(int index, double value) {
  PARAM& p = param(index);
  if (p.valueType == SQL_C_LONG) return store<std::int32_t>(p, doubleToIntValue(value));
  if (p.valueType == SQL_C_DOUBLE) return store<double>(p, value);
  raiseUsage(kWrongType);
}

// Copies bytes into the parameter's own buffer, or, when they do not fit, into a buffer of
// their size that the parameter is bound to until a value fits again: nothing is cut.
void CGOdbcStmt::setBytes(int index, const char* bytes, std::size_t length, bool text) {
  PARAM& p = params[static_cast<std::size_t>(index)];
  unsigned char* own = paramData.get() + p.offset;
  const std::size_t room = static_cast<std::size_t>(std::max(p.bufferLength, 0));
  if (length + (text ? 1 : 0) <= room) {
    if (p.data != own) {
      p.data = own;
      bindParamTo(index, own, p.bufferLength);
      paramOverflow[static_cast<std::size_t>(index)].clear();
    }
    std::memcpy(own, bytes, length);
    std::memset(own + length, 0, room - length);
  } else {
    std::vector<char>& whole = paramOverflow[static_cast<std::size_t>(index)];
    whole.assign(bytes, bytes + length);
    whole.push_back('\0');
    p.data = whole.data();
    bindParamTo(index, whole.data(), static_cast<long>(whole.size()));
  }
  p.indicator = static_cast<long>(length);
}

void CGOdbcStmt::setChar(int index, const char* text) {
  PARAM& p = param(index);
  if (text == nullptr) text = "";
  if (p.isLong && (p.valueType == SQL_C_CHAR || p.valueType == SQL_C_BINARY)) {
    p.data = const_cast<char*>(text);
    p.bufferLength = static_cast<std::int32_t>(std::strlen(text));
    p.indicator = p.bufferLength;
    bindParamTo(index, p.data, p.bufferLength);
    return;
  }
  switch (p.valueType) {
    case SQL_C_CHAR:
      return setBytes(index, text, std::strlen(text), true);
    case SQL_C_BINARY:
      return setBytes(index, text, std::strlen(text), false);
    case SQL_C_LONG:
      return store<std::int32_t>(p, textToIntValue(text));
    case SQL_C_DOUBLE:
      return store<double>(p, textToDoubleValue(text));
    default:
      raiseUsage(kWrongType);
  }
}

void CGOdbcStmt::setBin(int index, const void* bytes, int length) {
  PARAM& p = param(index);
  if (p.valueType != SQL_C_BINARY) raiseUsage(kWrongType);
  length = std::max(length, 0);
  if (p.isLong) {
    p.data = const_cast<void*>(bytes);
    p.bufferLength = length;
    p.indicator = length;
    bindParamTo(index, p.data, length);
    return;
  }
  setBytes(index, static_cast<const char*>(bytes), static_cast<std::size_t>(length), false);
}

void CGOdbcStmt::setDate(int index, const DATE* value) {
  PARAM& p = param(index);
  if (p.valueType == SQL_C_DATE) return store(p, *value);
  if (p.valueType == SQL_C_TIMESTAMP) {
    TIMESTAMP midnight{};
    std::memcpy(&midnight, value, sizeof *value);
    return store(p, midnight);
  }
  raiseUsage(kWrongType);
}

void CGOdbcStmt::setTimeStamp(int index, const TIMESTAMP* value) {
  PARAM& p = param(index);
  if (p.valueType == SQL_C_DATE) {
    DATE date;
    std::memcpy(&date, value, sizeof date);
    return store(p, date);
  }
  if (p.valueType == SQL_C_TIMESTAMP) return store(p, *value);
  raiseUsage(kWrongType);
}

void CGOdbcStmt::setGUID(int index, const _GUID* value) {
  PARAM& p = param(index);
  if (p.valueType != SQL_C_GUID) raiseUsage(kWrongType);
  store(p, *value);
}

void CGOdbcStmt::setNull(int index) {
  param(index).indicator = SQL_NULL_DATA;
}
