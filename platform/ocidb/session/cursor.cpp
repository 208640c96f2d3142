/*
 * Runs one Oracle statement text at a time against a Session. parse classifies the text and
 * records its placeholder names, and bind and define record host buffers. execute sends COMMIT,
 * ROLLBACK, ALTER SESSION and PL/SQL blocks to session-level handling; other SQL is rewritten for
 * the engine, prepared, and run with parameters read from the binds. A query leaves queryActive_
 * set so fetchRows can write rows into the defined buffers, and valuePiece can hand out fetched
 * values in pieces. The three array executes share startArrayExecute and readParams: one stops at
 * the first failure, one goes on past failures, and one reads binds batch by batch through
 * BoundRowStream.
 */
#include "ocidb/session/cursor.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>

#include "ocidb/oracle_errors.h"
#include "ocidb/session/plsql_block.h"
#include "ocidb/session/session.h"
#include "ocidb/session/sql_text.h"

namespace ocidb {

namespace {

constexpr int kExternalDate = 12;  // Oracle's 7-byte date, as a bind's external type
using ora::kArrayNotDml;
using ora::kBlockUnsupported;
using ora::kDescribePastEnd;
using ora::kFetchOutOfSequence;
using ora::kIllegalVariable;
using ora::kInternalError;
using ora::kInvalidOption;
using ora::kNoDataFound;
using ora::kNoStatementParsed;
using ora::kNotAllBound;
using ora::kTooManyRows;
using ora::kValueError;
// Rows per chunk for executeArray, which stops at the first failure; this bounds how far
// arrayRows_ grows.
constexpr std::size_t kArrayChunkRows = 1024;
// Rows an array execute that goes on past failures hands the engine at once: as many as fit
// in this many bytes of values, so that memory stays flat whatever the width of a row.
constexpr std::size_t kArrayChunkAllRows = 16384;
// Eight mebibytes per chunk, counted as each value's text size plus kValueOverheadBytes.
constexpr std::size_t kArrayChunkAllBytes = 8u << 20;
// Flat allowance per value, so that rows of many short or null values still count toward the byte
// cap.
constexpr std::size_t kValueOverheadBytes = 16;
// The savepoint runBlock sets around a block that changes data.
constexpr const char* kBlockSavepoint = "ocidb_block";

// Oracle commits around data definition statements.
bool isDdl(const std::string& keyword) {
  // Exact comparison, so the keyword must already be in upper case.
  static constexpr const char* kDdl[] = {"CREATE", "DROP",   "ALTER",   "TRUNCATE", "RENAME",
                                         "GRANT",  "REVOKE", "COMMENT", "ANALYZE"};
  return std::any_of(std::begin(kDdl), std::end(kDdl), [&](const char* k) { return keyword == k; });
}

// Trims leading spaces, then trailing spaces and NULs, and one leading colon. The rest goes
// through upperName, the same form parse stores placeholder names in, so that bind can find them.
std::string stripColon(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  return upperName(name);
}

// Where a define's next row goes: its slot, moved on by the strides after every row.
template <class T>
T* advanced(T* p, std::size_t stride) {
  // A null pointer stays null, so an indicator, length or return-code array that was not supplied
  // is never advanced.
  return p ? reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(p) + stride) : p;
}

std::size_t strideOf(std::int32_t skip, std::size_t packed) {
  // A skip of zero or less means a packed array, and the stride is the element size: skip 0 with
  // size 20 gives 20.
  return skip > 0 ? static_cast<std::size_t>(skip) : packed;
}

}  // namespace

Cursor::Cursor(Session& session) : session_(session) {}
Cursor::~Cursor() = default;

void Cursor::parse(std::string_view sql) {
  // Parsing drops everything tied to the last statement, binds and defines included, so they must
  // be set again after each parse.
  sql_.assign(sql);
  statement_.reset();
  describedFor_ = nullptr;
  hints_.reset();
  markers_.clear();
  binds_.clear();
  preparedDates_.clear();
  defines_.clear();
  rowSlots_.clear();
  queryActive_ = queryDone_ = false;
  rowsProcessed_ = 0;
  placeholderNames_.clear();
  // Names are kept once each, in order of first appearance; substr(1) drops the leading colon.
  for (const SqlToken& t : tokenizeSql(sql_)) {
    if (t.type == SqlToken::Type::Placeholder) {
      std::string name = upperName(t.text.substr(1));
      if (std::find(placeholderNames_.begin(), placeholderNames_.end(), name) ==
          placeholderNames_.end()) {
        placeholderNames_.push_back(std::move(name));
      }
    }
  }
  // Only the first two words decide the kind.
  std::vector<SqlToken> words;
  for (const SqlToken& t : tokenizeSql(sql_)) {
    if (t.type == SqlToken::Type::Word) words.push_back(t);
    if (words.size() == 2) break;
  }
  std::string first = words.empty() ? "" : upperName(words[0].text);
  std::string second = words.size() < 2 ? "" : upperName(words[1].text);
  if (first.empty()) {
    kind_ = Kind::None;
  } else if (first == "BEGIN" || first == "DECLARE") {
    kind_ = Kind::Block;
  } else if (first == "ALTER" && second == "SESSION") {
    kind_ = Kind::AlterSession;
  } else if ((first == "COMMIT" || first == "ROLLBACK") && (second.empty() || second == "WORK")) {
    kind_ = first == "COMMIT" ? Kind::Commit : Kind::Rollback;
  } else {
    kind_ = Kind::Sql;
  }
}

