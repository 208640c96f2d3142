// A read-only XML document held in memory, and small handles over its elements and
// attributes. The document owns every node; handles are plain values that stay valid while
// the document lives. The document is read in the character set it declares and held as UTF-8.
// The five predefined entities and character references are expanded; a DTD is skipped unread,
// and a reference to any other entity (one the DTD declares, or none does) makes the document
// one that cannot be read: its text is never taken as it stands. Nothing here throws.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
struct xml_node_struct;
struct xml_attribute_struct;
}  // namespace pugi

namespace xml {

class Attribute {
 public:
  Attribute() = default;
  explicit operator bool() const { return attribute_ != nullptr; }
  const char* name() const;
  const char* value() const;
  // The attribute after this one on the same element; empty at the last.
  Attribute next() const;

 private:
  friend class Element;
  explicit Attribute(pugi::xml_attribute_struct* attribute) : attribute_(attribute) {}
  pugi::xml_attribute_struct* attribute_ = nullptr;
};

class Element {
 public:
  Element() = default;
  explicit operator bool() const { return node_ != nullptr; }
  // The same element of the same document.
  bool operator==(const Element& other) const { return node_ == other.node_; }
  // A value that tells the elements of a document apart, for keys of maps.
  const void* id() const { return node_; }
  // The full tag, namespace prefix included.
  const char* tag() const;
  // The element's own text (its text and CDATA children joined), with the white space around
  // the whole removed (blanks written as character references too); empty when none.
  std::string text() const;
  bool hasChildElements() const;
  // Navigation among elements only (text, comments and processing instructions are passed
  // over); an empty handle where there is no such element.
  Element firstChild() const;
  Element nextSibling() const;
  Element previousSibling() const;
  Element parent() const;
  Attribute firstAttribute() const;
  // The first element tagged `tag` after this one in document order (its descendants first,
  // then what follows it), not leaving the document's root element; empty when there is none.
  Element findNext(std::string_view tag) const;
  // How many levels of elements lie below this one: 0 for an element without child elements.
  int levelsBelow() const;

 private:
  friend class Document;
  explicit Element(pugi::xml_node_struct* node) : node_(node) {}
  pugi::xml_node_struct* node_ = nullptr;
};

class Document {
 public:
  enum class Status { kLoaded, kCannotRead, kNotWellFormed };
  struct LoadResult {
    Status status = Status::kCannotRead;
    std::string description;  // the reader's reason, empty when loaded
    std::size_t offset = 0;   // byte offset of the fault in the document as UTF-8
    std::size_t line = 0;     // line of the fault, from 1; 0 when unknown
  };

  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Reads and parses the file, replacing what was loaded before.
  LoadResult load(const std::string& path);
  // Parses the bytes of a document, as `load` does those of a file.
  LoadResult parse(std::string_view bytes);
  // The root element; empty before a successful load.
  Element root() const;
  // The character set the XML declaration names, for a document written one byte or more a
  // character (UTF-8, ISO-8859-1, ...); empty without a declaration and for UTF-16 and UTF-32.
  const std::string& declaredEncoding() const { return declaredEncoding_; }

 private:
  LoadResult parseOwned(std::string bytes);

  std::unique_ptr<pugi::xml_document> document_;
  std::string text_;  // the document as UTF-8, parsed in place: the nodes' texts live here
  std::string declaredEncoding_;
};

}  // namespace xml
