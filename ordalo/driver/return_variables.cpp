#include "driver/return_variables.h"

#include "driver/messages.h"
#include "driver/text_helpers.h"

namespace ordalo {

namespace {

std::vector<std::string>& names() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

int declareReturnVariables(const std::string& text) {
  if (text.size() >= kReturnNamesBytes) return -1;
  std::vector<std::string> declared;
  std::size_t room = kReturnNamesBytes - 1;  // the list ends with an empty name
  for (auto token = nextToken(text, "#"); token; token = nextToken("#")) {
    verboseMessage("RETURN_var_tk: ", *token);
    if (token->size() + 1 > room) break;
    std::string name = *token;
    if (!name.empty() && name.front() == ':') name.erase(0, 1);
    room -= name.size() + 1;
    declared.push_back(name);
    if (declared.size() == kMaxReturnVariables) break;
  }
  names() = std::move(declared);
  verboseMessage("RETURN_var_num: ", std::to_string(names().size()));
  return 0;
}

const std::vector<std::string>& returnNames() {
  return names();
}

int returnCount() {
  return static_cast<int>(names().size());
}

void clearReturnVariables() {
  names().clear();
}

}  // namespace ordalo
