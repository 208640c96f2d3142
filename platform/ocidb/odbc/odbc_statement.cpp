// An ODBC statement: describe, bind, execute and fetch, each column read as the server's
// dialect says.
#include "ocidb/odbc/odbc_engine.h"

namespace ocidb::odbc {

OdbcStatement::~OdbcStatement() {
  if (reader_) {
    reader_->close();
    engine_.removeReader(reader_.get());
  }
  if (cursorOpen_ && cursorName_.empty()) SQLFreeStmt(stmt_.get(), SQL_CLOSE);
  try {
    closeServerCursor();
  } catch (...) {
    // Nothing to be done: the server drops the cursor with the session.
  }
}

void OdbcStatement::failOn(SQLHSTMT stmt, std::string_view context) {
  throw engine_.noted(odbc::odbcError(SQL_HANDLE_STMT, stmt, engine_.dialect(), context));
}

std::optional<std::pair<unsigned, int>> OdbcStatement::catalogueType(SQLUSMALLINT column) {
  char schema[256] = {}, table[256] = {}, name[256] = {};
  SQLColAttribute(stmt_.get(), column, SQL_DESC_SCHEMA_NAME, schema, sizeof schema, nullptr,
                  nullptr);
  SQLColAttribute(stmt_.get(), column, SQL_DESC_BASE_TABLE_NAME, table, sizeof table, nullptr,
                  nullptr);
  SQLColAttribute(stmt_.get(), column, SQL_DESC_BASE_COLUMN_NAME, name, sizeof name, nullptr,
                  nullptr);
  if (!schema[0] || !table[0] || !name[0]) return std::nullopt;
  std::string key = std::string(schema) + "." + table;
  auto found = catalogue_.find(key);
  if (found == catalogue_.end()) {
    std::map<std::string, std::pair<unsigned, int>> columns;
    for (const std::string& row : engine_.columnTexts(
             "SELECT CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END || ' ' || "
             "CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE a.atttypmod END || ' ' || a.attname "
             "FROM pg_catalog.pg_attribute a "
             "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
             "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
             "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
             "WHERE n.nspname = " +
             quotedLiteral(schema) + " AND c.relname = " + quotedLiteral(table) +
             " AND a.attnum > 0 AND NOT a.attisdropped")) {
      std::size_t first = row.find(' ');
      std::size_t second = first == std::string::npos ? first : row.find(' ', first + 1);
      if (second == std::string::npos) continue;
      columns[row.substr(second + 1)] = {
          static_cast<unsigned>(std::strtoul(row.c_str(), nullptr, 10)),
          std::atoi(row.c_str() + first + 1)};
    }
    found = catalogue_.emplace(key, std::move(columns)).first;
  }
  auto type = found->second.find(name);
  if (type == found->second.end()) return std::nullopt;
  return type->second;
}

void OdbcStatement::describe() {
  catalogue_.clear();
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_.get(), &count))) fail();
  columns_.clear();
  slots_.assign(static_cast<std::size_t>(std::max<SQLSMALLINT>(count, 0)), ColumnSlot{});
  Dialect dialect = engine_.dialect();
  std::vector<std::string> items;
  bool itemsRead = false;
  DateColumnTest dateColumns;  // SQLite: read when an expression is described
  std::vector<std::string> writtenItems;
  bool writtenRead = false;
  for (SQLUSMALLINT i = 1; i <= count; ++i) {
    char name[512] = {};
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(stmt_.get(), i, reinterpret_cast<SQLCHAR*>(name), sizeof name,
                                      &nameLength, &sqlType, &size, &digits, &nullable))) {
      fail();
    }
    char typeName[256] = {};
    SQLSMALLINT typeNameLength = 0;
    SQLColAttribute(stmt_.get(), i, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeNameLength,
                    nullptr);
    ColumnSlot& slot = slots_[i - 1];
    ColumnInfo c;
    std::string columnName(name);
    if (dialect == Dialect::Sqlite) {
      // SQLite's values have their own types; the declared type says what they mean. The
      // driver names the declared type without its length, which it gives as the size (its
      // defaults where none was declared).
      char baseTable[512] = {};
      SQLColAttribute(stmt_.get(), i, SQL_DESC_BASE_TABLE_NAME, baseTable, sizeof baseTable,
                      nullptr, nullptr);
      char baseColumn[512] = {};
      SQLColAttribute(stmt_.get(), i, SQL_DESC_BASE_COLUMN_NAME, baseColumn, sizeof baseColumn,
                      nullptr, nullptr);
      // The driver gives a declared length of 255 as it gives no length at all: the table's
      // own declaration tells them apart.
      std::string tableDeclared;
      if (baseTable[0] && baseColumn[0]) {
        const auto& types = engine_.sqliteTableColumns(baseTable, nullptr);
        auto found = types.find(upperName(baseColumn));
        if (found != types.end()) tableDeclared = found->second;
      }
      if (baseTable[0] && !tableDeclared.empty()) {
        c = sqliteColumnFromDeclaredType(columnName, tableDeclared.c_str());
        slot.sqliteDeclaredLength = tableDeclared.find('(') != std::string::npos;
      } else if (baseTable[0] && typeName[0]) {
        std::string declared = typeName;
        // Only a length of text, bytes or a decimal is the declaration's own.
        std::string upperType = upperName(declared);
        bool sized = upperType.find("CHAR") != std::string::npos ||
                     upperType.find("RAW") != std::string::npos ||
                     upperType.find("NUM") != std::string::npos ||
                     upperType.find("DEC") != std::string::npos;
        bool defaultSize = !sized || size == 0 || size == 255 || size == 65536 || size == 54;
        if (declared.find('(') == std::string::npos && !defaultSize) {
          declared +=
              "(" + std::to_string(size) + (digits > 0 ? "," + std::to_string(digits) : "") + ")";
        }
        c = sqliteColumnFromDeclaredType(columnName, declared.c_str());
        slot.sqliteDeclaredLength = !defaultSize;
      } else {
        if (!itemsRead) {
          items = sqliteSelectListItems(sql_);
          itemsRead = true;
        }
        std::string_view expression = static_cast<int>(items.size()) == count
                                          ? std::string_view(items[i - 1])
                                          : std::string_view(columnName);
        if (!dateColumns) dateColumns = engine_.sqliteDateColumnsOf(sql_);
        c = sqliteColumnFromExpression(columnName, expression, dateColumns);
        // The native engine reads each value's own storage class; through the driver every
        // expression value comes as text, so arithmetic is taken for the number it gives.
        if (c.type == OracleType::Varchar && hasTopLevelArithmetic(expression)) {
          c = sqliteColumnFromDeclaredType(columnName, "NUMBER");
        }
        // An expression the rewrite changed (d + 1, n / 4) keeps the name it was written with.
        if (!written_.empty() && static_cast<int>(items.size()) == count &&
            items[i - 1] == columnName) {
          if (!writtenRead) {
            writtenItems = sqliteSelectListItems(written_);
            writtenRead = true;
          }
          if (writtenItems.size() == items.size()) c.name = upperName(writtenItems[i - 1]);
        }
        for (const char* wrapper : {"OCIDB_DIVISOR", "OCIDB_CONCAT"}) {
          if (c.name.find(wrapper) != std::string::npos) c.name = withoutCallsOf(c.name, wrapper);
        }
      }
      if (upperName(columnName) == "SYSDATE()") c.name = "SYSDATE";
      slot.read = c.type == OracleType::LongRaw || c.type == OracleType::Raw
                      ? ColumnSlot::Read::Bytes
                      : ColumnSlot::Read::SqliteValue;
    } else if (dialect == Dialect::Postgres) {
      unsigned oid = postgresTypeId(typeName, engine_.pgTypes());
      // psqlODBC leaves the name of a plain interval (what date - date gives) empty and
      // reports it as text of 32 characters.
      if (!typeName[0] && sqlType == SQL_VARCHAR && size == 32) oid = 1186;
      int typmod = -1;
      // A column of a table is described from the catalogue, as the server describes it to the
      // native engine: psqlODBC names no type of an extension's (orafce's varchar2), an
      // identity column's as serial, and gives a numeric without precision one of its own.
      std::optional<std::pair<unsigned, int>> declared = catalogueType(i);
      if (declared) {
        oid = declared->first;
        typmod = declared->second;
      } else if (oid == 1700 && size == kDriverNumericPrecision && digits == kDriverNumericScale) {
        // An expression's numeric the server gave no precision: the driver's own stands in.
      } else if (oid == 1700 && size > 0 && size < 1000 && digits >= 0) {
        typmod = static_cast<int>((size << 16) | static_cast<SQLULEN>(digits)) + 4;
      } else if (!declared &&
                 (oid == 1043 || oid == 1042 ||
                  (oid != 0 &&
                   (oid == engine_.pgTypes().varchar2 || oid == engine_.pgTypes().nvarchar2))) &&
                 size > 0 && size <= kPgMaxVarcharLength && sqlType != SQL_LONGVARCHAR) {
        typmod = static_cast<int>(size) + 4;
      }
      pg::ColumnType t = pg::describeColumn(columnName, oid, typmod, engine_.pgTypes());
      c = t.info;
      slot.pgType = oid;
      slot.read =
          t.decoder == pg::Decoder::Bytes ? ColumnSlot::Read::Bytes : ColumnSlot::Read::PgText;
      // A date or timestamp comes as the driver's structure, which spares it printing the value
      // again as text and us reading that text; a year before Christ is read again as text.
      if (t.decoder == pg::Decoder::Date && engine_.rereadsInBlocks()) {
        slot.read = ColumnSlot::Read::PgTimestamp;
      }
      // Whole numbers of PostgreSQL's integer types, which a 64-bit integer holds.
      if (t.decoder == pg::Decoder::Integer) slot.read = ColumnSlot::Read::BigInt;
      slot.pgDecoder = t.decoder;
    } else {
      c.name = dialect == Dialect::Oracle ? columnName : pg::oracleColumnName(columnName);
      switch (sqlType) {
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
        case SQL_BIT:
          c.type = OracleType::Number;
          c.size = 22;
          c.precision = static_cast<std::int16_t>(std::min<SQLULEN>(size, 38));
          c.displaySize = static_cast<std::int32_t>(std::min<SQLULEN>(size, 38)) + 2;
          slot.read = ColumnSlot::Read::Integer;
          break;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
          c.type = OracleType::Number;
          c.size = 22;
          c.precision = static_cast<std::int16_t>(std::min<SQLULEN>(size, 38));
          c.scale = digits;
          c.displaySize =
              size > 0 ? static_cast<std::int32_t>(std::min<SQLULEN>(size, 38)) + 2 : 40;
          slot.read = ColumnSlot::Read::Decimal;
          break;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
          c.type = OracleType::Number;
          c.size = 22;
          c.precision = 126;
          c.scale = -127;
          c.displaySize = 40;
          slot.read = ColumnSlot::Read::Double;
          break;
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIMESTAMP:
        case SQL_DATETIME:
          c.type = OracleType::Date;
          c.size = 7;
          c.displaySize = 19;
          slot.read = ColumnSlot::Read::Timestamp;
          break;
        case SQL_BINARY:
        case SQL_VARBINARY:
          c.type = OracleType::Raw;
          c.size = static_cast<std::int32_t>(std::min<SQLULEN>(size, 2000));
          c.displaySize = c.size * 2;
          slot.read = ColumnSlot::Read::Bytes;
          break;
        case SQL_LONGVARBINARY:
          c.type = OracleType::LongRaw;
          slot.read = ColumnSlot::Read::Bytes;
          break;
        case SQL_LONGVARCHAR:
        case SQL_WLONGVARCHAR:
          c.type = OracleType::Long;
          break;
        case SQL_CHAR:
        case SQL_WCHAR:
          c.type = OracleType::Char;
          c.size = static_cast<std::int32_t>(std::min<SQLULEN>(size, 32767));
          c.displaySize = c.size;
          break;
        default:
          c.type = OracleType::Varchar;
          c.size = size > 0 ? static_cast<std::int32_t>(std::min<SQLULEN>(size, 32767)) : 4000;
          c.displaySize = c.size;
          break;
      }
    }
    c.nullable = nullable != SQL_NO_NULLS;
    columns_.push_back(std::move(c));
  }
  setUpFetch();
}

