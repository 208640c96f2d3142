#include "ocidb/session/sql_text.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "ocidb/engine.h"

namespace ocidb {

namespace {

bool isNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool significant(const SqlToken& t) {
  return t.type != SqlToken::Type::Space && t.type != SqlToken::Type::Comment;
}

// TO_DATE ( :name , 'model' ) from tokens[at] (the TO_DATE word): the placeholder, the model
// without its quotes and the index of the closing parenthesis.
bool matchDateOfPlaceholder(const std::vector<SqlToken>& tokens, std::size_t at, std::size_t& end,
                            std::string_view& placeholder, std::string& model) {
  using Type = SqlToken::Type;
  const SqlToken* parts[5] = {};
  std::size_t k = at + 1;
  for (const SqlToken*& part : parts) {
    while (k < tokens.size() && !significant(tokens[k])) ++k;
    if (k >= tokens.size()) return false;
    part = &tokens[k++];
  }
  if (parts[0]->text != "(" || parts[1]->type != Type::Placeholder || parts[2]->text != "," ||
      parts[3]->type != Type::String || parts[4]->text != ")") {
    return false;
  }
  std::string_view quoted = parts[3]->text;
  if (quoted.size() < 2 || quoted.back() != '\'') return false;  // unterminated
  model.clear();
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    model += quoted[i];
    if (quoted[i] == '\'') ++i;  // a doubled quote stands for one
  }
  placeholder = parts[1]->text;
  end = k - 1;
  return !model.empty();  // '' is NULL in Oracle: TO_DATE(x, '') stays with the engine
}

}  // namespace