// A placeholder bound in Oracle's 7-byte date form is a date in arithmetic (:d + 1), so the
// statement is prepared again when the placeholders bound so change after a describe or an
// earlier execute.
void Cursor::prepareSql() {
  std::vector<std::string> dates = boundDates();
  // The prepared statement is reused only when the list of names bound as dates is unchanged.
  if (statement_ && dates == preparedDates_) return;
  statement_.reset();
  describedFor_ = nullptr;
  // The describe cache and the hints belong to the statement being dropped.
  hints_.reset();
  EngineSql engineSql = rewriteForEngine(sql_, session_.engine(), dates);
  std::vector<Marker> markers = compileMarkers(std::move(engineSql.markers));
  // statement_ is already reset, so if prepare throws, the next call prepares again. markers_ and
  // preparedDates_ change only after prepare succeeds.
  statement_ = session_.engine().prepare(engineSql.text);
  markers_ = std::move(markers);
  preparedDates_ = std::move(dates);
}

std::vector<std::string> Cursor::boundDates() const {
  std::vector<std::string> dates;
  for (const auto& [name, target] : binds_) {
    if (target.type == kExternalDate) dates.push_back(name);
  }
  return dates;
}

std::vector<Cursor::Marker> Cursor::compileMarkers(std::vector<MarkerSource> sources) {
  // Each date model is built once here, so readParams does not rebuild it for every row.
  std::vector<Marker> markers(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    markers[i].source = std::move(sources[i]);
    const MarkerSource& s = markers[i].source;
    if (s.read == MarkerSource::Read::Date && !s.dateModel.empty()) {
      markers[i].model = std::make_unique<DateFormat>(s.dateModel);
    }
  }
  return markers;
}

void Cursor::bind(std::string_view name, const BindTarget& target) {
  // Binding is checked against the parsed placeholder list, so it must follow parse.
  if (kind_ == Kind::None) throw EngineError(kNoStatementParsed, "no statement parsed");
  std::string key = stripColon(name);
  if (std::find(placeholderNames_.begin(), placeholderNames_.end(), key) ==
      placeholderNames_.end()) {
    throw EngineError(kIllegalVariable, "illegal variable name/number: \":" + key +
                                            "\" is not a placeholder of the statement");
  }
  if (!isSupportedExternalType(target.type)) {
    throw EngineError(ora::kUnsupportedType, "unsupported external datatype " +
                                                 std::to_string(target.type) + " bound to :" + key);
  }
  // Binding a name again replaces its earlier target.
  binds_[key] = target;
}

// Positions are 1-based. defines_ and rowSlots_ grow to the highest position defined, and slots
// between stay undefined, so writeRow skips them.
void Cursor::define(int position, const DefineTarget& target) {
  if (position < 1)
    throw EngineError(kDescribePastEnd,
                      "variable not in select list: position " + std::to_string(position));
  if (!isSupportedExternalType(target.first.type)) {
    throw EngineError(ora::kUnsupportedType,
                      "unsupported external datatype " + std::to_string(target.first.type) +
                          " defined at position " + std::to_string(position));
  }
  if (defines_.size() < static_cast<std::size_t>(position))
    defines_.resize(static_cast<std::size_t>(position));
  defines_[static_cast<std::size_t>(position - 1)] = target;
  rowSlots_.resize(defines_.size());
  RowSlot& r = rowSlots_[static_cast<std::size_t>(position - 1)];
  r.defined = true;
  r.first = r.slot = target.first;
  // A negative size clamps the packed data stride to zero.
  r.dataStride =
      strideOf(target.valueSkip, static_cast<std::size_t>(std::max(target.first.size, 0)));
  r.indicatorStride = strideOf(target.indicatorSkip, sizeof(std::int16_t));
  r.lengthStride = strideOf(target.lengthSkip, sizeof(std::uint16_t));
  r.returnCodeStride = strideOf(target.returnCodeSkip, sizeof(std::uint16_t));
}

const ColumnInfo* Cursor::describe(int position) {
  if (kind_ == Kind::None) throw EngineError(kNoStatementParsed, "no statement parsed");
  // Only Kind::Sql has columns; other kinds, and positions below 1, give nullptr rather than an
  // error.
  if (kind_ != Kind::Sql || position < 1) return nullptr;
  prepareSql();
  // The describe is cached per prepared statement, so preparing again (after date binds change)
  // describes again.
  if (describedFor_ != statement_.get()) {
    // The engines name an expression each their own way (count, ?column?, the text they ran):
    // it gets Oracle's name, its text as written.
    described_ = statement_->columns();
    std::vector<std::optional<std::string>> headings = expressionHeadings(sql_);
    // Headings are applied only when their count matches the engine's columns; otherwise the
    // engine's names stand.
    if (headings.size() == described_.size()) {
      for (std::size_t i = 0; i < headings.size(); ++i) {
        if (headings[i]) described_[i].name = *headings[i];
      }
    }
    describedFor_ = statement_.get();
  }
  // A position past the last column gives nullptr; execute is where too many defines raise an
  // error.
  if (static_cast<std::size_t>(position) > described_.size()) return nullptr;
  return &described_[static_cast<std::size_t>(position - 1)];
}

