// The ODBC wrapper that ordalo exports: CGOdbcConnect holds an ODBC environment and one
// connection, CGOdbcStmt one statement with its result columns bound to buffers of its own and
// its parameters, CGOdbcEx an error. Every error is thrown as a pointer to a new CGOdbcEx, which
// the catcher deletes. Value types and SQL types are the ODBC constants of sql.h and sqlext.h;
// this header needs neither, and ODBC handles pass through it as void*.
// Texts and values handed out point into the owning object and stay valid until it replaces
// them (the next move, conversion, bindAuto, prepare) or is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define CGODBC_API __attribute__((visibility("default")))

// A window handle, for the signature of CGOdbcConnect::connect; no driver is ever given one.
typedef void* HWND;

// A GUID value as ODBC's SQL_C_GUID lays it out.
struct _GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

class CGOdbcStmt;

class CGODBC_API CGOdbcEx {
 public:
  // A usage error (raised by the wrapper itself) carries `code` and an empty message; any other
  // error carries the driver's native code and the message given.
  CGOdbcEx(bool usage, long code, const char* message);

  long getCode() const { return code; }
  bool isUsage() const { return usage; }
  const char* getMsg() const { return message.c_str(); }

 private:
  bool usage;
  std::int32_t code;
  std::string message;
};

class CGODBC_API CGOdbcConnect {
 public:
  CGOdbcConnect();
  ~CGOdbcConnect();
  CGOdbcConnect(const CGOdbcConnect&) = delete;
  CGOdbcConnect& operator=(const CGOdbcConnect&) = delete;

  // SQLDriverConnect with the connection string; the driver is never given a window, so it
  // never prompts. Raises the connection error and is left not connected on failure.
  void connect(const char* connectionString, HWND window = nullptr);
  // SQLConnect with a data source name, user and password.
  void connect(const char* dataSource, const char* user, const char* password);
  // Disconnects (unless the handle was handed in by setConnect) and forgets the connection.
  void close();

  const char* getError() const { return errorText.c_str(); }
  const char* getDriver() const { return driverName.c_str(); }

  // A new statement on this connection, released with freeStatement.
  CGOdbcStmt* createStatement();
  void freeStatement(CGOdbcStmt* statement);

  // Executes the text and returns the statement with its result bound, or null (the statement
  // destroyed) when the text gives no result set.
  CGOdbcStmt* executeSelect(const char* sql);
  // Executes the text and returns its row count (-1 when the driver reports none).
  int executeUpdate(const char* sql);

  // true: auto-commit; false: manual commit.
  void setTransMode(bool autoCommit);
  void commit();
  void rollback();

  void* getConnect() const { return hdbc; }
  // Closes, then uses a connection handle that belongs to somebody else: close forgets it
  // without disconnecting it.
  void setConnect(void* connection);

  // Catalog results, bound like executeSelect's; null when the driver gives no columns.
  CGOdbcStmt* getListOfTypes();
  CGOdbcStmt* getListOfTables(const char* tableNamePattern);
  CGOdbcStmt* getListOfColumns(const char* tableName);

  // The data sources the driver manager knows, one name per call; false at the end.
  bool firstDSN(char* buffer, int bufferSize);
  bool nextDSN(char* buffer, int bufferSize);

 protected:
  [[noreturn]] void _throwError();

 private:
  template <class Call>
  void connectWith(Call call);
  CGOdbcStmt* bindOrDrop(CGOdbcStmt* statement);
  bool dataSource(unsigned short direction, char* buffer, int bufferSize);

  void* henv = nullptr;
  void* hdbc = nullptr;
  bool attached = false;
  std::string errorText;
  std::string driverName;
};

class CGODBC_API CGOdbcStmt {
 public:
  // One result column. A long column is not bound: its value is read in pieces when a getter
  // asks for it and dropped at the next move.
  struct COLUMN {
    char name[260];
    std::int16_t sqlType;        // SQL type the driver reports
    std::int16_t valueType;      // SQL_C_... type the value is fetched as
    std::int32_t bufferLength;   // value buffer size; for a long column the loaded value's length
    unsigned long columnSize;    // column size (precision) the driver reports
    std::int16_t decimalDigits;  // scale the driver reports
    bool isLong;
    std::int32_t offset;  // of the value buffer within the column block
    void* data;           // the value buffer; for a long column the loaded value, or null
    long indicator;       // length of the value, or SQL_NULL_DATA (-1)
  };

  // One parameter; `indicator` is SQL_DATA_AT_EXEC (-2) for a long value sent at execution.
  struct PARAM {
    std::int16_t sqlType;
    std::int16_t valueType;
    std::int32_t bufferLength;
    unsigned long columnSize;
    std::int16_t decimalDigits;
    bool isLong;
    std::int32_t offset;  // of the value buffer within the parameter block
    void* data;
    long indicator;
  };

  // Laid out as SQL_DATE_STRUCT and SQL_TIMESTAMP_STRUCT; a TIMESTAMP starts with a DATE.
  struct DATE {
    std::int16_t year;
    std::uint16_t month;
    std::uint16_t day;
  };
  struct TIMESTAMP {
    std::int16_t year;
    std::uint16_t month;
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint32_t fraction;
  };