// Columns are read a block of rows at a time through bound buffers; a value longer than its
// buffer is read again whole (the row positioned with SQLSetPos, then SQLGetData in pieces).
// Where the driver cannot do that, a select list with an unbounded column (long text, bytes) is
// read a row at a time with SQLGetData, and so is every SQLite result, whose declared lengths
// SQLite does not hold to.
void OdbcStatement::setUpFetch() {
  bound_ = !columns_.empty() && engine_.dialect() != Dialect::Sqlite;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    ColumnSlot& slot = slots_[i];
    const ColumnInfo& c = columns_[i];
    switch (slot.read) {
      case ColumnSlot::Read::Double:
        slot.cType = SQL_C_DOUBLE;
        slot.width = sizeof(double);
        break;
      case ColumnSlot::Read::BigInt:
        slot.cType = SQL_C_SBIGINT;
        slot.width = sizeof(std::int64_t);
        break;
      case ColumnSlot::Read::Timestamp:
      case ColumnSlot::Read::PgTimestamp:
        slot.cType = SQL_C_TYPE_TIMESTAMP;
        slot.width = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
      case ColumnSlot::Read::Bytes:
        slot.cType = SQL_C_BINARY;
        slot.width = c.type == OracleType::Raw && c.size > 0 ? c.size
                     : engine_.rereadsInBlocks()             ? kLongBoundBytes
                                                             : 0;
        break;
      default:
        slot.cType = SQL_C_CHAR;
        if (c.type == OracleType::Long || c.type == OracleType::LongRaw) {
          slot.width = engine_.rereadsInBlocks() ? kLongBoundBytes : 0;
        } else if (c.type == OracleType::Number) {
          slot.width = 64;
        } else if (c.type == OracleType::Date) {
          slot.width = 64;
        } else {
          // Up to four bytes a character in UTF-8.
          slot.width =
              std::min<SQLLEN>(static_cast<SQLLEN>(std::max(c.size, 1)) * 4 + 1, kMaxBoundText);
        }
        break;
    }
    if (slot.width == 0) bound_ = false;
  }
  if (reader_) {
    engine_.removeReader(reader_.get());
    reader_.reset();
  }
  if (!bound_) return;
  std::vector<odbc::BlockReader::Column> layout;
  for (const ColumnSlot& slot : slots_) {
    bool checked = slot.cType == SQL_C_CHAR || slot.cType == SQL_C_BINARY ||
                   slot.read == ColumnSlot::Read::PgTimestamp;
    layout.push_back({slot.cType, slot.width, checked});
  }
  reader_ = std::make_unique<odbc::BlockReader>(
      stmt_.get(), engine_.dialect(), std::move(layout), kFetchBlockBytes, kFetchRows,
      [this](std::size_t column, const char* data, SQLLEN indicator) {
        return wholeType(column, data, indicator, nullptr);
      });
  engine_.addReader(reader_.get());
}

