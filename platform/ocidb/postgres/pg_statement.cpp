/*
 * Classifies a statement by its first words and runs it on a Session. Transaction-control words
 * (COMMIT, ROLLBACK, SAVEPOINT and so on) go straight to the matching Session call. Anything else
 * is prepared on the server; when the server cannot type a placeholder, the prepare is retried
 * with that placeholder typed as text. A statement that returns rows and starts like a query
 * streams through a held cursor, whose first fetch shares a round trip with its DECLARE and whose
 * later fetches are sized from the bytes seen so far. Other statements run as one prepared execute
 * between a SAVEPOINT and its RELEASE; runRows sends one execute per row under a single guard and
 * reports where it stopped. Every new round trip first calls settle(), so that a cursor's prefetch
 * still on the wire is read before new commands go out.
 */
#include "ocidb/postgres/pg_statement.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "ocidb/dialect/postgres/pg_nls_functions.h"
#include "ocidb/oracle_errors.h"
#include "ocidb/postgres/pg_errors.h"
#include "ocidb/session/date_time.h"
#include "ocidb/session/sql_text.h"

namespace ocidb::pg {

namespace {

// The server's type id for text, given to placeholders whose type prepare() cannot learn from the
// server.
constexpr unsigned kTextType = 25;
// Bounds prepare()'s retries; each retry settles one placeholder, so at most this many untyped
// placeholders can be resolved.
constexpr int kMaxTypeGuesses = 100;

// The words a statement starts with, upper case, comments and opening parentheses skipped.
std::vector<std::string> leadingWords(std::string_view sql, std::size_t count, bool& paren) {
  std::vector<std::string> words;
  paren = false;
  for (const SqlToken& t : tokenizeSql(sql)) {
    // Checked before each token, so tokens past the wanted count are never looked at.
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

// "could not determine data type of parameter $3" (or "inconsistent types deduced for
// parameter $3") gives 3.
int untypedParameter(const PGresult* r) {
  // Returns 0 for a null result, for any other SQLSTATE, or when the message has no '$'; otherwise
  // atoi reads the digits after the first '$'.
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

}  // namespace

// PQcmdTuples gives an empty string for a command that reports no row count, which is read as 0.
std::uint64_t commandRows(const PGresult* r) {
  const char* n = PQcmdTuples(const_cast<PGresult*>(r));
  return n && *n ? std::strtoull(n, nullptr, 10) : 0;
}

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
        // For "ROLLBACK TO SAVEPOINT s" the third word is SAVEPOINT, so four words are read again
        // and the last, S, is the name; "ROLLBACK TO s" takes the third word.
        savepointArg_ = word(2) == "SAVEPOINT" ? leadingWords(sql_, 4, paren).back() : word(2);
      } else {
        kind_ = Kind::Rollback;
      }
    } else if (first == "SAVEPOINT") {
      kind_ = Kind::Savepoint;
      savepointArg_ = word(1);
    } else if (first == "RELEASE") {
      kind_ = Kind::Release;
      // Accepts both "RELEASE SAVEPOINT s" and "RELEASE s".
      savepointArg_ = word(1) == "SAVEPOINT" ? word(2) : word(1);
    } else if ((first == "BEGIN" || first == "START") && w.size() <= 2) {
      kind_ = Kind::NoOp;  // the session is always inside a transaction
    }
  }
  // Transaction-control kinds are never prepared: they only map to Session calls.
  if (kind_ != Kind::Command) return;
  prepare();
  // A statement without result columns stays a Command. One with columns becomes a Query when it
  // starts with a parenthesis or a query word; otherwise it is RowsAtOnce, and its rows come back
  // in the execute's single result.
  if (columns_.empty()) return;
  const std::string first = word(0);
  bool cursorable =
      paren || first == "SELECT" || first == "WITH" || first == "VALUES" || first == "TABLE";
  kind_ = cursorable ? Kind::Query : Kind::RowsAtOnce;
}

