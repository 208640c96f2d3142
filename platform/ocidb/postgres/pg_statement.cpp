#include "ocidb/postgres/pg_statement.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "ocidb/oracle_errors.h"
#include "ocidb/postgres/pg_errors.h"
#include "ocidb/postgres/pg_nls_functions.h"
#include "ocidb/session/date_time.h"
#include "ocidb/session/sql_text.h"

namespace ocidb::pg {

namespace {

constexpr unsigned kTextType = 25;
constexpr int kMaxTypeGuesses = 100;

// The words a statement starts with, upper case, comments and opening parentheses skipped.
std::vector<std::string> leadingWords(std::string_view sql, std::size_t count, bool& paren) {
  std::vector<std::string> words;
  paren = false;
  for (const SqlToken& t : tokenizeSql(sql)) {
    if (words.size() >= count) break;
    if (!isSignificant(t)) continue;
    if (t.text == "(" && words.empty()) {
      paren = true;
      continue;
    }
    if (t.type != SqlToken::Type::Word && t.type != SqlToken::Type::QuotedName) break;
    words.push_back(upperName(t.text));
  }
  return words;
}

std::uint64_t commandRows(const PGresult* r) {
  const char* n = PQcmdTuples(const_cast<PGresult*>(r));
  return n && *n ? std::strtoull(n, nullptr, 10) : 0;
}

// "could not determine data type of parameter $3" (or "inconsistent types deduced for
// parameter $3") gives 3.
int untypedParameter(const PGresult* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const char* text = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (!state || !text) return 0;
  if (std::string_view(state) != "42P18" && std::string_view(state) != "42P08") return 0;
  const char* dollar = std::strchr(text, '$');
  return dollar ? std::atoi(dollar + 1) : 0;
}

bool isSqlstate(const PGresult* r, std::string_view expected) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return state && expected == state;
}

// The row a failed COPY names in its context ("COPY t, line 7, column c: ..."; the word "line"
// may come in the server's language), from 1; 0 when it names none within `rows`. Lines of a
// trigger's context come before the COPY's own.
std::size_t copyContextLine(const PGresult* r, std::string_view relation, std::size_t rows) {
  const char* context = r ? PQresultErrorField(r, PG_DIAG_CONTEXT) : nullptr;
  if (!context) return 0;
  std::string_view text(context);
  const std::string head = "COPY " + std::string(relation) + ", ";
  std::size_t at = std::string_view::npos;
  for (std::size_t i = text.find(head); i != std::string_view::npos; i = text.find(head, i + 1)) {
    if (i == 0 || text[i - 1] == '\n') at = i;
  }
  if (at == std::string_view::npos) return 0;
  std::size_t word = at + head.size();
  std::size_t space = text.find(' ', word);
  if (space == std::string_view::npos) return 0;
  std::size_t line = 0;
  auto [end, ec] = std::from_chars(text.data() + space + 1, text.data() + text.size(), line);
  if (ec != std::errc() || end == text.data() + space + 1) return 0;
  if (end != text.data() + text.size() && *end != ',' && *end != ':' && *end != '\n') return 0;
  return line >= 1 && line <= rows ? line : 0;
}

// The bytes COPY's text format writes with a backslash: backslash, tab, newline, carriage
// return (by the letter each maps to; 0 for every other byte).
constexpr std::array<char, 256> kCopyEscapes = [] {
  std::array<char, 256> table{};
  table['\\'] = '\\';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\r'] = 'r';
  return table;
}();

// Appends `value` escaped for COPY's text format: backslash, tab, newline and carriage return
// become their backslash forms, so that no value can end a field, a row or the data. Plain runs
// are copied whole.
void appendCopyText(std::string& out, std::string_view value) {
  const char* run = value.data();
  const char* end = run + value.size();
  for (const char* p = run; p != end; ++p) {
    char escaped = kCopyEscapes[static_cast<unsigned char>(*p)];
    if (!escaped) continue;
    out.append(run, p);
    const char pair[2] = {'\\', escaped};
    out.append(pair, 2);
    run = p + 1;
  }
  out.append(run, end);
}

}  // namespace

PgStatement::PgStatement(Session& session, std::string_view sql)
    : session_(session),
      sql_(sql),
      callsNlsFunctions_(sql_.find(kNlsCallPrefix) != std::string::npos) {
  bool paren = false;
  std::vector<std::string> w = leadingWords(sql_, 3, paren);
  auto word = [&](std::size_t i) { return i < w.size() ? w[i] : std::string(); };
  if (!paren) {
    const std::string first = word(0);
    if (first == "COMMIT" || first == "END") {
      kind_ = Kind::Commit;
    } else if (first == "ROLLBACK" || first == "ABORT") {
      if (word(1) == "TO") {
        kind_ = Kind::RollbackTo;
        savepointArg_ = word(2) == "SAVEPOINT" ? leadingWords(sql_, 4, paren).back() : word(2);
      } else {
        kind_ = Kind::Rollback;
      }
    } else if (first == "SAVEPOINT") {
      kind_ = Kind::Savepoint;
      savepointArg_ = word(1);
    } else if (first == "RELEASE") {
      kind_ = Kind::Release;
      savepointArg_ = word(1) == "SAVEPOINT" ? word(2) : word(1);
    } else if ((first == "BEGIN" || first == "START") && w.size() <= 2) {
      kind_ = Kind::NoOp;  // the session is always inside a transaction
    }
  }
  if (kind_ != Kind::Command) return;
  prepare();
  if (columns_.empty()) return;
  const std::string first = word(0);
  bool cursorable =
      paren || first == "SELECT" || first == "WITH" || first == "VALUES" || first == "TABLE";
  kind_ = cursorable ? Kind::Query : Kind::RowsAtOnce;
}

PgStatement::~PgStatement() {
  try {
    endQuery();
    if (prepared_ && session_.alive()) session_.queueCleanup("DEALLOCATE " + name_);
    if (multiRow_ == MultiRow::Ready && session_.alive()) {
      session_.queueCleanup("DEALLOCATE " + multiName_);
    }
  } catch (const EngineError&) {
    // The connection broke while the query was wound up; nothing is left to release.
  }
}

