// The walk over an XML document: from the start element, depth first in document order, it
// binds the text of every leaf element and every attribute to the pending row, closes a row at
// each repeated group (unless the template makes the group an array of numbered columns), and
// in a template output run describes the leaves instead of binding them. The walker owns the
// document and moves one current element through it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "xml/xml_document.h"

namespace ordalo {

class MappingTemplate;
class TemplateOutput;
class XmlRecord;

class XmlWalker {
 public:
  // Deeper documents are refused rather than walked with an unbounded stack.
  static constexpr int kMaxDepth = 1000;

  // `output` is null unless the run writes a template; `writeRecord` writes the pending row.
  XmlWalker(MappingTemplate& mapping, XmlRecord& record, TemplateOutput* output,
            std::function<void()> writeRecord);

  // Elements read since the walker last let go of what it passed, before it does so again.
  static constexpr std::size_t kReleaseEvery = 4096;

  // Reads the data file through and makes the start element current. False when the file
  // cannot be read or has no start element; a file that is not well-formed XML, or one the
  // reader cannot read whole (an entity it does not expand, text not in its character set,
  // elements nested deeper than kMaxDepth below the start element) throws
  // Common::BasicException naming the file and the reason.
  bool openDocument(const std::string& path);
  // The caller holds elements of the document beyond the pending row: `held` appends them and
  // returns the earliest element whose whole content must stay too (or an empty handle).
  // `keepRowStarts`: the content of each row's start element stays until the row is over.
  void holdElements(std::function<xml::Element(std::vector<xml::Element>&)> held,
                    bool keepRowStarts) {
    held_ = std::move(held);
    keepRowStarts_ = keepRowStarts;
  }
  // How many elements are read before the walker lets go of what it passed (kReleaseEvery).
  void releaseEvery(std::size_t elements) { releaseEvery_ = elements; }
  // The run has no table: elements are described, nothing is bound.
  void describeOnly() { bindValues_ = false; }
  // Handles the current element and its following siblings at `level`, whose elements' parent
  // path is `parentPath`, and everything below them. Throws Common::BasicException past
  // kMaxDepth, and when the file changed while it was read.
  bool walk(int level, const std::string& parentPath);
  // The element being walked.
  const xml::Element& current() const { return current_; }
  // The element the pending row began at: the start element, or the repeated element whose
  // arrival wrote the row before.
  const xml::Element& rowStart() const { return rowStart_; }
  const xml::Document& document() const { return document_; }

 private:
  bool walkLevel(int level, const std::string& parentPath);
  void processNode(int level, const std::string& parentPath);
  // Lets the document go of the elements the walk has passed and nobody holds.
  void releasePassed();
  void trace(const char* format, int level, const std::string& parentPath) const;

  MappingTemplate& mapping_;
  XmlRecord& record_;
  TemplateOutput* output_;
  std::function<void()> writeRecord_;
  std::function<xml::Element(std::vector<xml::Element>&)> held_;
  bool keepRowStarts_ = false;
  std::size_t releaseEvery_ = kReleaseEvery;
  std::string path_;
  xml::Document document_;
  xml::Element current_;
  bool bindValues_ = true;
  int arrayNumber_ = 0;  // 0, or the array whose repetition is being walked
  xml::Element rowStart_;
};

}  // namespace ordalo
