#include "celvane/command_line.h"

#include <algorithm>
#include <cctype>

namespace celvane {

namespace {

std::string upperCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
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

bool parseCommandLine(const std::vector<std::string>& args, RunSettings& settings,
                      Messages& messages) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::string upper = upperCase(arg);
    messages.trace("parm: " + upper);
    auto valueAfter = [&](size_t prefix) { return trimOptionValue(arg.substr(prefix)); };

    if (startsWith(upper, "DELIM=")) {
      const std::string v = valueAfter(6);
      settings.delimiter = v == "\\t" ? '\t' : v.empty() ? '\0' : v[0];
    } else if (upper == "-D") {
      messages.setVerbose(true);
    } else if (upper == "-L" && i + 1 < args.size()) {
      const std::string path = trimOptionValue(args[++i]);
      messages.openLog(path);
      messages.trace("parm: " + path);
    } else if (startsWith(upper, "LOG=")) {
      messages.openLog(valueAfter(4));
      messages.trace("parm: " + arg);
    } else if (startsWith(upper, "-NOH")) {
      settings.headingRow = false;
      messages.trace("parm: " + arg);
    } else if (startsWith(upper, "-SHO")) {
      settings.showWorkbook = true;
      messages.trace("parm: " + arg);
    } else if (startsWith(upper, "XLS=")) {
      messages.trace("XLS: " + arg);
      settings.workbookPath = valueAfter(4);
      settings.autoOpen = false;
    } else if (startsWith(upper, "FILE=")) {
      messages.trace("FILE: " + arg);
      settings.inputPath = valueAfter(5);
    } else if (startsWith(upper, "-VERS")) {
      messages.trace("-VERS: " + arg);
      messages.log("ordalo: " + versionText());
    } else {
      // Also "-L" without a path after it.
      messages.trace("Errore su parametri:" + arg);
      messages.log("Errore su parametri:" + arg);
      return false;
    }
  }
  return true;
}

}  // namespace celvane
