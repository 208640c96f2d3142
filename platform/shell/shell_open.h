// Asks the desktop to open a file with the program it associates with it: `xdg-open PATH`,
// found on PATH and started without a shell. The opener is not waited for.
#pragma once

#include <string>

namespace shell {

// True when the opener was started; whether it managed to open the file is not known here.
bool openWithDesktop(const std::string& path);

}  // namespace shell