void PgStatement::prepare() {
  name_ = "ocipg_p" + std::to_string(session_.nextSeq());
  for (int attempt = 0; attempt < kMaxTypeGuesses; ++attempt) {
    std::vector<Step> steps;
    Step prep;
    prep.kind = Step::Kind::Prepare;
    prep.text = name_;
    prep.sql = sql_;
    prep.types = &paramTypes_;
    steps.push_back(std::move(prep));
    Step describe;
    describe.kind = Step::Kind::Describe;
    describe.text = name_;
    steps.push_back(std::move(describe));

    Session::Outcome out = runGuarded(std::move(steps));
    if (out.error) {
      // A placeholder whose type the server cannot infer (SELECT :v FROM dual) or infers two
      // ways (VALUES (:x, :x || '!')) is sent as text, the type Oracle gives a bound text.
      int untyped = untypedParameter(out.failedResult.get());
      if (untyped > 0 && untyped <= 65535 &&
          (paramTypes_.size() < static_cast<std::size_t>(untyped) ||
           paramTypes_[untyped - 1] == 0)) {
        if (paramTypes_.size() < static_cast<std::size_t>(untyped)) paramTypes_.resize(untyped, 0);
        paramTypes_[untyped - 1] = kTextType;
        continue;
      }
      throw *out.error;
    }
    const PGresult* d = out.results[1].get();
    prepared_ = true;
    int nparams = PQnparams(d);
    paramTypes_.assign(static_cast<std::size_t>(nparams), 0);
    for (int i = 0; i < nparams; ++i) paramTypes_[i] = PQparamtype(d, i);
    int ncols = PQnfields(d);
    columns_.clear();
    decoders_.clear();
    for (int c = 0; c < ncols; ++c) {
      ColumnType t = describeColumn(PQfname(d, c), PQftype(d, c), PQfmod(d, c), session_.types());
      columns_.push_back(std::move(t.info));
      decoders_.push_back(t.decoder);
    }
    return;
  }
  throw EngineError(ora::kForeignEngine, "the types of the statement's placeholders are unknown");
}

std::vector<ParameterHint> PgStatement::parameterHints() {
  std::vector<ParameterHint> hints;
  for (unsigned type : paramTypes_) hints.push_back(hintForParameter(type, session_.types()));
  if (kind_ == Kind::Command && !hints.empty() && findValuesTuple()) addColumnLimits(hints);
  return hints;
}

