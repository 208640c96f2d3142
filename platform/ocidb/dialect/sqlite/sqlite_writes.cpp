// The values a statement writes into SQLite columns declared with a number limit, wrapped in the
// functions' fitting, so that what SQLite stores is what Oracle's NUMBER(p,s) would keep.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ocidb/dialect/sqlite/sqlite_types.h"
#include "ocidb/session/sql_text.h"

namespace ocidb {

namespace {

std::string nameOf(const SqlToken& t) {
  std::string text(t.text);
  if (t.type == SqlToken::Type::QuotedName) text = text.substr(1, text.size() - 2);
  return text;
}

struct Range {
  std::size_t begin, end;  // token indices, end excluded
};

}  // namespace

std::string sqliteFitWrittenNumbers(std::string_view sql, const SqliteTableColumns& tableColumns,
                                    FitWritten which) {
  std::vector<SqlToken> t;
  for (const SqlToken& token : tokenizeSql(sql)) {
    if (isSignificant(token)) t.push_back(token);
  }
  if (t.size() < 4) return std::string(sql);
  std::string first = upperName(t[0].text);
  if (first != "INSERT" && first != "UPDATE" && first != "REPLACE") return std::string(sql);
  std::size_t k = 1;
  if (upperName(t[k].text) == "OR") k += 2;
  if (first != "UPDATE") {
    if (k >= t.size() || upperName(t[k].text) != "INTO") return std::string(sql);
    ++k;
  }
  if (k >= t.size()) return std::string(sql);
  std::string table = nameOf(t[k++]);
  if (k + 1 < t.size() && t[k].text == ".") {  // main.t
    table = nameOf(t[k + 1]);
    k += 2;
  }
  std::map<std::string, NumberLimit> limits;
  for (const auto& [column, declared] : tableColumns(table, nullptr)) {
    if (std::optional<NumberLimit> limit = sqliteNumberLimitOf(declared)) limits[column] = *limit;
  }
  if (limits.empty()) return std::string(sql);

  auto offsetOf = [&](std::size_t i) {
    return static_cast<std::size_t>(t[i].text.data() - sql.data());
  };
  // The items of a list between top-level commas, up to the first top-level token that `stops`.
  auto itemsUntil = [&](std::size_t from, auto stops, std::size_t& end) {
    std::vector<Range> items;
    int depth = 0;
    std::size_t start = from;
    for (end = from; end < t.size(); ++end) {
      std::string_view text = t[end].text;
      if (text == "(") ++depth;
      if (text == ")" && --depth < 0) break;
      if (depth > 0) continue;
      if (stops(upperName(text))) break;
      if (text == ",") {
        items.push_back({start, end});
        start = end + 1;
      }
    }
    items.push_back({start, end});
    return items;
  };
  struct Wrap {
    std::size_t from, to;  // byte offsets of the value
    std::string close;
  };
  std::vector<Wrap> wraps;
  // `always`: wrap literals and markers too, where the engine's own fitting of them (VALUES and
  // SET items) does not reach: the items of a SELECT.
  auto fit = [&](const std::string& column, Range value, bool always = false) {
    auto found = limits.find(upperName(column));
    if (found == limits.end() || value.begin >= value.end) return;
    std::size_t n = value.end - value.begin;
    const SqlToken& v = t[value.begin];
    std::string upper = upperName(v.text);
    if (n == 1 && (upper == "NULL" || upper == "DEFAULT")) return;
    bool marker = n == 2 && v.text == "?" && t[value.begin + 1].type == SqlToken::Type::Number;
    bool literal =
        (n == 1 && (v.type == SqlToken::Type::Number || v.type == SqlToken::Type::String)) ||
        (n == 2 && (v.text == "-" || v.text == "+") &&
         t[value.begin + 1].type == SqlToken::Type::Number);
    if ((marker || literal) && which == FitWritten::Computed && !always) return;
    std::string label = "\"" + upperName(table) + "\".\"" + found->first + "\"";
    wraps.push_back({offsetOf(value.begin), offsetOf(value.end - 1) + t[value.end - 1].text.size(),
                     ", " + std::to_string(found->second.precision) + ", " +
                         std::to_string(found->second.scale) + ", " + quotedLiteral(label) + ")"});
  };

  // The items of the value list of the SELECT at token `select`.
  auto selectItems = [&](std::size_t select) {
    std::size_t start = select + 1;
    if (start < t.size() &&
        (upperName(t[start].text) == "DISTINCT" || upperName(t[start].text) == "ALL"))
      ++start;
    std::size_t end = 0;
    auto stops = [](const std::string& w) {
      return w == "FROM" || w == "WHERE" || w == "GROUP" || w == "ORDER" || w == "LIMIT" ||
             w == "UNION" || w == "INTERSECT" || w == "EXCEPT" || w == "MINUS" || w == ";";
    };
    return itemsUntil(start, stops, end);
  };
  // A compound query (UNION, INTERSECT, EXCEPT, MINUS) or one that starts with WITH names its
  // values in more than one list. Its rows are read through a named subquery whose columns the
  // fitting wraps: INSERT INTO t (a, b) WITH ocidb_rows (a, b) AS (<query>) SELECT a, FIT(b) ...
  auto compoundFrom = [&](std::size_t from) {
    int depth = 0;
    for (std::size_t j = from; j < t.size(); ++j) {
      if (t[j].text == "(") ++depth;
      if (t[j].text == ")") --depth;
      std::string w = upperName(t[j].text);
      if (depth == 0 && (w == "UNION" || w == "INTERSECT" || w == "EXCEPT" || w == "MINUS"))
        return true;
    }
    return false;
  };
  auto fitThroughRows = [&](std::size_t from, const std::vector<std::string>& columns) {
    // Markers keep the column each meets only where they stand in the statement's own list.
    for (std::size_t j = from; j < t.size(); ++j) {
      if (t[j].text == "?" || t[j].type == SqlToken::Type::Placeholder) return std::string(sql);
    }
    // The first list of values: after the WITH clause's subqueries, at the top level.
    std::size_t select = from;
    for (int depth = 0; select < t.size(); ++select) {
      if (t[select].text == "(") ++depth;
      if (t[select].text == ")") --depth;
      if (depth == 0 && upperName(t[select].text) == "SELECT") break;
    }
    if (select == t.size()) return std::string(sql);
    std::vector<Range> items = selectItems(select);
    if (items.size() != columns.size()) return std::string(sql);
    for (const Range& item : items) {
      if (item.begin < item.end && t[item.end - 1].text == "*") return std::string(sql);
    }
    if (std::none_of(columns.begin(), columns.end(),
                     [&](const std::string& column) { return limits.count(column) > 0; }))
      return std::string(sql);
    // The query runs to the end of the statement, or to a top-level ";".
    std::size_t last = t.size();
    for (int depth = 0, j = static_cast<int>(from); j < static_cast<int>(t.size()); ++j) {
      if (t[j].text == "(") ++depth;
      if (t[j].text == ")") --depth;
      if (depth == 0 && t[j].text == ";") {
        last = static_cast<std::size_t>(j);
        break;
      }
    }
    if (last == from) return std::string(sql);
    std::size_t queryBegin = offsetOf(from);
    std::size_t queryEnd = offsetOf(last - 1) + t[last - 1].text.size();
    std::string names, values;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::string name = "\"" + columns[i] + "\"";
      names += (i ? ", " : "") + name;
      auto found = limits.find(columns[i]);
      if (found == limits.end()) {
        values += (i ? ", " : "") + name;
        continue;
      }
      std::string label = "\"" + upperName(table) + "\".\"" + found->first + "\"";
      values += (i ? ", " : "") + std::string("OCIDB_NUMBER_FIT(") + name + ", " +
                std::to_string(found->second.precision) + ", " +
                std::to_string(found->second.scale) + ", " + quotedLiteral(label) + ")";
    }
    std::string out(sql.substr(0, queryBegin));
    out += "WITH ocidb_rows (" + names + ") AS (" +
           std::string(sql.substr(queryBegin, queryEnd - queryBegin)) + ") SELECT " + values +
           " FROM ocidb_rows";
    out += sql.substr(queryEnd);
    return out;
  };

