// What an ODBC statement's parameters meet (types, declared lengths), and how an array of
// parameter rows runs: as parameter arrays where the driver takes them, row by row otherwise.
#include "ocidb/odbc/odbc_engine.h"

namespace ocidb::odbc {

std::vector<ParameterHint> OdbcStatement::parameterHints() {
  engine_.settleFetches();
  if (engine_.dialect() == Dialect::Sqlite) {
    return sqliteParameterHints(
        markedSql_, parameterCount_,
        [this](const std::string& table,
               std::vector<std::string>* ordered) -> const std::map<std::string, std::string>& {
          return engine_.sqliteTableColumns(table, ordered);
        });
  }
  std::vector<ParameterHint> hints(static_cast<std::size_t>(parameterCount_));
  if (engine_.dialect() == Dialect::Postgres && parameterCount_ > 0) {
    // The server's own reading of the parameters (domains such as orafce's DATE included),
    // as the native engine has it: the statement prepared under a name of ours and described.
    std::vector<std::string> types;
    try {
      engine_.guarded([&] {
        engine_.exec("PREPARE ocidb_hints AS " + dollarSql_);
        types = engine_.columnTexts(
            "SELECT unnest(parameter_types)::oid FROM pg_prepared_statements "
            "WHERE name = 'ocidb_hints'");
        engine_.exec("DEALLOCATE ocidb_hints");
      });
    } catch (const EngineError& e) {
      // A statement the server cannot prepare fails at its execute with its own error.
      if (ora::isConnectionLost(e.code())) throw;
    }
    if (types.size() == hints.size()) {
      for (std::size_t i = 0; i < types.size(); ++i) {
        hints[i] = pg::hintForParameter(
            static_cast<unsigned>(std::strtoul(types[i].c_str(), nullptr, 10)), engine_.pgTypes());
      }
      if (insertValues_) addColumnLimits(hints);
      return hints;
    }
  }
  for (std::size_t i = 0; i < occurrences_.size(); ++i) {
    ParameterHint& h = hints[static_cast<std::size_t>(occurrences_[i] - 1)];
    if (h.kind != ParameterHint::Kind::Unknown) continue;
    SQLSMALLINT sqlType = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeParam(stmt_.get(), static_cast<SQLUSMALLINT>(i + 1), &sqlType,
                                        &size, &digits, &nullable))) {
      continue;
    }
    switch (sqlType) {
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT:
      case SQL_NUMERIC:
      case SQL_DECIMAL:
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE:
        h.kind = ParameterHint::Kind::Number;
        break;
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIMESTAMP:
        h.kind = ParameterHint::Kind::Date;
        break;
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY:
        h.kind = ParameterHint::Kind::Bytes;
        break;
      default:
        // A driver that cannot tell says VARCHAR of some default length: no limit is read
        // into it.
        break;
    }
  }
  // MariaDB's driver describes every parameter as VARCHAR: the catalogue tells.
  if (engine_.mysqlFamily() && insertValues_) addColumnLimits(hints);
  return hints;
}