// A placeholder that is a whole value of INSERT ... VALUES gets its target column's declared
// length, so that a text too long for it is refused with the column named (12899).
void PgStatement::addColumnLimits(std::vector<ParameterHint>& hints) {
  const std::string& table = insertTable_;
  std::vector<std::string> targets;  // column names as the server holds them
  for (const std::string& item : insertColumns_) {
    std::string name = item;
    if (name.size() >= 2 && name.front() == '"') {
      name = name.substr(1, name.size() - 2);
    } else {
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    targets.push_back(name);
  }
  const std::vector<std::string>& values = insertValues_;

  ParamBuffer tableParam;
  Value tableValue;
  tableValue.setText(table);
  tableParam.fill(std::span<const Value>(&tableValue, 1));
  session_.settle();
  Session::Guard guard = session_.newGuard(0, false);
  std::vector<Step> steps;
  steps.push_back(Session::sql("SAVEPOINT " + guard.name));
  Step columns = Session::sql(
      "SELECT attname, atttypid, atttypmod FROM pg_attribute WHERE attrelid = $1::regclass "
      "AND attnum > 0 AND NOT attisdropped ORDER BY attnum");
  columns.params = &tableParam;
  steps.push_back(std::move(columns));
  steps.push_back(Session::sql("RELEASE SAVEPOINT " + guard.name));
  Session::Outcome out = session_.run(steps, true, &guard);
  if (out.error) return;  // no such table: the statement's own execute reports it
  const PGresult* r = out.results[1].get();
  if (targets.empty()) {
    for (int row = 0; row < PQntuples(r); ++row) targets.emplace_back(PQgetvalue(r, row, 0));
  }
  std::string oracleTable = oracleColumnName(table);
  for (std::size_t v = 0; v < values.size() && v < targets.size(); ++v) {
    std::string_view cast;
    auto marker = static_cast<std::size_t>(markerItem(values[v], cast));
    if (marker < 1 || marker > hints.size() || !cast.empty()) continue;
    for (int row = 0; row < PQntuples(r); ++row) {
      if (targets[v] != PQgetvalue(r, row, 0)) continue;
      ColumnType t =
          describeColumn(PQgetvalue(r, row, 0),
                         static_cast<unsigned>(std::strtoul(PQgetvalue(r, row, 1), nullptr, 10)),
                         std::atoi(PQgetvalue(r, row, 2)), session_.types());
      ParameterHint& h = hints[marker - 1];
      if ((t.info.type == OracleType::Varchar || t.info.type == OracleType::Char) &&
          h.kind == ParameterHint::Kind::Text) {
        h.maxLength = t.info.size;
        h.table = oracleTable;
        h.column = t.info.name;
      }
    }
  }
}

void PgStatement::endQuery() {
  batch_.reset();
  batchRow_ = 0;
  if (cursor_) {
    std::shared_ptr<CursorState> c = std::move(cursor_);
    if (session_.alive()) session_.finishCursor(*c);
  }
}

void PgStatement::execute(std::span<const Value> params) {
  endQuery();
  // A rollback may have taken away the conversion functions the statement calls.
  if (callsNlsFunctions_) session_.ensureNlsFunctions();
  rowsAffected_ = 0;
  if (params.size() != paramTypes_.size()) {
    throw EngineError(ora::kNotAllBound, "not all variables bound: the statement has " +
                                        std::to_string(paramTypes_.size()) + " placeholders, " +
                                        std::to_string(params.size()) + " values were given");
  }
  switch (kind_) {
    case Kind::Query:
      executeQuery(params);
      return;
    case Kind::RowsAtOnce:
    case Kind::Command:
      executePlain(params);
      return;
    case Kind::Commit:
      session_.commit();
      return;
    case Kind::Rollback:
      session_.rollback();
      return;
    case Kind::Savepoint:
      session_.savepoint(savepointArg_);
      return;
    case Kind::RollbackTo:
      session_.rollbackToSavepoint(savepointArg_);
      return;
    case Kind::Release:
      session_.releaseSavepoint(savepointArg_);
      return;
    case Kind::NoOp:
      session_.ensureAlive();
      return;
  }
}

void PgStatement::executeQuery(std::span<const Value> params) {
  params_.fill(params);
  session_.settle();
  Session::Guard guard = session_.newGuard(0, true);
  auto cursor = std::make_shared<CursorState>();
  cursor->seq = session_.nextSeq();
  cursor->name = "ocipg_c" + std::to_string(cursor->seq);
  std::vector<Step> steps;
  steps.push_back(Session::sql("SAVEPOINT " + guard.name));
  Step declare =
      Session::sql("DECLARE " + cursor->name + " NO SCROLL CURSOR WITH HOLD FOR " + sql_);
  declare.types = &paramTypes_;
  declare.params = &params_;
  steps.push_back(std::move(declare));
  const int firstRows = firstFetchRows();
  widestRow_ = 0;
  steps.push_back(
      Session::sql("FETCH FORWARD " + std::to_string(firstRows) + " FROM " + cursor->name));
  Session::Outcome out = session_.run(steps, true, &guard);
  if (out.error) {
    if (out.failedStep == 1 && isSqlstate(out.failedResult.get(), "0A000")) {
      // Not every query can be a held cursor (FOR UPDATE, data-modifying WITH): such a query
      // runs as a plain statement from now on.
      kind_ = Kind::RowsAtOnce;
      executePlain(params);
      return;
    }
    throw *out.error;
  }
  cursor->savepoint = guard.seq;
  session_.adoptCursor(cursor);
  cursor_ = cursor;
  batch_ = std::move(out.results[2]);
  batchRow_ = 0;
  if (PQntuples(batch_.get()) < firstRows) {
    session_.finishCursor(*cursor_);
  } else {
    sizeFetches(batch_.get());
    session_.topUp(*cursor_, fetchRows_);
  }
}

void PgStatement::executePlain(std::span<const Value> params) {
  params_.fill(params);
  session_.settle();
  Session::Guard guard = session_.newGuard(0, false);
  std::vector<Step> steps;
  steps.push_back(Session::sql("SAVEPOINT " + guard.name));
  Step exec;
  exec.kind = Step::Kind::ExecPrepared;
  exec.text = name_;
  exec.params = &params_;
  steps.push_back(std::move(exec));
  steps.push_back(Session::sql("RELEASE SAVEPOINT " + guard.name));
  Session::Outcome out = session_.run(steps, true, &guard);
  if (out.error) throw *out.error;
  rowsAffected_ = commandRows(out.results[1].get());
  if (kind_ == Kind::RowsAtOnce) {
    rowsAffected_ = 0;
    batch_ = std::move(out.results[1]);
    batchRow_ = 0;
  }
}

bool PgStatement::fetch(std::vector<Value>& row) {
  for (;;) {
    if (batch_ && batchRow_ < PQntuples(batch_.get())) {
      decodeRow(batch_.get(), batchRow_++, row);
      return true;
    }
    batch_.reset();
    if (!cursor_ || cursor_->exhausted) return false;
    batch_ = session_.nextBatch(*cursor_, fetchRows_);
    batchRow_ = 0;
    // A short batch marks the end: once it is the one handed out, the cursor is done.
    if (!batch_ || (cursor_->endSeen && cursor_->prefetched.empty() && cursor_->inFlight == 0)) {
      session_.finishCursor(*cursor_);
    } else {
      sizeFetches(batch_.get());
    }
  }
}

int PgStatement::firstFetchRows() const {
  std::size_t widest = 0;
  for (const ColumnInfo& c : columns_) {
    if (c.type == OracleType::Long || c.type == OracleType::LongRaw || c.size <= 0) return 8;
    // A declared length counts characters, up to four bytes each; bytes come as hex.
    widest += static_cast<std::size_t>(c.size) * 4 + 40;
  }
  return static_cast<int>(
      std::clamp<std::size_t>(kFetchBytes / std::max<std::size_t>(widest, 1), 8, kFetchRows));
}

void PgStatement::sizeFetches(const PGresult* batch) {
  const int rows = PQntuples(batch);
  const int columns = PQnfields(batch);
  for (int r = 0; r < rows; ++r) {
    // Besides its bytes, libpq keeps a terminator and a pointer and a length for each value.
    std::size_t bytes = 0;
    for (int c = 0; c < columns; ++c)
      bytes += static_cast<std::size_t>(PQgetlength(batch, r, c)) + 17;
    widestRow_ = std::max(widestRow_, bytes);
  }
  fetchRows_ = static_cast<int>(
      std::clamp<std::size_t>(kFetchBytes / std::max<std::size_t>(widestRow_, 1), 1, kFetchRows));
}

void PgStatement::decodeRow(const PGresult* result, int row, std::vector<Value>& out) const {
  const int ncols = static_cast<int>(decoders_.size());
  out.resize(static_cast<std::size_t>(ncols));
  for (int c = 0; c < ncols; ++c) {
    // Only an empty value can be a NULL: most values are told apart with one call fewer.
    const int length = PQgetlength(result, row, c);
    if (length == 0 && PQgetisnull(result, row, c)) {
      out[c].setNull();
    } else {
      decodeValue(decoders_[c], PQgetvalue(result, row, c), length, out[c]);
    }
  }
}

std::size_t PgStatement::runRows(std::span<const std::vector<Value>> rows, std::size_t from,
                                 std::size_t to, std::optional<EngineError>& error,
                                 std::uint64_t& affected) {
  if (from >= to) return to;
  session_.settle();
  Session::Guard guard = session_.newGuard(0, false);
  guard.deferRestore = true;  // the next step of the array execute takes the rollback along
  std::vector<ParamBuffer> buffers(to - from);
  std::vector<Step> steps;
  steps.reserve(to - from + 2);
  steps.push_back(Session::sql("SAVEPOINT " + guard.name));
  for (std::size_t r = from; r < to; ++r) {
    if (rows[r].size() != paramTypes_.size()) {
      throw EngineError(ora::kNotAllBound, "not all variables bound in row " + std::to_string(r));
    }
    buffers[r - from].fill(rows[r]);
    Step exec;
    exec.kind = Step::Kind::ExecPrepared;
    exec.text = name_;
    exec.params = &buffers[r - from];
    steps.push_back(std::move(exec));
  }
  steps.push_back(Session::sql("RELEASE SAVEPOINT " + guard.name));
  Session::Outcome out;
  try {
    out = session_.run(steps, true, &guard);
  } catch (const EngineError& e) {
    error = e;  // the connection is gone: no row of this batch is done
    return from;
  }
  if (out.error) {
    error = *out.error;
    if (out.failedStep == 0) return from;
    return std::min(to, from + static_cast<std::size_t>(out.failedStep - 1));
  }
  for (std::size_t i = 1; i + 1 < out.results.size(); ++i)
    affected += commandRows(out.results[i].get());
  return to;
}

// Finds the parts of a plain INSERT INTO ... VALUES (...) and the markers in its tuple.
bool PgStatement::findValuesTuple() {
  std::optional<InsertValues> shape = readInsertValues(sql_);
  if (!shape) return false;
  insertHead_ = sql_.substr(0, shape->tupleAt);
  insertTarget_ = sql_.substr(0, shape->valuesAt);
  tuple_ = sql_.substr(shape->tupleAt, shape->tupleEnd - shape->tupleAt);
  insertTable_ = std::string(shape->table);
  insertColumns_.assign(shape->columns.begin(), shape->columns.end());
  insertValues_.assign(shape->values.begin(), shape->values.end());
  markers_.clear();
  const std::vector<SqlToken> tokens = tokenizeSql(tuple_);
  std::size_t offset = 0;
  for (std::size_t k = 0; k < tokens.size(); offset += tokens[k++].text.size()) {
    if (tokens[k].type != SqlToken::Type::Symbol || tokens[k].text != "$" ||
        k + 1 >= tokens.size() || tokens[k + 1].type != SqlToken::Type::Number) {
      continue;
    }
    std::string_view digits = tokens[k + 1].text;
    int number = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size()) continue;
    markers_.push_back({offset, 1 + digits.size(), number});
  }
  return true;
}

