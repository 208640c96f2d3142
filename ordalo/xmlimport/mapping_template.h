// The mapping template of an XML import: its parameter lines (which override the command
// line) and the lookups that name the table column for an element or attribute path.
// Lookups behave as a reader going round the file: each starts where the previous one stopped
// and takes the first matching line from there, wrapping at the end; the file is read once and
// indexed, so a lookup costs the same wherever its line is. Also holds the 64 array counters
// (never reset in the process). Nothing here throws; a file that cannot be read matches nothing.
#pragma once

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace ordalo {

class MappingTemplate {
 public:
  static constexpr int kArrayCounters = 64;
  static constexpr std::size_t kMaxColumnNameChars = 32;
  static constexpr std::size_t kMaxArrayNumberChars = 32;

  // Applies the parameter lines of the file (XML=, NO_XML=, NO_XML_ATTR=, NO_XML_DECIMAL=,
  // XML_RECORD=). An empty name switches template input off. False when the file cannot be
  // opened (nothing is read; the lookups will find nothing).
  bool readParameters(const std::string& fileName);
  // Reads the file's mapping lines for the lookups; the read position is at its start.
  void open(const std::string& fileName);
  void close();

  // The column for the element `tag` under `parentPath`: the template line's column name, with
  // "_" and the array's counter appended for an array number above 0; empty when no line
  // matches. Without template input, the local name of the tag.
  std::string findColumn(const std::string& parentPath, const std::string& tag, int arrayNumber);
  // Every column named for the attribute, starting from the read position and wrapping; the
  // read position is then the start of the file. Without template input, tag_#ATTR_attribute.
  std::vector<std::string> findAttributeColumns(const std::string& parentPath,
                                                const std::string& tag,
                                                const std::string& attribute);
  // The array (1 to 63) whose marker line the element's first matching line is, after adding 1
  // to its counter; -1 for anything else and without template input.
  int findArray(const std::string& parentPath, const std::string& tag);

  unsigned arrayCounter(int number) const { return counters_.at(static_cast<std::size_t>(number)); }

 private:
  struct Mapping {
    std::string line;   // the whole line, for traces
    std::string value;  // the text after "field="
  };
  // The line matching `key` first from the read position (wrapping), or nullptr; the read
  // position moves just past it.
  const Mapping* findLine(const std::string& key);

  std::vector<Mapping> mappings_;  // mapping lines in file order
  // Key (the text before " field=") -> indexes into mappings_, ascending.
  std::unordered_map<std::string, std::vector<std::size_t>> byKey_;
  std::size_t position_ = 0;  // index into mappings_ where the next lookup starts
  std::array<unsigned, kArrayCounters> counters_{};
};

}  // namespace ordalo
