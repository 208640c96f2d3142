// One cursor of a session: deferred parse, binds by placeholder name read at every execute,
// defines by position (single rows or arrays with skips), describe before execute, single-row
// and array fetch, array execute, and the statements the layer runs itself (PL/SQL blocks,
// ALTER SESSION, COMMIT, ROLLBACK). Every failure is an EngineError carrying the Oracle number.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ocidb/engine.h"
#include "ocidb/session/date_time.h"
#include "ocidb/session/host_values.h"
#include "ocidb/session/sql_text.h"

namespace ocidb {

class Session;

// A bound placeholder: element i of an array bind is at data + i * size, its indicator at
// indicator[i].
struct BindTarget {
  unsigned char* data = nullptr;
  std::int32_t size = 0;
  int type = 5;
  std::int16_t* indicator = nullptr;
};

// A defined column: row r of an array define is at data + r * valueSkip, its indicator,
// length and return code at r * the matching skip (bytes; 0 means packed).
struct DefineTarget {
  HostSlot first;
  std::int32_t valueSkip = 0, indicatorSkip = 0, lengthSkip = 0, returnCodeSkip = 0;
};

class Cursor {
 public:
  explicit Cursor(Session& session);
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  void parse(std::string_view sql);
  const std::string& sql() const { return sql_; }  // the statement last parsed, as given
  // name with or without its leading ":"; 1036 when the statement has no such placeholder.
  void bind(std::string_view name, const BindTarget& target);
  void define(int position, const DefineTarget& target);
  // The column at a position (from 1), or null past the last one. Prepares a deferred parse.
  const ColumnInfo* describe(int position);
  void execute();
  bool fetchRow();          // ofetch: the next row into row 0 of the defines; false at the end
  int fetchRows(int rows);  // ofen: up to `rows` rows into rows 0..; returns rows delivered
  // ociValuePiece: bytes [offset, offset + size) of the external form of the value at `row` of
  // the last fetch (-1: its last row) and `position`; returns the bytes copied. Values cut to
  // their buffer are kept whole for this until the next fetch.
  std::size_t valuePiece(int row, int position, int externalType, std::size_t offset,
                         unsigned char* buffer, std::size_t size);
  // oexn: rows rowOffset..iterations-1 of the binds; throws the first failing row's error after
  // setting rowsProcessed to the rows done.
  void executeArray(int iterations, int rowOffset);
  // Array execute that goes on past failing rows: as executeArray, but each row that fails
  // (a value the session cannot read, which never reaches the engine, or a row the engine
  // refuses) is undone alone and handed to `onFailure` with its index, in row order, and the
  // rows after it still run. Throws only an error that ends the transaction or the session
  // (endsTransaction), after setting rowsProcessed to the rows of this call before that row;
  // otherwise rowsProcessed is the rows that went in.
  using RowFailureHandler = std::function<void(int row, const EngineError& error)>;
  void executeArrayAll(int iterations, int rowOffset, const RowFailureHandler& onFailure);
  // Streamed array execute: as executeArrayAll over the rows of batch after batch, in one
  // stream the engine may keep open across batches. `fill` binds the next batch while the
  // stream runs (rebinding as it likes) and gives its rows, 0 at the end; it waits for one up to
  // `waitMs` milliseconds (always when negative) and then gives -1. Rows are numbered from
  // 0 over the stream; `onDone(n)` says that every row before n is in or reported, so that the
  // caller may forget them. An error `fill` throws ends the stream and is thrown once the rows
  // before it are done. Throws an error that ends the transaction or the session as
  // executeArrayAll does, rowsProcessed then naming its row.
  using BatchFill = std::function<int(int waitMs)>;
  using RowsDone = std::function<void(std::uint64_t rows)>;
  void executeArrayStream(const BatchFill& fill, const RowFailureHandler& onFailure,
                          const RowsDone& onDone);

  std::uint32_t rowsProcessed() const { return rowsProcessed_; }

 private:
  enum class Kind { None, Sql, Block, AlterSession, Commit, Rollback };

  // One engine marker: what it reads, its compiled date model, and the bind it reads from
  // (resolved before each execute).
  struct Marker {
    MarkerSource source;
    std::unique_ptr<DateFormat> model;
    const BindTarget* bind = nullptr;
  };
  static std::vector<Marker> compileMarkers(std::vector<MarkerSource> sources);
  void resolveBinds(std::vector<Marker>& markers);
  // The engine's values of row `row` of the binds; hints (may be null) convert values as bound.
  void readParams(const std::vector<Marker>& markers, const std::vector<ParameterHint>* hints,
                  int row, std::vector<Value>& params);

  void prepareSql();
  void startArrayExecute(bool resolve = true);  // resolve: the binds are looked up now
  void startRowSlots();  // each define's slot back at row 0, for the rows of one fetch
  // The fetched row (row `index` of the fetch) into the slots, which then move on.
  void writeRow(int index);
  void runBlock();
  std::vector<std::string> boundDates() const;  // placeholders bound in the 7-byte date form
  void runAlterSession();
  void runBlockQuery(const std::string& oracleSql, const std::vector<std::string>& targets,
                     bool exactlyOneRow, std::vector<Value>* result);
  void writeOutBind(const std::string& name, const Value& value);

  Session& session_;
  Kind kind_ = Kind::None;
  std::string sql_;
  std::vector<std::string> placeholderNames_;  // every :name of the text, upper case
  std::unique_ptr<Statement> statement_;
  // The statement's columns as described, expressions named as Oracle names them.
  std::vector<ColumnInfo> described_;
  const Statement* describedFor_ = nullptr;
  std::vector<Marker> markers_;
  std::optional<std::vector<ParameterHint>> hints_;
  std::map<std::string, BindTarget> binds_;
  std::vector<std::string> preparedDates_;  // placeholders bound as dates when statement_ was made
  std::vector<std::optional<DefineTarget>> defines_;
  // By position, as defines_: row 0 of the define and the slot of the row a fetch writes next.
  struct RowSlot {
    bool defined = false;
    HostSlot first, slot;
    std::size_t dataStride = 0, indicatorStride = 0, lengthStride = 0, returnCodeStride = 0;
  };
  std::vector<RowSlot> rowSlots_;
  std::vector<Value> row_;
  std::vector<Value> params_;
  std::vector<std::vector<Value>> arrayRows_;
  std::vector<int> arrayRowNumbers_;  // the bound row each entry of arrayRows_ was read from
  std::string scratch_;
  // Values of the last fetch cut to their buffer, by (row of the fetch, position).
  std::map<std::pair<int, int>, Value> cutValues_;
  int fetchedRows_ = 0;    // rows of the last fetch
  std::string pieceForm_;  // external form of the value being read in pieces
  int pieceRow_ = -1, piecePosition_ = 0, pieceType_ = 0;
  bool queryActive_ = false;
  bool queryDone_ = false;
  std::uint32_t rowsProcessed_ = 0;
};

}  // namespace ocidb
