// A read-only XML document held in memory, and small handles over its elements and
// attributes. The document owns every node; handles are plain values that stay valid while
// the document lives. Element text arrives with surrounding white space trimmed; the five
// predefined entities and character references are expanded, nothing else: a DTD is skipped
// and never read, so no entity of the document's own is expanded. Nothing here throws.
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
  // The element's own text (its text and CDATA children joined), trimmed; empty when none.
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
    std::size_t offset = 0;   // byte offset of a syntax error in the file
  };

  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Reads and parses the file, replacing what was loaded before. Files starting with a
  // UTF-16 or UTF-32 byte order mark are converted to UTF-8; any other file is taken byte for
  // byte, whatever its declaration says.
  LoadResult load(const std::string& path);
  // The root element; empty before a successful load.
  Element root() const;
  // The encoding the file's XML declaration names, when the text was taken byte for byte;
  // empty without a declaration or when the file was converted to UTF-8.
  const std::string& declaredEncoding() const { return declaredEncoding_; }

 private:
  std::unique_ptr<pugi::xml_document> document_;
  std::string declaredEncoding_;
};

}  // namespace xml
