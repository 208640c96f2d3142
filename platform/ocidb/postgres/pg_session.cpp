#include "ocidb/postgres/pg_session.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "ocidb/dialect/postgres/pg_nls_functions.h"
#include "ocidb/heap.h"
#include "ocidb/oracle_errors.h"
#include "ocidb/postgres/pg_connect.h"
#include "ocidb/postgres/pg_errors.h"

namespace ocidb::pg {

namespace {

using ora::kSavepointNeverEstablished;
// Fetches of a streaming query kept on the wire, so the server computes the next batches while
// the caller reads this one.
constexpr int kPrefetchDepth = 2;
constexpr int kDefaultConnectTimeoutSeconds = 30;
// Set in a transaction that only the queries' cursors began, before anything else runs in it:
// a rollback goes back to it and commits those cursors, which so outlive it.
constexpr const char* kCursorsSavepoint = "ocipg_cursors";
constexpr std::uint64_t kEveryCursor = ~std::uint64_t{0};  // a seq after every cursor's

void finishConn(PGconn* c) {
  if (c) PQfinish(c);
}

void ignoreNotice(void*, const char*) {}

bool plainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool ok = std::isalpha(c) || c == '_' || (i > 0 && (std::isdigit(c) || c == '$'));
    if (!ok) return false;
  }
  return true;
}

std::string checkedSavepointName(std::string_view name) {
  if (!plainIdentifier(name)) {
    throw EngineError(kSavepointNeverEstablished,
                      "savepoint '" + std::string(name) + "' is not a valid name");
  }
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool succeeded(const PGresult* r) {
  switch (PQresultStatus(r)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return true;
    default:
      return false;
  }
}

int connectTimeoutSeconds(PGconn* conn) {
  int seconds = kDefaultConnectTimeoutSeconds;
  if (PQconninfoOption* info = PQconninfo(conn)) {
    for (PQconninfoOption* o = info; o->keyword; ++o) {
      if (std::string_view(o->keyword) == "connect_timeout" && o->val && *o->val) {
        seconds = std::atoi(o->val);
      }
    }
    PQconninfoFree(info);
  }
  return seconds > 0 ? seconds : kDefaultConnectTimeoutSeconds;
}

// Drives a non-blocking logon with a deadline; libpq's own timeout applies only to the
// blocking form, which cannot be told to report SQLSTATEs of a refused logon.
bool pollLogon(PGconn* conn) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(connectTimeoutSeconds(conn));
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  for (;;) {
    if (state == PGRES_POLLING_OK) return true;
    if (state == PGRES_POLLING_FAILED) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{PQsocket(conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT),
             0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 || p.fd < 0) state = PQconnectPoll(conn);
  }
}

}  // namespace

void ResultDeleter::operator()(PGresult* r) const {
  PQclear(r);
}

void ParamBuffer::resize(std::size_t n) {
  texts.resize(n);
  values.resize(n);
  lengths.resize(n);
  formats.resize(n);
}

void ParamBuffer::set(std::size_t i, const Value& v) {
  bool binary = false;
  bool present = encodeValue(v, texts[i], binary);
  values[i] = present ? texts[i].c_str() : nullptr;
  lengths[i] = static_cast<int>(texts[i].size());
  formats[i] = binary ? 1 : 0;
}

void ParamBuffer::fill(std::span<const Value> params) {
  resize(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) set(i, params[i]);
}

void ParamBuffer::fillRows(std::span<const std::vector<Value>> rows) {
  std::size_t n = 0;
  for (const auto& r : rows) n += r.size();
  resize(n);
  std::size_t i = 0;
  for (const auto& r : rows) {
    for (const Value& v : r) set(i++, v);
  }
}

bool ParamBuffer::fillArrays(std::span<const std::vector<Value>> rows) {
  const std::size_t columns = rows.empty() ? 0 : rows.front().size();
  resize(columns);
  std::string element;
  for (std::size_t c = 0; c < columns; ++c) {
    std::string& out = texts[c];
    out.assign(1, '{');
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (r) out += ',';
      bool binary = false;
      if (!encodeValue(rows[r][c], element, binary)) {
        out += "NULL";
        continue;
      }
      if (binary) return false;
      out += '"';
      for (char ch : element) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
      }
      out += '"';
    }
    out += '}';
  }
  for (std::size_t c = 0; c < columns; ++c) {
    values[c] = texts[c].c_str();
    lengths[c] = static_cast<int>(texts[c].size());
    formats[c] = 0;
  }
  return true;
}

Session::Session(PGconn* conn, SessionTypes types) : conn_(conn, finishConn), types_(types) {}

Session::~Session() = default;