// The DEALLOCATEs are only queued, so they ride with the next round trip; nothing is queued once
// the connection is gone.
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
  // nextSeq() keeps the name unique within the session.
  name_ = "ocipg_p" + std::to_string(session_.nextSeq());
  // Zeros in paramTypes_ let the server infer those types. Each failure that names an untyped
  // placeholder fixes that one to text and prepares again.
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
      // Retries only when the named placeholder is still unfixed (beyond the list or 0). If the
      // server names a placeholder already set to text, the error is thrown instead of looping.
      if (untyped > 0 && untyped <= 65535 &&
          (paramTypes_.size() < static_cast<std::size_t>(untyped) ||
           paramTypes_[untyped - 1] == 0)) {
        if (paramTypes_.size() < static_cast<std::size_t>(untyped)) paramTypes_.resize(untyped, 0);
        paramTypes_[untyped - 1] = kTextType;
        continue;
      }
      throw *out.error;
    }
    // Index 1 is the Describe's result in both of runGuarded's paths: its own steps come back
    // without the SAVEPOINT.
    const PGresult* d = out.results[1].get();
    prepared_ = true;
    int nparams = PQnparams(d);
    // The server's final types replace the guesses; a placeholder guessed as text comes back as
    // text.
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
  // Column limits are looked up only for a Command and only when findValuesTuple() succeeds; every
  // other statement gets one plain hint per placeholder.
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
    // A quoted name keeps its case without the quotes, and an unquoted one is folded to lower
    // case: "Name" stays Name, Name becomes name.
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
  // Reads any prefetch still on the wire before new commands go out.
  session_.settle();
  // Guarded so that a failing lookup (say, an unknown table) rolls back to the savepoint and
  // leaves the open transaction usable.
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
  // Without a column list, the targets are all the table's columns in attnum order, matching the
  // VALUES positions.
  if (targets.empty()) {
    for (int row = 0; row < PQntuples(r); ++row) targets.emplace_back(PQgetvalue(r, row, 0));
  }
  std::string oracleTable = oracleColumnName(table);
  for (std::size_t v = 0; v < values.size() && v < targets.size(); ++v) {
    std::string_view cast;
    auto marker = static_cast<std::size_t>(markerItem(values[v], cast));
    // Skips values that are not a bare placeholder, placeholders with no hint, and any placeholder
    // with a cast.
    if (marker < 1 || marker > hints.size() || !cast.empty()) continue;
    for (int row = 0; row < PQntuples(r); ++row) {
      if (targets[v] != PQgetvalue(r, row, 0)) continue;
      ColumnType t =
          describeColumn(PQgetvalue(r, row, 0),
                         static_cast<unsigned>(std::strtoul(PQgetvalue(r, row, 1), nullptr, 10)),
                         std::atoi(PQgetvalue(r, row, 2)), session_.types());
      ParameterHint& h = hints[marker - 1];
      // Only a character column limits a text placeholder; every other pairing keeps its hint
      // unchanged.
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
    // cursor_ is moved out first, so it is already empty if finishCursor throws.
    std::shared_ptr<CursorState> c = std::move(cursor_);
    if (session_.alive()) session_.finishCursor(*c);
  }
}