// The multi-row statement of a tuple without DEFAULT: every placeholder becomes an array of the
// rows' values and the tuple one select list over them,
//   INSERT INTO t (...) SELECT f(ocipg_v.c1), ... FROM unnest($1, ...) AS ocipg_v (c1, ...)
// so that the server compiles each expression once per batch rather than once per row (a call
// of an SQL-language function such as orafce's TO_DATE otherwise sets its body up again for every
// row) and reads each column's values in one parameter.
std::string PgStatement::arrayInsertSql() const {
  const std::size_t per = paramTypes_.size();
  std::string sql = insertTarget_;
  sql += " SELECT ";
  std::size_t pos = 1;
  for (const Marker& m : markers_) {
    sql.append(tuple_, pos, m.offset - pos);
    sql += "ocipg_v.c";
    sql += std::to_string(m.number);
    pos = m.offset + m.length;
  }
  sql.append(tuple_, pos, tuple_.size() - 1 - pos);
  sql += " FROM unnest(";
  for (std::size_t k = 1; k <= per; ++k) {
    sql += k > 1 ? ", $" : "$";
    sql += std::to_string(k);
  }
  sql += ") AS ocipg_v (";
  for (std::size_t k = 1; k <= per; ++k) {
    sql += k > 1 ? ", c" : "c";
    sql += std::to_string(k);
  }
  sql += ')';
  return sql;
}

// The tuple repeated multiRows_ times, VALUES (...), (...), ...: the form a tuple with DEFAULT
// needs.
std::string PgStatement::valuesInsertSql() const {
  const std::size_t per = paramTypes_.size();
  std::string sql = insertHead_;
  for (std::size_t r = 0; r < multiRows_; ++r) {
    if (r) sql += ", ";
    std::size_t pos = 0;
    for (const Marker& m : markers_) {
      sql.append(tuple_, pos, m.offset - pos);
      sql += '$';
      sql += std::to_string(r * per + static_cast<std::size_t>(m.number));
      pos = m.offset + m.length;
    }
    sql.append(tuple_, pos, std::string::npos);
  }
  return sql;
}

// The array type of each parameter's type, in multiTypes_; false when one has none that unnest
// can take (no array type, an array itself, or elements not separated by commas).
std::optional<Session::Outcome> PgStatement::queryPerType(const std::vector<unsigned>& types,
                                                          const char* sql) {
  std::string list = "{";
  for (std::size_t k = 0; k < types.size(); ++k) {
    if (k) list += ',';
    list += std::to_string(types[k]);
  }
  list += '}';
  ParamBuffer param;
  Value listValue;
  listValue.setText(list);
  param.fill(std::span<const Value>(&listValue, 1));
  std::vector<Step> steps;
  Step query = Session::sql(sql);
  query.params = &param;
  steps.push_back(std::move(query));
  Session::Outcome out = runGuarded(std::move(steps));
  if (out.error || PQntuples(out.results[0].get()) != static_cast<int>(types.size())) {
    return std::nullopt;
  }
  return out;
}

bool PgStatement::findArrayTypes() {
  std::optional<Session::Outcome> out =
      queryPerType(paramTypes_,
                   "SELECT CASE WHEN t.typarray <> 0 AND t.typcategory <> 'A' AND t.typdelim = ',' "
                   "THEN t.typarray ELSE 0 END FROM unnest($1::oid[]) WITH ORDINALITY AS p (o, n) "
                   "LEFT JOIN pg_type t ON t.oid = p.o ORDER BY p.n");
  if (!out) return false;
  const PGresult* r = out->results[0].get();
  multiTypes_.clear();
  for (int row = 0; row < PQntuples(r); ++row) {
    if (PQgetisnull(r, row, 0)) return false;
    unsigned type = static_cast<unsigned>(std::strtoul(PQgetvalue(r, row, 0), nullptr, 10));
    if (type == 0) return false;
    multiTypes_.push_back(type);
  }
  return true;
}

bool PgStatement::prepareStatement(const std::string& name, const std::string& sql,
                                   const std::vector<unsigned>& types) {
  std::vector<Step> steps;
  Step prep;
  prep.kind = Step::Kind::Prepare;
  prep.text = name;
  prep.sql = sql;
  prep.types = &types;
  steps.push_back(std::move(prep));
  return !runGuarded(std::move(steps)).error;
}

Session::Outcome PgStatement::runGuarded(std::vector<Step> body) {
  session_.settle();
  if (!session_.inTransaction()) return session_.run(body, false, nullptr);
  Session::Guard guard = session_.newGuard(0, false);
  std::vector<Step> steps;
  steps.reserve(body.size() + 2);
  steps.push_back(Session::sql("SAVEPOINT " + guard.name));
  for (Step& step : body) steps.push_back(std::move(step));
  steps.push_back(Session::sql("RELEASE SAVEPOINT " + guard.name));
  Session::Outcome out = session_.run(steps, false, &guard);
  // The caller sees its own steps only.
  if (!out.results.empty()) out.results.erase(out.results.begin());
  if (out.failedStep > 0) --out.failedStep;
  return out;
}

bool PgStatement::prepareMultiRow() {
  const std::size_t per = paramTypes_.size();
  if (per == 0 || !findValuesTuple()) return false;
  bool hasDefault = false;
  for (const std::string& item : insertValues_) {
    if (upperName(item) == "DEFAULT") hasDefault = true;
  }
  multiName_ = "ocipg_p" + std::to_string(session_.nextSeq());
  if (!hasDefault && findArrayTypes() &&
      prepareStatement(multiName_, arrayInsertSql(), multiTypes_)) {
    arrayForm_ = true;
    multiRows_ = 2;  // any number of rows from two on
    return true;
  }
  multiRows_ = std::min<std::size_t>(kMultiRowMax, 65535 / per);
  if (multiRows_ < 2) return false;
  multiTypes_.clear();
  for (std::size_t r = 0; r < multiRows_; ++r) {
    multiTypes_.insert(multiTypes_.end(), paramTypes_.begin(), paramTypes_.end());
  }
  return prepareStatement(multiName_, valuesInsertSql(), multiTypes_);
}

PgStatement::Multi PgStatement::runMultiRow(std::span<const std::vector<Value>> rows,
                                            std::size_t from, std::size_t to,
                                            std::uint64_t& affected) {
  for (std::size_t k = from; k < to; ++k) {
    if (rows[k].size() != paramTypes_.size()) {
      throw EngineError(ora::kNotAllBound, "not all variables bound in row " + std::to_string(k));
    }
  }
  const std::size_t groups = arrayForm_ ? 1 : (to - from) / multiRows_;
  const std::size_t singles = arrayForm_ ? 0 : (to - from) % multiRows_;
  if (arrayBuffers_.size() < groups + singles) arrayBuffers_.resize(groups + singles);
  // Bytes travel in binary form, which an array of texts cannot hold: such rows go one by one.
  if (arrayForm_ && !arrayBuffers_[0].fillArrays(rows.subspan(from, to - from))) {
    return Multi::Unsuitable;
  }
  session_.settle();
  Session::Guard guard = session_.newGuard(0, false);
  guard.deferRestore = true;  // the next step of the array execute takes the rollback along
  std::vector<Step> steps;
  steps.push_back(Session::sql("SAVEPOINT " + guard.name));
  std::size_t r = from;
  for (std::size_t g = 0; g < groups + singles; ++g) {
    std::size_t n = arrayForm_ ? to - from : g < groups ? multiRows_ : 1;
    if (!arrayForm_) arrayBuffers_[g].fillRows(rows.subspan(r, n));
    Step exec;
    exec.kind = Step::Kind::ExecPrepared;
    exec.text = g < groups ? multiName_ : name_;
    exec.params = &arrayBuffers_[g];
    steps.push_back(std::move(exec));
    r += n;
  }
  steps.push_back(Session::sql("RELEASE SAVEPOINT " + guard.name));
  Session::Outcome out = session_.run(steps, true, &guard);
  if (out.error) return Multi::Failed;
  for (std::size_t i = 1; i + 1 < out.results.size(); ++i) {
    affected += commandRows(out.results[i].get());
  }
  return Multi::Done;
}

