// The NO_XML= list: elements whose children the XML walk does not enter, matched by full path
// or by tag, without regard to letter case. Assigning replaces the whole list.
#pragma once

#include <string>
#include <vector>

namespace ordalo {

class TagExclusionList {
 public:
  static constexpr std::size_t kMaxEntries = 100;
  static constexpr std::size_t kMaxChars = 5000;  // terminators included

  // Replaces the list with the ";"-separated entries of `text`. Entries past the limits are
  // dropped.
  void assign(const std::string& text);
  // True when the element `tag` under `parentPath` ("/A/B") is not to be entered.
  bool excludes(const std::string& parentPath, const std::string& tag) const;
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// The one list of the process.
TagExclusionList& tagExclusionList();

}  // namespace ordalo
