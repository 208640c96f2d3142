// A read-only XML document read as a stream, and small handles over its elements and
// attributes. `load` reads the whole document once to know it is good (well-formed, every
// character readable, no reference it cannot resolve), then the elements are read again, only as
// far as the handles ask for, so that a document of any size is walked with the memory of the
// part still held. `release` lets go of what a walk has passed. The document owns every node;
// handles are plain values that stay valid while their element is held.
//
// The document is read in the character set it declares and held as UTF-8. The five predefined
// entities and character references are expanded; a DTD is skipped unread, and a reference to
// any other entity (one the DTD declares, or none does) makes the document one that cannot be
// read: its text is never taken as it stands. An "&" that starts no reference is text.
// Navigation throws ReadError only when the file changed after `load` had read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xml {

class Document;
struct Node;

// The second reading of a document found it different from the first.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Attribute {
 public:
  Attribute() = default;
  explicit operator bool() const { return node_ != nullptr; }
  const char* name() const;
  const char* value() const;
  // The attribute after this one on the same element; empty at the last.
  Attribute next() const;

 private:
  friend class Element;
  Attribute(const Node* node, std::size_t index) : node_(node), index_(index) {}
  const Node* node_ = nullptr;
  std::size_t index_ = 0;
};

class Element {
 public:
  Element() = default;
  explicit operator bool() const { return node_ != nullptr; }
  // The same element of the same document.
  bool operator==(const Element& other) const { return node_ == other.node_; }
  // The element's place in document order (an ancestor before its descendants), from 0: a value
  // that tells the elements of a document apart even after they were released.
  std::uint64_t id() const;
  // The full tag, namespace prefix included.
  const char* tag() const;
  // The element's own text (its text and CDATA children joined), with the white space around
  // the whole removed (blanks written as character references too); empty when none. Reads
  // the element to its end.
  std::string text() const;
  bool hasChildElements() const;
  // Navigation among elements only (text, comments and processing instructions are passed
  // over); an empty handle where there is no such element. previousSibling gives only an
  // element still held.
  Element firstChild() const;
  Element nextSibling() const;
  Element previousSibling() const;
  Element parent() const;
  Attribute firstAttribute() const;
  // The first element tagged `tag` after this one in document order (its descendants first,
  // then what follows it), not leaving the document's root element; empty when there is none.
  Element findNext(std::string_view tag) const;
  // How many levels of elements lie below this one: 0 for an element without child elements.
  // Reads the element to its end.
  int levelsBelow() const;

 private:
  friend class Document;
  explicit Element(Node* node) : node_(node) {}
  Node* node_ = nullptr;
};

// A bound on nesting, measured while a document is first read: the first element tagged
// `startTag` (the root when empty or when the root has that tag) and the siblings of the same
// tag that follow it may hold at most `maxLevels` levels of elements; 0: no bound.
struct DepthLimit {
  std::string startTag;
  int maxLevels = 0;
};

class Document {
 public:
  enum class Status { kLoaded, kCannotRead, kNotWellFormed, kTooDeep };
  struct LoadResult {
    Status status = Status::kCannotRead;
    std::string description;  // the reader's reason, empty when loaded; kTooDeep: the tag
    std::size_t offset = 0;   // byte offset of the fault in the document
    std::size_t line = 0;     // line of the fault, from 1; 0 when unknown
  };
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Reads the file through once, then makes its root element available, replacing what was
  // loaded before. kTooDeep only for a document that is otherwise good.
  LoadResult load(const std::string& path, const DepthLimit& limit = {});
  // Reads the bytes of a document, as `load` does those of a file.
  LoadResult parse(std::string_view bytes, const DepthLimit& limit = {});
  // The root element; empty before a successful load.
  Element root() const;
  // The character set the XML declaration names, for a document written one byte or more a
  // character (UTF-8, ISO-8859-1, ...); empty without a declaration and for UTF-16 and UTF-32.
  const std::string& declaredEncoding() const { return declaredEncoding_; }

  // Lets go of every element before `from` in document order, except the ancestors of `from`
  // and the elements of `held` and their ancestors. Handles of released elements must no
  // longer be used.
  void release(const Element& from, const std::vector<Element>& held);
  // Elements read since the last release: a caller releases when this grows.
  std::size_t elementsSinceRelease() const { return elementsSinceRelease_; }

  struct Stream;

 private:
  friend class Element;
  friend struct Node;
  LoadResult open(const DepthLimit& limit);
  void reset();
  // Reads the next piece of the document into elements; false at its end.
  bool readMore();
  void adopt(Node* node, Node* parent);
  Node* newNode();
  void freeNode(Node* node);

  std::unique_ptr<Stream> stream_;
  Node* root_ = nullptr;
  Node* first_ = nullptr;     // the oldest element held, in document order
  Node* last_ = nullptr;      // the newest
  std::vector<Node*> spare_;  // released elements, to be used again
  std::size_t elementsSinceRelease_ = 0;
  unsigned mark_ = 0;
  std::string declaredEncoding_;
};

}  // namespace xml