void OdbcStatement::closeCursor() {
  if (reader_) reader_->close();
  if (cursorOpen_ && cursorName_.empty()) SQLFreeStmt(stmt_.get(), SQL_CLOSE);
  cursorOpen_ = false;
  exhausted_ = true;
  closeServerCursor();
}

void OdbcStatement::closeServerCursor() {
  if (cursorName_.empty()) return;
  std::string name = std::move(cursorName_);
  cursorName_.clear();
  engine_.closeCursor(name);
}

void OdbcStatement::chooseOwnCursor() {
  // A query that writes, locks rows or makes a table cannot be a held cursor, nor one read
  // through a block reader that the driver cannot position.
  if (!bound_ || writes_ || !engine_.rereadsInBlocks()) return;
  std::string first = firstKeyword(sql_);
  if (first != "SELECT" && first != "WITH" && first != "VALUES" && first != "TABLE") return;
  std::vector<SqlToken> tokens = tokenizeSql(sql_);
  std::string previous;
  for (const SqlToken& t : tokens) {
    if (t.type == SqlToken::Type::Space || t.type == SqlToken::Type::Comment) continue;
    std::string word = t.type == SqlToken::Type::Word ? upperName(t.text) : std::string();
    if (word == "INTO") return;
    if (previous == "FOR" &&
        (word == "UPDATE" || word == "SHARE" || word == "NO" || word == "KEY")) {
      return;
    }
    previous = word;
  }
  // psqlODBC reads a date or time in C with sscanf, and what it then gives as text it prints
  // again, without a year before Christ or infinity: the cursor gives such a column as the
  // server's own text, read as the native engine reads it.
  std::string list, names;
  bool cast = false;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    ColumnSlot& slot = slots_[i];
    std::string name = "c" + std::to_string(i + 1);
    names += (i ? ", " : "") + name;
    list += (i ? ", " : "") + name;
    switch (slot.pgType) {
      case 1082:  // date
      case 1083:  // time
      case 1114:  // timestamp
      case 1184:  // timestamp with time zone
      case 1266:  // time with time zone
        slot.serverText = true;
        slot.driverRead = slot.read;
        slot.read = ColumnSlot::Read::PgText;
        list += "::text";
        cast = true;
        break;
      default:
        break;
    }
  }
  // The query's own lines end before the closing parenthesis: a closing line comment there
  // stays within it.
  cursorQuery_ =
      cast ? "SELECT " + list + " FROM (\n" + sql_ + "\n) AS ocidb_rows(" + names + ")" : sql_;
  ownCursor_ = true;
  if (cast) setUpFetch();
}

