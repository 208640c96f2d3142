// The XML import's reading of a document: the input is the data file, optionally after a first
// line "XML=tag" naming the start element. The document is read as a stream (character set,
// references, depth) and walked into the rows of a table of text and number columns, the walker
// letting go of what it passed after every element while each row's elements are kept for a
// reject document. A document the reader takes must give rows of whole UTF-8 text and a reject
// document that reads back; one it refuses must say why.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "import/value_expressions.h"
#include "oci7/basic_exception.h"
#include "ordalo_state.h"
#include "xml/xml_document.h"
#include "xmlimport/mapping_template.h"
#include "xmlimport/xml_record.h"
#include "xmlimport/xml_reject_document.h"
#include "xmlimport/xml_settings.h"
#include "xmlimport/xml_walker.h"

namespace {

bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || c > 0xF4 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::resetOrdalo();
  ordalo::xmlSettings = ordalo::XmlSettings{};
  std::string_view text = fuzz::asText(data, size);
  if (text.starts_with("XML=")) {
    std::size_t end = text.find('\n');
    ordalo::settings.xmlStartTag = std::string(text.substr(4, end == text.npos ? end : end - 4));
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
  }
  fuzz::writeScratch(text);

  ordalo::MappingTemplate mapping;
  ordalo::XmlRecord record;
  ordalo::tableColumns = {"CODE", "B", "H", "PRICE", "PRICE_#ATTR_CURRENCY", "LABEL"};
  for (const std::string& name : ordalo::tableColumns) {
    record.addColumn({name, name == "PRICE" ? ordalo::XmlRecord::kNumberType : 1, false});
  }
  std::size_t rows = 0;
  ordalo::XmlRejectDocument rejects;
  ordalo::XmlWalker* walking = nullptr;
  ordalo::XmlWalker walker(mapping, record, nullptr, [&] {
    ++rows;
    rejects.addRow(walking->rowStart(), record.rowSources());
    for (const std::string& value : record.takeRow()) {
      fuzz::require(isUtf8(value), "a row's values are UTF-8 text");
    }
  });
  walking = &walker;
  walker.holdElements([](std::vector<xml::Element>&) { return xml::Element(); }, true);
  walker.releaseEvery(1);
  try {
    if (!walker.openDocument(fuzz::scratchFile())) return 0;
  } catch (const Common::BasicException& e) {
    fuzz::require(e.getMessage() != nullptr && *e.getMessage() != '\0', "a refusal says why");
    return 0;
  }
  std::vector<xml::Element> pending{walker.document().root()};
  while (!pending.empty()) {
    const xml::Element e = pending.back();
    pending.pop_back();
    const std::string own = e.text();
    fuzz::require(isUtf8(own), "element text is UTF-8");
    fuzz::require(own.empty() || (!isBlank(own.front()) && !isBlank(own.back())),
                  "element text is trimmed");
    for (xml::Attribute a = e.firstAttribute(); a; a = a.next()) {
      fuzz::require(isUtf8(a.value()), "attribute values are UTF-8");
    }
    for (xml::Element c = e.firstChild(); c; c = c.nextSibling()) pending.push_back(c);
  }
  walker.walk(0, "");
  if (record.pending()) {
    rejects.addRow(walker.rowStart(), record.rowSources());
    record.takeRow();
    ++rows;
  }
  fuzz::require(rows <= text.size(), "no more rows than the document has bytes");
  if (!rejects.empty()) {
    xml::Document again;
    fuzz::require(again.parse(rejects.text("UTF-8")).status == xml::Document::Status::kLoaded,
                  "the reject document reads back");
  }
  return 0;
}