std::vector<SqlToken> tokenizeSql(std::string_view sql) {
  std::vector<SqlToken> tokens;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  auto push = [&](SqlToken::Type type, std::size_t start) {
    tokens.push_back({type, sql.substr(start, i - start)});
  };
  while (i < n) {
    std::size_t start = i;
    char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      while (i < n && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
      push(SqlToken::Type::Space, start);
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
      push(SqlToken::Type::Comment, start);
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      push(SqlToken::Type::Comment, start);
    } else if (c == '\'' || c == '"') {
      ++i;
      while (i < n) {
        if (sql[i] == c) {
          if (i + 1 < n && sql[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      push(c == '\'' ? SqlToken::Type::String : SqlToken::Type::QuotedName, start);
    } else if (c == ':' && i + 1 < n && (isNameChar(sql[i + 1])) && sql[i + 1] != '$' &&
               sql[i + 1] != '#' && (tokens.empty() || tokens.back().text != ":")) {
      ++i;
      while (i < n && isNameChar(sql[i])) ++i;
      push(SqlToken::Type::Placeholder, start);
    } else if (isNameStart(c) || static_cast<unsigned char>(c) >= 0x80) {
      while (i < n && isNameChar(sql[i])) ++i;
      push(SqlToken::Type::Word, start);
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
      while (i < n && (std::isdigit(static_cast<unsigned char>(sql[i])) || sql[i] == '.')) ++i;
      if (i < n && (sql[i] == 'e' || sql[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (sql[j] == '+' || sql[j] == '-')) ++j;
        if (j < n && std::isdigit(static_cast<unsigned char>(sql[j]))) {
          i = j;
          while (i < n && std::isdigit(static_cast<unsigned char>(sql[i]))) ++i;
        }
      }
      push(SqlToken::Type::Number, start);
    } else {
      // Two-character operators stay together so that ":=" and "::" are never placeholders.
      static constexpr std::string_view kPairs[] = {":=", "::", "<=", ">=", "<>", "!=", "||", "=>"};
      ++i;
      for (std::string_view pair : kPairs) {
        if (sql.substr(start, 2) == pair) {
          i = start + 2;
          break;
        }
      }
      push(SqlToken::Type::Symbol, start);
    }
  }
  return tokens;
}

std::string upperName(std::string_view text) {
  std::string r(text);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string firstKeyword(std::string_view sql) {
  for (const SqlToken& t : tokenizeSql(sql)) {
    if (!significant(t)) continue;
    if (t.type == SqlToken::Type::Word) return upperName(t.text);
    if (t.text == "(") continue;  // "(SELECT ...) UNION ..."
    return {};
  }
  return {};
}

EngineSql rewriteForEngine(std::string_view oracleSql, const Engine& engine) {
  std::vector<SqlToken> tokens = tokenizeSql(trim(oracleSql));
  // A trailing ";" ends a statement in a script; the engines want none.
  while (!tokens.empty() && (!significant(tokens.back()) || tokens.back().text == ";")) {
    bool semicolon = tokens.back().text == ";";
    tokens.pop_back();
    if (semicolon) break;
  }
  EngineSql out;
  out.text.reserve(oracleSql.size() + 16);
  // The marker index of a placeholder name read as bound (empty model) or with a date model.
  auto markerIndex = [&out](std::string name, std::string model) {
    for (std::size_t i = 0; i < out.names.size(); ++i) {
      if (out.names[i] == name && out.dateModels[i] == model) return static_cast<int>(i) + 1;
    }
    out.names.push_back(std::move(name));
    out.dateModels.push_back(std::move(model));
    return static_cast<int>(out.names.size());
  };
  int significantIndex = 0;
  bool firstIsDelete = false;
  const SqlToken* previous = nullptr;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const SqlToken& t = tokens[k];
    if (!significant(t)) {
      out.text.append(t.text);
      continue;
    }
    const SqlToken* next = nullptr;
    for (std::size_t j = k + 1; j < tokens.size(); ++j) {
      if (significant(tokens[j])) {
        next = &tokens[j];
        break;
      }
    }
    switch (t.type) {
      case SqlToken::Type::Placeholder:
        out.text += engine.positionalMarker(markerIndex(upperName(t.text.substr(1)), {}));
        break;
      case SqlToken::Type::Word: {
        std::string upper = upperName(t.text);
        bool afterDot = previous && previous->text == ".";
        std::size_t end = 0;
        std::string_view placeholder;
        std::string model;
        if (upper == "TO_DATE" && !afterDot &&
            matchDateOfPlaceholder(tokens, k, end, placeholder, model)) {
          int index = static_cast<int>(out.names.size()) + 1;
          if (std::optional<std::string> marker = engine.dateMarker(index)) {
            int found = markerIndex(upperName(placeholder.substr(1)), std::move(model));
            if (found != index) marker = engine.dateMarker(found);
            out.text += *marker;
            k = end;
            break;
          }
        }
        if (significantIndex == 0 && upper == "DELETE") firstIsDelete = true;
        if (significantIndex == 1 && firstIsDelete && upper != "FROM") out.text += "FROM ";
        if (t.text.find_first_of("$#") != std::string_view::npos) {
          out.text += engine.quoteIdentifier(t.text);
        } else if (upper == "SYSDATE" && !afterDot && !(next && next->text == "(")) {
          out.text += "SYSDATE()";
        } else {
          out.text.append(t.text);
        }
        break;
      }
      default:
        if (significantIndex == 1 && firstIsDelete) out.text += "FROM ";
        out.text.append(t.text);
    }
    previous = &t;
    ++significantIndex;
  }
  return out;
}

std::vector<std::string_view> splitTopLevel(std::string_view sql, char separator) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  std::size_t pieceStart = 0;
  std::size_t offset = 0;
  for (const SqlToken& t : tokenizeSql(sql)) {
    if (t.type == SqlToken::Type::Symbol) {
      if (t.text == "(") ++depth;
      if (t.text == ")") --depth;
      if (depth == 0 && t.text.size() == 1 && t.text[0] == separator) {
        pieces.push_back(trim(sql.substr(pieceStart, offset - pieceStart)));
        pieceStart = offset + 1;
      }
    }
    offset += t.text.size();
  }
  pieces.push_back(trim(sql.substr(pieceStart)));
  return pieces;
}

}  // namespace ocidb