void OdbcStatement::disownCursor() {
  ownCursor_ = false;
  bool cast = false;
  for (ColumnSlot& slot : slots_) {
    if (!slot.serverText) continue;
    slot.serverText = false;
    slot.read = slot.driverRead;
    cast = true;
  }
  if (cast) setUpFetch();
}

bool OdbcStatement::declareCursor(std::span<const Value> params, bool guarded) {
  for (Handle& h : cursorStmts_) {
    if (h.get() == SQL_NULL_HANDLE) h = Handle(SQL_HANDLE_STMT, engine_.dbc());
  }
  SQLHSTMT stmt = cursorStmts_[0].get();
  for (std::size_t i = 0; i < occurrences_.size(); ++i) {
    bindOne(stmt, static_cast<SQLUSMALLINT>(i + 1),
            params[static_cast<std::size_t>(occurrences_[i] - 1)], params_[i]);
  }
  std::string name = engine_.nextCursorName();
  std::string declare = "DECLARE " + name + " NO SCROLL CURSOR WITH HOLD FOR " + cursorQuery_;
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(declare.data()),
                               static_cast<SQLINTEGER>(declare.size()));
  if (SQL_SUCCEEDED(rc)) {
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // The first block is fetched here, under the statement's savepoint, so that a row the
    // server cannot compute fails the execute and undoes only the statement, as a plain query's
    // execute does.
    std::string fetch =
        "FETCH FORWARD " + std::to_string(reader_->firstFetchRows()) + " FROM " + name;
    rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(fetch.data()),
                       static_cast<SQLINTEGER>(fetch.size()));
    if (!SQL_SUCCEEDED(rc)) failOn(stmt);  // the statement's undoing drops the cursor too
    cursorName_ = name;
    engine_.cursorDeclared(name);
    firstRows_ = -1;
    SQLRowCount(stmt, &firstRows_);
    return true;
  }
  EngineError error = engine_.noted(odbc::odbcError(SQL_HANDLE_STMT, stmt, engine_.dialect()));
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  if (ora::isConnectionLost(error.code())) throw error;
  // The refusal aborted the transaction: back to the statement's savepoint, or, where the
  // cursor began the transaction, the whole of it; the query then runs as it is.
  if (guarded) {
    engine_.exec(std::string("ROLLBACK TO SAVEPOINT ") + kGuardSavepoint);
  } else {
    engine_.rollback();
    engine_.statementRan();
  }
  disownCursor();
  return false;
}