std::string Session::serverVersion() const {
  const char* v = conn_ ? PQparameterStatus(conn_.get(), "server_version") : nullptr;
  std::string text = v ? v : "";
  if (auto space = text.find(' '); space != std::string::npos) text.resize(space);
  return text;
}

bool Session::alive() {
  if (alive_ && (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK)) alive_ = false;
  return alive_;
}

void Session::ensureAlive() {
  if (!alive()) {
    throw EngineError(ora::kNotConnected, "not connected: the connection to the server is gone");
  }
}

void Session::throwLost(std::string_view message) {
  alive_ = false;
  outstanding_.reset();
  throw connectionLost(message);
}

Step Session::sql(std::string text) {
  Step s;
  s.kind = Step::Kind::Sql;
  s.text = std::move(text);
  return s;
}

Session::Guard Session::newGuard(int stepIndex, bool keep) {
  Guard g;
  g.seq = nextSeq();
  g.name = "ocipg_s" + std::to_string(g.seq);
  g.stepIndex = stepIndex;
  g.keep = keep;
  return g;
}

void Session::send(const Step& step) {
  PGconn* c = conn_.get();
  int ok = 0;
  const ParamBuffer* p = step.params;
  int n = p ? static_cast<int>(p->values.size()) : 0;
  const char* const* values = p ? p->values.data() : nullptr;
  const int* lengths = p ? p->lengths.data() : nullptr;
  const int* formats = p ? p->formats.data() : nullptr;
  switch (step.kind) {
    case Step::Kind::Sql: {
      const unsigned* types =
          step.types && static_cast<int>(step.types->size()) == n ? step.types->data() : nullptr;
      ok = PQsendQueryParams(c, step.text.c_str(), n, types, values, lengths, formats, 0);
      break;
    }
    case Step::Kind::Prepare:
      ok = PQsendPrepare(c, step.text.c_str(), step.sql.c_str(),
                         step.types ? static_cast<int>(step.types->size()) : 0,
                         step.types ? step.types->data() : nullptr);
      break;
    case Step::Kind::Describe:
      ok = PQsendDescribePrepared(c, step.text.c_str());
      break;
    case Step::Kind::ExecPrepared:
      ok = PQsendQueryPrepared(c, step.text.c_str(), n, values, lengths, formats, 0);
      break;
  }
  if (!ok) throwLost(PQerrorMessage(c));
}

void Session::sendSync() {
  if (!PQpipelineSync(conn_.get())) throwLost(PQerrorMessage(conn_.get()));
}

// The result of the next command in the pipeline (the NULL that ends it is consumed).
Result Session::readResult() {
  PGconn* c = conn_.get();
  Result r(PQgetResult(c));
  if (!r) throwLost(PQerrorMessage(c));
  if (PQstatus(c) != CONNECTION_OK) {
    std::string message = PQresultErrorMessage(r.get());
    if (message.empty()) message = PQerrorMessage(c);
    throwLost(message);
  }
  ExecStatusType status = PQresultStatus(r.get());
  if (status == PGRES_PIPELINE_SYNC) return r;
  Result end(PQgetResult(c));
  if (end) {
    if (PQstatus(c) != CONNECTION_OK) throwLost(PQerrorMessage(c));
  }
  if (status == PGRES_FATAL_ERROR && !PQresultErrorField(r.get(), PG_DIAG_SQLSTATE)) {
    throwLost(PQresultErrorMessage(r.get()));
  }
  if (status == PGRES_FATAL_ERROR) {
    if (const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE)) {
      if (oracleCodeForSqlstate(state) == ora::kEndOfChannel) {
        alive_ = false;
        outstanding_.reset();
        throw errorFromResult(r.get());
      }
    }
  }
  return r;
}

void Session::readSync() {
  for (;;) {
    Result r = readResult();
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) return;
  }
}

void Session::queueCleanup(std::string sql) {
  pending_.push_back({std::move(sql), false});
}

namespace {
std::string quotedText(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}
}  // namespace

void Session::keepSetting(const std::string& name, const std::string& value) {
  auto it = std::find_if(settings_.begin(), settings_.end(),
                         [&](const auto& s) { return s.first == name; });
  if (it == settings_.end()) {
    settings_.emplace_back(name, value);
  } else {
    it->second = value;
  }
  pending_.push_back(
      {"SELECT set_config(" + quotedText(name) + ", " + quotedText(value) + ", false)", false,
       true});
}

void Session::queueSettings() {
  for (const auto& [name, value] : settings_) {
    pending_.push_back(
        {"SELECT set_config(" + quotedText(name) + ", " + quotedText(value) + ", false)", false,
         true});
  }
}

