/*
 * Reads the program's arguments into the shared settings, the column-variable table, the log and
 * the tag exclusion list. Each argument is upper-cased and matched against optionTable in order,
 * either as a whole word or by a fixed-length prefix. The matched option's lambda gets the value
 * cut from the unchanged argument. Arguments that match no option fill the remaining positional
 * slots. Passwords, whether in a PWD= argument or inside a connect string, go through
 * maskPasswords before an argument is echoed to the verbose log. A BAD= file that is also the data
 * file refuses the whole command line.
 */
#include "driver/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "driver/column_variables.h"
#include "driver/messages.h"
#include "driver/run_settings.h"
#include "driver/tag_exclusion_list.h"
#include "driver/text_helpers.h"
#include "ocidb/oci_calls.h"

#ifndef ORDALO_MAKER_ADDRESS
#define ORDALO_MAKER_ADDRESS ""
#endif

namespace ordalo {

namespace {

constexpr std::string_view kPasswordMask = "********";

enum class Match { kExact, kPrefix };

// What an option does with its value (the text after the word, unchanged letter case) and the
// upper-case copy of the whole argument. Returns false to reject the command line.
struct OptionContext {
  const std::string& argument;  // unchanged
  const std::string& upper;     // upper-case copy
  std::string value;            // text after the word, from the unchanged argument
  const char* const* argv;
  int argc;
  // The caller's loop counter: an option that advances it, as -L does, makes the loop skip the
  // arguments it took.
  int& index;
};

// One row of the option table: how the upper-cased argument is matched, which label its echo gets,
// and what it sets.
struct Option {
  std::string_view word;
  Match match;
  std::size_t prefixLength;  // for kPrefix
  const char* echo;          // label of the option's own echo, or nullptr
  std::function<bool(OptionContext&)> apply;
};

std::string trimmed(std::string text) {
  return trimValue(text);
}

// Two paths naming one file: the same text, or the same file on disk.
bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  // Different texts match only when both paths can be read by stat and share device and inode, so
  // a file that does not exist yet matches only an identical text.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// A kExact word must equal the whole upper-cased argument. A kPrefix word needs only its first
// prefixLength characters to match the argument's start, and whatever follows is left for the
// option's value.
bool isSet(std::string_view upper, const Option& o) {
  if (o.match == Match::kExact) return upper == o.word;
  return upper.size() >= o.prefixLength &&
         upper.substr(0, o.prefixLength) == o.word.substr(0, o.prefixLength);
}

// Built once on first call; findOption walks it in order and takes the first match, so order
// decides between overlapping words.
const std::vector<Option>& optionTable() {
  static const std::vector<Option> table = {
      {"DELIM=", Match::kPrefix, 6, nullptr,
       [](OptionContext& c) {
         // The two characters \t stand for a tab; otherwise the value's first character is the
         // delimiter, and an empty value keeps the previous one.
         if (c.value == "\\t") {
           settings.delimiter = '\t';
         } else if (!c.value.empty()) {
           settings.delimiter = c.value.front();
         }
         return true;
       }},
      {"O_DATEFORMAT=", Match::kPrefix, 13, nullptr,
       [](OptionContext& c) {
         settings.outputDateFormat = c.value;
         return true;
       }},
      {"I_DATEFORMAT=", Match::kPrefix, 13, nullptr,
       [](OptionContext& c) {
         settings.inputDateFormat = c.value;
         return true;
       }},
      {"-D", Match::kExact, 0, nullptr,
       [](OptionContext&) {
         settings.verbose = 1;
         return true;
       }},
      {"-L", Match::kExact, 0, nullptr,
       [](OptionContext& c) {
         // The file name is the next argument; without one the log cannot be opened.
         std::string name;
         // When no argument follows, index + 1 already equals argc, so ++c.index leaves the index
         // at argc and the loop ends. The log is then opened with an empty name and its sink
         // marked failed.
         bool present = c.index + 1 < c.argc;
         if (present) name = trimmed(c.argv[c.index + 1]);
         ++c.index;
         openLogFile(present ? name : std::string(), false);
         if (!present) logSink().setFailed();
         verboseMessage("parm: ", name);
         return true;
       }},
      {"-R", Match::kExact, 0, "parm: ",
       [](OptionContext&) {
         settings.executeRows = 1;
         return true;
       }},
      {"-Q", Match::kExact, 0, "parm: ",
       [](OptionContext&) {
         settings.quitLine = 1;
         return true;
       }},
      {"LOG=", Match::kPrefix, 4, "parm: ",
       [](OptionContext& c) {
         openLogFile(trimmed(c.value), false);
         return true;
       }},
      {"LOG_A=", Match::kPrefix, 6, "parm: ",
       [](OptionContext& c) {
         openLogFile(trimmed(c.value), true);
         return true;
       }},
      {"-CSV", Match::kExact, 0, nullptr,
       [](OptionContext&) {
         settings.csvFormat = 1;
         return true;
       }},
      {"MDB=", Match::kPrefix, 4, "parm: ",
       [](OptionContext& c) {
         settings.accessMode = 1;
         settings.accessName = trimmed(c.value);
         return true;
       }},
      {"PWD=", Match::kPrefix, 4, "parm: ",
       [](OptionContext& c) {
         settings.accessPassword = trimmed(c.value);
         return true;
       }},
      {"BIZERBA=", Match::kPrefix, 8, "parm: ",
       [](OptionContext& c) {
         settings.scaleImport = 1;
         settings.scaleSource = trimmed(c.value);
         return true;
       }},
      {"WAIT=", Match::kPrefix, 5, "parm: ",
       [](OptionContext& c) {
         // atoi gives 0 for text that is not a number.
         settings.waitValue = std::atoi(c.value.c_str());
         return true;
       }},
      {"-EXP", Match::kExact, 0, "-exp: ",
       [](OptionContext&) {
         settings.csvFormat = 1;
         settings.exportFormat = 1;
         return true;
       }},
      {"-TXT", Match::kExact, 0, "-txt: ",
       [](OptionContext&) {
         settings.fixedWidth = 1;
         settings.exportFormat = 1;
         return true;
       }},
      {"-NOHEAD", Match::kExact, 0, "-NOHEAD: ",
       [](OptionContext&) {
         settings.noHeader = 1;
         return true;
       }},
      {"-IMP", Match::kExact, 0, "-import: ",
       [](OptionContext&) {
         settings.importMode = 1;
         return true;
       }},
      {"XML=", Match::kPrefix, 4, "XML: ",
       [](OptionContext& c) {
         settings.xmlStartTag = trimmed(c.value);
         settings.xmlImport = 1;
         settings.importMode = 1;
         return true;
       }},
      {"NO_XML=", Match::kPrefix, 7, "NO_XML: ",
       [](OptionContext& c) {
         tagExclusionList().assign(trimmed(c.value));
         return true;
       }},
      {"-NO_XML_ATTR", Match::kPrefix, 12, "NO_XML_ATTR: ",
       [](OptionContext&) {
         settings.noXmlAttributes = 1;
         return true;
       }},
      {"NO_XML_ATTR=", Match::kPrefix, 12, "NO_XML_ATTR: ",
       [](OptionContext&) {
         settings.noXmlAttributes = 1;
         return true;
       }},
      {"XLS=", Match::kPrefix, 4, "XLS: ",
       [](OptionContext& c) {
         settings.xlsFile = trimmed(c.value);
         settings.xlsImport = 1;
         settings.importMode = 1;
         return true;
       }},
      {"OUT_TEMPLATE=", Match::kPrefix, 13, "OUT_TEMP: ",
       [](OptionContext& c) {
         settings.templateFile = trimmed(c.value);
         settings.templateOutput = 1;
         return true;
       }},
      {"TEMPLATE=", Match::kPrefix, 9, "TEMPLATE: ",
       [](OptionContext& c) {
         settings.templateFile = trimmed(c.value);
         settings.templateInput = 1;
         return true;
       }},
      {"-CREATE", Match::kExact, 0, "-inp: ",
       [](OptionContext&) {
         settings.createTable = 1;
         return true;
       }},
      {"FILE=", Match::kPrefix, 5, "FILE: ",
       [](OptionContext& c) {
         settings.dataFile = trimmed(c.value);
         return true;
       }},
      {"HEAD=", Match::kPrefix, 5, "HEAD: ",
       [](OptionContext& c) {
         settings.headerFile = c.value;
         settings.headerGiven = 1;
         return true;
       }},
      {"-NOREC", Match::kExact, 0, "-NOREC: ",
       [](OptionContext&) {
         settings.noRecordCount = 1;
         return true;
       }},
      {"S_HEAD=", Match::kPrefix, 7, "S_HEAD: ",
       [](OptionContext& c) {
         settings.headerFile = c.value;
         settings.headerGiven = 1;
         settings.skipFileHeader = 1;
         return true;
       }},
      {"-VERS", Match::kPrefix, 5, "-VERS: ",
       [](OptionContext&) {
         logMessage("ordalo: ", versionText());
         return true;
       }},
      {"SET=", Match::kPrefix, 4, "SET: ",
       [](OptionContext& c) {
         // A full variable table refuses the whole command line; setGiven is set only when
         // addVariable did not report a full table.
         if (addVariable(c.value) == -1) {
           logMessage("Errore su set: troppi parametri", c.argument);
           return false;
         }
         settings.setGiven = 1;
         return true;
       }},
      {"-ENV", Match::kPrefix, 4, "",
       [](OptionContext&) {
         settings.envReferences = 1;
         return true;
       }},
      {"TABLE=", Match::kPrefix, 6, "table: ",
       [](OptionContext& c) {
         // Cut from the upper-case copy, so the table name is always upper case and untrimmed; 6
         // is the length of TABLE=.
         settings.tableName = c.upper.substr(6);
         return true;
       }},
      {"CONN=", Match::kPrefix, 5, nullptr,
       [](OptionContext& c) {
         settings.connectString = trimmed(c.value);
         return true;
       }},
      {"QUERY=", Match::kPrefix, 6, "query: ",
       [](OptionContext& c) {
         settings.querySource = trimmed(c.value);
         return true;
       }},
      {"-TRUNC", Match::kPrefix, 6, "trunc:",
       [](OptionContext&) {
         settings.truncateTable = 1;
         return true;
       }},
      {"-TODATA", Match::kPrefix, 6, "TODATA:",
       [](OptionContext&) {
         settings.toDataFunction = 1;
         return true;
       }},
      {"BAD=", Match::kPrefix, 4, "BAD: ",
       [](OptionContext& c) {
         settings.rejectFile = trimmed(c.value);
         return true;
       }},
  };
  return table;
}

const Option* findOption(const std::string& upper) {
  for (const Option& o : optionTable()) {
    if (isSet(upper, o)) return &o;
  }
  return nullptr;
}

}  // namespace

// Where a PWD= stands that trimValue would reach (after leading blanks and one quote), or npos.
std::size_t passwordOptionAt(const std::string& upper) {
  // Example: ` "pwd=x"` gives 2, past one blank and the quote; a second quote, or PWD= anywhere
  // later, gives npos.
  std::size_t at = upper.find_first_not_of(' ');
  if (at != std::string::npos && upper[at] == '"') ++at;
  if (at == std::string::npos || upper.compare(at, 4, "PWD=") != 0) return std::string::npos;
  return at;
}

// With a PWD= in place, everything after its four letters, any closing quote included, becomes the
// mask: PWD=abc gives PWD=********.
std::string maskPasswords(const std::string& argument, bool isConnectString) {
  std::string upper = upperCased(argument);
  std::size_t password = passwordOptionAt(upper);
  if (password != std::string::npos) {
    return argument.substr(0, password + 4) + std::string(kPasswordMask);
  }
  // Only a CONN= argument, or one the caller says will become the connect string, is masked
  // inside; any other argument comes back unchanged.
  std::size_t valueStart = 0;
  if (upper.rfind("CONN=", 0) == 0) {
    valueStart = 5;
    isConnectString = true;
  }
  if (!isConnectString) return argument;
  // The text that reaches the connection is the trimmed value: masked by the layer's own
  // reading of it, the blanks and quotes around it kept as given.
  const std::string value = trimmed(argument.substr(valueStart));
  std::size_t at = argument.find_first_not_of(' ', valueStart);
  if (at == std::string::npos) return argument;
  if (argument[at] == '"') ++at;
  return argument.substr(0, at) + ociMaskConnectString(value) +
         argument.substr(std::min(argument.size(), at + value.size()));
}

std::vector<std::string_view> optionWords() {
  std::vector<std::string_view> words;
  for (const Option& o : optionTable()) words.push_back(o.word);
  return words;
}

std::string usageBanner() {
  return std::string("ORDALO Ver. 1.2.2 - ") + ORDALO_MAKER_ADDRESS +
         "  Vedere Readme_ordalo.txt in produzione (library)\n\n";
}

std::string versionText() {
  return std::string("Ver. 2.0.5 -query/return- - 2020-02-20 - ") + ORDALO_MAKER_ADDRESS;
}

// Returns 0, or -1 at the first refused argument or when BAD= names the data file; settings
// applied by earlier arguments stay applied.
int parseCommandLine(int argc, const char* const* argv) {
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    std::string upper = upperCased(argument);
    const Option* option = findOption(upper);
    // A PWD= after blanks or a quote is still the password, never a file name or a query that
    // would show it in the log.
    std::size_t passwordAt = option ? std::string::npos : passwordOptionAt(upper);
    if (passwordAt != std::string::npos) option = findOption("PWD=");
    // An unmatched argument fills the connect string while that is still empty, so its echo is
    // masked as a connect string.
    bool becomesConnectString = !option && settings.connectString.empty();

    // Masked before the upper-case copy is made: the readers of a connect string are not all
    // case-blind.
    if (index >= 2) {
      verboseMessage("parm: ", upperCased(maskPasswords(argument, becomesConnectString)));
    }

    if (!option) {
      std::string value = trimmed(argument);
      // A CONN=, QUERY= or FILE= given earlier has already filled its slot, so a positional
      // argument skips it; with all three filled the command line is refused.
      std::string* slot = settings.connectString.empty() ? &settings.connectString
                          : settings.querySource.empty() ? &settings.querySource
                          : settings.dataFile.empty()    ? &settings.dataFile
                                                         : nullptr;
      if (!slot) {
        verboseMessage("Errore su parametri:", argument);
        logMessage("Errore su parametri:", argument);
        return -1;
      }
      *slot = value;
      continue;
    }

    // A PWD= found past blanks or a quote has its value cut after them too: in ` PWD=x` the value
    // starts at 1 + 4 = 5.
    const std::size_t valueAt =
        (passwordAt != std::string::npos ? passwordAt : 0) + option->word.size();
    // min keeps substr from throwing when the matched word is longer than the argument, as when
    // -TODAT matches the six-character prefix of -TODATA.
    OptionContext context{argument, upper, argument.substr(std::min(argument.size(), valueAt)),
                          argv,     argc,  index};
    bool accepted = option->apply(context);
    // The echo follows apply and appears even for a refused option; maskPasswords still masks a
    // PWD= or CONN= argument although the flag passed is false.
    if (option->echo) verboseMessage(option->echo, maskPasswords(argument, false));
    if (!accepted) return -1;
  }
  // The reject file is appended to while the data file is read: the same file would feed its
  // own rejects back into the load.
  if (!settings.rejectFile.empty() && !settings.dataFile.empty() &&
      sameFile(settings.rejectFile, settings.dataFile)) {
    verboseMessage("Errore su parametri:BAD=", settings.rejectFile);
    logMessage("Errore su parametri:BAD=", settings.rejectFile);
    return -1;
  }
  return 0;
}

}  // namespace ordalo
