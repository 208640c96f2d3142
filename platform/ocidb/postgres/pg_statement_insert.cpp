// The multi-row INSERT: an array of rows for INSERT ... VALUES sent as one statement (unnest of
// typed arrays, or one VALUES tuple per row).
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "ocidb/oracle_errors.h"
#include "ocidb/postgres/pg_errors.h"
#include "ocidb/postgres/pg_statement.h"
#include "ocidb/session/sql_text.h"

namespace ocidb::pg {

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

}  // namespace ocidb::pg