void OdbcStatement::bindOne(SQLHSTMT stmt, SQLUSMALLINT number, const Value& v, ParamSlot& slot) {
  Dialect dialect = engine_.dialect();
  SQLSMALLINT cType = SQL_C_CHAR, sqlType = SQL_VARCHAR;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLPOINTER data = nullptr;
  SQLLEN bufferLength = 0;
  slot.indicator = 0;
  auto asText = [&](SQLSMALLINT type) {
    cType = SQL_C_CHAR;
    sqlType = type;
    data = slot.text.data();
    bufferLength = static_cast<SQLLEN>(slot.text.size());
    slot.indicator = bufferLength;
    size = std::max<SQLULEN>(slot.text.size(), 1);
  };
  switch (v.kind) {
    case ValueKind::Null:
      slot.text.clear();
      asText(SQL_VARCHAR);
      slot.indicator = SQL_NULL_DATA;
      break;
    case ValueKind::Integer:
      slot.integer = v.integer;
      cType = SQL_C_SBIGINT;
      sqlType = SQL_BIGINT;
      data = &slot.integer;
      size = 19;
      break;
    case ValueKind::Double:
      slot.real = v.real;
      cType = SQL_C_DOUBLE;
      sqlType = SQL_DOUBLE;
      data = &slot.real;
      size = 15;
      break;
    case ValueKind::Decimal: {
      std::int64_t whole = 0;
      auto result = std::from_chars(v.text.data(), v.text.data() + v.text.size(), whole);
      if (result.ec == std::errc() && result.ptr == v.text.data() + v.text.size()) {
        slot.integer = whole;
        cType = SQL_C_SBIGINT;
        sqlType = SQL_BIGINT;
        data = &slot.integer;
        size = 19;
      } else if (dialect == Dialect::Sqlite) {
        // A SQLite column keeps a number that is no whole 64-bit one as a double.
        sqliteCheckKeptWhole(v.text);
        slot.real = std::strtod(v.text.c_str(), nullptr);
        cType = SQL_C_DOUBLE;
        sqlType = SQL_DOUBLE;
        data = &slot.real;
        size = 15;
      } else {
        slot.text = v.text;
        asText(SQL_NUMERIC);
        std::size_t point = slot.text.find('.');
        digits =
            point == std::string::npos ? 0 : static_cast<SQLSMALLINT>(slot.text.size() - point - 1);
      }
      break;
    }
    case ValueKind::Text:
      slot.text = v.text;
      asText(slot.text.size() > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR);
      break;
    case ValueKind::Blob:
      slot.text = v.text;
      asText(slot.text.size() > 2000 ? SQL_LONGVARBINARY : SQL_VARBINARY);
      cType = SQL_C_BINARY;
      break;
    case ValueKind::Date:
      if (dialect == Dialect::Sqlite) {
        // SQLite keeps a date as its ISO-8601 text.
        slot.text.clear();
        appendIsoDateTime(slot.text, v.date);
        asText(SQL_VARCHAR);
      } else {
        slot.timestamp = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(v.date.year),
                                              static_cast<SQLUSMALLINT>(v.date.month),
                                              static_cast<SQLUSMALLINT>(v.date.day),
                                              static_cast<SQLUSMALLINT>(v.date.hour),
                                              static_cast<SQLUSMALLINT>(v.date.minute),
                                              static_cast<SQLUSMALLINT>(v.date.second),
                                              0};
        cType = SQL_C_TYPE_TIMESTAMP;
        sqlType = SQL_TYPE_TIMESTAMP;
        data = &slot.timestamp;
        size = 19;
        slot.indicator = sizeof slot.timestamp;
      }
      break;
  }
  if (!SQL_SUCCEEDED(SQLBindParameter(stmt, number, SQL_PARAM_INPUT, cType, sqlType, size, digits,
                                      data, bufferLength, &slot.indicator))) {
    failOn(stmt);
  }
}