void Cursor::resolveBinds(std::vector<Marker>& markers) {
  for (Marker& m : markers) {
    // m.bind points into binds_ and is set again on every execute, since parse clears binds_.
    if (m.source.name.empty()) continue;  // a literal
    auto found = binds_.find(m.source.name);
    if (found == binds_.end()) {
      throw EngineError(kNotAllBound,
                        "not all variables bound: :" + m.source.name + " has no value");
    }
    m.bind = &found->second;
  }
}

void Cursor::readParams(const std::vector<Marker>& markers, const std::vector<ParameterHint>* hints,
                        int row, std::vector<Value>& params) {
  const SessionNls& nls = session_.nls();
  params.resize(markers.size());
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const Marker& m = markers[i];
    Value& value = params[i];
    if (m.bind) {
      const BindTarget& b = *m.bind;
      HostSlot slot;
      // Row n of an array bind is n elements in: row 2 of an 8-byte bind starts at offset 16, and
      // its indicator at indicator + 2.
      slot.data =
          b.data + static_cast<std::size_t>(row) * static_cast<std::size_t>(std::max(b.size, 0));
      slot.size = b.size;
      slot.type = b.type;
      slot.indicator = b.indicator ? b.indicator + row : nullptr;
      readHostValue(slot, value);
    } else {
      value.setText(m.source.literal);
    }
    // After the raw read, each marker converts its value. A date uses the marker's own model or
    // else the session's date format, a number follows the session's NLS characters, and an
    // as-bound value follows the engine's hint when one exists for its position.
    switch (m.source.read) {
      case MarkerSource::Read::Date:
        readDateWithModel(value, m.model ? *m.model : nls.dateFormat(), nls);
        break;
      case MarkerSource::Read::Number:
        readNumberWithNls(value, nls);
        break;
      case MarkerSource::Read::AsBound:
        if (hints && i < hints->size()) applyHint(value, (*hints)[i], nls);
        break;
    }
  }
}

void Cursor::execute() {
  // Any query still open is abandoned, so a later fetch throws unless this execute starts a new
  // query.
  queryActive_ = queryDone_ = false;
  rowsProcessed_ = 0;
  switch (kind_) {
    case Kind::None:
      throw EngineError(kNoStatementParsed, "no statement parsed");
    case Kind::Commit:
      session_.commit();
      return;
    case Kind::Rollback:
      session_.rollback();
      return;
    case Kind::AlterSession:
      runAlterSession();
      return;
    case Kind::Block:
      runBlock();
      // A block always reports one row processed.
      rowsProcessed_ = 1;
      if (session_.autoCommit) session_.commit();
      return;
    case Kind::Sql:
      break;
  }
  prepareSql();
  const auto& columns = statement_->columns();
  // This is checked after prepare because the column count is known only then.
  if (defines_.size() > columns.size()) {
    throw EngineError(kDescribePastEnd,
                      "variable not in select list: position " + std::to_string(defines_.size()));
  }
  // Hints are asked for once per prepared statement; prepareSql resets them.
  if (!hints_) hints_ = statement_->parameterHints();
  resolveBinds(markers_);
  readParams(markers_, &*hints_, 0, params_);
  bool ddl = isDdl(firstKeyword(sql_));
  // As in Oracle, DDL commits both before and after it runs, whatever autoCommit says.
  if (ddl) session_.commit();
  statement_->execute(params_);
  // A query leaves its rows for fetchRows and commits nothing.
  if (!columns.empty()) {
    queryActive_ = true;
    return;
  }
  // The engine's count is narrowed to 32 bits.
  rowsProcessed_ = static_cast<std::uint32_t>(statement_->rowsAffected());
  if (ddl || session_.autoCommit) session_.commit();
}

void Cursor::startRowSlots() {
  // Every fetch call fills the defined buffers from their first element again.
  for (RowSlot& r : rowSlots_) r.slot = r.first;
}

void Cursor::writeRow(int index) {
  // Columns past either the defines or the fetched row are left alone.
  std::size_t count = std::min(rowSlots_.size(), row_.size());
  const SessionNls& nls = session_.nls();
  for (std::size_t i = 0; i < count; ++i) {
    RowSlot& r = rowSlots_[i];
    if (!r.defined) continue;
    writeHostValue(row_[i], r.slot, nls, scratch_);
    // A value cut to fit its buffer is kept whole under (row index in this fetch, 1-based
    // position), so valuePiece can serve the rest of it.
    if (r.slot.returnCode && *r.slot.returnCode == ora::kValueCut)
      cutValues_[{index, static_cast<int>(i + 1)}] = row_[i];
    r.slot.data = advanced(r.slot.data, r.dataStride);
    r.slot.indicator = advanced(r.slot.indicator, r.indicatorStride);
    r.slot.length = advanced(r.slot.length, r.lengthStride);
    r.slot.returnCode = advanced(r.slot.returnCode, r.returnCodeStride);
  }
}