void Session::settingsRolledBackTo(const SavepointEntry& entry) {
  if (settingsScope_ >= entry.seq) queueSettings();
}

std::vector<Step> Session::takePrefix(bool transactional, const Guard* guard) {
  std::vector<Step> prefix;
  if (deferredRestore_ && inTransaction_) {
    // The rollback a failure left pending goes first; what it undoes on the server is dropped
    // here as restoreTo would. Should it fail, the prefix fails and the transaction is given up.
    SavepointEntry entry = *deferredRestore_;
    prefix.push_back(sql("ROLLBACK TO SAVEPOINT " + entry.name));
    while (!savepoints_.empty() && savepoints_.back().seq != entry.seq) savepoints_.pop_back();
    invalidateCursorsAfter(entry.seq);
    markSavepointDone(entry.seq);
    // Settings made before the savepoint outlive the rollback; those made after it are made
    // again, inside it.
    if (settingsScope_ >= entry.seq) {
      for (const auto& [name, value] : settings_) {
        prefix.push_back(
            sql("SELECT set_config(" + quotedText(name) + ", " + quotedText(value) + ", false)"));
      }
      settingsScope_ = entry.seq;
    }
  }
  deferredRestore_.reset();
  bool began = false;
  if (transactional && !inTransaction_) {
    prefix.push_back(sql("BEGIN"));
    began = true;
  }
  for (Pending& p : pending_) {
    if (p.needsTransaction && !inTransaction_) continue;
    if (p.setting) settingsScope_ = savepoints_.empty() ? 0 : savepoints_.back().seq;
    prefix.push_back(sql(std::move(p.sql)));
  }
  pending_.clear();
  if (guard) savepoints_.push_back({guard->name, guard->seq, false});
  if (began) inTransaction_ = true;
  return prefix;
}

Session::Outcome Session::run(std::vector<Step>& steps, bool transactional, const Guard* guard) {
  ensureAlive();
  drainOutstanding();
  markCursorsPoint(transactional, guard);
  std::vector<Step> prefix = takePrefix(transactional, guard);
  // A query's cursor is the only guard kept: everything else that needs a transaction may
  // write.
  if (transactional && !(guard && guard->keep)) wrote_ = true;

  for (const Step& s : prefix) send(s);
  for (const Step& s : steps) send(s);
  sendSync();

  Outcome out;
  bool prefixFailed = false;
  std::optional<EngineError> prefixError;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    Result r = readResult();
    if (!succeeded(r.get()) && !prefixFailed) {
      prefixFailed = true;
      if (PQresultStatus(r.get()) != PGRES_PIPELINE_ABORTED) prefixError = errorFromResult(r.get());
    }
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Result r = readResult();
    if (prefixFailed || out.failedStep >= 0) continue;
    if (succeeded(r.get())) {
      out.results.push_back(std::move(r));
    } else {
      out.failedStep = static_cast<int>(i);
      out.error = errorFromResult(r.get());
      out.failedResult = std::move(r);
    }
  }
  readSync();
  conclude(out, prefixFailed, prefixError, transactional, guard);
  return out;
}

void Session::conclude(Outcome& out, bool prefixFailed,
                       const std::optional<EngineError>& prefixError, bool transactional,
                       const Guard* guard) {
  if (prefixFailed) {
    // Only a broken session state gets here (a clean-up command failed): the transaction
    // cannot be trusted, so it is rolled back whole and the caller's statement reported failed.
    if (transactional || inTransaction_) abandonTransaction();
    out.results.clear();
    out.failedStep = 0;
    out.error = prefixError ? *prefixError
                            : EngineError(ora::kForeignEngine, "the session's state was lost");
    return;
  }
  if (out.failedStep >= 0) {
    if (!inTransaction_) return;  // an implicit transaction, already gone
    if (guard && out.failedStep > guard->stepIndex) {
      auto it = std::find_if(savepoints_.begin(), savepoints_.end(),
                             [&](const SavepointEntry& e) { return e.seq == guard->seq; });
      if (it != savepoints_.end()) {
        SavepointEntry entry = *it;
        if (guard->deferRestore) {
          deferredRestore_ = entry;
          return;
        }
        restoreTo(entry);
        markSavepointDone(entry.seq);
        return;
      }
    }
    abandonTransaction();
    return;
  }
  if (guard && !guard->keep) {
    // The caller's steps ended with RELEASE of its guard, which is the top of the stack.
    if (!savepoints_.empty() && savepoints_.back().seq == guard->seq) savepoints_.pop_back();
  }
}