  // Time limit of an execution in milliseconds; 0 (the default) means none. A watchdog thread
  // cancels an execution that runs longer.
  void setTimeOut(int milliseconds) { timeOut = milliseconds; }

  // Direct execution; raises the statement error unless the driver reports success.
  void execute(const char* sql);
  // Binds the result columns; false when the statement has no result set.
  bool bindAuto();
  bool moreResults();
  long getRowCount();
  const char* getError() const { return errorText.c_str(); }

  // Cursor movement: true when a row was fetched; never raises.
  bool first();
  bool last();
  bool next();
  bool prev();
  bool go(int row);
  bool skip(int rows);
  int getRowNo();

  int getColCount() const { return columnCount; }
  const COLUMN* getColumn(int index) const;
  // Index of the first column with that name, letter case ignored; -1 when there is none.
  int findColumn(const char* name) const;

  void cancel();
  void toNative(const char* sql, char* buffer, int bufferSize);
  void* getStmt() const { return hstmt; }

  // Getters. Usage codes: 1 the value type does not fit, 2 no such column index, 3 no column
  // with that name.
  int getInt(int index);
  int getInt(const char* name);
  double getNumber(int index);
  double getNumber(const char* name);
  // The value as text; "(null)" for a null value. Binary values raise usage code 1.
  const char* getChar(int index);
  const char* getChar(const char* name);
  int getLength(int index);
  int getLength(const char* name);
  const void* getPtr(int index);
  const void* getPtr(const char* name);
  bool isNull(int index);
  bool isNull(const char* name);
  const DATE* getDate(int index);
  const DATE* getDate(const char* name);
  const TIMESTAMP* getTimeStamp(int index);
  const TIMESTAMP* getTimeStamp(const char* name);
  const _GUID* getGUID(int index);
  const _GUID* getGUID(const char* name);

  // Parameters. Usage codes: 1 the value type does not fit, 2 no such parameter index, 4 all
  // parameters already described.
  void prepare(const char* sql);
  // Prepared execution; long parameters without caller memory are sent in pieces.
  void execute();
  bool bindParamsAuto();
  void setParamNumber(int count);
  void bindParam(int index, short sqlType, short valueType, int bufferLength,
                 unsigned long columnSize, short decimalDigits);

  void setInt(int index, int value);
  void setNumber(int index, double value);
  // A long parameter is bound to the caller's text (not copied): it must stay unchanged and
  // alive until the statement has executed.
  void setChar(int index, const char* text);
  void setBin(int index, const void* bytes, int length);
  void setDate(int index, const DATE* value);
  void setTimeStamp(int index, const TIMESTAMP* value);
  void setGUID(int index, const _GUID* value);
  void setNull(int index);

 protected:
  friend class CGOdbcConnect;
  CGOdbcStmt(void* connection);
  ~CGOdbcStmt();
  CGOdbcStmt(const CGOdbcStmt&) = delete;
  CGOdbcStmt& operator=(const CGOdbcStmt&) = delete;

  [[noreturn]] void _throwError();
  void _free();
  void _beforeMove();
  void _loadBlob(int index);

 private:
  struct FreeDeleter {
    void operator()(void* block) const;
  };
  using Block = std::unique_ptr<unsigned char, FreeDeleter>;

  COLUMN& column(int index);
  int columnByName(const char* name) const;
  PARAM& param(int index);
  bool move(unsigned short orientation, long offset);
  void readIndicators();
  void bindAllParams();
  void runWatched(short (*call)(void*, const char*), const char* sql);
  void finishExecution(short result);
  const char* keepText(std::string text);
  bool readPieces(int index, short valueType, std::vector<char>& value);
  const void* wholeValue(int index);
  void bindParamTo(int index, void* data, long bufferLength);
  void setBytes(int index, const char* bytes, std::size_t length, bool text);

  void* hstmt = nullptr;
  void* hdbc = nullptr;  // the connection's handle, for toNative
  std::string errorText;
  std::string valueText;
  std::int16_t columnCount = 0;
  std::vector<COLUMN> columns;
  Block columnData;
  // Loaded long values and text values longer than their bound buffer, by column.
  std::vector<std::vector<char>> longValues;
  std::int16_t paramCount = 0;
  std::vector<PARAM> params;
  Block paramData;
  std::int32_t paramsBound = 0;
  // Texts and bytes longer than their parameter's buffer, sent whole from here, by parameter.
  std::vector<std::vector<char>> paramOverflow;
  std::int32_t timeOut = 0;
  // Decimal and numeric columns arrive as text, read into their double buffer after each move.
  struct DecimalText {
    int column;
    std::int32_t offset;  // of the text within the column block
    std::int32_t length;
    long indicator;
  };
  std::vector<DecimalText> decimalTexts;
  std::size_t columnBytes = 0;  // size of the column block
  bool moved = false;           // a cursor movement has been made on the bound result
  bool pastEnd = false;         // a forward move found no further row
  bool forwardOnly = false;     // the driver fetches only forward, with SQLFetch
};
