#include "xml/xml_document.h"

#include <cstdio>
#include <cstring>
#include <pugixml.hpp>

namespace xml {

namespace {

pugi::xml_node node(pugi::xml_node_struct* p) {
  return pugi::xml_node(p);
}

bool isElement(const pugi::xml_node& n) {
  return n.type() == pugi::node_element;
}

// True when the file starts like UTF-16 or UTF-32 text (a byte order mark, or "<" as a wide
// character), the only cases in which the reader is let to convert.
bool startsWide(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  unsigned char b[4] = {1, 1, 1, 1};
  std::size_t n = std::fread(b, 1, sizeof b, f);
  std::fclose(f);
  if (n < 2) return false;
  if ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE)) return true;
  return (b[0] == '<' && b[1] == 0) || (b[0] == 0 && b[1] == '<') ||
         (n == 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF);
}

}  // namespace

const char* Attribute::name() const {
  return pugi::xml_attribute(attribute_).name();
}

const char* Attribute::value() const {
  return pugi::xml_attribute(attribute_).value();
}

Attribute Attribute::next() const {
  return Attribute(pugi::xml_attribute(attribute_).next_attribute().internal_object());
}

const char* Element::tag() const {
  return node(node_).name();
}

std::string Element::text() const {
  std::string text;
  for (pugi::xml_node child = node(node_).first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

bool Element::hasChildElements() const {
  for (pugi::xml_node child = node(node_).first_child(); child; child = child.next_sibling()) {
    if (isElement(child)) return true;
  }
  return false;
}

Element Element::firstChild() const {
  pugi::xml_node child = node(node_).first_child();
  while (child && !isElement(child)) child = child.next_sibling();
  return Element(child.internal_object());
}

Element Element::nextSibling() const {
  pugi::xml_node sibling = node(node_).next_sibling();
  while (sibling && !isElement(sibling)) sibling = sibling.next_sibling();
  return Element(sibling.internal_object());
}

Element Element::previousSibling() const {
  pugi::xml_node sibling = node(node_).previous_sibling();
  while (sibling && !isElement(sibling)) sibling = sibling.previous_sibling();
  return Element(sibling.internal_object());
}

Element Element::parent() const {
  pugi::xml_node up = node(node_).parent();
  return Element(isElement(up) ? up.internal_object() : nullptr);
}

Attribute Element::firstAttribute() const {
  return Attribute(node(node_).first_attribute().internal_object());
}

Element Element::findNext(std::string_view tag) const {
  // Walks the tree in document order without recursion, so that depth costs no stack.
  pugi::xml_node at = node(node_);
  pugi::xml_node root = at.root().first_child();
  while (root && !isElement(root)) root = root.next_sibling();
  while (at) {
    pugi::xml_node next = at.first_child();
    while (!next && at && at != root) {
      next = at.next_sibling();
      if (!next) at = at.parent();
    }
    if (!next) break;
    at = next;
    if (isElement(at) && std::strlen(at.name()) == tag.size() && tag == at.name()) {
      return Element(at.internal_object());
    }
  }
  return Element();
}

Document::Document() : document_(std::make_unique<pugi::xml_document>()) {}

Document::~Document() = default;

Document::LoadResult Document::load(const std::string& path) {
  // Expands the predefined entities and character references; the document type declaration
  // is skipped unread. Text nodes made only of white space are dropped.
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                           pugi::parse_wconv_attribute | pugi::parse_trim_pcdata |
                           pugi::parse_declaration;
  const bool wide = startsWide(path);
  const pugi::xml_encoding encoding = wide ? pugi::encoding_auto : pugi::encoding_utf8;
  pugi::xml_parse_result parsed = document_->load_file(path.c_str(), options, encoding);
  LoadResult result;
  declaredEncoding_.clear();
  if (parsed) {
    pugi::xml_node first = document_->first_child();
    if (!wide && first.type() == pugi::node_declaration) {
      declaredEncoding_ = first.attribute("encoding").value();
    }
    result.status = Status::kLoaded;
    return result;
  }
  result.description = parsed.description();
  result.offset = static_cast<std::size_t>(parsed.offset);
  result.status =
      (parsed.status == pugi::status_file_not_found || parsed.status == pugi::status_io_error ||
       parsed.status == pugi::status_out_of_memory)
          ? Status::kCannotRead
          : Status::kNotWellFormed;
  document_->reset();
  return result;
}

Element Document::root() const {
  return Element(document_->document_element().internal_object());
}

}  // namespace xml