// COPY cannot run in pipeline mode: the connection leaves it for one simple-protocol query
// string that carries the prefix, the guard's SAVEPOINT, the COPY and the RELEASE, so that the
// whole costs the two round trips COPY needs (the server must answer the query before it takes
// data). The server skips the rest of the string at the first failure.
Session::Outcome Session::copyIn(const std::string& copySql, std::string_view data,
                                 const Guard& guard,
                                 const std::function<std::string_view()>& more) {
  ensureAlive();
  drainOutstanding();
  lostCopyResult_.reset();
  std::vector<Step> prefix;
  std::string text;
  if (!canCopyAgain(guard)) markCursorsPoint(true, &guard);
  if (canCopyAgain(guard)) {
    // The guard's savepoint is still there to roll back to: the rollback stands in for a new
    // savepoint (step 0), and the savepoint stays on the stack.
    deferredRestore_.reset();
    invalidateCursorsAfter(guard.seq);
    text = "ROLLBACK TO SAVEPOINT " + guard.name + ";\n";
  } else {
    prefix = takePrefix(true, &guard);
    for (const Step& s : prefix) {
      text += s.text;
      text += ";\n";
    }
    text += "SAVEPOINT " + guard.name + ";\n";
  }
  wrote_ = true;
  text += copySql + ";\nRELEASE SAVEPOINT " + guard.name;
  PGconn* c = conn_.get();
  if (!PQexitPipelineMode(c)) throwLost(PQerrorMessage(c));
  if (!PQsendQuery(c, text.c_str())) throwLost(PQerrorMessage(c));

  Outcome out;
  bool prefixFailed = false;
  std::optional<EngineError> prefixError;
  std::size_t index = 0;  // statements of the string answered so far
  for (;;) {
    Result r(PQgetResult(c));
    if (!r) break;
    if (PQstatus(c) != CONNECTION_OK) throwLost(PQerrorMessage(c));
    ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_COPY_IN) {
      out.copyStarted = true;
      constexpr std::size_t kPieceBytes = 256 * 1024;
      for (std::string_view piece = data;;) {
        for (std::size_t at = 0; at < piece.size(); at += kPieceBytes) {
          int n = static_cast<int>(std::min(kPieceBytes, piece.size() - at));
          if (PQputCopyData(c, piece.data() + at, n) != 1) throwLost(PQerrorMessage(c));
        }
        if (!more) break;
        piece = more();
        if (piece.empty()) break;
      }
      if (PQputCopyEnd(c, nullptr) != 1) throwLost(PQerrorMessage(c));
      continue;  // the COPY's own result follows
    }
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    if (status == PGRES_FATAL_ERROR &&
        (!state || oracleCodeForSqlstate(state) == ora::kEndOfChannel)) {
      if (state) {
        alive_ = false;
        EngineError error = errorFromResult(r.get());
        lostCopyResult_ = std::move(r);
        throw error;
      }
      throwLost(PQresultErrorMessage(r.get()));
    }
    std::size_t at = index++;
    if (at < prefix.size()) {
      if (!succeeded(r.get()) && !prefixFailed) {
        prefixFailed = true;
        prefixError = errorFromResult(r.get());
      }
      continue;
    }
    if (prefixFailed || out.failedStep >= 0) continue;
    if (succeeded(r.get())) {
      out.results.push_back(std::move(r));
    } else {
      out.failedStep = static_cast<int>(at - prefix.size());
      out.error = errorFromResult(r.get());
      out.failedResult = std::move(r);
    }
  }
  if (!PQenterPipelineMode(c)) throwLost(PQerrorMessage(c));
  if (!prefixFailed && out.failedStep < 0 && out.results.size() != 3) {
    throwLost("the server ended the COPY's statements early");
  }
  conclude(out, prefixFailed, prefixError, true, &guard);
  return out;
}

bool Session::canCopyAgain(const Guard& guard) const {
  // Nothing may run between the rollback and the COPY: no queued command (a RELEASE of a lower
  // savepoint would take this one with it) and no setting the rollback undid.
  return deferredRestore_ && deferredRestore_->seq == guard.seq && inTransaction_ &&
         !savepoints_.empty() && savepoints_.back().seq == guard.seq && pending_.empty() &&
         settingsScope_ < guard.seq;
}

// Rolls back to a savepoint after a failure (the transaction is aborted) and drops what the
// rollback destroyed on the server.
void Session::restoreTo(const SavepointEntry& entry) {
  std::vector<Step> steps{sql("ROLLBACK TO SAVEPOINT " + entry.name)};
  send(steps[0]);
  sendSync();
  Result r = readResult();
  readSync();
  if (!succeeded(r.get())) {
    abandonTransaction();
    return;
  }
  while (!savepoints_.empty() && savepoints_.back().seq != entry.seq) savepoints_.pop_back();
  invalidateCursorsAfter(entry.seq);
  settingsRolledBackTo(entry);
}