// A placeholder that is a whole value of INSERT INTO t [(columns)] VALUES (...) gets its target
// column's declared length, so that a text too long for it is refused with the column named
// (12899), as the native engine does.
void OdbcStatement::addColumnLimits(std::vector<ParameterHint>& hints) {
  std::vector<SqlToken> tokens;
  for (const SqlToken& t : tokenizeSql(sql_)) {
    if (isSignificant(t)) tokens.push_back(t);
  }
  if (tokens.size() < 4 || upperName(tokens[1].text) != "INTO") return;
  std::string table(tokens[2].text);
  std::size_t k = 3;
  while (k + 1 < tokens.size() && tokens[k].text == ".") {
    table += "." + std::string(tokens[k + 1].text);
    k += 2;
  }
  auto serverName = [](std::string_view name) {
    if (name.size() >= 2 && name.front() == '"')
      return std::string(name.substr(1, name.size() - 2));
    std::string folded(name);
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
  };
  std::vector<std::string> targets;
  if (k < tokens.size() && tokens[k].text == "(") {
    for (++k; k < tokens.size() && tokens[k].text != ")"; ++k) {
      if (tokens[k].text != ",") targets.push_back(serverName(tokens[k].text));
    }
    ++k;
  }
  if (k + 1 >= tokens.size() || upperName(tokens[k].text) != "VALUES" || tokens[k + 1].text != "(")
    return;
  // The markers that stand alone as a value, by position in the VALUES list.
  std::vector<int> valueMarkers;
  std::size_t marker = 0;
  int depth = 0;
  bool alone = true;
  int found = 0;
  for (std::size_t j = k + 2; j < tokens.size(); ++j) {
    std::string_view text = tokens[j].text;
    if (text == "(") ++depth;
    bool end = text == ")" && depth == 0;
    if (text == ")" && depth > 0) --depth;
    if ((text == "," && depth == 0) || end) {
      valueMarkers.push_back(alone ? found : 0);
      alone = true;
      found = 0;
      if (end) break;
      continue;
    }
    if (text == "?") {
      if (found || depth > 0) alone = false;
      found = marker < occurrences_.size() ? occurrences_[marker] : 0;
      ++marker;
    } else {
      alone = false;
    }
  }
  // Per column "name:typmod:kind", typmod as PostgreSQL's (length + 4), kind 1 for bounded
  // text and, on MariaDB, 2 for a number.
  const bool mysql = engine_.mysqlFamily();
  std::vector<std::string> rows;
  try {
    engine_.guarded([&] {
      if (mysql) {
        // Table names are the server's own (case-sensitive on most systems); columns are not.
        std::size_t dot = table.rfind('.');
        auto bare = [](std::string name) {
          if (name.size() >= 2 && name.front() == '`') name = name.substr(1, name.size() - 2);
          return name;
        };
        std::string schema = dot == std::string::npos ? std::string("DATABASE()")
                                                      : quotedLiteral(bare(table.substr(0, dot)));
        std::string name = bare(dot == std::string::npos ? table : table.substr(dot + 1));
        rows = engine_.columnTexts(
            "SELECT CONCAT(LOWER(column_name), ':', COALESCE(character_maximum_length, 0) + 4, "
            "':', CASE WHEN data_type IN ('varchar', 'char') THEN 1 WHEN data_type IN "
            "('tinyint', 'smallint', 'mediumint', 'int', 'bigint', 'decimal', 'float', "
            "'double') THEN 2 ELSE 0 END) FROM information_schema.columns WHERE table_schema = " +
            schema + " AND table_name = " + quotedLiteral(name) + " ORDER BY ordinal_position");
        return;
      }
      rows = engine_.columnTexts(
          "SELECT attname || ':' || atttypmod || ':' || "
          "(format_type(atttypid, NULL) IN ('character varying', 'character', 'varchar2', "
          "'nvarchar2'))::int FROM pg_attribute WHERE attrelid = " +
          quotedLiteral(table) + "::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum");
    });
  } catch (const EngineError& e) {
    if (ora::isConnectionLost(e.code())) throw;
    return;  // no such table: the statement's own execute reports it
  }
  std::vector<std::pair<std::string, int>> limits;  // column, declared length (0: none)
  std::vector<std::string> numbers;                 // number columns (MariaDB)
  for (const std::string& row : rows) {
    std::size_t second = row.rfind(':'), first = row.rfind(':', second - 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    int typmod = std::atoi(row.c_str() + first + 1);
    bool text = row.compare(second + 1, std::string::npos, "1") == 0;
    limits.emplace_back(row.substr(0, first), text && typmod > 4 ? typmod - 4 : 0);
    if (row.compare(second + 1, std::string::npos, "2") == 0)
      numbers.push_back(row.substr(0, first));
  }
  if (targets.empty()) {
    for (const auto& [column, limit] : limits) targets.push_back(column);
  }
  for (std::size_t v = 0; v < valueMarkers.size() && v < targets.size(); ++v) {
    int index = valueMarkers[v];
    if (index < 1 || index > static_cast<int>(hints.size())) continue;
    ParameterHint& h = hints[static_cast<std::size_t>(index - 1)];
    // MariaDB reads "2,50" as 2 and refuses it: a number column's text is read as a number
    // in the session's form, as a bound text meeting a number is elsewhere.
    if (h.kind == ParameterHint::Kind::Unknown &&
        std::find(numbers.begin(), numbers.end(), targets[v]) != numbers.end()) {
      h.kind = ParameterHint::Kind::Number;
    }
    for (const auto& [column, limit] : limits) {
      if (column != targets[v] || limit == 0) continue;
      if (h.kind == ParameterHint::Kind::Unknown) h.kind = ParameterHint::Kind::Text;
      if (h.kind == ParameterHint::Kind::Text) {
        h.maxLength = limit;
        h.table = pg::oracleColumnName(serverName(table));
        h.column = pg::oracleColumnName(column);
      }
    }
  }
}

// The parameters of a batch as arrays, one C type per parameter: false when the rows' values
// do not share one (they then go one at a time).
bool OdbcStatement::arrayShape(std::span<const std::vector<Value>> rows,
                               std::vector<ParamArray>& arrays) {
  Dialect dialect = engine_.dialect();
  arrays.assign(occurrences_.size(), ParamArray{});
  for (std::size_t p = 0; p < occurrences_.size(); ++p) {
    std::size_t index = static_cast<std::size_t>(occurrences_[p] - 1);
    ValueKind kind = ValueKind::Null;
    SQLLEN widest = 1;
    for (const std::vector<Value>& row : rows) {
      const Value& v = row[index];
      if (v.kind == ValueKind::Null) continue;
      ValueKind k = v.kind;
      if (k == ValueKind::Integer && kind == ValueKind::Decimal) k = ValueKind::Decimal;
      if (k == ValueKind::Decimal && kind == ValueKind::Integer) kind = ValueKind::Decimal;
      if (kind != ValueKind::Null && kind != k) return false;
      kind = k;
      if (k == ValueKind::Text || k == ValueKind::Blob || k == ValueKind::Decimal) {
        widest = std::max<SQLLEN>(widest, static_cast<SQLLEN>(v.text.size()) + 1);
      }
    }
    if (widest > kMaxBoundText) return false;
    ParamArray& a = arrays[p];
    switch (kind) {
      case ValueKind::Integer:
        a.cType = SQL_C_SBIGINT;
        a.sqlType = SQL_BIGINT;
        a.width = sizeof(std::int64_t);
        break;
      case ValueKind::Double:
        a.cType = SQL_C_DOUBLE;
        a.sqlType = SQL_DOUBLE;
        a.width = sizeof(double);
        break;
      case ValueKind::Decimal:
        if (dialect == Dialect::Sqlite) return false;
        a.sqlType = SQL_NUMERIC;
        a.width = widest;
        break;
      case ValueKind::Blob:
        a.cType = SQL_C_BINARY;
        a.sqlType = SQL_VARBINARY;
        a.width = widest;
        break;
      case ValueKind::Date:
        if (dialect == Dialect::Sqlite) {
          a.width = 20;
        } else {
          a.cType = SQL_C_TYPE_TIMESTAMP;
          a.sqlType = SQL_TYPE_TIMESTAMP;
          a.width = sizeof(SQL_TIMESTAMP_STRUCT);
        }
        break;
      default:
        a.width = widest;
        break;
    }
    a.data.assign(static_cast<std::size_t>(a.width) * rows.size(), '\0');
    a.indicators.assign(rows.size(), SQL_NULL_DATA);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const Value& v = rows[r][index];
      if (v.kind == ValueKind::Null) continue;
      char* at = a.data.data() + static_cast<std::size_t>(a.width) * r;
      switch (a.cType) {
        case SQL_C_SBIGINT:
          std::memcpy(at, &v.integer, sizeof v.integer);
          a.indicators[r] = sizeof v.integer;
          break;
        case SQL_C_DOUBLE:
          std::memcpy(at, &v.real, sizeof v.real);
          a.indicators[r] = sizeof v.real;
          break;
        case SQL_C_TYPE_TIMESTAMP: {
          SQL_TIMESTAMP_STRUCT t{static_cast<SQLSMALLINT>(v.date.year),
                                 static_cast<SQLUSMALLINT>(v.date.month),
                                 static_cast<SQLUSMALLINT>(v.date.day),
                                 static_cast<SQLUSMALLINT>(v.date.hour),
                                 static_cast<SQLUSMALLINT>(v.date.minute),
                                 static_cast<SQLUSMALLINT>(v.date.second),
                                 0};
          std::memcpy(at, &t, sizeof t);
          a.indicators[r] = sizeof t;
          break;
        }
        default:
          if (v.kind == ValueKind::Date) {
            piece_.clear();
            appendIsoDateTime(piece_, v.date);
            std::memcpy(at, piece_.data(), piece_.size());
            a.indicators[r] = static_cast<SQLLEN>(piece_.size());
          } else {
            std::memcpy(at, v.text.data(), v.text.size());
            a.indicators[r] = static_cast<SQLLEN>(v.text.size());
          }
          break;
      }
    }
  }
  return true;
}

