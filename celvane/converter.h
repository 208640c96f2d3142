// The conversion of one delimited file into a workbook (ImportCsv): the first save that proves
// the path writable, the heading row, the typed data cells and the final save. Failures that
// leave no usable workbook throw ConversionError with the line to report.
#pragma once

#include <stdexcept>
#include <string>

#include "celvane/messages.h"
#include "celvane/settings.h"

namespace celvane {

class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ConversionResult {
  int rowsRead = 0;
};

// Converts settings.inputPath into settings.workbookPath (given its default first). `result`
// holds what was done so far, also when an exception leaves.
void importCsv(RunSettings& settings, Messages& messages, ConversionResult& result);

// True when the path names an .xlsx workbook (by its extension, in any letter case).
bool isXlsxPath(const std::string& path);

}  // namespace celvane