void Session::finishRestore() {
  if (!deferredRestore_) return;
  SavepointEntry entry = *deferredRestore_;
  deferredRestore_.reset();
  if (!inTransaction_ || !alive()) return;
  restoreTo(entry);
  markSavepointDone(entry.seq);
}

void Session::abandonTransaction() {
  Step s = sql("ROLLBACK");
  send(s);
  sendSync();
  readResult();
  readSync();
  transactionEnded(false);
}

bool Session::ensureNlsFunctions() {
  if (nlsFunctions_ != NlsFunctions::Absent) return nlsFunctions_ == NlsFunctions::Ready;
  ensureAlive();
  drainOutstanding();
  std::vector<Step> steps;
  std::optional<Guard> guard;
  if (inTransaction_) {
    guard = newGuard(0, false);
    steps.push_back(sql("SAVEPOINT " + guard->name));
  } else {
    // Its own transaction, which nothing the caller does later can roll back. The bodies are
    // not checked here (the engine's tests call every one), which keeps their creation cheap.
    steps.push_back(sql("BEGIN"));
    steps.push_back(sql("SET LOCAL check_function_bodies = off"));
    steps.push_back(sql("SET LOCAL synchronous_commit = off"));
  }
  for (const char* statement : nlsFunctionStatements()) steps.push_back(sql(statement));
  steps.push_back(sql(guard ? "RELEASE SAVEPOINT " + guard->name : std::string("COMMIT")));
  Outcome out = run(steps, false, guard ? &*guard : nullptr);
  if (out.error) {
    if (!guard) {
      std::vector<Step> rollback{sql("ROLLBACK")};
      run(rollback, false, nullptr);
    }
    nlsFunctions_ = NlsFunctions::Refused;
    return false;
  }
  nlsFunctions_ = NlsFunctions::Ready;
  if (guard) nlsFunctionsSeq_ = guard->seq;
  return true;
}

void Session::transactionEnded(bool committed, std::uint64_t keptBefore) {
  if (nlsFunctionsSeq_) {
    if (!committed) nlsFunctions_ = NlsFunctions::Absent;
    nlsFunctionsSeq_.reset();
  }
  if (!committed) queueSettings();
  settingsScope_ = 0;
  inTransaction_ = false;
  wrote_ = false;
  cursorsPoint_ = 0;
  deferredRestore_.reset();
  savepoints_.clear();
  std::erase_if(pending_, [](const Pending& p) { return p.needsTransaction; });
  for (auto& weak : cursors_) {
    if (auto c = weak.lock()) {
      c->savepoint = 0;
      if (c->inCurrentTransaction && !committed && c->seq >= keptBefore) c->valid = false;
      c->inCurrentTransaction = false;
    }
  }
  std::erase_if(cursors_, [](const auto& w) { return w.expired(); });
}

void Session::invalidateCursorsAfter(std::uint64_t seq) {
  if (nlsFunctionsSeq_ && *nlsFunctionsSeq_ > seq) {
    nlsFunctions_ = NlsFunctions::Absent;
    nlsFunctionsSeq_.reset();
  }
  for (auto& weak : cursors_) {
    if (auto c = weak.lock()) {
      if (c->inCurrentTransaction && c->seq > seq) c->valid = false;
    }
  }
}

void Session::markSavepointDone(std::uint64_t seq) {
  for (auto& e : savepoints_) {
    if (e.seq == seq) e.done = true;
  }
  std::string lowest;
  while (!savepoints_.empty() && savepoints_.back().done) {
    lowest = savepoints_.back().name;
    savepoints_.pop_back();
  }
  if (!lowest.empty()) pending_.push_back({"RELEASE SAVEPOINT " + lowest, true});
}

void Session::commit() {
  ensureAlive();
  drainOutstanding();
  if (!inTransaction_) return;
  std::vector<Step> steps{sql("COMMIT")};
  Outcome out = run(steps, false, nullptr);
  if (out.error) {
    transactionEnded(false);
    throw *out.error;
  }
  transactionEnded(true);
}

void Session::rollback() {
  ensureAlive();
  drainOutstanding();
  if (!inTransaction_) return;
  if (rollbackKeepingCursors()) return;
  std::vector<Step> steps{sql("ROLLBACK")};
  Outcome out = run(steps, false, nullptr);
  transactionEnded(false);
  if (out.error) throw *out.error;
}

void Session::savepoint(std::string_view name) {
  std::string n = checkedSavepointName(name);
  std::vector<Step> steps{sql("SAVEPOINT " + n)};
  Outcome out = run(steps, true, nullptr);
  if (out.error) throw *out.error;
  savepoints_.push_back({n, nextSeq(), false});
}

