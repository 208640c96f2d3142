#include "xml/xml_document.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>

#include "xml/xml_encoding.h"

namespace xml {

namespace {

pugi::xml_node node(pugi::xml_node_struct* p) {
  return pugi::xml_node(p);
}

bool isElement(const pugi::xml_node& n) {
  return n.type() == pugi::node_element;
}

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameChar(unsigned char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(char*& out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char predefinedEntity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  return 0;
}

struct Fault {
  std::string description;
  const char* at = nullptr;  // where in the text
};

// Expands the character references and predefined entities of the text `s` in place (each
// expansion is shorter than its reference). Any other entity reference is a fault: the
// document's DTD is not read, so its meaning is unknown, and taking it as literal text would
// store something the document does not say. An "&" that starts no reference stays as it is.
bool expandReferences(char* s, Fault& fault) {
  char* out = std::strchr(s, '&');
  if (out == nullptr) return true;
  const char* in = out;
  while (*in != '\0') {
    if (*in != '&') {
      *out++ = *in++;
      continue;
    }
    const char* p = in + 1;
    if (*p == '#') {
      const bool hex = *++p == 'x';
      if (hex) ++p;
      const char* digits = p;
      char32_t cp = 0;
      for (int d; (d = digitValue(*p, hex)) >= 0; ++p) {
        cp = std::min<char32_t>(cp * (hex ? 16 : 10) + static_cast<char32_t>(d), 0x110000);
      }
      if (p == digits || *p != ';' || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        fault = {
            "riferimento a un carattere non valido: " +
                std::string(in, static_cast<std::size_t>(std::min<std::ptrdiff_t>(p - in + 1, 16))),
            in};
        return false;
      }
      appendUtf8(out, cp);
      in = p + 1;
      continue;
    }
    if (!isNameStart(static_cast<unsigned char>(*p))) {
      *out++ = *in++;
      continue;
    }
    const char* name = p;
    while (isNameChar(static_cast<unsigned char>(*p))) ++p;
    if (*p != ';') {
      *out++ = *in++;
      continue;
    }
    const std::string_view entity(name, static_cast<std::size_t>(p - name));
    const char c = predefinedEntity(entity);
    if (c == 0) {
      fault = {"riferimento a un'entita' che non viene espansa: &" +
                   std::string(entity.substr(0, 64)) + ";",
               in};
      return false;
    }
    *out++ = c;
    in = p + 1;
  }
  *out = '\0';
  return true;
}

// Expands the references of every text and attribute value of the document, in document order.
bool expandDocument(pugi::xml_document& document, Fault& fault) {
  pugi::xml_node n = document.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata) {
      if (!expandReferences(const_cast<char*>(n.value()), fault)) return false;
    } else if (isElement(n)) {
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        if (!expandReferences(const_cast<char*>(a.value()), fault)) return false;
      }
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  return true;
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
  std::size_t first = 0;
  while (first < text.size() && isWhiteSpace(text[first])) ++first;
  std::size_t last = text.size();
  while (last > first && isWhiteSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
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

int Element::levelsBelow() const {
  // Iterative, so that a deep document costs no stack.
  int deepest = 0;
  int level = 0;
  pugi::xml_node n = node(node_);
  for (;;) {
    if (isElement(n) && n.first_child()) {
      n = n.first_child();
      ++level;
    } else {
      while (level > 0 && !n.next_sibling()) {
        n = n.parent();
        --level;
      }
      if (level == 0) break;
      n = n.next_sibling();
    }
    if (isElement(n)) deepest = std::max(deepest, level);
  }
  return deepest;
}

Document::Document() : document_(std::make_unique<pugi::xml_document>()) {}

Document::~Document() = default;

Document::LoadResult Document::load(const std::string& path) {
  std::string bytes;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (in) {
    const std::streamoff size = in.tellg();
    if (size > 0) {
      bytes.resize(static_cast<std::size_t>(size));
      in.seekg(0);
      in.read(bytes.data(), size);
      bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
  }
  if (!in) {
    const int error = errno;
    document_->reset();
    text_.clear();
    declaredEncoding_.clear();
    LoadResult result;
    result.description = std::strerror(error);
    return result;
  }
  return parseOwned(std::move(bytes));
}

Document::LoadResult Document::parse(std::string_view bytes) {
  return parseOwned(std::string(bytes));
}

Document::LoadResult Document::parseOwned(std::string bytes) {
  document_->reset();
  text_.clear();
  declaredEncoding_.clear();
  LoadResult result;
  result.status = Status::kNotWellFormed;
  auto lineAt = [this](std::size_t offset) {
    offset = std::min(offset, text_.size());
    return static_cast<std::size_t>(std::count(text_.data(), text_.data() + offset, '\n')) + 1;
  };

  DecodedText decoded = decodeDocument(std::move(bytes));
  if (!decoded.ok) {
    result.description = decoded.error;
    result.offset = decoded.offset;
    result.line = decoded.line;
    return result;
  }
  text_ = std::move(decoded.text);
  if (!decoded.wide) declaredEncoding_ = decoded.encoding;

  // Parsed in place: the texts stay in text_. References are expanded afterwards by this
  // reader itself, so that an entity it cannot expand is found, not kept as text. Text nodes
  // made only of white space are dropped.
  const unsigned options =
      pugi::parse_cdata | pugi::parse_eol | pugi::parse_wconv_attribute | pugi::parse_declaration;
  pugi::xml_parse_result parsed =
      document_->load_buffer_inplace(text_.data(), text_.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    result.description = parsed.description();
    result.offset = static_cast<std::size_t>(parsed.offset);
    result.line = lineAt(result.offset);
    document_->reset();
    text_.clear();
    return result;
  }
  Fault fault;
  if (!expandDocument(*document_, fault)) {
    result.description = fault.description;
    if (fault.at >= text_.data() && fault.at < text_.data() + text_.size()) {
      result.offset = static_cast<std::size_t>(fault.at - text_.data());
      result.line = lineAt(result.offset);
    }
    document_->reset();
    text_.clear();
    return result;
  }
  if (!document_->document_element()) {
    result.description = "nessun elemento";
    document_->reset();
    text_.clear();
    return result;
  }
  result.status = Status::kLoaded;
  return result;
}

Element Document::root() const {
  return Element(document_->document_element().internal_object());
}

}  // namespace xml
