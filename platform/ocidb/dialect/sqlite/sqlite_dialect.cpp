// SQLite's declared column types read as Oracle's describe shows them, the statement text SQLite
// runs for an Oracle statement, and the guards that keep text within its declared length: plain
// text work on statements, shared by every road to a SQLite database.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "ocidb/dialect/sqlite/sqlite_expressions.h"
#include "ocidb/dialect/sqlite/sqlite_numbers.h"
#include "ocidb/dialect/sqlite/sqlite_types.h"
#include "ocidb/engine.h"
#include "ocidb/oracle_errors.h"
#include "ocidb/session/date_time.h"
#include "ocidb/session/nls.h"
#include "ocidb/session/sql_text.h"

namespace ocidb {

namespace {

// This is a plain substring test, not a word match. "BIGINT" and "INTEGER" both contain "INT", and
// "DATETIME" contains both "DATE" and "TIME".
bool containsWord(const std::string& upperText, const char* word) {
  return upperText.find(word) != std::string::npos;
}

// A declared column type as Oracle's describe would show it.
ColumnInfo columnFromDeclaredType(std::string name, const char* declared) {
  ColumnInfo c;
  c.name = upperName(name);
  // A null declared type reads as empty, matches no test below, and ends as a VARCHAR of 4000.
  std::string type = declared ? upperName(declared) : std::string();
  // Declared sizes of any magnitude (other tools write VARCHAR(2147483647)) are read without
  // overflow: lengths up to the largest int32, sums and doublings clamped there too.
  static constexpr long long kMaxSize = std::numeric_limits<std::int32_t>::max();
  // strtoll stops at the first non-digit, so "VARCHAR2(50 CHAR)" reads 50. A negative length
  // clamps to 0, which falls back to the default size below.
  auto sizeAt = [](const char* p) {
    long long v = std::strtoll(p, nullptr, 10);
    return static_cast<int>(std::clamp(v, 0LL, kMaxSize));
  };
  auto clampedSum = [](long long v) { return static_cast<std::int32_t>(std::min(v, kMaxSize)); };
  int length = 0, scale = 0;
  bool hasScale = false;
  if (auto open = type.find('('); open != std::string::npos) {
    const char* p = type.c_str() + open + 1;
    length = sizeAt(p);
    if (const char* comma = std::strchr(p, ','); comma) {
      // The scale is read after the first comma and clamped to -127..127, so "NUMBER(10,2)" gives
      // length 10 and scale 2.
      scale = static_cast<int>(std::clamp(std::strtoll(comma + 1, nullptr, 10), -127LL, 127LL));
      hasScale = true;
    }
  }
  // The tests run in order and the first match wins. "TIMESTAMP" and "DATETIME" are dates before
  // any numeric test, and "LONG RAW" is caught by the LONG test before plain RAW.
  if (containsWord(type, "DATE") || containsWord(type, "TIME")) {
    c.type = OracleType::Date;
    c.size = 7;
    c.displaySize = 19;
  } else if (containsWord(type, "INT") || containsWord(type, "NUM") || containsWord(type, "DEC") ||
             containsWord(type, "REAL") || containsWord(type, "FLOA") ||
             containsWord(type, "DOUB")) {
    c.type = OracleType::Number;
    c.size = 22;
    // Precision is capped at 32767 to fit its 16-bit field. NUMBER(10,2) shows 12 characters, and
    // plain INTEGER, with length 0, shows 40.
    c.precision = static_cast<std::int16_t>(std::min(length, 32767));
    c.scale = static_cast<std::int16_t>(hasScale ? scale : 0);
    c.displaySize = length > 0 ? clampedSum(length + 2LL) : 40;
  } else if (containsWord(type, "CLOB") || containsWord(type, "LONG")) {
    c.type = containsWord(type, "RAW") ? OracleType::LongRaw : OracleType::Long;
  } else if (containsWord(type, "BLOB")) {
    c.type = OracleType::LongRaw;
  } else if (containsWord(type, "RAW")) {
    c.type = OracleType::Raw;
    // RAW without a length defaults to 2000 bytes, shown as 4000 hex characters. RAW(16) shows 32.
    c.size = length > 0 ? length : 2000;
    c.displaySize = clampedSum(c.size * 2LL);
  } else if ((type.starts_with("CHAR") || type.starts_with("NCHAR") ||
              type.starts_with("CHARACTER")) &&
             !containsWord(type, "VAR")) {
    // CHAR, NCHAR and CHARACTER are fixed-length only when no "VAR" appears, so "CHARACTER
    // VARYING(20)" is a VARCHAR of 20. CHAR with no length has length 1.
    c.type = OracleType::Char;
    c.size = length > 0 ? length : 1;
    c.displaySize = c.size;
  } else {
    // Everything else, TEXT and VARCHAR2 included, is a VARCHAR, of 4000 when no length is
    // declared.
    c.type = OracleType::Varchar;
    c.size = length > 0 ? length : 4000;
    c.displaySize = c.size;
  }
  return c;
}

// An expression column (no declared type): what its expression says, as far as it tells.
ColumnInfo columnFromExpression(std::string name, std::string_view expression,
                                const DateColumnTest& isDateColumn) {
  // Date expressions are tested first, so "d + 1" over a date column describes as DATE before the
  // arithmetic test below could call it a number.
  if (isDateExpression(expression, isDateColumn)) {
    return columnFromDeclaredType(std::move(name), "DATE");
  }
  std::string first = firstKeyword(expression);
  static constexpr const char* kNumeric[] = {"COUNT", "SUM",   "AVG", "TO_NUMBER", "LENGTH",
                                             "INSTR", "ROUND", "ABS", "MOD",       "CAST"};
  std::vector<SqlToken> tokens = tokenizeSql(expression);
  // An expression that is one number literal, spaces and comments aside, such as "42", is numeric.
  std::size_t significantCount = 0;
  SqlToken::Type onlyType = SqlToken::Type::Space;
  for (const SqlToken& t : tokens) {
    if (t.type != SqlToken::Type::Space && t.type != SqlToken::Type::Comment) {
      ++significantCount;
      onlyType = t.type;
    }
  }
  bool numeric = significantCount == 1 && onlyType == SqlToken::Type::Number;
  for (const char* word : kNumeric) numeric = numeric || first == word;
  // CAST counts as numeric only when the whole expression names an INT, REAL or NUM type, so
  // "CAST(x AS TEXT)" is text although CAST is in the list above.
  if (first == "CAST") {
    std::string upper = upperName(expression);
    numeric =
        containsWord(upper, "INT") || containsWord(upper, "REAL") || containsWord(upper, "NUM");
  }
  // TRUNC over SYSDATE or TO_DATE gives a date. Any other TRUNC, such as TRUNC(3.7), falls to the
  // numeric case below.
  if (first == "TO_DATE" || first == "SYSDATE" || first == "OCIDB_DATE" ||
      (first == "TRUNC" && (containsWord(upperName(expression), "SYSDATE") ||
                            containsWord(upperName(expression), "TO_DATE")))) {
    return columnFromDeclaredType(std::move(name), "DATE");
  }
  if (first == "TRUNC" || first == "OCIDB_DATE_DIFF" || isArithmeticExpression(expression))
    numeric = true;
  return columnFromDeclaredType(std::move(name), numeric ? "NUMBER" : "VARCHAR2(4000)");
}

// The select-list items of a query, when it has a plain one (no "*"), else empty.
std::vector<std::string> selectListItems(std::string_view sql) {
  std::vector<SqlToken> tokens = tokenizeSql(sql);
  // Offsets are summed from token lengths, so the tokens must cover the text exactly. Only SELECT
  // and FROM at depth 0 count, so a subquery's own FROM inside the select list does not end it.
  std::size_t start = std::string_view::npos, end = sql.size(), offset = 0;
  int depth = 0;
  for (const SqlToken& t : tokens) {
    if (t.text == "(") ++depth;
    if (t.text == ")") --depth;
    if (depth == 0 && t.type == SqlToken::Type::Word) {
      std::string word = upperName(t.text);
      if (start == std::string_view::npos && word == "SELECT") {
        start = offset + t.text.size();
      } else if (start != std::string_view::npos && word == "FROM") {
        end = offset;
        break;
      }
    }
    offset += t.text.size();
  }
  std::vector<std::string> items;
  // Text with no top-level SELECT yields no items.
  if (start == std::string_view::npos) return items;
  for (std::string_view item : splitTopLevel(sql.substr(start, end - start), ',')) {
    // An item whose last character is '*', such as "*" or "t.*", means the list cannot be read
    // column by column, so nothing is returned. "count(*)" is kept.
    if (item.find('*') != std::string_view::npos && item.size() <= 1 + item.find('*')) return {};
    items.emplace_back(item);
  }
  return items;
}

// SQLite keeps a number that is no 64-bit integer as a double: 15 significant digits for sure.
// A number with more would come back changed (99999999999999999999 as 100000000000000000000),
// so it is refused rather than stored.
constexpr int kDigitsSqliteKeeps = 15;

void checkKeptWhole(std::string_view decimal) {
  // Leading zeros never count as digits. Zeros after a nonzero digit count only once another
  // nonzero digit follows. So "0.00123" has 3 digits, "12300" has 3, and "100000000000000000001"
  // has 21.
  int digits = 0, pendingZeros = 0;
  bool started = false;
  for (char c : decimal) {
    if (c == 'e' || c == 'E') break;  // a literal's exponent is no digit of the number
    if (c < '0' || c > '9') continue;
    if (c == '0') {
      if (started) ++pendingZeros;
      continue;
    }
    started = true;
    digits += pendingZeros + 1;
    pendingZeros = 0;
  }
  // Zeros at the end of the integer part count (1E20 is kept; 100000000000000000001 is not);
  // they are kept exactly by a double only when nothing else is lost, which the digit count
  // before them already tells.
  if (digits > kDigitsSqliteKeeps) {
    throw EngineError(ora::kPrecisionExceeded,
                      "value " + std::string(decimal) + " has " + std::to_string(digits) +
                          " significant digits; a SQLite database keeps " +
                          std::to_string(kDigitsSqliteKeeps) +
                          " for a number that is not a whole 64-bit one: not stored");
  }
  // A double ends near 1E+308 and fades out below 1E-308: beyond either end SQLite would
  // keep infinity or 0 in place of the number.
  double real = 0;
  auto result = std::from_chars(decimal.data(), decimal.data() + decimal.size(), real);
  // An exponent past the double range, as in "1E400", gives result_out_of_range. A parsed number
  // that is not normal is refused too, and the digits > 0 test lets "0" and "0.0" through, since
  // zero is not normal either.
  if (result.ec == std::errc::result_out_of_range ||
      (result.ec == std::errc() && digits > 0 && !std::isnormal(real))) {
    std::size_t point = decimal.find('.');
    std::size_t whole = decimal.substr(0, point).find_first_not_of("-0");
    throw EngineError(ora::kNumericOverflow,
                      std::string("numeric overflow: a number ") +
                          (whole == std::string_view::npos ? "this close to 0" : "this large") +
                          " is beyond the range a SQLite database keeps (about 1E-308 to 1E+308): "
                          "not stored");
  }
}

// Wraps the text in `quote` and doubles each quote inside it: a"b becomes "a""b".
std::string quotedWith(const std::string& name, char quote) {
  std::string q(1, quote);
  for (char c : name) {
    q += c;
    if (c == quote) q += quote;
  }
  return q + quote;
}
// The table enters as std::hash of its upper-cased name, so "emp" and "EMP" share trigger names.
// std::hash values are implementation-defined, so a name holds only within one build.
std::string guardTriggerName(const std::string& table, const char* event) {
  return "ocidb_length_" + std::to_string(std::hash<std::string>{}(upperName(table))) + "_" + event;
}

}  // namespace

std::optional<NumberLimit> sqliteNumberLimitOf(const std::string& declared) {
  std::string type = upperName(declared);
  ColumnInfo c = columnFromDeclaredType("", declared.c_str());
  if (c.type != OracleType::Number) return std::nullopt;
  // NUMBER(10,2) gives {10, 2}. NUMBER or REAL without brackets gives no limit, and so does any
  // type that is not described as NUMBER.
  if (type.find('(') != std::string::npos) return NumberLimit{c.precision, c.scale};
  // INTEGER, INT, BIGINT, SMALLINT: whole numbers, as Oracle's INTEGER is NUMBER(38).
  if (containsWord(type, "INT")) return NumberLimit{0, 0};
  return std::nullopt;
}
ColumnInfo sqliteColumnFromDeclaredType(std::string name, const char* declared) {
  return columnFromDeclaredType(std::move(name), declared);
}

ColumnInfo sqliteColumnFromExpression(std::string name, std::string_view expression,
                                      const DateColumnTest& isDateColumn) {
  // An empty test is replaced by one that finds no date column, so the expression reader can
  // always call it.
  if (!isDateColumn) {
    return columnFromExpression(std::move(name), expression,
                                [](std::string_view) { return false; });
  }
  return columnFromExpression(std::move(name), expression, isDateColumn);
}

DateColumnTest sqliteDateColumnsOf(std::string_view sql, const SqliteTableColumns& tableColumns) {
  std::set<std::string, std::less<>> dates;
  // Tables are looked up only for a statement that has a '+' or '-' to rewrite, or for a query
  // whose columns are described.
  if (sql.find_first_of("+-") != std::string_view::npos || firstKeyword(sql) == "SELECT" ||
      firstKeyword(sql) == "WITH") {
    for (const std::string& table : tablesNamed(sql)) {
      for (const auto& [column, declared] : tableColumns(table, nullptr)) {
        // Columns are collected by name across all the statement's tables. A name declared as a
        // date in one table therefore counts as a date wherever it appears.
        if (columnFromDeclaredType(column, declared.c_str()).type == OracleType::Date)
          dates.insert(column);
      }
    }
  }
  // The returned test owns the set. std::less<> lets a string_view be looked up without building a
  // string.
  return [dates = std::move(dates)](std::string_view column) { return dates.count(column) > 0; };
}

std::string sqliteStatementText(std::string_view sql, const SqliteTableColumns& tableColumns,
                                FitWritten which) {
  std::vector<SqlToken> words;
  // Only the first three significant tokens are needed, to spot TRUNCATE TABLE and the statement
  // kind.
  for (const SqlToken& t : tokenizeSql(sql)) {
    if (isSignificant(t)) words.push_back(t);
    if (words.size() == 3) break;
  }
  if (words.size() == 3 && upperName(words[0].text) == "TRUNCATE" &&
      upperName(words[1].text) == "TABLE") {
    // The table part is cut from the original text at the third token's position. "TRUNCATE TABLE
    // emp" becomes "DELETE FROM emp", and anything after the name is kept.
    std::size_t rest = static_cast<std::size_t>(words[2].text.data() - sql.data());
    return "DELETE FROM " + std::string(sql.substr(rest));
  }
  std::string kind = words.empty() ? std::string() : upperName(words[0].text);
  // CREATE and ALTER go through unchanged, with neither date rewriting nor number fitting.
  if (kind == "CREATE" || kind == "ALTER") return std::string(sql);
  // Date arithmetic is rewritten first, using the date columns of the statement's tables, and the
  // numbers are then fitted on the rewritten text.
  std::string adapted = rewriteArithmetic(sql, sqliteDateColumnsOf(sql, tableColumns));
  return sqliteFitWrittenNumbers(adapted, tableColumns, which);
}

void sqliteCheckKeptWhole(std::string_view decimal) {
  checkKeptWhole(decimal);
}

void sqliteCheckLiteralsKeptWhole(std::string_view sql) {
  std::string kind = firstKeyword(sql);
  if (kind == "CREATE" || kind == "ALTER") return;
  // Literals that parse whole as 64-bit integers are kept exactly and skipped. "3.14" and
  // "123456789012345678901" go to checkKeptWhole, and the second is refused for its 21 digits.
  for (const SqlToken& t : tokenizeSql(sql)) {
    if (t.type != SqlToken::Type::Number) continue;
    std::int64_t whole = 0;
    auto result = std::from_chars(t.text.data(), t.text.data() + t.text.size(), whole);
    if (result.ec == std::errc() && result.ptr == t.text.data() + t.text.size()) continue;
    checkKeptWhole(t.text);
  }
}

std::vector<std::string> sqliteSelectListItems(std::string_view sql) {
  return selectListItems(sql);
}

std::map<std::string, int> sqliteLimitedTextColumns(
    const std::map<std::string, std::string>& declaredTypes) {
  std::map<std::string, int> limited;
  for (const auto& [column, declared] : declaredTypes) {
    ColumnInfo info = columnFromDeclaredType(column, declared.c_str());
    // Only character columns with an explicit length are limited. "VARCHAR2(30)" gives 30, while
    // TEXT and CHAR without a length, which take default sizes, are left out.
    if ((info.type == OracleType::Varchar || info.type == OracleType::Char) &&
        declared.find('(') != std::string::npos) {
      limited[column] = info.size;
    }
  }
  return limited;
}

std::string sqliteLengthGuardName(const std::string& table, const char* event) {
  return guardTriggerName(table, event);
}

SqliteLengthGuard sqliteLengthGuard(const std::string& table,
                                    const std::map<std::string, std::string>& declaredTypes) {
  SqliteLengthGuard guard;
  std::string key = upperName(table);
  std::string when, body;
  // Each limited column adds one test to the WHEN clause and one RAISE to the body. The map is
  // ordered by column name, so when several columns are too long, the first name in that order
  // gives the message.
  for (const auto& [column, limit] : sqliteLimitedTextColumns(declaredTypes)) {
    // With NAME declared VARCHAR2(10), the test reads length(NEW."NAME") > 10. SQLite's length
    // counts characters for text.
    std::string test = "length(NEW." + quotedWith(column, '"') + ") > " + std::to_string(limit);
    // The message repeats Oracle's ORA-12899 wording with the table name upper-cased, such as
    // value too large for column "EMP"."NAME" (maximum: 10).
    std::string message = "ORA-12899: value too large for column \"" + key + "\".\"" + column +
                          "\" (maximum: " + std::to_string(limit) + ")";
    when += (when.empty() ? "" : " OR ") + test;
    body += " SELECT RAISE(ABORT, " + quotedWith(message, '\'') + ") WHERE " + test + ";";
  }
  // A table without limited columns gets no triggers.
  if (when.empty()) return guard;
  // One trigger is made per event, each TEMP and IF NOT EXISTS, so running the creates again adds
  // nothing. names and creates match index for index.
  for (const char* event : {"INSERT", "UPDATE"}) {
    guard.names.push_back(sqliteLengthGuardName(table, event));
    guard.creates.push_back("CREATE TEMP TRIGGER IF NOT EXISTS " + guard.names.back() + " BEFORE " +
                            event + " ON main." + quotedWith(table, '"') + " WHEN " + when +
                            " BEGIN" + body + " END");
  }
  return guard;
}

}  // namespace ocidb