void OdbcStatement::run(std::span<const Value> params, bool guarded) {
  if (static_cast<int>(params.size()) < parameterCount_) {
    throw EngineError(ora::kNotAllBound, "not all variables bound");
  }
  params_.resize(occurrences_.size());
  if (ownCursor_ && declareCursor(params, guarded)) return;
  for (std::size_t i = 0; i < occurrences_.size(); ++i) {
    bindOne(stmt_.get(), static_cast<SQLUSMALLINT>(i + 1),
            params[static_cast<std::size_t>(occurrences_[i] - 1)], params_[i]);
  }
  SQLRETURN rc = SQLExecute(stmt_.get());
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) fail();
  // MariaDB's driver returns a prepared statement that the server refused with an error of
  // SQLSTATE class 01 (1265, a value cut to fit its column) as a success with information, the
  // row not written: the server's count of the statement's errors tells the two apart.
  if (rc == SQL_SUCCESS_WITH_INFO && columns_.empty() && engine_.mysqlFamily() &&
      engine_.scalarText("SELECT @@error_count") != "0") {
    fail();
  }
}

void OdbcStatement::execute(std::span<const Value> params) {
  engine_.checkUsable();
  closeCursor();
  affected_ = 0;
  if (engine_.dialect() == Dialect::Postgres) {
    if (!ownCursor_) engine_.beforeOtherWork();
    if (guard_ == Guard::Establishes) engine_.userSavepoint();
  }
  if (callsNlsFunctions_) engine_.nlsFunctionsReady();
  if (!sqliteWritten_.empty()) engine_.sqliteGuardLengths(sqliteWritten_);
  if (engine_.guardsStatements() && guard_ != Guard::Unguarded) {
    engine_.exec(std::string("SAVEPOINT ") + kGuardSavepoint);
    try {
      run(params, true);
    } catch (const EngineError& e) {
      if (!ora::isConnectionLost(e.code())) {
        engine_.exec(std::string("ROLLBACK TO SAVEPOINT ") + kGuardSavepoint);
        engine_.exec(std::string("RELEASE SAVEPOINT ") + kGuardSavepoint);
      }
      throw;
    }
    if (guard_ == Guard::Plain) engine_.exec(std::string("RELEASE SAVEPOINT ") + kGuardSavepoint);
  } else {
    try {
      if (writes_) engine_.beginForWrite();
      engine_.statementRan();
      run(params, false);
    } catch (const EngineError& e) {
      // The statement that opened the transaction failed: nothing else is in it.
      if (engine_.dialect() == Dialect::Postgres && !ora::isConnectionLost(e.code()) &&
          guard_ != Guard::Unguarded) {
        engine_.rollback();
      }
      if (engine_.dialect() == Dialect::Sqlite) throw engine_.sqliteStatementFailed(e);
      throw;
    }
  }
  engine_.statementRan();
  if (columns_.empty()) {
    SQLLEN count = 0;
    if (SQL_SUCCEEDED(SQLRowCount(stmt_.get(), &count)) && count > 0) {
      affected_ = static_cast<std::uint64_t>(count);
    }
    SQLFreeStmt(stmt_.get(), SQL_CLOSE);
    return;
  }
  cursorOpen_ = true;
  exhausted_ = false;
  if (!cursorName_.empty()) {
    if (!reader_->openCursor(cursorStmts_[0].get(), cursorStmts_[1].get(), cursorName_,
                             firstRows_)) {
      failOn(reader_->failedHandle());
    }
    return;
  }
  if (bound_ && !reader_->open()) fail();
}