bool Cursor::fetchRow() {
  return fetchRows(1) == 1;
}

int Cursor::fetchRows(int rows) {
  // Only an execute that produced columns allows fetching.
  if (!queryActive_) throw EngineError(kFetchOutOfSequence, "fetch out of sequence");
  startRowSlots();
  cutValues_.clear();
  // Resetting piecePosition_ to 0, which no position ever matches, forces valuePiece to form its
  // text again after this fetch.
  piecePosition_ = 0;
  fetchedRows_ = 0;
  int delivered = 0;
  // Once the result is exhausted, later calls return 0 without asking the engine.
  while (delivered < rows && !queryDone_) {
    if (!statement_->fetch(row_)) {
      queryDone_ = true;
      break;
    }
    writeRow(delivered);
    ++delivered;
  }
  fetchedRows_ = delivered;
  // rowsProcessed_ accumulates over every fetch of the query.
  rowsProcessed_ += static_cast<std::uint32_t>(delivered);
  return delivered;
}

std::size_t Cursor::valuePiece(int row, int position, int externalType, std::size_t offset,
                               unsigned char* buffer, std::size_t size) {
  // A negative row means the last row fetched.
  if (row < 0) row = fetchedRows_ - 1;
  if (!queryActive_ || row < 0 || row >= fetchedRows_ || position < 1 ||
      static_cast<std::size_t>(position) > row_.size()) {
    throw EngineError(kFetchOutOfSequence, "fetch out of sequence: no fetched value at row " +
                                               std::to_string(row) + ", position " +
                                               std::to_string(position));
  }
  // The text form is built once per (row, position, type) and then served by offset.
  if (pieceRow_ != row || piecePosition_ != position || pieceType_ != externalType) {
    auto cut = cutValues_.find({row, position});
    // Only a value cut in this fetch, or any value of the last row (the one row_ still holds), can
    // be read.
    const Value* v = cut != cutValues_.end()   ? &cut->second
                     : row == fetchedRows_ - 1 ? &row_[static_cast<std::size_t>(position - 1)]
                                               : nullptr;
    if (!v) {
      throw EngineError(kFetchOutOfSequence, "fetch out of sequence: the value at row " +
                                                 std::to_string(row) + ", position " +
                                                 std::to_string(position) + " was not cut");
    }
    pieceForm_.clear();
    // Text, and for external type 24 a Blob, are served as stored; other kinds are formatted with
    // the session's NLS settings, and a null gives no bytes.
    if (v->kind == ValueKind::Text || (externalType == 24 && v->kind == ValueKind::Blob)) {
      pieceForm_ = v->text;
    } else if (v->kind != ValueKind::Null) {
      appendValueText(pieceForm_, *v, session_.nls());
    }
    pieceRow_ = row;
    piecePosition_ = position;
    pieceType_ = externalType;
  }
  // An offset at or past the end returns 0, which ends a caller's piece loop.
  if (offset >= pieceForm_.size()) return 0;
  std::size_t n = std::min(size, pieceForm_.size() - offset);
  if (n) std::memcpy(buffer, pieceForm_.data() + offset, n);
  return n;
}

// What both array executes do first: the statement prepared, checked to be one data change,
// and its placeholders resolved.
void Cursor::startArrayExecute(bool resolve) {
  rowsProcessed_ = 0;
  // PL/SQL blocks, session commands and commit or rollback are refused as well as queries.
  if (kind_ != Kind::Sql) throw EngineError(kArrayNotDml, "array execute takes one DML statement");
  prepareSql();
  if (!statement_->columns().empty()) {
    throw EngineError(kArrayNotDml, "array execute takes DML statements, not queries");
  }
  // Any open query ends here.
  queryActive_ = queryDone_ = false;
  if (!hints_) hints_ = statement_->parameterHints();
  // The streamed execute passes false because its binds are resolved only after each batch
  // arrives.
  if (resolve) resolveBinds(markers_);
}

