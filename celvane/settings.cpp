/*
 * Builds the banner, usage and version lines, each with the maker address compiled in (empty
 * unless the build defines one), and picks the temporary folder.
 */
#include "celvane/settings.h"

#include <cstdlib>

#ifndef CELVANE_MAKER_ADDRESS
#define CELVANE_MAKER_ADDRESS ""
#endif

namespace celvane {

std::string bannerText() {
  return std::string("celvane Ver. 1.0.0 - ") + CELVANE_MAKER_ADDRESS + " ";
}

std::string usageText() {
  return "Uso: celvane FILE=file_di_testo [XLS=cartella.xls|cartella.xlsx] [DELIM=c] [-NOHEAD] "
         "[-SHOW] [LOG=file_di_log | -L file_di_log] [-D] [-VERS]";
}

std::string versionText() {
  return std::string("Ver. 1.0.5(01/2024) - ") + CELVANE_MAKER_ADDRESS;
}

std::string temporaryFolder() {
  // An empty variable counts as unset, so an empty TEMP falls through to TMPDIR and then to /tmp.
  for (const char* name : {"TEMP", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "/tmp";
}

}  // namespace celvane