void PgStatement::execute(std::span<const Value> params) {
  endQuery();
  // A rollback may have taken away the conversion functions the statement calls.
  if (callsNlsFunctions_) session_.ensureNlsFunctions();
  rowsAffected_ = 0;
  // Checked before dispatching on the kind, so even a transaction-control statement refuses a
  // wrong number of values.
  if (params.size() != paramTypes_.size()) {
    throw EngineError(ora::kNotAllBound, "not all variables bound: the statement has " +
                                             std::to_string(paramTypes_.size()) +
                                             " placeholders, " + std::to_string(params.size()) +
                                             " values were given");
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
  // keep=true: the savepoint stays after success and guards the cursor's later fetches
  // (cursor->savepoint).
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
  // The first fetch is sized from declared column widths, since no rows have been seen yet.
  // widestRow_ is reset so that sizeFetches learns only from this query's rows.
  const int firstRows = firstFetchRows();
  widestRow_ = 0;
  steps.push_back(
      Session::sql("FETCH FORWARD " + std::to_string(firstRows) + " FROM " + cursor->name));
  Session::Outcome out = session_.run(steps, true, &guard);
  if (out.error) {
    // Step 1 is the DECLARE, and 0A000 is the server's "feature not supported". The switch to
    // RowsAtOnce lasts for every later execute of this statement.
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
  // A short first batch means the cursor has nothing more to give, so it is finished at once.
  // Otherwise the next batch is put on the wire while the caller reads this one.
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
  // results[1] is the ExecPrepared's; the SAVEPOINT's and RELEASE's results are ignored.
  rowsAffected_ = commandRows(out.results[1].get());
  if (kind_ == Kind::RowsAtOnce) {
    // A row-returning statement reports no affected count; its whole result becomes the batch
    // fetch() reads.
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
    // The row count comes from sizeFetches, so each request stays near kFetchBytes.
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

// Any LONG, LONG RAW or sizeless column gives 8. Two columns of size 100 count 2 × (400 + 40) =
// 880 bytes, so kFetchBytes / 880 rows, clamped to between 8 and kFetchRows.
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

// widestRow_ only grows while the query runs. A row with values of lengths 10, 0 and 5 counts 15 +
// 3 × 17 = 66 bytes, giving kFetchBytes / 66 rows, clamped to between 1 and kFetchRows.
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

// Returns the index of the first row not done. Step 0 is the SAVEPOINT, row r is step r − from +
// 1, and the RELEASE comes last. With from = 10, a failure at step 3 means rows 10 and 11 ran, so
// 12 is returned.
std::size_t PgStatement::runRows(std::span<const std::vector<Value>> rows, std::size_t from,
                                 std::size_t to, std::optional<EngineError>& error,
                                 std::uint64_t& affected) {
  if (from >= to) return to;
  session_.settle();
  Session::Guard guard = session_.newGuard(0, false);
  guard.deferRestore = true;  // the next step of the array execute takes the rollback along
  // The steps point into these buffers, which must outlive run().
  std::vector<ParamBuffer> buffers(to - from);
  std::vector<Step> steps;
  steps.reserve(to - from + 2);
  steps.push_back(Session::sql("SAVEPOINT " + guard.name));
  for (std::size_t r = from; r < to; ++r) {
    // A row with the wrong number of values throws before anything is sent.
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
    // A failing SAVEPOINT means no row of the batch ran.
    if (out.failedStep == 0) return from;
    return std::min(to, from + static_cast<std::size_t>(out.failedStep - 1));
  }
  // Results 1 to size − 2 are the rows' executes; the first and last results are the SAVEPOINT and
  // RELEASE.
  for (std::size_t i = 1; i + 1 < out.results.size(); ++i)
    affected += commandRows(out.results[i].get());
  return to;
}

Session::Outcome PgStatement::runGuarded(std::vector<Step> body) {
  session_.settle();
  // Outside a transaction the steps run with transactional false, so preparing opens no
  // transaction and needs no savepoint.
  if (!session_.inTransaction()) return session_.run(body, false, nullptr);
  Session::Guard guard = session_.newGuard(0, false);
  std::vector<Step> steps;
  steps.reserve(body.size() + 2);
  steps.push_back(Session::sql("SAVEPOINT " + guard.name));
  for (Step& step : body) steps.push_back(std::move(step));
  // Inside a transaction, the savepoint keeps a failed prepare from aborting the open transaction.
  steps.push_back(Session::sql("RELEASE SAVEPOINT " + guard.name));
  Session::Outcome out = session_.run(steps, false, &guard);
  // The caller sees its own steps only.
  if (!out.results.empty()) out.results.erase(out.results.begin());
  // A failure of the SAVEPOINT itself (step 0) stays 0, and -1 (no failure) stays -1.
  if (out.failedStep > 0) --out.failedStep;
  return out;
}

}  // namespace ocidb::pg