// Rows are sent in chunks of up to 1024: 2500 iterations from offset 0 go as 1024, 1024 and 452.
// rowOffset indexes the bind arrays, and a negative offset counts as 0.
void Cursor::executeArray(int iterations, int rowOffset) {
  startArrayExecute();
  int row = std::max(rowOffset, 0);
  std::uint32_t done = 0;
  while (row < iterations) {
    std::size_t wanted =
        std::min<std::size_t>(kArrayChunkRows, static_cast<std::size_t>(iterations - row));
    // arrayRows_ only grows and is reused across chunks and calls.
    if (arrayRows_.size() < wanted) arrayRows_.resize(wanted);
    std::size_t built = 0;
    std::optional<EngineError> conversionError;
    for (; built < wanted; ++built) {
      try {
        // Reading stops at the first row that fails to convert, but the rows read before it are
        // still sent.
        readParams(markers_, &*hints_, row + static_cast<int>(built), arrayRows_[built]);
      } catch (const EngineError& e) {
        conversionError = e;
        break;
      }
    }
    std::optional<EngineError> error;
    std::uint64_t affected = 0;
    std::size_t ran = statement_->executeArray(
        std::span<const std::vector<Value>>(arrayRows_.data(), built), error, affected);
    done += static_cast<std::uint32_t>(ran);
    // rowsProcessed_ counts the rows the engine ran, summed over chunks.
    rowsProcessed_ = done;
    if (error || conversionError) {
      if (session_.autoCommit && done > 0) session_.commit();
      // An engine error outranks a conversion error in the same chunk; under autoCommit the rows
      // already done are committed before the throw.
      throw error ? *error : *conversionError;
    }
    row += static_cast<int>(built);
  }
  if (session_.autoCommit) session_.commit();
}

void Cursor::executeArrayAll(int iterations, int rowOffset, const RowFailureHandler& onFailure) {
  startArrayExecute();
  const int first = std::max(rowOffset, 0);
  std::uint32_t done = 0;
  std::vector<std::pair<int, EngineError>> unread;  // rows the session could not read
  std::vector<Statement::RowFailure> refused;
  for (int row = first; row < iterations;) {
    // A row whose values cannot be read is reported in its place and never sent.
    unread.clear();
    std::size_t built = 0, bytes = 0;
    // A chunk ends at 16384 rows, or once the byte count reaches the cap. The check comes before
    // each read, so the last row can take the chunk past it.
    for (; row < iterations && built < kArrayChunkAllRows && bytes < kArrayChunkAllBytes; ++row) {
      if (arrayRows_.size() <= built) arrayRows_.resize(built + 1);
      if (arrayRowNumbers_.size() <= built) arrayRowNumbers_.resize(built + 1);
      try {
        readParams(markers_, &*hints_, row, arrayRows_[built]);
      } catch (const EngineError& e) {
        unread.emplace_back(row, e);
        // The for statement's ++row still runs, and built does not move, so the next row reuses
        // this slot.
        continue;
      }
      for (const Value& v : arrayRows_[built]) bytes += v.text.size() + kValueOverheadBytes;
      // arrayRowNumbers_ maps a chunk index to its bind row, for reporting the engine's refusals.
      arrayRowNumbers_[built++] = row;
    }
    refused.clear();
    std::uint64_t affected = 0;
    bool finished = statement_->executeArrayAll(
        std::span<const std::vector<Value>>(arrayRows_.data(), built), refused, affected);
    // Both kinds of failure in row order; a failure that stops the call ends the list.
    std::size_t u = 0;
    // The extra pass at k == refused.size() uses at = row, the end of the chunk, to flush unread
    // rows that come after the engine's last refusal.
    for (std::size_t k = 0; k <= refused.size(); ++k) {
      const int at =
          k < refused.size() && refused[k].row < built ? arrayRowNumbers_[refused[k].row] : row;
      for (; u < unread.size() && unread[u].first < at; ++u) {
        onFailure(unread[u].first, unread[u].second);
      }
      if (k == refused.size()) break;
      // When the engine stopped early, its last refusal is the one that stopped it: it is thrown
      // rather than reported, after any commit of rows done so far.
      if (!finished && k + 1 == refused.size()) {
        // Every bound row before this one was tried: those that failed are reported above.
        rowsProcessed_ = static_cast<std::uint32_t>(at - first);
        if (session_.autoCommit && done + affected > 0) session_.commit();
        throw refused[k].error;
      }
      onFailure(at, refused[k].error);
    }
    // done sums rows affected, not rows tried.
    done += static_cast<std::uint32_t>(affected);
  }
  rowsProcessed_ = done;
  if (session_.autoCommit) session_.commit();
}

namespace {

// The rows of a streamed array execute, read from the binds batch after batch. A row whose
// values cannot be read is reported in its place among the engine's failures: at once when the
// engine has no row outstanding before it, or else held back until those rows are done. The
// engine sees only the rows it can take, numbered among themselves from the start of its run.
// When too many rows are held back, the engine's run is ended (next() gives no row) so that its
// rows get done; the cursor then starts another run for the rest.
class BoundRowStream final : public Statement::RowSource {
 public:
  // Rows held back at most while the engine has rows outstanding before them.
  static constexpr std::size_t kMaxHeldBack = 4096;

  using ReadRow = std::function<void(int row, std::vector<Value>& values)>;
  BoundRowStream(Cursor::BatchFill fill, ReadRow read, const Cursor::RowFailureHandler& onFailure,
                 const Cursor::RowsDone& onDone)
      : fill_(std::move(fill)), read_(std::move(read)), onFailure_(onFailure), onDone_(onDone) {}