// One execution of the statement over parameter arrays; true when every row ran.
bool OdbcStatement::runArray(std::span<const std::vector<Value>> rows,
                             std::vector<ParamArray>& arrays) {
  SQLULEN processed = 0;
  arrayFailure_.reset();
  std::vector<SQLUSMALLINT> status(rows.size(), SQL_PARAM_UNUSED);
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_BIND_TYPE,
                 reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows.size()), 0);
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  bool ok = true;
  for (std::size_t p = 0; p < arrays.size() && ok; ++p) {
    ParamArray& a = arrays[p];
    ok = SQL_SUCCEEDED(SQLBindParameter(stmt_.get(), static_cast<SQLUSMALLINT>(p + 1),
                                        SQL_PARAM_INPUT, a.cType, a.sqlType,
                                        static_cast<SQLULEN>(std::max<SQLLEN>(a.width, 1)), 0,
                                        a.data.data(), a.width, a.indicators.data()));
  }
  SQLRETURN rc = ok ? SQLExecute(stmt_.get()) : SQL_ERROR;
  // Back to one parameter set for the single executes.
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
  if (!ok || (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)) {
    odbc::Diagnostic d = odbc::readDiagnostic(SQL_HANDLE_STMT, stmt_.get());
    if (ora::isConnectionLost(odbc::oracleCodeFor(d, engine_.dialect()))) {
      throw engine_.noted(EngineError(odbc::oracleCodeFor(d, engine_.dialect()), d.text));
    }
    arrayFailure_ = EngineError(odbc::oracleCodeFor(d, engine_.dialect()), d.text);
    SQLFreeStmt(stmt_.get(), SQL_CLOSE);
    return false;
  }
  SQLFreeStmt(stmt_.get(), SQL_CLOSE);
  if (processed != rows.size()) return false;
  for (SQLUSMALLINT s : status) {
    if (s != SQL_PARAM_SUCCESS && s != SQL_PARAM_SUCCESS_WITH_INFO) return false;
  }
  return true;
}

