// What the parameters of a statement for SQLite meet: the declared types of the columns they
// are written into or compared with, read from the statement's tokens.
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "ocidb/dialect/sqlite/sqlite_types.h"
#include "ocidb/engine.h"
#include "ocidb/session/sql_text.h"

namespace ocidb {

std::vector<ParameterHint> sqliteParameterHints(std::string_view sql, int parameterCount,
                                                const SqliteTableColumns& tableColumns) {
  std::vector<ParameterHint> hints(static_cast<std::size_t>(parameterCount));
  if (hints.empty()) return hints;
  std::vector<SqlToken> all = tokenizeSql(sql);
  std::vector<SqlToken> tokens;
  for (const SqlToken& t : all) {
    if (t.type != SqlToken::Type::Space && t.type != SqlToken::Type::Comment) tokens.push_back(t);
  }
  auto markerAt = [&](std::size_t k) -> int {  // "?N" at k: N, else 0
    if (k + 1 < tokens.size() && tokens[k].text == "?" &&
        tokens[k + 1].type == SqlToken::Type::Number) {
      return std::atoi(std::string(tokens[k + 1].text).c_str());
    }
    return 0;
  };
  auto nameOf = [](const SqlToken& t) {
    std::string_view text = t.text;
    if (t.type == SqlToken::Type::QuotedName) text = text.substr(1, text.size() - 2);
    return std::string(text);
  };
  // Tables the statement names.
  std::vector<std::string> tables;
  for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
    std::string word = upperName(tokens[k].text);
    if ((word == "FROM" || word == "JOIN" || word == "UPDATE" || word == "INTO" || word == ",") &&
        (tokens[k + 1].type == SqlToken::Type::Word ||
         tokens[k + 1].type == SqlToken::Type::QuotedName)) {
      if (word == "," && tables.empty()) continue;
      tables.push_back(nameOf(tokens[k + 1]));
    }
  }
  auto hintFor = [&](const std::string& table, const std::string& declared,
                     const std::string& column) {
    ParameterHint h;
    ColumnInfo c = sqliteColumnFromDeclaredType(column, declared.c_str());
    switch (c.type) {
      case OracleType::Date:
        h.kind = ParameterHint::Kind::Date;
        break;
      case OracleType::Number:
        h.kind = ParameterHint::Kind::Number;
        break;
      case OracleType::Varchar:
      case OracleType::Char:
        h.kind = ParameterHint::Kind::Text;
        if (declared.find('(') != std::string::npos) h.maxLength = c.size;
        break;
      case OracleType::Long:
        h.kind = ParameterHint::Kind::Text;
        break;
      case OracleType::Raw:
      case OracleType::LongRaw:
        h.kind = ParameterHint::Kind::Bytes;
        break;
      default:
        break;
    }
    h.table = upperName(table);
    h.column = upperName(column);
    return h;
  };
  auto assign = [&](int marker, const std::string& column) {
    if (marker < 1 || marker > static_cast<int>(hints.size())) return;
    ParameterHint& h = hints[static_cast<std::size_t>(marker - 1)];
    if (h.kind != ParameterHint::Kind::Unknown) return;
    std::string key = upperName(column);
    for (const std::string& table : tables) {
      const auto& types = tableColumns(table, nullptr);
      if (auto found = types.find(key); found != types.end()) {
        h = hintFor(table, found->second, column);
        return;
      }
    }
  };
  // INSERT INTO t [(c1, c2, ...)]: the table, the columns its values meet, and where the
  // VALUES or SELECT that follows begins (0: not an INSERT).
  std::string insertTable;
  std::vector<std::string> insertColumns;
  std::size_t insertRest = 0;
  if (tokens.size() > 3 && upperName(tokens[0].text) == "INSERT" &&
      upperName(tokens[1].text) == "INTO") {
    insertTable = nameOf(tokens[2]);
    std::size_t k = 3;
    if (tokens[k].text == "(") {
      for (++k; k < tokens.size() && tokens[k].text != ")"; ++k) {
        if (tokens[k].text != ",") insertColumns.push_back(nameOf(tokens[k]));
      }
      ++k;
    } else {
      tableColumns(insertTable, &insertColumns);
    }
    insertRest = k;
  }
  // An item of the INSERT's value list that is a bare marker (two tokens) meets the target column
  // at `index`.
  auto hintInsertItem = [&](std::size_t itemStart, std::size_t length, std::size_t index) {
    if (length != 2 || index >= insertColumns.size()) return;
    int marker = markerAt(itemStart);
    if (marker <= 0 || marker > static_cast<int>(hints.size())) return;
    const auto& types = tableColumns(insertTable, nullptr);
    auto found = types.find(upperName(insertColumns[index]));
    if (found == types.end()) return;
    ParameterHint& h = hints[static_cast<std::size_t>(marker - 1)];
    if (h.kind == ParameterHint::Kind::Unknown)
      h = hintFor(insertTable, found->second, insertColumns[index]);
  };
  // INSERT INTO t [(c1, c2, ...)] VALUES (e1, e2, ...): a value that is a bare marker meets its
  // column.
  if (insertRest > 0) {
    std::size_t k = insertRest;
    if (k < tokens.size() && upperName(tokens[k].text) == "VALUES" && k + 1 < tokens.size() &&
        tokens[k + 1].text == "(") {
      std::size_t index = 0;
      int depth = 0;
      std::size_t itemStart = k + 2;
      for (std::size_t j = k + 2; j < tokens.size(); ++j) {
        if (tokens[j].text == "(") ++depth;
        bool end = tokens[j].text == ")" && depth == 0;
        if (tokens[j].text == ")" && depth > 0) --depth;
        if ((tokens[j].text == "," && depth == 0) || end) {
          hintInsertItem(itemStart, j - itemStart, index);
          ++index;
          itemStart = j + 1;
          if (end) break;
        }
      }
    }
  }
  // column <op> ?N and ?N <op> column, also qualified (t.column).
  static constexpr std::string_view kOperators[] = {"=", "<>", "!=", "<", ">", "<=", ">="};
  auto isOperator = [&](std::string_view text) {
    for (std::string_view op : kOperators)
      if (text == op) return true;
    return upperName(text) == "LIKE";
  };
  for (std::size_t k = 0; k + 2 < tokens.size(); ++k) {
    bool isName =
        tokens[k].type == SqlToken::Type::Word || tokens[k].type == SqlToken::Type::QuotedName;
    if (isName && isOperator(tokens[k + 1].text)) {
      if (int marker = markerAt(k + 2)) assign(marker, nameOf(tokens[k]));
    }
    if (int marker = markerAt(k);
        marker && k + 3 < tokens.size() && isOperator(tokens[k + 2].text)) {
      std::size_t nameAt = k + 3;
      if (nameAt + 2 < tokens.size() && tokens[nameAt + 1].text == ".") nameAt += 2;
      if (tokens[nameAt].type == SqlToken::Type::Word ||
          tokens[nameAt].type == SqlToken::Type::QuotedName) {
        assign(marker, nameOf(tokens[nameAt]));
      }
    }
  }
  auto numberHint = [&](int marker) {
    if (marker < 1 || marker > static_cast<int>(hints.size())) return;
    ParameterHint& h = hints[static_cast<std::size_t>(marker - 1)];
    if (h.kind == ParameterHint::Kind::Unknown) h.kind = ParameterHint::Kind::Number;
  };
  auto isArithmetic = [](std::string_view text) {
    return text == "*" || text == "/" || text == "+" || text == "-" || text == "%";
  };
  auto isNumberLiteral = [&](std::size_t k) {
    return k < tokens.size() && tokens[k].type == SqlToken::Type::Number &&
           !(k > 0 && tokens[k - 1].text == "?");
  };
  // The index past the bracket that opens at `open`.
  auto pastClosing = [&](std::size_t open) {
    int depth = 0;
    for (std::size_t j = open; j < tokens.size(); ++j) {
      if (tokens[j].text == "(") ++depth;
      if (tokens[j].text == ")" && --depth == 0) return j + 1;
    }
    return tokens.size();
  };
  // The bare markers among the top-level items of the bracket that opens at `open`, and
  // whether an item is a number literal.
  auto bracketItems = [&](std::size_t open, std::vector<int>& markers, bool& numberItem) {
    std::size_t end = pastClosing(open) - 1;
    std::size_t itemStart = open + 1;
    int depth = 0;
    for (std::size_t j = open + 1; j <= end && j < tokens.size(); ++j) {
      if (tokens[j].text == "(") ++depth;
      if (tokens[j].text == ")" && j != end) --depth;
      if (depth == 0 && (tokens[j].text == "," || j == end)) {
        std::size_t length = j - itemStart;
        if (length == 2 && markerAt(itemStart)) markers.push_back(markerAt(itemStart));
        if ((length == 1 && isNumberLiteral(itemStart)) ||
            (length == 2 && (tokens[itemStart].text == "-" || tokens[itemStart].text == "+") &&
             tokens[itemStart + 1].type == SqlToken::Type::Number)) {
          numberItem = true;
        }
        itemStart = j + 1;
      }
    }
  };
  // The column a BETWEEN or IN at k tests ("c [NOT] BETWEEN", "t.c [NOT] IN"), or empty.
  auto testedColumn = [&](std::size_t k) -> std::string {
    std::size_t at = k;
    if (at > 0 && upperName(tokens[at - 1].text) == "NOT") --at;
    if (at == 0) return {};
    const SqlToken& t = tokens[at - 1];
    if (t.type != SqlToken::Type::Word && t.type != SqlToken::Type::QuotedName) return {};
    return nameOf(t);
  };
  static const std::set<std::string> kValueFunctions = {"NVL",      "COALESCE", "IFNULL",
                                                        "GREATEST", "LEAST",    "NULLIF"};
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    // Arithmetic: a marker beside an arithmetic operator is a number (:x * 2, 1 + :x, -:x),
    // as is one compared with a number literal, or divided by (a / OCIDB_DIVISOR(:x)).
    if (int marker = markerAt(k)) {
      if ((k > 0 && isArithmetic(tokens[k - 1].text)) ||
          (k + 2 < tokens.size() && isArithmetic(tokens[k + 2].text)) ||
          (k >= 2 && tokens[k - 1].text == "(" &&
           upperName(tokens[k - 2].text) == "OCIDB_DIVISOR")) {
        numberHint(marker);
      }
      if ((k >= 2 && isOperator(tokens[k - 1].text) && isNumberLiteral(k - 2)) ||
          (k + 3 < tokens.size() && isOperator(tokens[k + 2].text) && isNumberLiteral(k + 3))) {
        numberHint(marker);
      }
      continue;
    }
    std::string word = upperName(tokens[k].text);
    if (tokens[k].type != SqlToken::Type::Word) continue;
    // NVL(:x, 0), COALESCE(0, :x): a marker beside a number is a number.
    if (kValueFunctions.count(word) && k + 1 < tokens.size() && tokens[k + 1].text == "(") {
      std::vector<int> markers;
      bool numberItem = false;
      bracketItems(k + 1, markers, numberItem);
      if (numberItem) {
        for (int marker : markers) numberHint(marker);
      }
    }
    // c BETWEEN :a AND :b: both meet the column.
    if (word == "BETWEEN") {
      std::string column = testedColumn(k);
      if (column.empty()) continue;
      int depth = 0;
      for (std::size_t j = k + 1; j < tokens.size(); ++j) {
        if (tokens[j].text == "(") ++depth;
        if (tokens[j].text == ")") --depth;
        if (depth < 0) break;
        if (int marker = markerAt(j); marker && depth == 0) assign(marker, column);
        if (depth == 0 && upperName(tokens[j].text) == "AND") {
          if (int marker = markerAt(j + 1)) assign(marker, column);
          break;
        }
      }
    }
    // c IN (:a, :b, 3): each meets the column.
    if (word == "IN" && k + 1 < tokens.size() && tokens[k + 1].text == "(") {
      std::string column = testedColumn(k);
      std::vector<int> markers;
      bool numberItem = false;
      bracketItems(k + 1, markers, numberItem);
      for (int marker : markers) {
        if (!column.empty()) assign(marker, column);
        if (numberItem) numberHint(marker);
      }
    }
  }
  // INSERT INTO t [(c1, ...)] SELECT e1, ... : a select-list item that is a bare marker meets
  // its column.
  if (insertRest > 0) {
    std::size_t k = insertRest;
    if (k < tokens.size() && upperName(tokens[k].text) == "SELECT") {
      std::size_t index = 0, itemStart = k + 1;
      int depth = 0;
      for (std::size_t j = k + 1; j < tokens.size(); ++j) {
        if (tokens[j].text == "(") ++depth;
        if (tokens[j].text == ")") --depth;
        bool end = depth == 0 && upperName(tokens[j].text) == "FROM";
        if (depth == 0 && (tokens[j].text == "," || end || j + 1 == tokens.size())) {
          std::size_t length = j - itemStart + (j + 1 == tokens.size() && !end ? 1 : 0);
          hintInsertItem(itemStart, length, index);
          ++index;
          itemStart = j + 1;
          if (end) break;
        }
      }
    }
  }
  return hints;
}

}  // namespace ocidb