void Session::rollbackToSavepoint(std::string_view name) {
  std::string n = checkedSavepointName(name);
  auto it = std::find_if(savepoints_.rbegin(), savepoints_.rend(),
                         [&](const SavepointEntry& e) { return e.name == n && !e.done; });
  if (it == savepoints_.rend()) {
    throw EngineError(kSavepointNeverEstablished,
                      "savepoint '" + n + "' never established in this session or is invalid");
  }
  ensureAlive();
  drainOutstanding();
  std::vector<Step> steps{sql("ROLLBACK TO SAVEPOINT " + n)};
  SavepointEntry entry = *it;
  Outcome out = run(steps, true, nullptr);
  if (out.error) throw *out.error;
  while (!savepoints_.empty() && savepoints_.back().seq != entry.seq) savepoints_.pop_back();
  invalidateCursorsAfter(entry.seq);
  settingsRolledBackTo(entry);
}

void Session::releaseSavepoint(std::string_view name) {
  std::string n = checkedSavepointName(name);
  auto it = std::find_if(savepoints_.rbegin(), savepoints_.rend(),
                         [&](const SavepointEntry& e) { return e.name == n && !e.done; });
  if (it == savepoints_.rend()) {
    throw EngineError(kSavepointNeverEstablished,
                      "savepoint '" + n + "' never established in this session or is invalid");
  }
  markSavepointDone(it->seq);
}

void Session::adoptCursor(const std::shared_ptr<CursorState>& cursor) {
  std::erase_if(cursors_, [](const auto& w) { return w.expired(); });
  cursors_.push_back(cursor);
}

void Session::sendPrefetch(CursorState& cursor, int rows) {
  finishRestore();  // a fetch cannot run in a transaction still to be rolled back
  // Only one cursor has fetches on the wire at a time: results come back in the order asked.
  if (outstanding_ && outstanding_.get() != &cursor) drainOutstanding();
  Step s = sql("FETCH FORWARD " + std::to_string(rows) + " FROM " + cursor.name);
  send(s);
  sendSync();
  ++cursor.inFlight;
  cursor.asked.push_back(rows);
  for (auto& weak : cursors_) {
    if (auto c = weak.lock(); c && c.get() == &cursor) outstanding_ = c;
  }
}

void Session::topUp(CursorState& cursor, int rows) {
  // A cursor a rollback took away gets no more fetches: its rows fetched ahead are read, then
  // the fetch out of sequence.
  while (cursor.valid && !cursor.endSeen && !cursor.failure && alive_ &&
         cursor.inFlight + static_cast<int>(cursor.prefetched.size()) < kPrefetchDepth) {
    sendPrefetch(cursor, rows);
  }
}

// Reads the oldest fetch of the cursor on the wire. A failure there (a row that cannot be
// computed) is kept for the cursor's caller; once nothing of the cursor is on the wire any
// more, the query is undone back to its savepoint.
void Session::readPrefetch(CursorState& cursor) {
  if (--cursor.inFlight == 0) outstanding_.reset();
  const int asked = cursor.asked.empty() ? 0 : cursor.asked.front();
  if (!cursor.asked.empty()) cursor.asked.pop_front();
  Result r = readResult();
  readSync();
  if (!cursor.failure && !cursor.endSeen) {
    if (succeeded(r.get())) {
      if (PQntuples(r.get()) < asked) cursor.endSeen = true;
      cursor.prefetched.push_back(std::move(r));
    } else {
      cursor.failure = errorFromResult(r.get());
      cursor.endSeen = true;
    }
  }
  if (!cursor.failure || cursor.inFlight > 0 || !cursor.valid) return;
  cursor.valid = false;
  if (!inTransaction_) return;
  auto it = std::find_if(savepoints_.begin(), savepoints_.end(),
                         [&](const SavepointEntry& e) { return e.seq == cursor.savepoint; });
  if (cursor.savepoint && it != savepoints_.end()) {
    SavepointEntry entry = *it;
    restoreTo(entry);
    markSavepointDone(entry.seq);
  } else {
    abandonTransaction();
  }
  cursor.savepoint = 0;
}

void Session::drainOutstanding() {
  if (std::shared_ptr<CursorState> c = outstanding_) {
    while (c->inFlight > 0) readPrefetch(*c);
  }
}

