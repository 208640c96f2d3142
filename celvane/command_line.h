// Reads celvane's arguments into the run settings, in the order of the option table; trace and
// log lines go through `messages`. False for an argument that is no option (the run ends with -1).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "celvane/messages.h"
#include "celvane/settings.h"

namespace celvane {

bool parseCommandLine(const std::vector<std::string>& args, RunSettings& settings,
                      Messages& messages);

// Leading blanks and one leading double quote go, then trailing blanks and one trailing double
// quote; a value of blanks only becomes empty.
std::string trimOptionValue(const std::string& value);

// The option words in the order they are compared, upper case (prefix words as their prefix).
std::vector<std::string_view> optionWords();

}  // namespace celvane
