// The XML import's own settings, which only the mapping template sets (the command-line ones
// live in RunSettings), and the small name and path tests every part of the import shares.
#pragma once

#include <string>
#include <string_view>

namespace ordalo {

struct XmlSettings {
  // NO_XML_DECIMAL=: text columns keep a decimal point as it is.
  bool decimalRewriteOff = false;
  // XML_RECORD=: values bound under a parent path that contains this text are record-level.
  std::string recordPath;
};

// The one record of the process.
extern XmlSettings xmlSettings;

// The tag without its namespace prefix: the text after the first ":", or the whole tag.
std::string localName(std::string_view tag);

// A column name as the import's INSERT and the table script of a template write it: as it is
// when it is a plain identifier (a letter, then letters, digits, "_", "$" and "#"); otherwise,
// as for a prefixed attribute's "p:Amount_#ATTR_cur", in double quotes, which the SQL reader
// takes as one name.
std::string sqlColumnName(std::string_view name);

// True when the record path is set and occurs in `parentPath` regardless of letter case.
bool isRecordPath(const std::string& parentPath);

}  // namespace ordalo
