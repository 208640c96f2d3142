// The Oracle error numbers of the whole call set, in one table: every engine, the session layer,
// the OCI calls and the class library above them name a number from here, and ask the two
// questions about it (is the connection gone, does it end the transaction) here alone.
#pragma once

namespace ocidb::ora {

// Sessions and connections.
constexpr int kSessionKilled = 28;
constexpr int kNotLoggedOn = 1012;
constexpr int kLogonDenied = 1017;
constexpr int kClientOutOfMemory = 1019;   // the client could not allocate what it needs
constexpr int kEndOfChannel = 3113;        // the connection broke during this call
constexpr int kNotConnected = 3114;        // the connection was already gone
constexpr int kLostContact = 3135;         // the server stopped answering
constexpr int kShutdownInProgress = 1089;  // the server is stopping at once
constexpr int kInstanceTerminated = 1092;  // the server ended and forced the session off
constexpr int kUnresolvedConnectId = 12154;
constexpr int kUnknownService = 12514;
constexpr int kNoListener = 12541;
constexpr int kInvalidNlsEnvironment = 12705;
constexpr int kResourceBusy = 54;             // a lock not granted in time
constexpr int kResourceTimeout = 51;          // timeout waiting for a resource
constexpr int kLockObjectTimeout = 4021;      // timeout waiting to lock an object
constexpr int kResourceBusyTimedOut = 30006;  // resource busy, the wait ran out
constexpr int kDeadlock = 60;
constexpr int kInsufficientPrivileges = 1031;
constexpr int kTransactionRolledBack = 2091;
constexpr int kCancelled = 1013;       // the user asked to stop the call
constexpr int kForeignEngine = 28500;  // an error of another engine, with its own text
constexpr int kInternalError = 600;
constexpr int kOutOfMemory = 4030;

// Cursors, binds and fetches.
constexpr int kInvalidCursor = 1001;
constexpr int kFetchOutOfSequence = 1002;
constexpr int kNoStatementParsed = 1003;
constexpr int kDescribePastEnd = 1007;  // describe past the last select-list column
constexpr int kNotAllBound = 1008;
constexpr int kIllegalVariable = 1036;
constexpr int kSavepointNeverEstablished = 1086;
constexpr int kNoDataFound = 1403;  // the end of a fetch
constexpr int kNullWithoutIndicator = 1405;
constexpr int kValueCut = 1406;  // a fetched value longer than its buffer
constexpr int kTooManyRows = 1422;
constexpr int kIntegerOverflow = 1455;
constexpr int kUnsupportedType = 3115;
constexpr int kArrayNotDml = 24333;

// Statements.
constexpr int kUniqueKey = 1;
constexpr int kInvalidStatement = 900;
constexpr int kInvalidIdentifier = 904;
constexpr int kInvalidCharacter = 911;
constexpr int kInvalidOption = 922;
constexpr int kInconsistentTypes = 932;
constexpr int kDatePlusDate = 975;  // date + date
constexpr int kNoSuchTable = 942;
constexpr int kNameInUse = 955;
constexpr int kNullIntoNotNull = 1400;
constexpr int kInsertedValueTooLarge = 1401;
constexpr int kCheckViolated = 2290;
constexpr int kParentKeyNotFound = 2291;
constexpr int kNoSuchSchema = 1435;      // the user (schema) does not exist
constexpr int kValueTooLarge = 12899;    // text longer than its column, counted in characters
constexpr int kBlockUnsupported = 6550;  // a PL/SQL block that cannot be compiled
constexpr int kValueError = 6502;

// Numbers.
constexpr int kNumericOverflow = 1426;  // beyond the range the engine can hold
constexpr int kArgumentOutOfRange = 1428;
constexpr int kPrecisionExceeded = 1438;  // more digits than the column's precision allows
constexpr int kInvalidHex = 1465;
constexpr int kDivisorIsZero = 1476;
constexpr int kBadNumberFormat = 1481;
constexpr int kInvalidNumber = 1722;

// Dates.
constexpr int kFormatNotRecognized = 1821;
constexpr int kFormatEndsEarly = 1830;
constexpr int kTooManyPrecisionSpecifiers = 1898;
constexpr int kBadYear = 1841;
constexpr int kBadMonth = 1843;
constexpr int kBadDay = 1847;
constexpr int kBadHour12 = 1849;
constexpr int kBadHour24 = 1850;
constexpr int kBadMinute = 1851;
constexpr int kBadSecond = 1852;
constexpr int kBadSecondsOfDay = 1853;
constexpr int kBadJulian = 1854;
constexpr int kBadMeridian = 1855;
constexpr int kNonNumeric = 1858;
constexpr int kLiteralMismatch = 1861;
constexpr int kLastDateError = 1899;  // date conversion errors run from kFormatEndsEarly to here

// The SQLite engine reports SQLite's own result code n (extended codes too) as this + n.
constexpr int kSqliteCodeBase = 40000;

// The session is gone: killed, not logged on, the channel broke, not connected, no answer, or
// the server is stopping or stopped. Every later call on it fails.
constexpr bool isConnectionLost(int oracleCode) {
  return oracleCode == kSessionKilled || oracleCode == kNotLoggedOn ||
         oracleCode == kEndOfChannel || oracleCode == kNotConnected || oracleCode == kLostContact ||
         oracleCode == kShutdownInProgress || oracleCode == kInstanceTerminated;
}

// After this error no further row of an array execute may run: the session is gone, or the
// engine rolled the whole transaction back.
constexpr bool endsTransaction(int oracleCode) {
  return isConnectionLost(oracleCode) || oracleCode == kTransactionRolledBack;
}

// After this error an array execute stops at the row it met: besides those that end the
// transaction, a call the server cancelled (a statement timeout, a cancel request), which is no
// fault of that row and would meet the rows after it alike.
constexpr bool stopsArrayExecute(int oracleCode) {
  return endsTransaction(oracleCode) || oracleCode == kCancelled;
}

}  // namespace ocidb::ora