  // Hands out the next readable row, or nullptr at the end of the stream, when too many rows are
  // held back, or when an exception is caught.
  const std::vector<Value>* next() override {
    try {
      for (;;) {
        // take(-1) waits as long as the next batch takes.
        if (at_ == bound_ && !take(-1)) return nullptr;
        const int row = at_++;
        ++taken_;
        try {
          read_(row, values_);
        } catch (const EngineError& e) {
          // With nothing outstanding, the failure can be reported at once under its stream number,
          // taken_ - 1.
          if (given_ == doneGiven_) {
            ++reported_;
            onFailure_(static_cast<int>(taken_ - 1), e);
          } else {
            unread_.push_back({given_, taken_ - 1, e});
            if (unread_.size() >= kMaxHeldBack) {
              paused_ = true;
              return nullptr;
            }
          }
          continue;
        }
        ++given_;
        return &values_;
      }
    } catch (...) {
      // Any exception is kept, whether from fill, resolveBinds, reading or a handler. It ends the
      // stream, and executeArrayStream rethrows it after finishing.
      thrown_ = std::current_exception();
      ended_ = true;
      at_ = bound_ = 0;
      return nullptr;
    }
  }
  bool ready(int waitMs) override {
    try {
      // True while rows are left in the current batch; otherwise another batch is awaited for at
      // most waitMs.
      return at_ < bound_ || take(std::max(waitMs, 0));
    } catch (...) {
      thrown_ = std::current_exception();
      ended_ = true;
      return false;
    }
  }
  void failed(std::size_t runRow, const EngineError& error) override {
    // Run rows are numbered from the run's start, and base_ makes them count from the stream's
    // start among given rows. Adding the unread rows reported before gives the stream number:
    // engine row 5 after two reported unread rows is row 7.
    const std::uint64_t row = base_ + runRow;
    reportUnreadUpTo(row);
    const std::uint64_t number = row + reported_;
    // A failure that stops the execute is kept, not reported; executeArrayStream throws it.
    if (ora::stopsArrayExecute(error.code())) {
      stop_.emplace(number, error);
      return;
    }
    onFailure_(static_cast<int>(number), error);
  }
  void done(std::size_t runRows) override {
    const std::uint64_t rows = base_ + runRows;
    // max keeps doneGiven_ from moving back if a run reports fewer rows done.
    doneGiven_ = std::max(doneGiven_, rows);
    reportUnreadUpTo(rows);
    // The count includes unread rows reported up to this point.
    onDone_(rows + reported_);
  }
  // After a run the engine finished: whether it ended because too many rows were held back,
  // in which case every row it took is done and the next run starts after them.
  bool nextRun() {
    // Only a run ended for held-back rows is followed by another.
    if (!paused_) return false;
    paused_ = false;
    // The next run numbers its rows from 0, starting after every row given so far.
    base_ = doneGiven_ = given_;
    reportUnreadUpTo(given_);
    return true;
  }
  // At the end of the stream: the rows held back after the engine's last one.
  void finish() {
    // The largest 64-bit value reports every row still held.
    reportUnreadUpTo(static_cast<std::uint64_t>(-1));
    // The final count is every row taken from the binds, read or not.
    onDone_(taken_);
  }
  const std::optional<std::pair<std::uint64_t, EngineError>>& stop() const { return stop_; }
  std::exception_ptr thrown() const { return thrown_; }

 private:
  // The next batch into the binds: false at the end of the stream, or when none came within
  // `waitMs` milliseconds (negative: as long as it takes).
  bool take(int waitMs) {
    // Once the stream has ended, fill is never called again.
    if (ended_) return false;
    const int rows = fill_(waitMs);
    // A negative count means no batch within the wait, not the end of the stream.
    if (rows < 0) return false;
    at_ = 0;
    bound_ = rows;
    // A batch of zero rows ends the stream.
    if (rows == 0) ended_ = true;
    return rows > 0;
  }

  struct Unread {
    std::uint64_t before;  // the engine's rows handed out before it
    std::uint64_t number;  // its number in the stream
    EngineError error;
  };
  void reportUnreadUpTo(std::uint64_t engineRow) {
    // Held rows go out in stream order, each once the engine has finished every row given before
    // it.
    for (; !unread_.empty() && unread_.front().before <= engineRow; unread_.pop_front()) {
      ++reported_;
      onFailure_(static_cast<int>(unread_.front().number), unread_.front().error);
    }
  }

  Cursor::BatchFill fill_;
  ReadRow read_;
  // Handlers are held by reference and must outlive the stream; executeArrayStream passes its own
  // arguments.
  const Cursor::RowFailureHandler& onFailure_;
  const Cursor::RowsDone& onDone_;
  // bound_ is the current batch's row count, and at_ is the next row to read in it.
  int bound_ = 0, at_ = 0;
  bool ended_ = false;
  std::uint64_t taken_ = 0;      // rows taken from the binds
  std::uint64_t given_ = 0;      // rows handed to the engine
  std::uint64_t base_ = 0;       // those handed to it before its current run
  std::uint64_t doneGiven_ = 0;  // those it said are done
  bool paused_ = false;          // its run was ended for the rows held back
  std::uint64_t reported_ = 0;   // rows held back and reported
  std::vector<Value> values_;
  std::deque<Unread> unread_;
  std::optional<std::pair<std::uint64_t, EngineError>> stop_;
  std::exception_ptr thrown_;
};

}  // namespace

