/*
 * Keeps values_, sources_ and columns_ as parallel per-column vectors that addColumn grows
 * together, and documentColumns_ lists the columns not fed by variables. bindField adjusts a value
 * to its column's type and stores it; takeRow copies the document columns into row_, emptying
 * unbound ones, and releaseColumns clears bound flags between rows.
 */
#include "xmlimport/xml_record.h"

#include <algorithm>
#include <cstdio>

#include "driver/messages.h"
#include "driver/run_settings.h"
#include "import/value_expressions.h"
#include "xmlimport/xml_settings.h"

namespace ordalo {

namespace {

// Exactly one "." and otherwise only digits, blanks and signs.
bool looksDecimal(const std::string& value) {
  // "1.5" and "- 2.0" pass; "12" (no point) and "1.2.3" fail, while a lone "." passes.
  std::size_t points = 0;
  for (char c : value) {
    if (c == '.') {
      ++points;
    } else if ((c < '0' || c > '9') && c != ' ' && c != '+' && c != '-') {
      return false;
    }
  }
  return points == 1;
}

// YYYY-MM-DDThh:mm:ss as DD/MM/YYYY hh:mm:ss; what follows the seconds is dropped. A text too
// short to hold a date is left for the database to judge.
std::string isoToInputDate(const std::string& value) {
  constexpr std::size_t kDateChars = 11;
  constexpr std::size_t kTimeChars = 8;
  // Fixed offsets: year at 0, month at 5, day at 8, and time from 11 for up to 8 characters. A
  // bare 10-character date is returned unchanged, and 11 characters give the date with a trailing
  // blank.
  if (value.size() < kDateChars) return value;
  return value.substr(8, 2) + "/" + value.substr(5, 2) + "/" + value.substr(0, 4) + " " +
         value.substr(kDateChars, kTimeChars);
}

}  // namespace

std::string adjustValue(std::string value, int typeCode) {
  if (settings.verbose) {
    char text[160];
    std::snprintf(text, sizeof text, "val:.100%.100s tipo:%x (num:%x; dat:%x)", value.c_str(),
                  static_cast<unsigned>(typeCode), 2u, 12u);
    verboseMessage("<adj>:", text);
  }
  // For numbers every '.' becomes ','. Other text needs looksDecimal for that, so "3.50" becomes
  // "3,50", while "v1.2a" keeps its point and only has tabs and line ends blanked.
  if (typeCode == XmlRecord::kNumberType || typeCode == XmlRecord::kNumberTextType) {
    std::replace(value.begin(), value.end(), '.', ',');
  } else if (typeCode == XmlRecord::kDateType) {
    value = isoToInputDate(value);
  } else if (!xmlSettings.decimalRewriteOff && looksDecimal(value)) {
    std::replace(value.begin(), value.end(), '.', ',');
  } else {
    for (char& c : value) {
      if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
  }
  return value;
}

void XmlRecord::addColumn(XmlColumn column) {
  // Only non-variable columns get a placeholder. The :C index is the position in columns_, which
  // matches the INSERT's names only when the record is filled in table order from empty.
  if (!column.fromVariable) documentColumns_.push_back(columns_.size());
  columns_.push_back(std::move(column));
  values_.emplace_back();
  sources_.emplace_back();
}

std::vector<std::string> XmlRecord::placeholders() const {
  std::vector<std::string> names;
  for (std::size_t i : documentColumns_) names.push_back(":C" + std::to_string(i));
  return names;
}

bool XmlRecord::bindField(const std::string& parentPath, const std::string& name, std::string value,
                          ValueSource source) {
  int found = findColumnName(name);
  if (found < 0 || static_cast<std::size_t>(found) >= columns_.size()) {
    logMessage(name, ":colonna non trovata");
    return false;
  }
  XmlColumn& column = columns_[static_cast<std::size_t>(found)];
  if (isRecordPath(parentPath)) column.recordLevel = true;
  // A variable column has its value written into the INSERT itself, so the bind succeeds without
  // storing anything.
  if (column.fromVariable) return true;
  value = adjustValue(std::move(value), column.typeCode);
  verboseMessage("ADJ_OK:");
  verboseMessage("ADJ_OK-1:", value);
  values_[static_cast<std::size_t>(found)] = std::move(value);
  sources_[static_cast<std::size_t>(found)] = source;
  column.bound = true;
  pending_ = true;
  verboseMessage("Bind_OK:", name);
  return true;
}

void XmlRecord::releaseColumns(std::size_t from) {
  // Example: with five columns, from 3, and column 1 record-level, columns 1, 3 and 4 are released
  // and 0 and 2 keep their values for the next row.
  for (std::size_t i = from; i < columns_.size(); ++i) columns_[i].bound = false;
  for (XmlColumn& column : columns_) {
    if (column.recordLevel) column.bound = false;
  }
}

const std::vector<std::string>& XmlRecord::takeRow() {
  row_.resize(documentColumns_.size());
  for (std::size_t p = 0; p < documentColumns_.size(); ++p) {
    std::size_t i = documentColumns_[p];
    if (!columns_[i].bound) values_[i].clear();
    row_[p] = values_[i];
  }
  pending_ = false;
  // row_ is reused, so the returned reference holds only until the next takeRow.
  return row_;
}

std::vector<ValueSource> XmlRecord::rowSources() const {
  std::vector<ValueSource> sources;
  for (std::size_t i : documentColumns_) {
    // Values bound without an element (the default source) are left out.
    if (columns_[i].bound && sources_[i].element) sources.push_back(sources_[i]);
  }
  return sources;
}

void XmlRecord::heldElements(std::vector<xml::Element>& held) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].bound && sources_[i].element) held.push_back(sources_[i].element);
  }
}

}  // namespace ordalo
