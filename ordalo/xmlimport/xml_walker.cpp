/*
 * Walks the loaded document depth first from its start element, moving one current element down to
 * children and across siblings, with one walkLevel call per level. processNode binds each mapped
 * leaf text and attribute to the XmlRecord, or describes leaves in a template output run. A
 * sibling that repeats the previous tag with child elements either continues a numbered array or
 * writes the pending row through writeRecord_ and begins the next. Passed elements are released as
 * the walk goes, except those still held.
 */
#include "xmlimport/xml_walker.h"

#include <cstdio>
#include <string_view>

#include "driver/messages.h"
#include "driver/run_settings.h"
#include "driver/tag_exclusion_list.h"
#include "oci7/basic_exception.h"
#include "xmlimport/mapping_template.h"
#include "xmlimport/template_output.h"
#include "xmlimport/xml_record.h"
#include "xmlimport/xml_settings.h"

namespace ordalo {

namespace {

// Schema elements are never walked into, so their content is neither bound nor described.
constexpr std::string_view kSchemaTag = "xs:schema";

std::string firstChars(const std::string& text, std::size_t count) {
  return text.substr(0, count);
}

}  // namespace

XmlWalker::XmlWalker(MappingTemplate& mapping, XmlRecord& record, TemplateOutput* output,
                     std::function<void()> writeRecord)
    : mapping_(mapping), record_(record), output_(output), writeRecord_(std::move(writeRecord)) {}

// The file is loaded whole with the start tag and depth limit; a document that is too deep or
// malformed throws, and other load failures return false.
bool XmlWalker::openDocument(const std::string& path) {
  path_ = path;
  const std::string& start = settings.xmlStartTag;
  // Measured while the document is first read, before anything is written, so that a
  // document the walk cannot finish changes nothing in the table. Excluded elements count too.
  xml::Document::LoadResult loaded = document_.load(path, {start, kMaxDepth});
  if (loaded.status == xml::Document::Status::kTooDeep) {
    throw Common::BasicException(("documento XML troppo profondo: oltre " +
                                  std::to_string(kMaxDepth) + " livelli sotto " +
                                  loaded.description)
                                     .substr(0, 1000)
                                     .c_str());
  }
  if (loaded.status != xml::Document::Status::kLoaded) {
    verboseMessage("Errore su apertura file");
    if (loaded.status == xml::Document::Status::kNotWellFormed) {
      std::string where = loaded.line > 0 ? " (riga " + std::to_string(loaded.line) + ")" : "";
      throw Common::BasicException(
          ("Errore su apertura file " + path + ": " + loaded.description + where).c_str());
    }
    return false;
  }
  try {
    current_ = document_.root();
    verboseMessage("RootTAG:", current_.tag());
    if (!start.empty() && start != current_.tag()) {
      verboseMessage("OpenFindTAG:", start);
      xml::Element found = current_.findNext(start);
      if (!found) {
        verboseMessage("FindTag:", current_.tag());
        return false;
      }
      current_ = found;
      verboseMessage("FindTag:", current_.tag());
    }
  } catch (const xml::ReadError& e) {
    throw Common::BasicException(("Errore su apertura file " + path + ": " + e.what()).c_str());
  }
  verboseMessage("OpenTAG:", current_.tag());
  return true;
}

// Runs once releaseEvery_ elements have been read since the last release; everything from the
// earliest of the current element, the row start (with keepRowStarts_) and the caller's earliest
// element stays, plus what `held` lists.
void XmlWalker::releasePassed() {
  if (document_.elementsSinceRelease() < releaseEvery_) return;
  std::vector<xml::Element> held{current_, rowStart_};
  record_.heldElements(held);
  xml::Element from = current_;
  if (keepRowStarts_ && rowStart_ && rowStart_.id() < from.id()) from = rowStart_;
  if (held_) {
    xml::Element earliest = held_(held);
    if (earliest && earliest.id() < from.id()) from = earliest;
  }
  document_.release(from, held);
}

void XmlWalker::trace(const char* format, int level, const std::string& parentPath) const {
  if (!settings.verbose) return;
  std::string tag = current_.tag();
  // A group's own text is known only at its end: the trace shows the text of leaves.
  std::string text = current_.hasChildElements() ? std::string() : firstChars(current_.text(), 40);
  // The first snprintf only measures; the buffer gets one extra byte for the terminator, which is
  // dropped afterwards.
  int size = std::snprintf(nullptr, 0, format, level, parentPath.c_str(), localName(tag).c_str(),
                           text.c_str());
  std::string line(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(line.data(), line.size(), format, level, parentPath.c_str(), localName(tag).c_str(),
                text.c_str());
  line.pop_back();
  verboseMessage(line);
}

bool XmlWalker::walk(int level, const std::string& parentPath) {
  try {
    return walkLevel(level, parentPath);
  } catch (const xml::ReadError& e) {
    throw Common::BasicException(("Errore su apertura file " + path_ + ": " + e.what()).c_str());
  }
}

bool XmlWalker::walkLevel(int level, const std::string& parentPath) {
  if (level > kMaxDepth) {
    throw Common::BasicException(("documento XML troppo profondo: oltre " +
                                  std::to_string(kMaxDepth) + " livelli sotto " + parentPath)
                                     .substr(0, 1000)
                                     .c_str());
  }
  verboseMessage("Start:", current_.tag());
  // Level 0 at the start element opens a table section, clears every bound column and makes this
  // element the row start.
  if (level == 0 && (settings.xmlStartTag.empty() || settings.xmlStartTag == current_.tag())) {
    if (output_ != nullptr) output_->beginTableSection(parentPath, current_.tag());
    record_.releaseColumns(0);
    rowStart_ = current_;
  }
  verboseMessage("next:", current_.tag());
  // Level 0's first element is not processed; deeper levels process their first child here and
  // later siblings inside the loop.
  if (level > 0) processNode(level, parentPath);
  trace("(%2.2d) %s/%s=%.40s", level, parentPath);
  const std::size_t columnCount = record_.columnCount();
  bool skip = false;
  for (;;) {
    const std::string tag = current_.tag();
    // `skip` is set only after a repetition that started a new row, so in a template output run
    // that repetition's children are not described again.
    if (!tagExclusionList().excludes(parentPath, tag) && tag != kSchemaTag &&
        !(output_ != nullptr && skip)) {
      xml::Element child = current_.firstChild();
      if (child) {
        xml::Element here = current_;
        current_ = child;
        walkLevel(level + 1, parentPath + "/" + tag);
        current_ = here;
        arrayNumber_ = 0;
        if (settings.verbose) {
          char depth[16];
          std::snprintf(depth, sizeof depth, "%2.2d", level);
          verboseMessage(std::string("<Ramo>(") + depth + "):", parentPath);
        }
      }
    }
    skip = false;
    xml::Element next = current_.nextSibling();
    if (!next) break;
    current_ = next;
    const std::string newTag = current_.tag();
    // When a start tag is set, a level-0 sibling with another tag ends the walk.
    if (level == 0 && !settings.xmlStartTag.empty() && newTag != settings.xmlStartTag) break;
    // A sibling with child elements and the previous sibling's tag is a repetition: an array
    // number from the template keeps filling the same row, while 0 closes it.
    if (current_.hasChildElements() && newTag == tag) {
      int n = mapping_.findArray(parentPath, newTag);
      arrayNumber_ = n;
      if (n > 0) {
        verboseMessage("=====ARRAY " + std::to_string(n) + " ====", parentPath);
      } else {
        verboseMessage("=====INSERT==========", parentPath);
        // The row is written before rowStart_ moves, so the writer still sees the element this row
        // began at.
        if (record_.pending()) writeRecord_();
        rowStart_ = current_;
        skip = true;
        record_.releaseColumns(columnCount);
      }
    }
    releasePassed();
    processNode(level, parentPath);
    trace("(S:%2.2d)%s/%s=%.40s", level, parentPath);
  }
  if (settings.verbose) {
    char depth[16];
    std::snprintf(depth, sizeof depth, "%2.2d", level);
    verboseMessage(std::string("Out(") + depth + "):", parentPath);
  }
  // True for any level below the top, false at level 0.
  return level >= 1;
}

void XmlWalker::processNode(int level, const std::string& parentPath) {
  const bool leaf = !current_.hasChildElements();
  const std::string tag = current_.tag();
  if (output_ != nullptr && leaf) {
    if (level == 0) {
      output_->beginTableSection(parentPath, tag);
    } else {
      output_->describeElement(parentPath, current_);
    }
    return;
  }
  // Non-leaf elements of an output run come this far, so their attributes are bound unless
  // describeOnly was called.
  if (!bindValues_) return;
  std::string column = mapping_.findColumn(parentPath, tag, arrayNumber_);
  // Only leaf text is bound; the source pair, with no attribute name, records where the value came
  // from.
  if (!column.empty() && leaf) {
    record_.bindField(parentPath, column, current_.text(), {current_, nullptr});
  }
  if (settings.noXmlAttributes) return;
  for (xml::Attribute a = current_.firstAttribute(); a; a = a.next()) {
    if (settings.verbose) {
      verboseMessage("(SA:)" + parentPath + "/" + tag + "_#ATTR_" + a.name() + "=" +
                     firstChars(a.value(), 40));
    }
    // One attribute may feed several columns, each bound with the attribute's name in its source.
    for (const std::string& name : mapping_.findAttributeColumns(parentPath, tag, a.name())) {
      record_.bindField(parentPath, name, a.value(), {current_, a.name()});
    }
  }
}

}  // namespace ordalo