  if (first == "UPDATE") {
    while (k < t.size() && upperName(t[k].text) != "SET") ++k;  // an alias
    if (k == t.size()) return std::string(sql);
    std::size_t end = 0;
    auto stops = [](const std::string& w) {
      return w == "WHERE" || w == "FROM" || w == "RETURNING" || w == "ORDER" || w == "LIMIT" ||
             w == ";";
    };
    for (const Range& item : itemsUntil(k + 1, stops, end)) {
      // column = value; a row-value assignment "(a, b) = (...)" is left to SQLite.
      if (item.end - item.begin < 3 || t[item.begin + 1].text != "=") continue;
      fit(nameOf(t[item.begin]), {item.begin + 2, item.end});
    }
  } else {
    std::vector<std::string> columns;
    if (k < t.size() && t[k].text == "(") {
      for (++k; k < t.size() && t[k].text != ")"; ++k) {
        if (t[k].text != ",") columns.push_back(upperName(nameOf(t[k])));
      }
      ++k;
    } else {
      tableColumns(table, &columns);
    }
    if (k >= t.size()) return std::string(sql);
    std::string form = upperName(t[k].text);
    if (form == "WITH" || (form == "SELECT" && compoundFrom(k))) {
      return fitThroughRows(k, columns);
    }
    if (form == "VALUES") {
      ++k;
      while (k < t.size() && t[k].text == "(") {
        std::size_t end = 0;
        std::vector<Range> items = itemsUntil(
            k + 1, [](const std::string&) { return false; }, end);
        for (std::size_t i = 0; i < items.size() && i < columns.size(); ++i)
          fit(columns[i], items[i]);
        k = end + 1;
        if (k < t.size() && t[k].text == ",") ++k;
      }
    } else if (form == "SELECT") {
      std::vector<Range> items = selectItems(k);
      if (items.size() != columns.size()) return std::string(sql);
      for (std::size_t i = 0; i < items.size(); ++i) {
        Range value = items[i];
        // The item's alias stays outside the fitting.
        std::size_t n = value.end - value.begin;
        if (n >= 3 && upperName(t[value.end - 2].text) == "AS") {
          value.end -= 2;
        } else if (n >= 2 &&
                   (t[value.end - 1].type == SqlToken::Type::QuotedName ||
                    t[value.end - 1].type == SqlToken::Type::Word) &&
                   t[value.end - 2].type != SqlToken::Type::Symbol) {
          std::string last = upperName(t[value.end - 1].text);
          std::string before = upperName(t[value.end - 2].text);
          if (last != "END" && last != "NULL" && before != "IS" && before != "NOT") value.end -= 1;
        }
        fit(columns[i], value, true);
      }
    }
  }
  if (wraps.empty()) return std::string(sql);
  std::string out(sql);
  for (auto w = wraps.rbegin(); w != wraps.rend(); ++w) {
    out.insert(w->to, w->close);
    out.insert(w->from, "OCIDB_NUMBER_FIT(");
  }
  return out;
}

}  // namespace ocidb
