// The run settings of celvane, filled from the command line and the environment.
#pragma once

#include <string>

namespace celvane {

struct RunSettings {
  std::string inputPath;
  std::string workbookPath;  // empty: tempDir + "/celvane_temp.xls"
  std::string tempDir;
  std::string delimiter = "\t";  // one character: one byte, or the UTF-8 bytes of one
  bool headingRow = true;
  bool showWorkbook = false;
  bool autoOpen = true;  // no XLS= given: open the workbook after the run
};

// The version texts, ending with the maker's web address of the build.
std::string bannerText();   // "celvane Ver. 1.0.0 - ADDRESS "
std::string usageText();    // the command line's form, one line
std::string versionText();  // "Ver. 1.0.5(01/2024) - ADDRESS"

// TEMP, else the temporary directory of the process (TMPDIR, else /tmp).
std::string temporaryFolder();

}  // namespace celvane
