// Oracle's date arithmetic, which SQLite's own operators do not keep, read with the layer's one
// SQL tokenizer: a date stored as ISO text is no number, so date ± days and date − date become
// calls of the engine's date functions. Also tells whether an expression gives a date, for the
// describe. (Division is rewritten by the session layer for every engine.)
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ocidb {

// Whether an upper-case column name is a date column of one of the statement's tables.
using DateColumnTest = std::function<bool(std::string_view upperName)>;

// The tables a statement names after FROM, JOIN, UPDATE, INTO or a comma of a FROM list.
std::vector<std::string> tablesNamed(std::string_view sql);

// The statement with every `d + n`, `d - n`, `d - d2` whose left operand gives a date written
// OCIDB_DATE_PLUS(d, n), OCIDB_DATE_MINUS(d, n) and OCIDB_DATE_DIFF(d, d2). Text the tokenizer
// reads as strings, names or comments is kept.
std::string rewriteArithmetic(std::string_view sql, const DateColumnTest& isDateColumn);

// Whether an expression (one select-list item) gives a date: a date column, SYSDATE, TO_DATE,
// date arithmetic, and MAX, MIN, NVL, COALESCE, GREATEST, LEAST, TRUNC, ROUND, CASE or a scalar
// subquery over one of those.
bool isDateExpression(std::string_view expression, const DateColumnTest& isDateColumn);

// An expression's text with every call of `function` replaced by its argument as written:
// "n / OCIDB_DIVISOR(4)" gives "n / 4", the name the expression was written with.
std::string withoutCallsOf(std::string_view expression, std::string_view function);

// Whether an expression is arithmetic at its top level (a * b, x + 1, -n): a number.
bool isArithmeticExpression(std::string_view expression);

}  // namespace ocidb
