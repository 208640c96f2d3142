#include "ocidb/engine.h"

#include "ocidb/oracle_errors.h"

namespace ocidb {

std::size_t Statement::executeArray(std::span<const std::vector<Value>> rows,
                                    std::optional<EngineError>& error, std::uint64_t& affected) {
  affected = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    try {
      execute(rows[i]);
    } catch (const EngineError& e) {
      error = e;
      return i;
    }
    affected += rowsAffected();
  }
  return rows.size();
}

bool Statement::executeArrayAll(std::span<const std::vector<Value>> rows,
                                std::vector<RowFailure>& failures, std::uint64_t& affected) {
  affected = 0;
  for (std::size_t from = 0; from < rows.size();) {
    std::optional<EngineError> error;
    std::uint64_t part = 0;
    std::size_t stop = 0;
    try {
      stop = executeArray(rows.subspan(from), error, part);
    } catch (const EngineError& e) {
      if (!ora::isConnectionLost(e.code())) throw;
      // The session went in the middle of the rows (an engine that throws rather than naming
      // the row): the rows refused before are still reported, and the stop goes to the last row,
      // since every one may have reached the server.
      failures.push_back({rows.size() - 1, e});
      return false;
    }
    affected += part;
    if (!error || from + stop >= rows.size()) break;
    failures.push_back({from + stop, *error});
    if (ora::stopsArrayExecute(error->code())) return false;
    from += stop + 1;
  }
  return true;
}

bool Statement::executeArrayStream(RowSource& source, std::uint64_t& affected) {
  // Rows and bytes of one piece at most; a piece also ends where the producer has no row ready.
  constexpr std::size_t kPieceRows = 16384;
  constexpr std::size_t kPieceBytes = 8u << 20;
  affected = 0;
  std::vector<std::vector<Value>> piece;
  std::vector<RowFailure> failures;
  std::size_t first = 0;  // the number of the piece's first row
  for (bool ended = false; !ended;) {
    std::size_t rows = 0, bytes = 0;
    while (rows < kPieceRows && bytes < kPieceBytes && (rows == 0 || source.ready())) {
      const std::vector<Value>* row = source.next();
      if (!row) {
        ended = true;
        break;
      }
      if (piece.size() <= rows) piece.emplace_back();
      piece[rows] = *row;
      for (const Value& v : *row) bytes += v.text.size() + sizeof(Value);
      ++rows;
    }
    if (rows == 0) break;
    failures.clear();
    std::uint64_t part = 0;
    bool finished =
        executeArrayAll(std::span<const std::vector<Value>>(piece.data(), rows), failures, part);
    affected += part;
    for (const RowFailure& f : failures) source.failed(first + f.row, f.error);
    if (!finished) return false;
    first += rows;
    source.done(first);
  }
  return true;
}

const char* phaseName(ErrorPhase phase) {
  switch (phase) {
    case ErrorPhase::Logon:
      return "logon";
    case ErrorPhase::Parse:
      return "parse";
    case ErrorPhase::Describe:
      return "describe";
    case ErrorPhase::Bind:
      return "bind";
    case ErrorPhase::Execute:
      return "execute";
    case ErrorPhase::Fetch:
      return "fetch";
    case ErrorPhase::Commit:
      return "commit";
    case ErrorPhase::Logoff:
      return "logoff";
    case ErrorPhase::Unknown:
      break;
  }
  return "";
}

}  // namespace ocidb
