// Moving values between the caller's buffers (the OCI external types 1, 3, 4, 5, 12, 24) and the
// engines' canonical values, the Oracle way: empty text is NULL, numbers and dates as text follow
// the session's NLS, text longer than its column is refused (12899), a value cut to its buffer
// reports 1406 in its column return code. Errors are EngineError.
#pragma once

#include <cstdint>

#include "ocidb/engine.h"
#include "ocidb/session/date_time.h"
#include "ocidb/session/session.h"

namespace ocidb {

bool isSupportedExternalType(int type);

// One host variable: the caller's buffer for one row and where the indicator, returned length
// and column return code of that row go (any may be null).
struct HostSlot {
  unsigned char* data = nullptr;
  std::int32_t size = 0;
  int type = 5;
  std::int16_t* indicator = nullptr;
  std::uint16_t* length = nullptr;
  std::uint16_t* returnCode = nullptr;
};

// Reads a bound host variable.
void readHostValue(const HostSlot& slot, Value& out);
// Converts a bound value to what its parameter expects (number, date, text within its length).
void applyHint(Value& value, const ParameterHint& hint, const SessionNls& nls);
// TO_DATE(value, model) on the client: a bound text (or number, as its text) read with the model
// becomes a date; NULL and empty text stay NULL, a date stays itself. Throws the model's Oracle
// date errors (1830, 1840, 1841, 1843, 1847, 1858, 1861, ...).
void readDateWithModel(Value& value, const DateFormat& model, const SessionNls& nls);
// TO_NUMBER(value) on the client: a bound text read with the session's decimal character becomes
// a canonical decimal; NULL and empty text stay NULL, numbers stay themselves. Throws 1722.
void readNumberWithNls(Value& value, const SessionNls& nls);
// Writes a fetched value (or an out-bind) into the host variable.
void writeHostValue(const Value& value, const HostSlot& slot, const SessionNls& nls,
                    std::string& scratch);
// The value as Oracle text (numbers and dates in the session's forms, bytes as hex).
void appendValueText(std::string& out, const Value& value, const SessionNls& nls);

}  // namespace ocidb
