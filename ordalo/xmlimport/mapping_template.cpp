/*
 * Reads a mapping template. readParameters takes option lines into the run and XML settings, while
 * open keeps every line holding " field=" and indexes it by the text before that mark. findColumn,
 * findArray and findAttributeColumns turn an element path into table column names through that
 * index. They share position_, the index just past the line used last, so a key that appears on
 * several lines is matched in file order, wrapping back to its first line. findArray also counts
 * occurrences per array number in counters_, which findColumn appends to column names; without
 * template input, names come from the tag itself.
 */
#include "xmlimport/mapping_template.h"

#include <algorithm>
#include <fstream>

#include "driver/messages.h"
#include "driver/run_settings.h"
#include "driver/tag_exclusion_list.h"
#include "driver/text_helpers.h"
#include "xmlimport/xml_settings.h"

namespace ordalo {

namespace {

constexpr std::string_view kFieldMark = " field=";
constexpr std::string_view kArrayMark = "[ARRAY_";

// Calls `use` with every line of the file, a carriage return before the line end dropped.
template <typename Use>
bool forEachLine(const std::string& fileName, Use use) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // The file is read in binary mode, so a Windows line end leaves its carriage return here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    use(line);
  }
  return true;
}

std::string trimmedValue(const std::string& line, std::size_t keyLength) {
  std::string value = line.substr(keyLength);
  return trimValue(value);
}

std::string columnName(std::string value) {
  trimRight(value);
  // The name ends at the first blank or colon, so "PRICE :N" gives "PRICE"; it is then cut to
  // kMaxColumnNameChars.
  value = value.substr(0, value.find_first_of(" :"));
  if (value.size() > MappingTemplate::kMaxColumnNameChars) {
    value.resize(MappingTemplate::kMaxColumnNameChars);
  }
  return value;
}

}  // namespace

bool MappingTemplate::readParameters(const std::string& fileName) {
  // No file name turns template input off and counts as success; a file that cannot be opened
  // returns false.
  if (fileName.empty()) {
    settings.templateInput = 0;
    return true;
  }
  struct Parameter {
    std::string_view key;
    std::string_view echo;
  };
  static constexpr Parameter kParameters[] = {{"XML=", "XML: "},
                                              {"NO_XML=", "NO_XML: "},
                                              {"NO_XML_ATTR=", "NO_XML_ATTR: "},
                                              {"NO_XML_DECIMAL=", "NO_XML_DECIMAL: "},
                                              {"XML_RECORD=", "XML_RECORD: "}};
  return forEachLine(fileName, [](std::string& line) {
    trimRight(line);
    // Each line matches at most one key, the first one it starts with. NO_XML_ATTR= and
    // NO_XML_DECIMAL= act on their presence alone and ignore any value.
    if (line.empty() || line[0] == '#') return;
    for (const Parameter& p : kParameters) {
      if (!line.starts_with(p.key)) continue;
      verboseMessage(p.echo, line);
      if (p.key == "XML=") {
        settings.xmlStartTag = trimmedValue(line, p.key.size());
      } else if (p.key == "NO_XML=") {
        tagExclusionList().assign(trimmedValue(line, p.key.size()));
      } else if (p.key == "NO_XML_ATTR=") {
        settings.noXmlAttributes = 1;
      } else if (p.key == "NO_XML_DECIMAL=") {
        xmlSettings.decimalRewriteOff = true;
      } else {
        xmlSettings.recordPath = trimmedValue(line, p.key.size());
      }
      return;
    }
  });
}

void MappingTemplate::open(const std::string& fileName) {
  // Reopening drops the lines, the index and the read position of any earlier template.
  close();
  forEachLine(fileName, [this](const std::string& line) {
    if (line.empty() || line[0] == '#') return;
    // Keys are element paths and carry no blank, so the first " field=" ends the key.
    std::size_t mark = line.find(kFieldMark);
    if (mark == std::string::npos) return;
    // Indexes are appended in file order, so each key's list stays sorted, as the lower_bound
    // searches need.
    byKey_[line.substr(0, mark)].push_back(mappings_.size());
    mappings_.push_back({line, line.substr(mark + kFieldMark.size())});
  });
}

void MappingTemplate::close() {
  mappings_.clear();
  byKey_.clear();
  position_ = 0;
}

const MappingTemplate::Mapping* MappingTemplate::findLine(const std::string& key) {
  auto found = byKey_.find(key);
  if (found == byKey_.end()) return nullptr;
  const std::vector<std::size_t>& at = found->second;
  auto next = std::lower_bound(at.begin(), at.end(), position_);
  std::size_t index = next != at.end() ? *next : at.front();
  position_ = index + 1;
  return &mappings_[index];
}

std::string MappingTemplate::findColumn(const std::string& parentPath, const std::string& tag,
                                        int arrayNumber) {
  if (!settings.templateInput) return localName(tag);
  const Mapping* mapping = findLine(parentPath + "/" + tag);
  if (mapping == nullptr) return {};
  std::string column = columnName(mapping->value);
  // Only numbers 1 to kArrayCounters - 1 add a suffix: if array 2 has been counted three times,
  // COL becomes COL_3.
  if (arrayNumber > 0 && arrayNumber < kArrayCounters) {
    column += "_" + std::to_string(counters_[static_cast<std::size_t>(arrayNumber)]);
  }
  return column;
}

std::vector<std::string> MappingTemplate::findAttributeColumns(const std::string& parentPath,
                                                               const std::string& tag,
                                                               const std::string& attribute) {
  if (!settings.templateInput) return {tag + "_#ATTR_" + attribute};
  std::vector<std::string> columns;
  auto found = byKey_.find(parentPath + "/" + tag + "_#ATTR_" + attribute);
  if (found != byKey_.end()) {
    // Lines from the read position to the end of the file first, then those before it.
    const std::vector<std::size_t>& at = found->second;
    auto split = std::lower_bound(at.begin(), at.end(), position_);
    for (auto i = split; i != at.end(); ++i) columns.push_back(columnName(mappings_[*i].value));
    for (auto i = at.begin(); i != split; ++i) columns.push_back(columnName(mappings_[*i].value));
  }
  // position_ goes back to 0, so the next lookup starts from the top of the template.
  position_ = 0;
  return columns;
}

int MappingTemplate::findArray(const std::string& parentPath, const std::string& tag) {
  if (!settings.templateInput) return -1;
  // findLine moves position_ even when the line turns out not to be an array.
  const Mapping* mapping = findLine(parentPath + "/" + tag);
  if (mapping == nullptr) return -1;
  std::string value = mapping->value;
  trimRight(value);
  if (!value.starts_with(kArrayMark)) return -1;
  std::string number = value.substr(kArrayMark.size());
  // The number ends at a blank or ']' and has at most kMaxArrayNumberChars characters; when
  // neither character is present, the cap alone cuts it.
  number = number.substr(0, std::min(number.find_first_of(" ]"), kMaxArrayNumberChars));
  verboseMessage("<line>:", mapping->line);
  verboseMessage("<array>:", number);
  int n = 0;
  for (char c : number) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    // Stopping as soon as n reaches kArrayCounters keeps n within counters_ and keeps the int from
    // growing further.
    if (n >= kArrayCounters) return -1;
  }
  // A value with no leading digit leaves n at 0, as "[ARRAY_0]" does, and neither is counted;
  // "[ARRAY_2]" returns 2 and adds one to counters_[2].
  if (n < 1) return -1;
  ++counters_[static_cast<std::size_t>(n)];
  return n;
}

}  // namespace ordalo
