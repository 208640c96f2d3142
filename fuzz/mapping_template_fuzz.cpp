// The XML import's mapping template: the input is the template file. Its parameter lines are
// applied, then every key the file names is looked up as an element, an attribute and an array,
// twice over, as the walk would. Column names are at most 32 characters and hold no blank and
// no ":"; arrays are numbered 1 to 63; lookups never fail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "ordalo_state.h"
#include "xmlimport/mapping_template.h"
#include "xmlimport/xml_settings.h"

namespace {

void requireColumn(const std::string& column, std::size_t suffixRoom) {
  fuzz::require(column.size() <= ordalo::MappingTemplate::kMaxColumnNameChars + suffixRoom,
                "a column name is at most 32 characters, and its array suffix");
  fuzz::require(column.find_first_of(" :") == std::string::npos,
                "a column name ends at a blank or a colon");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::resetOrdalo();
  ordalo::xmlSettings = ordalo::XmlSettings{};
  std::string_view text = fuzz::asText(data, size);
  fuzz::writeScratch(text);
  ordalo::settings.templateInput = 1;
  ordalo::MappingTemplate mapping;
  fuzz::require(mapping.readParameters(fuzz::scratchFile()), "the template opens");
  mapping.open(fuzz::scratchFile());

  // Each line's text before " field=", split as a key: parent path, "/", tag.
  std::vector<std::pair<std::string, std::string>> keys;
  for (const std::string& line : fuzz::splitParts(text, '\n')) {
    const std::string key = line.substr(0, line.find(" field="));
    const std::size_t slash = key.rfind('/');
    if (slash == std::string::npos) continue;
    keys.emplace_back(key.substr(0, slash), key.substr(slash + 1));
    if (keys.size() == 64) break;
  }
  for (int round = 0; round < 2; ++round) {
    for (const auto& [parent, tag] : keys) {
      const int array = mapping.findArray(parent, tag);
      fuzz::require(array == -1 || (array >= 1 && array < ordalo::MappingTemplate::kArrayCounters),
                    "arrays are numbered 1 to 63");
      requireColumn(mapping.findColumn(parent, tag, array > 0 ? array : 0), 11);
      const std::size_t mark = tag.find("_#ATTR_");
      if (mark != std::string::npos) {
        for (const std::string& column :
             mapping.findAttributeColumns(parent, tag.substr(0, mark), tag.substr(mark + 7))) {
          requireColumn(column, 0);
        }
      }
    }
  }
  mapping.close();
  return 0;
}