// Rows go with COPY only where COPY does what the INSERT would: an ordinary or partitioned
// table without INSERT rules (COPY ignores them) and without generated or always-identity
// columns, every value a placeholder of the column's own type, and a date marker only into a
// date or timestamp column (the text of a date reads the same there as the converted value).
bool PgStatement::prepareCopy() {
  if (paramTypes_.empty() || !findValuesTuple()) return false;
  const std::string& table = insertTable_;
  const std::vector<std::string>& columns = insertColumns_;
  const std::vector<std::string>& values = insertValues_;
  if (columns.empty() || columns.size() != values.size()) return false;
  std::string list;
  for (const std::string& column : columns) list += (list.empty() ? "" : ", ") + column;
  copyParams_.clear();
  std::vector<bool> dated;
  for (const std::string& value : values) {
    // A value is a plain marker, or the date marker the session layer writes for a date it read.
    std::string_view cast;
    int number = markerItem(value, cast);
    if (number < 1 || static_cast<std::size_t>(number) > paramTypes_.size()) return false;
    if (!cast.empty() && cast != "::timestamp(0)") return false;
    copyParams_.push_back(static_cast<std::size_t>(number - 1));
    dated.push_back(!cast.empty());
  }

  // The target columns' types are the parameter types of the same INSERT with a placeholder
  // for each column.
  std::string probeName = "ocipg_p" + std::to_string(session_.nextSeq());
  std::string probe = "INSERT INTO " + table + " (" + list + ") VALUES (";
  for (std::size_t k = 1; k <= columns.size(); ++k) {
    probe += k > 1 ? ", $" : "$";
    probe += std::to_string(k);
  }
  probe += ')';
  ParamBuffer tableParam;
  Value tableValue;
  tableValue.setText(table);
  tableParam.fill(std::span<const Value>(&tableValue, 1));
  const std::vector<unsigned> inferred;
  std::vector<Step> steps;
  Step check = Session::sql(
      "SELECT c.relname, c.relkind IN ('r', 'p') AND NOT EXISTS (SELECT 1 FROM pg_rewrite w "
      "WHERE w.ev_class = c.oid AND w.ev_type = '3') AND NOT EXISTS (SELECT 1 FROM pg_attribute a "
      "WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped AND (a.attidentity = 'a' "
      "OR a.attgenerated <> '')) FROM pg_class c WHERE c.oid = $1::regclass");
  check.params = &tableParam;
  steps.push_back(std::move(check));
  Step prep;
  prep.kind = Step::Kind::Prepare;
  prep.text = probeName;
  prep.sql = probe;
  prep.types = &inferred;
  steps.push_back(std::move(prep));
  Step describe;
  describe.kind = Step::Kind::Describe;
  describe.text = probeName;
  steps.push_back(std::move(describe));
  steps.push_back(Session::sql("DEALLOCATE " + probeName));
  Session::Outcome out = runGuarded(std::move(steps));
  if (out.error) return false;
  const PGresult* r = out.results[0].get();
  if (PQntuples(r) != 1 || std::string_view(PQgetvalue(r, 0, 1)) != "t") return false;
  copyRelation_ = PQgetvalue(r, 0, 0);
  const PGresult* d = out.results[2].get();
  if (PQnparams(d) != static_cast<int>(columns.size())) return false;
  // A date marker meets a date or timestamp column, or a domain over one (orafce's DATE).
  std::vector<unsigned> columnTypes;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    columnTypes.push_back(PQparamtype(d, static_cast<int>(k)));
  }
  std::optional<Session::Outcome> bases = queryPerType(
      columnTypes,
      "SELECT CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END "
      "FROM unnest($1::oid[]) WITH ORDINALITY AS p (o, n) JOIN pg_type t ON t.oid = p.o "
      "ORDER BY p.n");
  if (!bases) return false;
  copyBytes_.clear();
  for (std::size_t k = 0; k < columns.size(); ++k) {
    unsigned type = columnTypes[k];
    unsigned baseType = static_cast<unsigned>(
        std::strtoul(PQgetvalue(bases->results[0].get(), static_cast<int>(k), 0), nullptr, 10));
    if (dated[k] ? baseType != 1082 && baseType != 1114 && baseType != 1184
                 : type != paramTypes_[copyParams_[k]]) {
      return false;
    }
    copyBytes_.push_back(baseType == 17);
  }
  copySql_ = "COPY " + table + " (" + list + ") FROM STDIN";
  return true;
}

bool PgStatement::copyRowsFit(std::span<const std::vector<Value>> rows) const {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != paramTypes_.size()) {
      throw EngineError(ora::kNotAllBound, "not all variables bound in row " + std::to_string(r));
    }
    if (!copyRowFits(rows[r])) return false;
  }
  return true;
}

bool PgStatement::copyRowFits(const std::vector<Value>& row) const {
  for (std::size_t k = 0; k < copyParams_.size(); ++k) {
    if (row[copyParams_[k]].kind == ValueKind::Blob && !copyBytes_[k]) return false;
  }
  return true;
}

void PgStatement::startCopyRows(std::span<const std::vector<Value>> rows, RowSource* stream) {
  copyRows_ = rows;
  copyStream_ = stream;
  copyStreamEnded_ = false;
  copyMisfit_.reset();
  copyBase_ = 0;
  copyData_.clear();
  copyRowEnds_.clear();
  // A stream's window fills up to its size and a piece: room for it at once, so that the text
  // never grows by doubling past it.
  if (stream) copyData_.reserve(kCopyWindowBytes + kCopyWindowSlack);
}

void PgStatement::encodeCopyRow(const std::vector<Value>& row) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string& out = copyData_;
  for (std::size_t k = 0; k < copyParams_.size(); ++k) {
    if (k) out += '\t';
    const Value& v = row[copyParams_[k]];
    switch (v.kind) {
      case ValueKind::Null:
        out += "\\N";
        break;
      case ValueKind::Text:
      case ValueKind::Decimal:
        appendCopyText(out, v.text);
        break;
      case ValueKind::Integer: {
        char digits[24];
        auto [last, ec] = std::to_chars(digits, digits + sizeof digits, v.integer);
        out.append(digits, last);
        break;
      }
      case ValueKind::Blob:
        // bytea's hex input form; the backslash itself escaped for COPY.
        out += "\\\\x";
        for (char c : v.text) {
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 15];
        }
        break;
      default:
        if (v.kind == ValueKind::Date && v.date.year >= 1 && v.date.year <= 9999) {
          appendIsoDateTime(out, v.date);
        } else {
          bool binary = false;
          encodeValue(v, element_, binary);
          appendCopyText(out, element_);
        }
        break;
    }
  }
  out += '\n';
  copyRowEnds_.push_back(out.size());
}

