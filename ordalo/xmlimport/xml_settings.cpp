/*
 * Holds the process-wide XML settings and the name and path tests the import shares: prefix
 * stripping, SQL quoting of column names and the case-blind record path check.
 */
#include "xmlimport/xml_settings.h"

#include "driver/messages.h"
#include "driver/run_settings.h"
#include "driver/text_helpers.h"

namespace ordalo {

XmlSettings xmlSettings;

std::string localName(std::string_view tag) {
  std::size_t colon = tag.find(':');
  // "p:Amount" gives "Amount"; "a:b:c" gives "b:c".
  return std::string(colon == std::string_view::npos ? tag : tag.substr(colon + 1));
}

std::string sqlColumnName(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  bool plain = !name.empty() && letter(name.front());
  for (char c : name) {
    plain = plain && (letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#');
  }
  if (plain) return std::string(name);
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    // Embedded quotes are doubled, so a"b becomes "a""b"; an empty name or one with a leading
    // digit is quoted too.
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

bool isRecordPath(const std::string& parentPath) {
  if (settings.verbose) {
    verboseMessage("record:", parentPath + " rec:" + xmlSettings.recordPath);
  }
  bool inside =
      !xmlSettings.recordPath.empty() && findNoCase(parentPath, xmlSettings.recordPath) != 0;
  if (!inside) verboseMessage("record_false:", parentPath);
  return inside;
}

}  // namespace ordalo
