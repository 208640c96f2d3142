/*
 * Text helpers for the driver: trimming, ASCII upper-casing, a case-blind search, a tokenizer and
 * the expansion of environment references. The tokenizer keeps one static state, so a call of the
 * first nextToken form restarts whatever sequence was in progress. The state begins exhausted, so
 * the continuing form returns nullopt before any start. expandEnvironment rescans after each
 * replacement, so references inside a value are expanded in turn.
 */
#include "driver/text_helpers.h"

#include <sys/stat.h>

#include <cstdlib>

namespace ordalo {

namespace {

constexpr std::size_t kFindNoCaseMaxLength = 4000;
constexpr std::size_t kEnvValueMaxLength = 1023;
// A variable whose value refers to itself would expand forever; after this many
// replacements in one line the rest of the line is left as it stands.
constexpr int kMaxReferencesPerLine = 1000;

struct TokenizerState {
  std::string text;
  std::size_t position = 0;
  bool exhausted = true;
};

TokenizerState& tokenizer() {
  static TokenizerState state;
  return state;
}

}  // namespace

std::string& trimValue(std::string& text) {
  std::size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) {
    text.clear();
    return text;
  }
  text.erase(0, start);
  // Leading blanks go before the opening quote and trailing blanks before the closing one, so
  // blanks inside the quotes stay.
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  trimRight(text);
  if (!text.empty() && text.back() == '"') text.pop_back();
  return text;
}

std::string& trimRight(std::string& text) {
  std::size_t end = text.find_last_not_of(' ');
  // An all-blank text gives npos and is cleared whole.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string& upperCase(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string upperCased(std::string_view text) {
  std::string copy(text);
  return upperCase(copy);
}

std::size_t findNoCase(std::string_view text, std::string_view word) {
  if (text.size() > kFindNoCaseMaxLength || word.size() > kFindNoCaseMaxLength) return 0;
  std::size_t at = upperCased(text).find(upperCased(word));
  // Adding one leaves 0 free to mean absent: "Begin null; end;" gives 1.
  return at == std::string::npos ? 0 : at + 1;
}

std::optional<std::string> nextToken(std::string_view text, std::string_view separators) {
  TokenizerState& state = tokenizer();
  state.text.assign(text);
  state.position = 0;
  state.exhausted = false;
  return nextToken(separators);
}

std::optional<std::string> nextToken(std::string_view separators) {
  TokenizerState& state = tokenizer();
  if (state.exhausted) return std::nullopt;
  std::size_t end = state.text.find_first_of(separators, state.position);
  std::string token;
  if (end == std::string::npos) {
    state.exhausted = true;
    // A separator as the last character leaves nothing, so "a;" yields only "a", while "a;;b"
    // yields an empty token between its two separators.
    if (state.position >= state.text.size()) return std::nullopt;
    token = state.text.substr(state.position);
    state.position = state.text.size();
  } else {
    token = state.text.substr(state.position, end - state.position);
    state.position = end + 1;
  }
  return trimRight(token);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::size_t expandEnvironment(std::string& line) {
  // Scanning restarts here after each replacement, so a value's own references are expanded next;
  // a caret kept from "^^" lies before this point and is never taken as a reference.
  std::size_t restart = 0;  // just after the last "^^" reduced to "^"
  std::size_t pos = restart;
  int replacements = 0;
  while ((pos = line.find('^', pos)) != std::string::npos) {
    // "x^^ORDALO_T_SHOP^^y" becomes "x^ORDALO_T_SHOP^y": each "^^" loses one caret and scanning
    // moves past the kept one.
    if (pos + 1 < line.size() && line[pos + 1] == '^') {
      line.erase(pos, 1);
      restart = pos + 1;
      pos = restart;
      continue;
    }
    if (replacements == kMaxReferencesPerLine) break;
    std::size_t close = line.find('^', pos + 1);
    std::size_t nameEnd;
    std::size_t referenceEnd;
    if (close != std::string::npos) {
      nameEnd = close;
      referenceEnd = close + 1;
    } else {
      // Without a closing caret the name ends at the next blank, which is consumed too: "shop
      // ^ORDALO_T_SHOP and more" gives "shop 0012and more".
      std::size_t blank = line.find(' ', pos + 1);
      nameEnd = blank == std::string::npos ? line.size() : blank;
      referenceEnd = blank == std::string::npos ? line.size() : blank + 1;
    }
    std::string name = upperCased(std::string_view(line).substr(pos + 1, nameEnd - pos - 1));
    // A lone caret at the end of a line names nothing and is removed, just as a reference to an
    // unset variable is.
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    std::string replacement = value ? std::string(value) : std::string();
    if (replacement.size() > kEnvValueMaxLength) replacement.resize(kEnvValueMaxLength);
    line.replace(pos, referenceEnd - pos, replacement);
    ++replacements;
    pos = restart;
  }
  return line.size();
}

}  // namespace ordalo