bool PgStatement::encodeCopyRowsTo(std::size_t to) {
  if (!copyStream_) {
    for (std::size_t r = copyRowsHeld(); r < std::min(to, copyRows_.size()); ++r) {
      encodeCopyRow(copyRows_[r]);
    }
    return copyRowsHeld() >= to;
  }
  // A stream gives at least one row, then those its producer has ready, so that the rows at
  // hand go to the server while the producer makes the next.
  for (bool first = true; copyRowsHeld() < to && !copyStreamEnded_; first = false) {
    if (!first && !copyStream_->ready()) return false;
    const std::vector<Value>* row = copyStream_->next();
    if (!row) {
      copyStreamEnded_ = true;
    } else if (row->size() != paramTypes_.size() || !copyRowFits(*row)) {
      copyMisfit_ = *row;  // COPY stops before it: it goes the other way with the rows after it
      copyStreamEnded_ = true;
    } else {
      encodeCopyRow(*row);
    }
  }
  return copyRowsHeld() >= to;
}

std::size_t PgStatement::copyRowStart(std::size_t row) const {
  return row == copyBase_ ? 0 : copyRowEnds_[row - copyBase_ - 1];
}

void PgStatement::dropCopyRowsBefore(std::size_t row, bool now) {
  row = std::min(row, copyRowsHeld());
  // Unless asked to go now, the text of rows done goes only once it is at least half of what
  // is held, so that many small windows after a large one do not move the rest again and again.
  if (row <= copyBase_ || (!now && 2 * (row - copyBase_) < copyRowEnds_.size())) return;
  const std::size_t bytes = copyRowStart(row);
  copyData_.erase(0, bytes);
  copyRowEnds_.erase(copyRowEnds_.begin(),
                     copyRowEnds_.begin() + static_cast<std::ptrdiff_t>(row - copyBase_));
  for (std::size_t& end : copyRowEnds_) end -= bytes;
  copyBase_ = row;
}

bool PgStatement::copyRows(std::size_t from, std::size_t& to,
                           const std::vector<std::size_t>& skipped, std::uint64_t& affected,
                           std::optional<EngineError>& error, std::size_t& failedRow,
                           bool& refused) {
  failedRow = kNoRow;
  lostRow_ = kNoRow;
  refused = false;
  // The runs of rows sent, between the skipped ones, as they go.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t sent = 0, next = from, k = 0;
  if (to != kOpenEnd && (!copyStream_ || to <= copyRowsHeld())) {
    // A window of known rows that are all skipped needs no COPY.
    std::size_t left = to - from;
    for (std::size_t row : skipped) left -= row >= from && row < to ? 1 : 0;
    if (left == 0) return true;
  }
  // Each call gives the next piece; rows not yet in COPY's form are encoded (and, in a stream,
  // taken from the producer) while the server reads those before them. An open window ends
  // once it holds kCopyWindowBytes, or with the stream.
  auto more = [&]() -> std::string_view {
    for (; k < skipped.size() && skipped[k] <= next; ++k) {
      if (skipped[k] == next) ++next;
    }
    if (next >= to) return {};
    std::size_t last = to == kOpenEnd ? next + kCopyPieceRows : std::min(to, next + kCopyPieceRows);
    if (k < skipped.size()) last = std::min(last, skipped[k]);
    if (copyRowsHeld() < last) {
      // A window that has rows ends when full (an open one), and rather than wait long for the
      // producer: a COPY is never left open on a slow source (where a statement timeout would
      // cancel it).
      if (copyStream_ && next >= copyRowsHeld() && next > from &&
          ((to == kOpenEnd && copyData_.size() - copyRowStart(from) >= kCopyWindowBytes) ||
           !copyStream_->ready(kCopyWaitMs))) {
        to = next;
        return {};
      }
      encodeCopyRowsTo(last);
      last = std::min(last, copyRowsHeld());
      if (last <= next) {
        to = next;  // the rows ended before the window did
        return {};
      }
    }
    if (!runs.empty() && runs.back().second == next) {
      runs.back().second = last;
    } else {
      runs.emplace_back(next, last);
    }
    sent += last - next;
    const std::size_t begin = copyRowStart(next);
    next = last;
    return std::string_view(copyData_).substr(begin, copyRowStart(last) - begin);
  };
  // After a failed COPY its savepoint, once rolled back to, guards the next one.
  Session::Guard guard = failedGuard_ && session_.canCopyAgain(*failedGuard_)
                             ? *failedGuard_
                             : session_.newGuard(0, false);
  guard.deferRestore = true;  // the next step of the array execute takes the rollback along
  failedGuard_.reset();
  // The row of the window a line of the COPY's text is, from 1 (kNoRow for 0 or past them).
  auto rowOfLine = [&](std::size_t line) {
    for (const auto& [first, last] : runs) {
      if (line >= 1 && line <= last - first) return first + line - 1;
      line -= std::min(line, last - first);
    }
    return kNoRow;
  };
  std::optional<Session::Outcome> copied;
  try {
    copied.emplace(session_.copyIn(copySql_, std::string_view(), guard, more));
  } catch (const EngineError&) {
    // The session ended in the middle of the COPY: the row it was at, when its context says.
    lostRow_ = rowOfLine(copyContextLine(session_.lostCopyResult(), copyRelation_, sent));
    throw;
  }
  Session::Outcome& out = *copied;
  if (!out.error) {
    affected += commandRows(out.results[1].get());
    return true;
  }
  error = out.error;
  failedGuard_ = guard;
  if (out.failedStep == 1 && !out.copyStarted) {
    if (to == kOpenEnd) to = next;
    refused = true;
    return false;
  }
  std::size_t line = 0;
  if (out.failedStep != 1) {
    // The savepoint or a command before it failed: nothing of the rows ran, and the first of
    // them takes the error.
    std::size_t first = from;
    for (std::size_t row : skipped) first += row == first ? 1 : 0;
    if (to == kOpenEnd && first >= copyRowsHeld() && !encodeCopyRowsTo(first + 1)) {
      return true;  // a stream without rows: nothing was to go in
    }
    if (first < (to == kOpenEnd ? copyRowsHeld() : to)) failedRow = first;
    if (to == kOpenEnd) to = std::max(next, std::min(first + 1, copyRowsHeld()));
    return false;
  }
  line = copyContextLine(out.failedResult.get(), copyRelation_, sent);
  if (line == 0 && sent == 1) line = 1;  // the only row sent is the one refused
  failedRow = rowOfLine(line);
  return false;
}

