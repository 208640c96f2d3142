#include "celvane/command_line.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "workbook/utf8.h"

namespace celvane {

namespace {

std::string upperCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The delimiter a DELIM= value names: the tab for \t, the character with code 0 for nothing,
// otherwise its first character whole: a character beyond ASCII written in UTF-8 is all of its
// bytes, a single byte of another character set (Windows-1252) is that byte.
std::string delimiterOf(const std::string& value) {
  if (value == "\\t") return "\t";
  if (value.empty()) return std::string(1, '\0');
  const auto lead = static_cast<unsigned char>(value[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length > 1 && value.size() >= length && workbook::isValidUtf8(value.substr(0, length))) {
    return value.substr(0, length);
  }
  return value.substr(0, 1);
}

}  // namespace

std::string trimOptionValue(const std::string& value) {
  size_t begin = value.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  if (value[begin] == '"') ++begin;
  size_t end = value.size();
  while (end > begin && value[end - 1] == ' ') --end;
  if (end > begin && value[end - 1] == '"') --end;
  return value.substr(begin, end - begin);
}

namespace {

enum class Match { kExact, kPrefix };

struct ArgumentContext {
  const std::vector<std::string>& args;
  std::size_t& index;  // of the argument at hand; an option that takes the next one moves it
  const std::string& argument;
  RunSettings& settings;
  Messages& messages;
  std::string value() const { return trimOptionValue(argument.substr(argument.find('=') + 1)); }
};

struct Option {
  std::string_view word;  // upper case; a prefix word matches any argument starting with it
  Match match;
  bool (*apply)(ArgumentContext&);  // false rejects the command line
};

// In the order of comparison.
constexpr Option kOptions[] = {
    {"DELIM=", Match::kPrefix,
     [](ArgumentContext& c) {
       c.settings.delimiter = delimiterOf(c.value());
       return true;
     }},
    {"-D", Match::kExact,
     [](ArgumentContext& c) {
       c.messages.setVerbose(true);
       return true;
     }},
    {"-L", Match::kExact,
     [](ArgumentContext& c) {
       if (c.index + 1 >= c.args.size()) return false;  // no path after it
       const std::string path = trimOptionValue(c.args[++c.index]);
       c.messages.openLog(path);
       c.messages.trace("parm: " + path);
       return true;
     }},
    {"LOG=", Match::kPrefix,
     [](ArgumentContext& c) {
       c.messages.openLog(c.value());
       c.messages.trace("parm: " + c.argument);
       return true;
     }},
    {"-NOH", Match::kPrefix,
     [](ArgumentContext& c) {
       c.settings.headingRow = false;
       c.messages.trace("parm: " + c.argument);
       return true;
     }},
    {"-SHO", Match::kPrefix,
     [](ArgumentContext& c) {
       c.settings.showWorkbook = true;
       c.messages.trace("parm: " + c.argument);
       return true;
     }},
    {"XLS=", Match::kPrefix,
     [](ArgumentContext& c) {
       c.messages.trace("XLS: " + c.argument);
       c.settings.workbookPath = c.value();
       c.settings.autoOpen = false;
       return true;
     }},
    {"FILE=", Match::kPrefix,
     [](ArgumentContext& c) {
       c.messages.trace("FILE: " + c.argument);
       c.settings.inputPath = c.value();
       return true;
     }},
    {"-VERS", Match::kPrefix,
     [](ArgumentContext& c) {
       c.messages.trace("-VERS: " + c.argument);
       c.messages.log("ordalo: " + versionText());
       return true;
     }},
};

const Option* findOption(const std::string& upper) {
  for (const Option& o : kOptions) {
    if (o.match == Match::kExact ? upper == o.word : startsWith(upper, o.word)) return &o;
  }
  return nullptr;
}

}  // namespace

bool parseCommandLine(const std::vector<std::string>& args, RunSettings& settings,
                      Messages& messages) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::string upper = upperCase(arg);
    messages.trace("parm: " + upper);
    const Option* option = findOption(upper);
    ArgumentContext context{args, i, arg, settings, messages};
    if (option == nullptr || !option->apply(context)) {
      messages.trace("Errore su parametri:" + arg);
      messages.log("Errore su parametri:" + arg);
      // Said on the console too, with the right form: a mistyped option (XSL=) must not pass
      // for a run that did nothing silently.
      if (!messages.tracesOnConsole()) messages.console("Errore su parametri:" + arg);
      messages.console(usageText());
      return false;
    }
  }
  return true;
}

std::vector<std::string_view> optionWords() {
  std::vector<std::string_view> words;
  for (const Option& o : kOptions) words.push_back(o.word);
  return words;
}

}  // namespace celvane
