// Oracle SQL text as the session layer reads it: the one tokenizer of the layer and of every
// engine (strings, N'...', q'[...]', $tag$...$tag$, quoted names, comments, :name placeholders),
// and the rewrite of a statement into an engine's SQL (positional markers, `DELETE t` ->
// `DELETE FROM t`, names with $ or # quoted, bare SYSDATE, literals in one plain form).
#pragma once

#include <cstdint>
#include <optional>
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
// string, quoted name or comment runs to the end of the text. Every string form (plain, N'...',
// Oracle's q'Xtext X', PostgreSQL's $tag$text$tag$) is a String token.
std::vector<SqlToken> tokenizeSql(std::string_view sql);

// Index just past the comment, string (any form above) or quoted name that starts at `at`, or
// `at` itself when none starts there: the tokenizer's own reading, for an engine that walks its
// SQL by hand.
std::size_t endOfQuotedRun(std::string_view sql, std::size_t at);

// The text a String token stands for (quotes removed, a doubled quote read as one).
std::string stringLiteralValue(std::string_view token);
// `value` as a plain '...' literal, quotes doubled: the form every engine reads.
std::string quotedLiteral(std::string_view value);

// Whether a token is neither blank nor a comment.
inline bool isSignificant(const SqlToken& t) {
  return t.type != SqlToken::Type::Space && t.type != SqlToken::Type::Comment;
}

// Upper-case copy of an identifier or keyword.
std::string upperName(std::string_view text);

// The first keyword of a statement, upper case ("SELECT", "BEGIN", ...); empty when none.
std::string firstKeyword(std::string_view sql);

// What one engine marker stands for: a bound placeholder, or a literal the session layer reads
// itself, as it stands or as Oracle's TO_DATE / TO_NUMBER of it.
struct MarkerSource {
  enum class Read : std::uint8_t {
    AsBound,  // the value as bound (then converted by the engine's parameter hint)
    Date,     // TO_DATE(x [, 'model']): read as a date with the model, else NLS_DATE_FORMAT
    Number,   // TO_NUMBER(x): read with the session's decimal character
  };
  std::string name;     // placeholder name, upper case without ":"; empty for a literal
  std::string literal;  // the literal's text, when name is empty
  Read read = Read::AsBound;
  std::string dateModel;  // Date: the model; empty for the session's date format
  friend bool operator==(const MarkerSource&, const MarkerSource&) = default;
};

struct EngineSql {
  std::string text;                   // the engine's SQL
  std::vector<MarkerSource> markers;  // by marker index - 1
};

// Rewrites one Oracle statement for `engine`. A trailing ";" is dropped. Each place a :name
// stands in gets a marker of its own (read as bound); each distinct reading of it as a date or
// number gets one. Where the engine has a date marker, TO_DATE of a placeholder or a literal
// (with a literal model or none) becomes one, read here with the session layer's date reading;
// TO_NUMBER of a placeholder or a literal becomes the engine's number marker, read here with
// the session's decimal character, and so does a placeholder where Oracle reads a number (beside
// an arithmetic operator, NVL(:x, 0)). A literal '' is NULL, except beside ||. Strings in other
// forms become plain '...' literals. A placeholder named in `boundDates` (upper case, bound in
// Oracle's 7-byte date form) is a date there instead, the engine's date marker, so that :d + 1
// is date arithmetic as in Oracle, where the bound type decides.
EngineSql rewriteForEngine(std::string_view oracleSql, const Engine& engine,
                           const std::vector<std::string>& boundDates = {});

// Oracle's column names of a query's select list, as it describes them: an expression written
// without an alias is named by its text in upper case without blanks or comments ("count(*)"
// is COUNT(*), "7 / 2" is 7/2); an item that is a column or has an alias gets nullopt (the
// engine names it). Empty when the statement is no plain SELECT or a "*" stands in the list.
std::vector<std::optional<std::string>> expressionHeadings(std::string_view sql);

// Splits a text at top-level occurrences of `separator` (outside strings, quoted names,
// comments and parentheses). Pieces are trimmed; empty pieces are kept.
std::vector<std::string_view> splitTopLevel(std::string_view sql, char separator);

// The parts of a plain INSERT INTO table [(columns)] VALUES (values) that nothing follows but a
// ";": where each stands in the text, as written. Engines read their batched forms of the
// statement from it. nullopt for any other statement (a query, several tuples, RETURNING, ...).
struct InsertValues {
  std::string_view table;                 // the target, quoted parts and schema kept
  std::vector<std::string_view> columns;  // the column list's names; empty without one
  std::size_t valuesAt = 0;               // offset of the VALUES keyword
  std::size_t tupleAt = 0, tupleEnd = 0;  // offsets of the tuple's "(" and just past its ")"
  std::vector<std::string_view> values;   // the tuple's items, trimmed
};
std::optional<InsertValues> readInsertValues(std::string_view sql);

// The engine marker an item of a VALUES tuple is when it is nothing but one ("$3" or "?3"), or
// nothing but one followed by a cast ("$3::timestamp(0)": `cast` gets "::timestamp(0)"): its
// number; 0 otherwise.
int markerItem(std::string_view item, std::string_view& cast);

}  // namespace ocidb