Result Session::nextBatch(CursorState& cursor, int rows) {
  ensureAlive();
  for (;;) {
    if (!cursor.prefetched.empty()) {
      Result batch = std::move(cursor.prefetched.front());
      cursor.prefetched.pop_front();
      topUp(cursor, rows);
      return batch;
    }
    if (cursor.inFlight > 0) {
      readPrefetch(cursor);
      continue;
    }
    if (cursor.failure) {
      EngineError e = *cursor.failure;
      cursor.failure.reset();
      cursor.exhausted = true;
      throw e;
    }
    if (cursor.endSeen) return Result();
    if (!cursor.valid) {
      throw EngineError(ora::kFetchOutOfSequence,
                        "fetch out of sequence: the query's cursor was closed by a rollback");
    }
    sendPrefetch(cursor, rows);
  }
}

void Session::finishCursor(CursorState& cursor) {
  while (cursor.inFlight > 0 && alive_) readPrefetch(cursor);
  cursor.prefetched.clear();
  cursor.exhausted = true;
  if (cursor.valid) {
    cursor.valid = false;
    queueCleanup("CLOSE " + cursor.name);
  }
  if (cursor.savepoint) {
    markSavepointDone(cursor.savepoint);
    cursor.savepoint = 0;
  }
  endReadOnlyTransaction();
}

// A transaction that has only read ends when its last query is done, so that the locks its
// queries took do not keep another session's TRUNCATE or ALTER waiting until logoff. The
// server is asked first whether the transaction wrote anything after all (a function called in
// a query may): such a transaction stays open for the caller's commit or rollback.
void Session::endReadOnlyTransaction() {
  if (!inTransaction_ || wrote_ || deferredRestore_ || !alive_) return;
  for (const SavepointEntry& e : savepoints_) {
    if (!e.done) return;
  }
  for (auto& weak : cursors_) {
    if (auto c = weak.lock(); c && c->valid && c->inCurrentTransaction) return;
  }
  try {
    if (!nothingWritten()) return;
    commit();
  } catch (const EngineError&) {
    // The connection is gone: the caller's next call reports it.
  }
}

bool Session::nothingWritten() {
  std::vector<Step> steps{sql("SELECT txid_current_if_assigned() IS NULL")};
  Outcome out = run(steps, false, nullptr);
  return !out.error && PQntuples(out.results[0].get()) == 1 &&
         std::string_view(PQgetvalue(out.results[0].get(), 0, 0)) == "t";
}

bool Session::cursorsBefore(std::uint64_t seq) const {
  return std::any_of(cursors_.begin(), cursors_.end(), [&](const auto& weak) {
    auto c = weak.lock();
    return c && c->valid && c->inCurrentTransaction && c->seq < seq;
  });
}

void Session::markCursorsPoint(bool transactional, const Guard* guard) {
  if (!transactional || !inTransaction_ || wrote_ || cursorsPoint_ || (guard && guard->keep) ||
      !cursorsBefore(kEveryCursor)) {
    return;
  }
  // Asked once a transaction: the statement about to run marks it as written to.
  wrote_ = true;
  if (!nothingWritten() || !inTransaction_) return;
  cursorsPoint_ = nextSeq();
  pending_.push_back({std::string("SAVEPOINT ") + kCursorsSavepoint, true});
  savepoints_.push_back({kCursorsSavepoint, cursorsPoint_, false});
}

// To the user, everything since the last commit is undone: what came after the point was
// written, and before it there are only the queries, which wrote nothing; committing them keeps
// their held cursors. A query declared after the point is lost with the rollback, as before.
bool Session::rollbackKeepingCursors() {
  std::uint64_t kept = 0;
  std::vector<Step> steps;
  if (cursorsPoint_) {
    bool pointStands = std::any_of(savepoints_.begin(), savepoints_.end(),
                                   [&](const SavepointEntry& e) { return e.seq == cursorsPoint_; });
    if (!pointStands || !cursorsBefore(cursorsPoint_)) return false;
    kept = cursorsPoint_;
    steps.push_back(sql(std::string("ROLLBACK TO SAVEPOINT ") + kCursorsSavepoint));
  } else if (!wrote_ && cursorsBefore(kEveryCursor)) {
    // Only queries ran: nothing to undo unless one of them wrote after all.
    if (!nothingWritten() || !inTransaction_) return false;
    kept = kEveryCursor;
  } else {
    return false;
  }
  steps.push_back(sql("COMMIT"));
  Outcome out = run(steps, false, nullptr);
  // A failure here has rolled the transaction back whole (conclude), cursors and all.
  if (inTransaction_) transactionEnded(false, out.error ? 0 : kept);
  return true;
}