// The next row, through the block reader or, unbound, a row per SQLFetch; false at the end.
bool OdbcStatement::readRow() {
  if (bound_) {
    switch (reader_->next()) {
      case odbc::BlockReader::Step::Row:
        return true;
      case odbc::BlockReader::Step::End:
        closeCursor();
        return false;
      case odbc::BlockReader::Step::Failed: {
        EngineError error = engine_.transactionAborted(engine_.noted(reader_->failure()));
        closeCursor();
        throw error;
      }
    }
  }
  SQLRETURN rc = SQLFetch(stmt_.get());
  if (rc == SQL_NO_DATA) {
    closeCursor();
    return false;
  }
  if (!SQL_SUCCEEDED(rc)) {
    EngineError error =
        engine_.noted(odbc::odbcError(SQL_HANDLE_STMT, stmt_.get(), engine_.dialect()));
    closeCursor();
    throw engine_.transactionAborted(error);
  }
  return true;
}

bool OdbcStatement::fetch(std::vector<Value>& row) {
  if (!cursorOpen_ || exhausted_) return false;
  if (!readRow()) return false;
  if (row.size() != columns_.size()) row.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) readValue(i, row[i]);
  return true;
}

bool OdbcStatement::getWhole(SQLUSMALLINT column, SQLSMALLINT cType, std::string& out) {
  switch (odbc::readWhole(stmt_.get(), column, cType, out)) {
    case odbc::WholeRead::Value:
      return true;
    case odbc::WholeRead::Null:
      return false;
    case odbc::WholeRead::Failed:
      break;
  }
  fail("reading a long value");
}

void OdbcStatement::readValue(std::size_t column, Value& out) {
  const ColumnSlot& slot = slots_[column];
  SQLLEN indicator = 0;
  const char* data = nullptr;
  // A fixed-size value read with SQLGetData (a timestamp structure at most).
  alignas(std::int64_t) char fixed[sizeof(SQL_TIMESTAMP_STRUCT)] = {};
  if (!bound_) {
    auto number = static_cast<SQLUSMALLINT>(column + 1);
    if (slot.cType == SQL_C_CHAR || slot.cType == SQL_C_BINARY) {
      if (!getWhole(number, slot.cType, piece_)) {
        out.setNull();
        return;
      }
      decode(column, piece_.data(), piece_.size(), out);
      return;
    }
    if (!SQL_SUCCEEDED(
            SQLGetData(stmt_.get(), number, slot.cType, fixed, sizeof fixed, &indicator))) {
      fail();
    }
    data = fixed;
  } else {
    indicator = reader_->indicator(column);
    data = reader_->data(column);
  }
  if (indicator == SQL_NULL_DATA) {
    out.setNull();
    return;
  }
  std::string why;
  if (SQLSMALLINT cType = wholeType(column, data, indicator, &why)) {
    readWholeValue(column, cType, why, out);
    return;
  }
  switch (slot.cType) {
    case SQL_C_DOUBLE: {
      double v = 0;
      std::memcpy(&v, data, sizeof v);
      out.setDouble(v);
      return;
    }
    case SQL_C_SBIGINT: {
      std::int64_t v = 0;
      std::memcpy(&v, data, sizeof v);
      out.setInteger(v);
      return;
    }
    case SQL_C_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT t{};
      std::memcpy(&t, data, sizeof t);
      if (slot.read == ColumnSlot::Read::PgTimestamp && (t.year < 1 || t.month < 1)) {
        out.setText("-infinity");  // the one such value wholeType lets stand
        return;
      }
      out.setDate(DateTime{t.year, t.month, t.day, t.hour, t.minute, t.second});
      return;
    }
    default:
      break;
  }
  decode(column, data, static_cast<std::size_t>(indicator), out);
}

