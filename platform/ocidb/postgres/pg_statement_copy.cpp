// COPY: the rows of an array INSERT streamed to the server as COPY text, and where a failed
// COPY stopped.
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
#include "ocidb/session/date_time.h"
#include "ocidb/session/sql_text.h"

namespace ocidb::pg {

namespace {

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
  copySentTo_ = from;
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
    copySentTo_ = last;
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
  // Rows a window may hold since the server cancelled a longer one (a statement timeout).
  std::size_t cap = kOpenEnd;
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
        if (copyError->code() == ora::kCancelled) {
          // The server cancelled the COPY (a statement timeout): no row is at fault, the window
          // was too long for it. The window is halved, and no later one is longer; one that
          // holds a single row and is cancelled all the same stops the array execute there.
          std::size_t firstSent = from, sending = end - from;
          for (std::size_t row : skipped) {
            if (row == firstSent) ++firstSent;
            if (row < end) --sending;
          }
          if (sending <= 1) {
            stop = RowFailure{firstSent, *copyError};
            end = firstSent;
            continue;
          }
          end = from + (end - from) / 2;
          cap = limit = std::max<std::size_t>(1, end - from);
          stop.reset();
          while (!skipped.empty() && skipped.back() >= end) {
            skipped.pop_back();
            refusals.pop_back();
          }
          continue;
        }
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
        if (!failures || ora::stopsArrayExecute(copyError->code())) {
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
      limit = std::min(limit, cap);
      from = end;
      dropCopyRowsBefore(from, false);
    }
  } catch (const EngineError& e) {
    // The connection is gone, and with it the transaction: the array execute stops at the row
    // the server was at when it said so, or else at the last row the COPY sent (the server may
    // have taken every one), after the rows the window had found refused before it.
    error = e;
    const std::size_t at = lostRow_ != kNoRow   ? lostRow_
                           : copySentTo_ > from ? copySentTo_ - 1
                                                : from;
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

}  // namespace ocidb::pg