// INSERT ... VALUES rows go in parameter arrays of a batch at a time, each batch under a
// savepoint: a batch with a failing row is undone and its rows run one at a time up to the
// failing one, so that exactly the rows before it stay done.
std::size_t OdbcStatement::executeArray(std::span<const std::vector<Value>> rows,
                                        std::optional<EngineError>& error,
                                        std::uint64_t& affected) {
  if (!insertValues_ || !engine_.savepoints() || rows.size() < 2 || occurrences_.empty()) {
    return Statement::executeArray(rows, error, affected);
  }
  engine_.checkUsable();
  closeCursor();
  affected = 0;
  if (!sqliteWritten_.empty()) engine_.sqliteGuardLengths(sqliteWritten_);
  std::vector<ParamArray> arrays;
  for (std::size_t from = 0; from < rows.size();) {
    std::size_t to = std::min(rows.size(), from + kArrayBatchRows);
    std::span<const std::vector<Value>> batch = rows.subspan(from, to - from);
    bool done = false;
    if (arrayShape(batch, arrays)) {
      engine_.beginForWrite();
      engine_.exec(std::string("SAVEPOINT ") + kArraySavepoint);
      engine_.statementRan();
      done = runArray(batch, arrays);
      if (done) {
        if (engine_.dialect() != Dialect::Oracle) {
          engine_.exec(std::string("RELEASE SAVEPOINT ") + kArraySavepoint);
        }
      } else {
        try {
          engine_.exec(std::string("ROLLBACK TO SAVEPOINT ") + kArraySavepoint);
        } catch (const EngineError& e) {
          // SQLite ended the whole transaction, savepoint and all (a trigger's RAISE(ROLLBACK),
          // a full disk): the rows are not run again in its place.
          if (engine_.dialect() != Dialect::Sqlite) throw;
          throw engine_.sqliteStatementFailed(arrayFailure_ ? *arrayFailure_ : e);
        }
        if (engine_.dialect() != Dialect::Oracle) {
          engine_.exec(std::string("RELEASE SAVEPOINT ") + kArraySavepoint);
        }
      }
    }
    if (done) {
      affected += batch.size();
    } else {
      std::uint64_t part = 0;
      std::size_t ran = Statement::executeArray(batch, error, part);
      affected += part;
      if (ran < batch.size()) return from + ran;
    }
    from = to;
  }
  affected_ = affected;
  return rows.size();
}

}  // namespace ocidb::odbc
