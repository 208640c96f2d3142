// One cursor of a session: deferred parse, binds by placeholder name read at every execute,
// defines by position (single rows or arrays with skips), describe before execute, single-row
// and array fetch, array execute, and the statements the layer runs itself (PL/SQL blocks,
// ALTER SESSION, COMMIT, ROLLBACK). Every failure is an EngineError carrying the Oracle number.
#pragma once

#include <cstdint>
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
  // name with or without its leading ":"; 1036 when the statement has no such placeholder.
  void bind(std::string_view name, const BindTarget& target);
  void define(int position, const DefineTarget& target);
  // The column at a position (from 1), or null past the last one. Prepares a deferred parse.
  const ColumnInfo* describe(int position);
  void execute();
  bool fetchRow();          // ofetch: the next row into row 0 of the defines; false at the end
  int fetchRows(int rows);  // ofen: up to `rows` rows into rows 0..; returns rows delivered
  // oexn: rows rowOffset..iterations-1 of the binds; throws the first failing row's error after
  // setting rowsProcessed to the rows done.
  void executeArray(int iterations, int rowOffset);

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
  void startRowSlots();  // each define's slot back at row 0, for the rows of one fetch
  void writeRow();       // the fetched row into the slots, which then move on to the next row
  void runBlock();
  void runAlterSession();
  void runBlockQuery(const std::string& oracleSql, const std::vector<std::string>& targets,
                     bool exactlyOneRow, std::vector<Value>* result);
  void writeOutBind(const std::string& name, const Value& value);

  Session& session_;
  Kind kind_ = Kind::None;
  std::string sql_;
  std::vector<std::string> placeholderNames_;  // every :name of the text, upper case
  std::unique_ptr<Statement> statement_;
  std::vector<Marker> markers_;
  std::optional<std::vector<ParameterHint>> hints_;
  std::map<std::string, BindTarget> binds_;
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
  std::string scratch_;
  bool queryActive_ = false;
  bool queryDone_ = false;
  std::uint32_t rowsProcessed_ = 0;
};

}  // namespace ocidb