SQLSMALLINT OdbcStatement::wholeType(std::size_t column, const char* data, SQLLEN indicator,
                                     std::string* why) const {
  const ColumnSlot& slot = slots_[column];
  if (indicator == SQL_NULL_DATA) return 0;
  switch (slot.cType) {
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
      return 0;
    case SQL_C_TYPE_TIMESTAMP: {
      if (slot.read != ColumnSlot::Read::PgTimestamp) return 0;
      SQL_TIMESTAMP_STRUCT t{};
      std::memcpy(&t, data, sizeof t);
      if (t.year >= 1 && t.month >= 1) return 0;
      // psqlODBC gives a year before Christ as a negative one, which its text names as the
      // server does, and -infinity as 9999 BC, which PostgreSQL cannot hold.
      if (t.year == -9999 && t.month == 1 && t.day == 1 && t.hour == 0 && t.minute == 0 &&
          t.second == 0) {
        return 0;
      }
      if (why) *why = "is no plain date";
      return SQL_C_CHAR;
    }
    default:
      break;
  }
  std::size_t room = static_cast<std::size_t>(slot.width) - (slot.cType == SQL_C_CHAR ? 1 : 0);
  if (indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) <= room) return 0;
  if (why) *why = "is longer than " + std::to_string(room) + " bytes";
  return slot.cType;
}

void OdbcStatement::readWholeValue(std::size_t column, SQLSMALLINT cType, const std::string& why,
                                   Value& out) {
  if (bound_) {
    if (const odbc::BlockReader::Whole* whole = reader_->whole(column)) {
      switch (whole->state) {
        case odbc::BlockReader::Whole::State::Value:
          decode(column, whole->bytes.data(), whole->bytes.size(), out);
          return;
        case odbc::BlockReader::Whole::State::Null:
          out.setNull();
          return;
        case odbc::BlockReader::Whole::State::Failed:
          throw engine_.noted(*whole->error);
        case odbc::BlockReader::Whole::State::Unpositioned:
          break;
      }
    }
  } else if (SQL_SUCCEEDED(SQLSetPos(stmt_.get(), 1, SQL_POSITION, SQL_LOCK_NO_CHANGE))) {
    if (!getWhole(static_cast<SQLUSMALLINT>(column + 1), cType, piece_)) {
      out.setNull();
      return;
    }
    decode(column, piece_.data(), piece_.size(), out);
    return;
  }
  throw EngineError(ora::kValueCut, "fetched column value was truncated: a value of column " +
                                        columns_[column].name + " " + why +
                                        " and the ODBC driver cannot read it again whole");
}

void OdbcStatement::decode(std::size_t column, const char* text, std::size_t length, Value& out) {
  ColumnSlot& slot = slots_[column];
  std::string_view s(text, length);
  switch (slot.read) {
    case ColumnSlot::Read::Bytes:
      out.setBlob(s);
      return;
    case ColumnSlot::Read::Integer: {
      std::int64_t v = 0;
      auto result = std::from_chars(s.data(), s.data() + s.size(), v);
      if (result.ec == std::errc() && result.ptr == s.data() + s.size()) {
        out.setInteger(v);
        return;
      }
      [[fallthrough]];
    }
    case ColumnSlot::Read::Decimal: {
      std::string canonical;
      if (canonicalDecimal(s, canonical)) {
        out.setDecimal(canonical);
      } else {
        out.setText(s);
      }
      return;
    }
    case ColumnSlot::Read::PgText:
    case ColumnSlot::Read::PgTimestamp:
      if (slot.pgDecoder == pg::Decoder::Boolean) {
        // psqlODBC gives a boolean as 1 or 0.
        out.setInteger(!s.empty() && (s[0] == '1' || s[0] == 't') ? 1 : 0);
        return;
      }
      pg::decodeValue(slot.pgDecoder, s.data(), static_cast<int>(s.size()), out);
      return;
    case ColumnSlot::Read::SqliteValue: {
      const ColumnInfo& c = columns_[column];
      if (c.type == OracleType::Date) {
        if (parseIsoDateTime(s, out.date)) {
          out.kind = ValueKind::Date;
        } else if (s.find_first_not_of(" \t") == std::string_view::npos) {
          out.setNull();  // a blank date is no date
        } else {
          out.setText(s);
        }
        return;
      }
      if (c.type == OracleType::Number) {
        std::int64_t v = 0;
        auto result = std::from_chars(s.data(), s.data() + s.size(), v);
        if (result.ec == std::errc() && result.ptr == s.data() + s.size()) {
          out.setInteger(v);
          return;
        }
        std::string canonical;
        if (canonicalDecimal(s, canonical)) {
          double real = std::strtod(std::string(s).c_str(), nullptr);
          out.setDouble(real);
          return;
        }
      }
      out.setText(s);
      if (c.type == OracleType::Char && slot.sqliteDeclaredLength) {
        // CHAR(n) is blank-padded to its length, as Oracle stores it.
        std::size_t characters = 0;
        for (char ch : out.text) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        std::size_t wanted = static_cast<std::size_t>(c.size);
        if (characters < wanted) out.text.append(wanted - characters, ' ');
      }
      return;
    }
    default:
      out.setText(s);
      return;
  }
}

}  // namespace ocidb::odbc