void Session::close(bool commitFirst) {
  std::optional<EngineError> failure;
  if (alive()) {
    try {
      drainOutstanding();
      if (commitFirst && inTransaction_) {
        commit();
      } else if (commitFirst) {
        // No transaction is open (one that only read has ended): the logoff still goes to the
        // server, with the clean-up still queued, so that a lost connection is reported.
        std::vector<Step> none;
        run(none, false, nullptr);
      }
    } catch (const EngineError& e) {
      failure = e;
    }
  } else if (commitFirst && inTransaction_) {
    failure = EngineError(ora::kNotConnected,
                          "not connected: the open transaction was lost with the connection");
  }
  conn_.reset();
  alive_ = false;
  if (failure) throw *failure;
}

std::unique_ptr<Session> openSession(const ConnectTarget& target, const EngineOptions& options) {
  keepFreedMemory();
  ConnectParams params = buildConnectParams(target, options);
  std::vector<const char*> keywords, values;
  for (std::size_t i = 0; i < params.keywords.size(); ++i) {
    keywords.push_back(params.keywords[i].c_str());
    values.push_back(params.values[i].c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(
      PQconnectStartParams(keywords.data(), values.data(), params.expandDbname ? 1 : 0),
      finishConn);
  if (!conn) throw EngineError(ora::kForeignEngine, "out of memory opening the connection");
  if (PQstatus(conn.get()) == CONNECTION_BAD) {
    // Refused before any network traffic: an unknown service name or a bad option.
    std::string why = PQerrorMessage(conn.get());
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw EngineError(ora::kUnresolvedConnectId,
                      "could not resolve the connect identifier specified: " + why);
  }
  PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
  PQsetNoticeProcessor(conn.get(), ignoreNotice, nullptr);
  if (!pollLogon(conn.get()) || PQstatus(conn.get()) != CONNECTION_OK) {
    std::string message = PQerrorMessage(conn.get());
    if (message.empty()) message = "timeout expired while connecting to the server";
    throw errorFromLogon(
        message, PQprotocolVersion(conn.get()) != 0 || message.find("FATAL") != std::string::npos);
  }
  PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT);

  // Text forms the engine reads back: ISO dates, shortest exact floats, hex bytes. A lock
  // waits as long as ORDALO_LOCK_WAIT says (seconds), else as long as it takes, as in Oracle.
  std::string lockWait;
  if (const char* setting = std::getenv("ORDALO_LOCK_WAIT"); setting && *setting) {
    char* end = nullptr;
    double seconds = std::strtod(setting, &end);
    if (end != setting && *end == '\0' && seconds >= 0 && seconds < 2.0e6) {
      lockWait = "SET lock_timeout = " +
                 std::to_string(std::max<long>(1, static_cast<long>(seconds * 1000.0))) + "; ";
    }
  }
  Result setup(
      PQexec(conn.get(),
             (lockWait + "SET DateStyle = 'ISO, YMD'; SET IntervalStyle = 'postgres'; "
                         "SET extra_float_digits = 1; SET bytea_output = 'hex'; "
                         "SELECT current_setting('search_path'), "
                         "EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'orafce') "
                         "AND to_regnamespace('oracle') IS NOT NULL, "
                         "to_regtype('oracle.varchar2')::oid, to_regtype('oracle.nvarchar2')::oid, "
                         "(SELECT string_agg(oid::text || ':' || typbasetype::text, ',') "
                         "FROM pg_type WHERE typtype = 'd')")
                 .c_str()));
  if (PQresultStatus(setup.get()) != PGRES_TUPLES_OK) throw errorFromResult(setup.get());
  SessionTypes types;
  bool orafce = std::string_view(PQgetvalue(setup.get(), 0, 1)) == "t";
  types.orafce = orafce;
  if (!PQgetisnull(setup.get(), 0, 2))
    types.varchar2 = std::strtoul(PQgetvalue(setup.get(), 0, 2), nullptr, 10);
  if (!PQgetisnull(setup.get(), 0, 3))
    types.nvarchar2 = std::strtoul(PQgetvalue(setup.get(), 0, 3), nullptr, 10);
  if (!PQgetisnull(setup.get(), 0, 4)) types.readDomains(PQgetvalue(setup.get(), 0, 4));
  if (orafce) {
    std::string path = searchPathWithOracle(PQgetvalue(setup.get(), 0, 0));
    const char* value = path.c_str();
    Result set(PQexecParams(conn.get(), "SELECT set_config('search_path', $1, false)", 1, nullptr,
                            &value, nullptr, nullptr, 0));
    if (PQresultStatus(set.get()) != PGRES_TUPLES_OK) throw errorFromResult(set.get());
  }
  if (!PQenterPipelineMode(conn.get())) throw connectionLost(PQerrorMessage(conn.get()));
  return std::make_unique<Session>(conn.release(), types);
}

}  // namespace ocidb::pg