std::size_t PgStatement::runCopy(std::vector<RowFailure>* failures,
                                 std::optional<EngineError>& error, std::uint64_t& affected,
                                 bool& refused) {
  // The rows go in windows, one COPY each while none is refused: the whole batch at first (in
  // a stream, as many rows as kCopyWindowBytes holds). A refused row is left out of the
  // window's next COPY, which carries the rows before it again (the failed COPY undid them) and
  // a few after it; the window is done when a COPY of it goes through. Each refused row so costs
  // about one failed COPY, and the good rows before it are sent about twice. The next window is
  // about twice the run of good rows between refused ones seen in the last, so that few rows
  // are sent again; clean windows double. A stream hears of each window's refused rows, and
  // that the rows before its end are done, once it went through.
  refused = false;
  std::size_t from = 0;
  std::size_t limit = kOpenEnd;
  std::vector<std::size_t> skipped;  // refused rows of the window, in order
  std::vector<RowFailure> refusals;  // their errors, in the same order
  auto report = [&](std::vector<RowFailure>& list, std::size_t doneTo) {
    if (copyStream_) {
      for (const RowFailure& f : list) copyStream_->failed(f.row, f.error);
      copyStream_->done(doneTo);
    } else if (failures) {
      for (RowFailure& f : list) failures->push_back(std::move(f));
    }
    list.clear();
  };
  try {
    // A window starts only where there is a row to send; a stream's first window takes its
    // first row only once its COPY is under way, so that a COPY the server refuses has taken
    // no row from the stream.
    for (bool firstWindow = true;; firstWindow = false) {
      const bool openFirst = firstWindow && copyStream_;
      if (!openFirst && copyRowsHeld() <= from && !encodeCopyRowsTo(from + 1)) break;
      std::size_t end = limit == kOpenEnd || limit > kOpenEnd - from ? kOpenEnd : from + limit;
      if (!copyStream_) end = std::min(end, copyRows_.size());
      // An open window fills the text from its start.
      if (end == kOpenEnd) dropCopyRowsBefore(from, true);
      skipped.clear();
      refusals.clear();
      std::optional<RowFailure> stop;  // the row the array execute stops at, with its error
      std::size_t windowEnd = end;
      for (bool first = true;; first = false) {
        std::optional<EngineError> copyError;
        std::size_t failedRow = kNoRow;
        const bool went = copyRows(from, end, skipped, affected, copyError, failedRow, refused);
        if (first) windowEnd = end;  // an open window's end is known once its COPY is sent
        if (went) break;
        if (refused) return from;
        if (failedRow == kNoRow) {
          // No row named: the first half of the window goes alone; a row it was to stop at
          // comes again in the next window.
          end = from + (end - from) / 2;
          stop.reset();
          while (!skipped.empty() && skipped.back() >= end) {
            skipped.pop_back();
            refusals.pop_back();
          }
          continue;
        }
        while (!skipped.empty() && skipped.back() > failedRow) {
          skipped.pop_back();
          refusals.pop_back();
        }
        if (!failures || ora::endsTransaction(copyError->code())) {
          // The rows before it are kept; nothing after it is tried.
          stop = RowFailure{failedRow, *copyError};
          end = failedRow;
          continue;
        }
        skipped.push_back(failedRow);
        refusals.push_back({failedRow, *copyError});
        const std::size_t gap = (failedRow + 1 - from) / skipped.size();
        end = std::min(end, failedRow + 1 + std::max(kMinCopyTailRows, gap));
      }
      if (stop) {
        refusals.push_back(*stop);
        report(refusals, stop->row);
        error = stop->error;
        return stop->row;
      }
      report(refusals, end);
      if (skipped.empty()) {
        if (end == windowEnd && limit != kOpenEnd) {
          limit = limit >= kOpenWindowRows ? kOpenEnd : limit * 2;
        }
      } else {
        limit = std::max(kMinCopyTailRows, 2 * ((end - from) / (skipped.size() + 1)));
      }
      from = end;
      dropCopyRowsBefore(from, false);
    }
  } catch (const EngineError& e) {
    // The connection is gone, and with it the transaction: the array execute stops at the row
    // the server was at when it said so, or else at the window's first, after the rows the
    // window had found refused before it.
    error = e;
    const std::size_t at = lostRow_ != kNoRow ? lostRow_ : from;
    std::vector<RowFailure> last;
    for (RowFailure& f : refusals) {
      if (f.row < at) last.push_back(std::move(f));
    }
    last.push_back({at, e});
    report(last, at);
    return at;
  }
  return from;
}

// Rows [from, to) of a multi-row batch that failed as a whole and was undone. The batch goes
// again in slices, many rows per execution: a slice that runs is kept. As bad rows are
// scattered, the first one most likely lies near the start: the slices grow from the start,
// doubling, until one fails; that one is halved until it is small. The small slice left holding
// the bad row goes one by one, which names the row and gives its own error; the rows before it
// then run again as one execution. Returns the failing row (error set), or `to` when every row
// ran (the batch failed only as a whole).
std::size_t PgStatement::replayFailedBatch(std::span<const std::vector<Value>> rows,
                                           std::size_t from, std::size_t to,
                                           std::optional<EngineError>& error,
                                           std::uint64_t& affected) {
  std::size_t lo = from, hi = to;  // [lo, hi) holds the failure; the rows before lo are done
  std::size_t step = kReplaySliceRows;
  bool bounded = false;  // a slice of its own has failed: halve [lo, hi) from now on
  while (hi - lo > kReplaySliceRows) {
    std::size_t len = bounded ? (hi - lo) / 2 : std::min(step, (hi - lo) / 2);
    if (runMultiRow(rows, lo, lo + len, affected) == Multi::Done) {
      lo += len;
      step *= 2;
    } else {
      hi = lo + len;
      bounded = true;
    }
  }
  std::size_t stop = runRows(rows, lo, hi, error, affected);
  if (stop >= hi) {
    // Every row of the slice ran alone: the failure came from no single row of it.
    error.reset();
    if (hi == to || runMultiRow(rows, hi, to, affected) == Multi::Done) return to;
    return replayFailedBatch(rows, hi, to, error, affected);
  }
  // The slice was undone: run the rows before the failing one again.
  if (stop - lo >= std::max<std::size_t>(multiRows_, 2) &&
      runMultiRow(rows, lo, stop, affected) == Multi::Done) {
    return stop;
  }
  for (;;) {
    std::optional<EngineError> replayError;
    std::size_t replayStop = runRows(rows, lo, stop, replayError, affected);
    if (replayStop >= stop) break;
    stop = replayStop;
    error = replayError;
  }
  return stop;
}

// A failed step leaves its rollback to ride with the next one; the last is sent here. Only a
// lost connection makes it throw, which the session's next call reports.
void PgStatement::finishRestore() {
  try {
    session_.finishRestore();
  } catch (const EngineError&) {
  }
}

