// Oracle SQL text as the session layer reads it: a tokenizer that knows strings, quoted names,
// comments and :name placeholders, and the rewrite of a statement into an engine's SQL
// (positional markers, `DELETE t` -> `DELETE FROM t`, names with $ or # quoted, bare SYSDATE).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ocidb {

class Engine;

struct SqlToken {
  enum class Type { Word, QuotedName, String, Number, Placeholder, Symbol, Space, Comment };
  Type type;
  std::string_view text;  // a view into the tokenized SQL
};

// Splits SQL into tokens; the concatenation of the token texts is the input. An unterminated
// string or quoted name runs to the end of the text.
std::vector<SqlToken> tokenizeSql(std::string_view sql);

// Upper-case copy of an identifier or keyword.
std::string upperName(std::string_view text);

// The first keyword of a statement, upper case ("SELECT", "BEGIN", ...); empty when none.
std::string firstKeyword(std::string_view sql);

struct EngineSql {
  std::string text;                // the engine's SQL
  std::vector<std::string> names;  // placeholder name of each marker, upper case without ":"
  // By marker: the date format model when the marker stands for TO_DATE(:name, 'model') and
  // the session layer reads the bound value with that model; empty for a value as bound.
  std::vector<std::string> dateModels;
};

// Rewrites one Oracle statement for `engine`. A trailing ";" is dropped. Each distinct :name
// gets one marker; TO_DATE(:name, 'model') becomes the engine's date marker (one per distinct
// name and model) when the engine has one.
EngineSql rewriteForEngine(std::string_view oracleSql, const Engine& engine);

// Splits a text at top-level occurrences of `separator` (outside strings, quoted names,
// comments and parentheses). Pieces are trimmed; empty pieces are kept.
std::vector<std::string_view> splitTopLevel(std::string_view sql, char separator);

}  // namespace ocidb
