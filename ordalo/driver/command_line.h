// Reading ordalo's command line into the run settings and the option lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ordalo {

// Reads argv[1..argc-1] into `settings`, opens the log file when asked, fills the column
// variables (SET=) and the tag exclusion list (NO_XML=). Returns 0, or -1 when the command line
// is rejected (a fourth positional argument, a full SET= table).
int parseCommandLine(int argc, const char* const* argv);

// The option words in the order they are compared, upper case.
std::vector<std::string_view> optionWords();

// The usage banner (two line ends included) and the version text of -VERS.
std::string usageBanner();
std::string versionText();

// An argument as the echo shows it: the password of a connect string or of PWD= masked.
std::string maskPasswords(const std::string& argument, bool isConnectString);

}  // namespace ordalo