bool PgStatement::executeArrayAll(std::span<const std::vector<Value>> rows,
                                  std::vector<RowFailure>& failures, std::uint64_t& affected) {
  if (kind_ != Kind::Command) return Statement::executeArrayAll(rows, failures, affected);
  if (callsNlsFunctions_) session_.ensureNlsFunctions();
  affected = 0;
  std::size_t start = 0;
  try {
    endQuery();
    rowsAffected_ = 0;
    if (copyForm_ == CopyForm::Unknown && !rows.empty()) {
      copyForm_ = prepareCopy() ? CopyForm::Ready : CopyForm::Unavailable;
    }
    if (copyForm_ == CopyForm::Ready && !rows.empty() && copyRowsFit(rows)) {
      startCopyRows(rows, nullptr);
      std::optional<EngineError> error;
      bool refused = false;
      start = runCopy(&failures, error, affected, refused);
      if (!refused) {
        finishRestore();
        rowsAffected_ = affected;
        return !error;
      }
      copyForm_ = CopyForm::Unavailable;
    }
  } catch (const EngineError& e) {
    finishRestore();
    failures.push_back({start, e});  // the connection is gone
    return false;
  }
  finishRestore();
  // The rows COPY could not take go the other way, one batch after another.
  std::vector<RowFailure> rest;
  std::uint64_t restAffected = 0;
  bool finished = Statement::executeArrayAll(rows.subspan(start), rest, restAffected);
  for (RowFailure& f : rest) failures.push_back({start + f.row, std::move(f.error)});
  affected += restAffected;
  rowsAffected_ = affected;
  return finished;
}

namespace {

// The rest of a stream from row `first` on, with a row already taken from it in front.
class StreamRest final : public Statement::RowSource {
 public:
  StreamRest(Statement::RowSource& source, std::size_t first,
             std::optional<std::vector<Value>> front)
      : source_(source), first_(first), front_(std::move(front)) {}
  const std::vector<Value>* next() override {
    if (front_) {
      held_ = std::move(*front_);
      front_.reset();
      return &held_;
    }
    return source_.next();
  }
  bool ready(int waitMs) override { return front_.has_value() || source_.ready(waitMs); }
  void failed(std::size_t row, const EngineError& error) override {
    source_.failed(first_ + row, error);
  }
  void done(std::size_t rows) override { source_.done(first_ + rows); }

 private:
  Statement::RowSource& source_;
  std::size_t first_;
  std::optional<std::vector<Value>> front_;
  std::vector<Value> held_;
};

}  // namespace

bool PgStatement::executeArrayStream(RowSource& source, std::uint64_t& affected) {
  if (kind_ != Kind::Command) return Statement::executeArrayStream(source, affected);
  affected = 0;
  std::size_t start = 0;
  std::optional<std::vector<Value>> front;
  try {
    if (callsNlsFunctions_) session_.ensureNlsFunctions();
    endQuery();
    rowsAffected_ = 0;
    if (copyForm_ == CopyForm::Unknown) {
      copyForm_ = prepareCopy() ? CopyForm::Ready : CopyForm::Unavailable;
    }
  } catch (const EngineError& e) {
    finishRestore();
    source.failed(0, e);  // the connection is gone
    return false;
  }
  if (copyForm_ == CopyForm::Ready) {
    startCopyRows({}, &source);
    std::optional<EngineError> error;
    bool refused = false;
    std::vector<RowFailure> failures;
    start = runCopy(&failures, error, affected, refused);
    finishRestore();
    front = std::move(copyMisfit_);
    const std::size_t held = copyRowsHeld();
    startCopyRows({}, nullptr);
    if (error && !refused) {
      rowsAffected_ = affected;
      return false;
    }
    if (refused) {
      // The server would not take a COPY after it took others: the rows already in COPY's form
      // are refused with its error, the rest go the other way.
      copyForm_ = CopyForm::Unavailable;
      for (std::size_t row = start; row < held; ++row) source.failed(row, *error);
      start = std::max(start, held);
      source.done(start);
    } else if (!front) {
      rowsAffected_ = affected;
      return true;
    }
  }
  // The rows COPY cannot carry go the other way, piece by piece.
  StreamRest rest(source, start, std::move(front));
  std::uint64_t restAffected = 0;
  bool finished = Statement::executeArrayStream(rest, restAffected);
  affected += restAffected;
  rowsAffected_ = affected;
  return finished;
}

std::size_t PgStatement::executeArray(std::span<const std::vector<Value>> rows,
                                      std::optional<EngineError>& error, std::uint64_t& affected) {
  if (kind_ != Kind::Command) return Statement::executeArray(rows, error, affected);
  if (callsNlsFunctions_) session_.ensureNlsFunctions();
  std::size_t done = 0;
  try {
    done = runArray(rows, error, affected);
  } catch (const EngineError&) {
    finishRestore();
    throw;
  }
  finishRestore();
  return done;
}

std::size_t PgStatement::runArray(std::span<const std::vector<Value>> rows,
                                  std::optional<EngineError>& error, std::uint64_t& affected) {
  endQuery();
  affected = 0;
  rowsAffected_ = 0;
  std::size_t start = 0;
  if (copyForm_ == CopyForm::Unknown && !rows.empty()) {
    try {
      copyForm_ = prepareCopy() ? CopyForm::Ready : CopyForm::Unavailable;
    } catch (const EngineError& e) {
      error = e;  // the connection is gone
      return 0;
    }
  }
  if (copyForm_ == CopyForm::Ready && !rows.empty() && copyRowsFit(rows)) {
    startCopyRows(rows, nullptr);
    bool refused = false;
    start = runCopy(nullptr, error, affected, refused);
    if (!refused) {
      rowsAffected_ = affected;
      return start;
    }
    error.reset();
    copyForm_ = CopyForm::Unavailable;
  }
  for (std::size_t from = start; from < rows.size();) {
    std::size_t to = std::min(rows.size(), from + kArrayBatchRows);
    std::size_t stop = to;
    try {
      if (to - from >= 2 && multiRow_ == MultiRow::Unknown) {
        multiRow_ = prepareMultiRow() ? MultiRow::Ready : MultiRow::Unavailable;
      }
      Multi ran = Multi::Unsuitable;
      if (multiRow_ == MultiRow::Ready && to - from >= multiRows_) {
        ran = runMultiRow(rows, from, to, affected);
      }
      if (ran != Multi::Unsuitable) {
        if (ran == Multi::Failed) stop = replayFailedBatch(rows, from, to, error, affected);
        if (stop < to) {
          rowsAffected_ = affected;
          return stop;
        }
        from = to;
        continue;
      }
    } catch (const EngineError& e) {
      error = e;  // the connection is gone
      rowsAffected_ = affected;
      return from;
    }
    // Without the multi-row form the rows go one by one, so that exactly the failing row is
    // reported; a failing batch is undone and the rows before that row run again.
    stop = runRows(rows, from, to, error, affected);
    if (stop < to) {
      for (;;) {
        std::optional<EngineError> replayError;
        std::size_t replayStop = runRows(rows, from, stop, replayError, affected);
        if (replayStop >= stop) break;
        stop = replayStop;
        error = replayError;
      }
      rowsAffected_ = affected;
      return stop;
    }
    from = to;
  }
  rowsAffected_ = affected;
  return rows.size();
}

}  // namespace ocidb::pg