void Cursor::executeArrayStream(const BatchFill& fill, const RowFailureHandler& onFailure,
                                const RowsDone& onDone) {
  // There are no bind buffers until the first fill.
  startArrayExecute(false);
  // Each batch may come in buffers of its own: the binds are looked up again after each fill.
  BoundRowStream rows(
      [&](int waitMs) {
        int bound = fill(waitMs);
        // Binds are resolved again after every non-empty batch, since each batch may come in new
        // buffers.
        if (bound > 0) resolveBinds(markers_);
        return bound;
      },
      [this](int row, std::vector<Value>& values) { readParams(markers_, &*hints_, row, values); },
      onFailure, onDone);
  std::uint64_t affected = 0;
  bool finished = true;
  do {
    std::uint64_t run = 0;
    finished = statement_->executeArrayStream(rows, run);
    affected += run;
  } while (finished && rows.nextRun());
  rowsProcessed_ = static_cast<std::uint32_t>(affected);
  if (!finished) {
    if (session_.autoCommit && affected > 0) session_.commit();
    if (rows.stop()) {
      // For a stopping error, rowsProcessed_ becomes the stream number of the failing row.
      rowsProcessed_ = static_cast<std::uint32_t>(rows.stop()->first);
      throw rows.stop()->second;
    }
    throw EngineError(kInternalError, "the array execute stopped without an error");
  }
  // Held rows are reported and the work committed before a kept exception is rethrown.
  rows.finish();
  if (session_.autoCommit) session_.commit();
  if (rows.thrown()) std::rethrow_exception(rows.thrown());
}

void Cursor::writeOutBind(const std::string& name, const Value& value) {
  auto found = binds_.find(name);
  if (found == binds_.end()) {
    throw EngineError(kNotAllBound, "not all variables bound: :" + name + " has no buffer");
  }
  const BindTarget& b = found->second;
  HostSlot slot;
  // Out-values always go to the bind's first element and indicator.
  slot.data = b.data;
  slot.size = b.size;
  slot.type = b.type;
  slot.indicator = b.indicator;
  std::uint16_t returnCode = 0;
  // A local return code lets a cut value be detected here and raised as a value error.
  slot.returnCode = &returnCode;
  if (value.kind == ValueKind::Null && !slot.indicator) {
    // A null out-value without an indicator reads as an empty text, as PL/SQL leaves it.
    if ((b.type == 5 || b.type == 1) && b.size > 0) b.data[0] = 0;
    return;
  }
  writeHostValue(value, slot, session_.nls(), scratch_);
  if (returnCode == ora::kValueCut) {
    throw EngineError(kValueError,
                      "numeric or value error: character string buffer too small for :" + name);
  }
}

// Each call rewrites and prepares its own statement, with nothing cached. With exactlyOneRow, zero
// rows and two rows both raise errors. Otherwise a missing row becomes one null per column.
void Cursor::runBlockQuery(const std::string& oracleSql, const std::vector<std::string>& targets,
                           bool exactlyOneRow, std::vector<Value>* result) {
  EngineSql engineSql = rewriteForEngine(oracleSql, session_.engine(), boundDates());
  std::vector<Marker> markers = compileMarkers(std::move(engineSql.markers));
  std::unique_ptr<Statement> statement = session_.engine().prepare(engineSql.text);
  resolveBinds(markers);
  std::vector<ParameterHint> hints = statement->parameterHints();
  std::vector<Value> params;
  readParams(markers, &hints, 0, params);
  statement->execute(params);
  std::vector<Value> row;
  if (!statement->fetch(row)) {
    if (exactlyOneRow) throw EngineError(kNoDataFound, "no data found");
    row.assign(statement->columns().size(), Value{});
  }
  if (exactlyOneRow) {
    std::vector<Value> extra;
    if (statement->fetch(extra)) {
      throw EngineError(kTooManyRows, "exact fetch returns more than requested number of rows");
    }
  }
  // An empty targets list skips the count check, as when put_line only wants the value.
  if (!targets.empty() && row.size() != targets.size()) {
    throw EngineError(kBlockUnsupported, "PL/SQL: the INTO list has " +
                                             std::to_string(targets.size()) + " variables for " +
                                             std::to_string(row.size()) + " values");
  }
  for (std::size_t i = 0; i < targets.size(); ++i) writeOutBind(targets[i], row[i]);
  if (result) *result = std::move(row);
}

