/*
 * Holds upper-cased NO_XML= entries and checks each element's full path and bare tag against them.
 */
#include "driver/tag_exclusion_list.h"

#include "driver/messages.h"
#include "driver/text_helpers.h"

namespace ordalo {

void TagExclusionList::assign(const std::string& text) {
  entries_.clear();
  std::size_t chars = 0;
  // Uses the process-wide tokenizer, so nothing inside this loop may start another tokenization.
  for (auto piece = nextToken(text, ";"); piece; piece = nextToken(";")) {
    // Each entry costs its length plus one. The first entry that would pass either limit ends the
    // loop, so later, shorter entries are dropped too.
    if (entries_.size() == kMaxEntries || chars + piece->size() + 1 > kMaxChars) break;
    chars += piece->size() + 1;
    entries_.push_back(upperCase(*piece));
  }
  verboseMessage("<escluso_tag>:", entries_.empty() ? std::string() : entries_.front());
}

bool TagExclusionList::excludes(const std::string& parentPath, const std::string& tag) const {
  // "/A/B" and "c" give "/A/B/C".
  std::string path = upperCased(parentPath + "/" + tag);
  std::string upperTag = upperCased(tag);
  for (const auto& entry : entries_) {
    if (entry == path || entry == upperTag) {
      verboseMessage("<ESCLUSO>:", tag);
      return true;
    }
  }
  return false;
}

TagExclusionList& tagExclusionList() {
  static TagExclusionList list;
  return list;
}

}  // namespace ordalo