void Cursor::runBlock() {
  std::vector<BlockStep> steps = parseBlock(sql_);
  // Only Kind::Sql steps count as data changes; any COMMIT or ROLLBACK in the block turns the
  // savepoint off.
  bool changesData = false, endsTransaction = false;
  for (const BlockStep& s : steps) {
    changesData = changesData || s.kind == BlockStep::Kind::Sql;
    endsTransaction =
        endsTransaction || s.kind == BlockStep::Kind::Commit || s.kind == BlockStep::Kind::Rollback;
  }
  // A block is one statement: when it fails, what it changed so far is undone.
  bool guarded = changesData && !endsTransaction;
  if (guarded) session_.engine().savepoint(kBlockSavepoint);
  try {
    for (const BlockStep& step : steps) {
      switch (step.kind) {
        case BlockStep::Kind::Null:
          break;
        case BlockStep::Kind::Assign:
        case BlockStep::Kind::SelectInto:
          runBlockQuery(step.sql, step.targets, step.kind == BlockStep::Kind::SelectInto, nullptr);
          break;
        case BlockStep::Kind::OutputEnable:
          session_.outputEnabled = true;
          break;
        case BlockStep::Kind::OutputDisable:
          session_.outputEnabled = false;
          // Disabling output drops the lines not yet read.
          session_.outputLines.clear();
          break;
        case BlockStep::Kind::PutLine: {
          std::vector<Value> row;
          // The query runs even when output is disabled, so its errors still surface.
          runBlockQuery(step.sql, {}, false, &row);
          if (session_.outputEnabled) {
            std::string line;
            if (!row.empty()) appendValueText(line, row[0], session_.nls());
            session_.outputLines.push_back(std::move(line));
          }
          break;
        }
        case BlockStep::Kind::DbVersion: {
          Value version;
          version.setText(session_.versionText());
          // Both targets get the same version text, so this step needs at least two targets.
          writeOutBind(step.targets[0], version);
          writeOutBind(step.targets[1], version);
          break;
        }
        case BlockStep::Kind::Commit:
          session_.commit();
          break;
        case BlockStep::Kind::Rollback:
          session_.rollback();
          break;
        case BlockStep::Kind::Sql: {
          // Each data step is prepared anew, and no result rows are read.
          EngineSql engineSql = rewriteForEngine(step.sql, session_.engine(), boundDates());
          std::vector<Marker> markers = compileMarkers(std::move(engineSql.markers));
          std::unique_ptr<Statement> statement = session_.engine().prepare(engineSql.text);
          resolveBinds(markers);
          std::vector<ParameterHint> hints = statement->parameterHints();
          std::vector<Value> params;
          readParams(markers, &hints, 0, params);
          statement->execute(params);
          break;
        }
      }
    }
  } catch (const EngineError&) {
    if (guarded) {
      try {
        session_.engine().rollbackToSavepoint(kBlockSavepoint);
        // The savepoint is released after the rollback, so a later block can set it afresh.
        session_.engine().releaseSavepoint(kBlockSavepoint);
      } catch (const EngineError&) {
        // The original error is the one to report; a lost connection shows on the next call.
      }
    }
    // The block's own error is the one rethrown, after any rollback to the savepoint.
    throw;
  }
  if (guarded) session_.engine().releaseSavepoint(kBlockSavepoint);
}

void Cursor::runAlterSession() {
  std::vector<SqlToken> tokens;
  // Spaces, comments and semicolons are dropped, so tokens[0] and [1] are ALTER SESSION, as parse
  // checked.
  for (const SqlToken& t : tokenizeSql(sql_)) {
    if (t.type != SqlToken::Type::Space && t.type != SqlToken::Type::Comment && t.text != ";")
      tokens.push_back(t);
  }
  auto invalid = [&] { throw EngineError(kInvalidOption, "missing or invalid option: " + sql_); };
  if (tokens.size() < 3 || upperName(tokens[2].text) != "SET") invalid();
  SessionNls& nls = session_.nls();
  // Settings come in groups of three, name = value, after SET.
  for (std::size_t k = 3; k < tokens.size(); k += 3) {
    // A group missing its value or its equals sign invalidates the whole statement.
    if (k + 2 >= tokens.size() || tokens[k + 1].text != "=") invalid();
    std::string name = upperName(tokens[k].text);
    std::string value(tokens[k + 2].text);
    if (tokens[k + 2].type == SqlToken::Type::String ||
        tokens[k + 2].type == SqlToken::Type::QuotedName) {
      char quote = value.front();
      // The enclosing quotes are stripped; a value shorter than two characters becomes empty.
      value = value.substr(1, value.size() >= 2 ? value.size() - 2 : 0);
      std::string doubled(2, quote);
      // Doubled quotes are undoubled: 'it''s' gives it's. The search resumes past the kept quote,
      // so it is not joined to the next one.
      for (std::size_t at = value.find(doubled); at != std::string::npos;
           at = value.find(doubled, at + 1)) {
        value.erase(at, 1);
      }
    }
    if (name == "NLS_DATE_FORMAT") {
      nls.setDateFormat(value);
    } else if (name == "NLS_NUMERIC_CHARACTERS") {
      nls.setNumericCharacters(value);
    } else if (name == "NLS_TERRITORY") {
      nls.setTerritory(value);
    } else if (name == "NLS_LANGUAGE") {
      nls.setLanguage(value);
    }
    // Other session parameters (optimizer, sort, time zone, ...) do not apply to these engines.
  }
  // Called once, after every setting is applied.
  session_.formatsChanged();
}

}  // namespace ocidb
