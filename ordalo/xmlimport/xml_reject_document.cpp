#include "xmlimport/xml_reject_document.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

namespace ordalo {

// The nodes keep what they need of their elements, not the elements: the reader lets go of an
// element once the walk has passed it.
struct XmlRejectDocument::Node {
  std::uint64_t order = 0;        // the element's place in the input, in document order
  std::uint64_t parentOrder = 0;  // its parent's, kNoParent for the root
  std::string tag;
  std::vector<std::pair<std::string, std::string>> namespaces;  // xmlns attributes
  std::optional<std::string> text;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::unique_ptr<Node>> children;
  bool wholeContent = false;  // the original's children are copied as they are
  std::string wholeText;      // those children, written
  // The children by the element they stand for, and by tag: a reject file of many rows stays
  // linear to build.
  std::unordered_map<std::uint64_t, Node*> childByElement;
  std::unordered_map<std::string, std::vector<Node*>> childrenByTag;
};

namespace {

using Node = XmlRejectDocument::Node;

std::vector<xml::Element> chainTo(const xml::Element& element) {
  std::vector<xml::Element> chain;
  for (xml::Element e = element; e; e = e.parent()) chain.push_back(e);
  return {chain.rbegin(), chain.rend()};
}

constexpr std::uint64_t kNoParent = ~std::uint64_t{0};

bool isNamespaceDeclaration(const std::string& name) {
  return name == "xmlns" || name.rfind("xmlns:", 0) == 0;
}

std::unique_ptr<Node> makeNode(const xml::Element& original) {
  auto node = std::make_unique<Node>();
  node->order = original.id();
  const xml::Element parent = original.parent();
  node->parentOrder = parent ? parent.id() : kNoParent;
  node->tag = original.tag();
  for (xml::Attribute a = original.firstAttribute(); a; a = a.next()) {
    if (isNamespaceDeclaration(a.name())) node->namespaces.emplace_back(a.name(), a.value());
  }
  return node;
}

// Inserted where its original stands in document order among the nodes already there.
Node* insertChild(Node& parent, const xml::Element& original) {
  Node* node = nullptr;
  if (parent.children.empty() || parent.children.back()->order < original.id()) {
    parent.children.push_back(makeNode(original));
    node = parent.children.back().get();
  } else {
    auto at = parent.children.begin();
    while (at != parent.children.end() && (*at)->order < original.id()) ++at;
    node = parent.children.insert(at, makeNode(original))->get();
  }
  parent.childByElement.emplace(node->order, node);
  parent.childrenByTag[node->tag].push_back(node);
  return node;
}

// The node for `element` under `parent`: its own, or the node of the same tag that stands for
// the element's counterpart in another repetition of an ancestor; a new one otherwise.
// Siblings of the same tag in the input stay apart (a template array needs its repetitions).
Node* childFor(Node& parent, const xml::Element& element) {
  auto own = parent.childByElement.find(element.id());
  if (own != parent.childByElement.end()) return own->second;
  auto sameTag = parent.childrenByTag.find(element.tag());
  if (sameTag != parent.childrenByTag.end()) {
    const xml::Element parentElement = element.parent();
    const std::uint64_t parentOrder = parentElement ? parentElement.id() : kNoParent;
    for (auto it = sameTag->second.rbegin(); it != sameTag->second.rend(); ++it) {
      if ((*it)->parentOrder != parentOrder) return *it;
    }
  }
  return insertChild(parent, element);
}

Node* ownChild(Node& parent, const xml::Element& element) {
  auto own = parent.childByElement.find(element.id());
  return own != parent.childByElement.end() ? own->second : insertChild(parent, element);
}

void setAttribute(Node& node, const std::string& name, const std::string& value) {
  for (auto& [n, v] : node.attributes) {
    if (n == name) {
      v = value;
      return;
    }
  }
  node.attributes.emplace_back(name, value);
}

std::string attributeValue(const xml::Element& element, const char* name) {
  for (xml::Attribute a = element.firstAttribute(); a; a = a.next()) {
    if (std::strcmp(a.name(), name) == 0) return a.value();
  }
  return {};
}

// Character references where a reader would otherwise change the value: markup characters,
// and in attributes the white space that attribute normalisation turns into blanks.
void appendEscaped(std::string& out, const std::string& value, bool attribute) {
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      default:
        out += c;
    }
  }
}

void appendAttribute(std::string& out, const std::string& name, const std::string& value) {
  out += ' ';
  out += name;
  out += "=\"";
  appendEscaped(out, value, true);
  out += '"';
}

void writeOriginal(std::string& out, const xml::Element& element, int depth) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += '<';
  out += element.tag();
  for (xml::Attribute a = element.firstAttribute(); a; a = a.next()) {
    appendAttribute(out, a.name(), a.value());
  }
  const std::string text = element.text();
  xml::Element child = element.firstChild();
  if (!child && text.empty()) {
    out += "/>\n";
    return;
  }
  out += '>';
  appendEscaped(out, text, false);
  if (child) {
    out += '\n';
    for (; child; child = child.nextSibling()) writeOriginal(out, child, depth + 1);
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }
  out += "</";
  out += element.tag();
  out += ">\n";
}

void writeNode(std::string& out, const Node& node, int depth) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += '<';
  out += node.tag;
  for (const auto& [name, value] : node.attributes) appendAttribute(out, name, value);
  // Prefixed names keep their meaning for readers that know namespaces.
  for (const auto& [name, value] : node.namespaces) {
    bool written = false;
    for (const auto& attribute : node.attributes) written = written || attribute.first == name;
    if (!written) appendAttribute(out, name, value);
  }
  if (node.wholeContent) {
    out += ">\n";
    out += node.wholeText;
  } else if (node.children.empty()) {
    if (!node.text || node.text->empty()) {
      out += "/>\n";
      return;
    }
    out += '>';
    appendEscaped(out, *node.text, false);
    out += "</" + node.tag + ">\n";
    return;
  } else {
    out += ">\n";
    for (const auto& child : node.children) writeNode(out, *child, depth + 1);
  }
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += "</" + node.tag + ">\n";
}

}  // namespace

XmlRejectDocument::XmlRejectDocument() = default;
XmlRejectDocument::~XmlRejectDocument() = default;

void XmlRejectDocument::addRow(const xml::Element& rowStart,
                               const std::vector<ValueSource>& sources) {
  const std::vector<xml::Element> chain = chainTo(rowStart);
  if (chain.empty()) return;
  if (!root_) root_ = makeNode(chain.front());
  std::vector<Node*> chainNodes{root_.get()};
  for (std::size_t k = 1; k < chain.size(); ++k) {
    chainNodes.push_back(ownChild(*chainNodes.back(), chain[k]));
  }

  for (const ValueSource& source : sources) {
    const std::vector<xml::Element> path = chainTo(source.element);
    if (path.empty() || !(path.front() == chain.front())) continue;
    Node* at = root_.get();
    bool onChain = true;
    for (std::size_t k = 1; k < path.size(); ++k) {
      // The row's own chain, or an earlier repetition of one of its elements: the value was
      // carried into this row and goes to the same path within it.
      if (onChain && k < chain.size() && std::strcmp(path[k].tag(), chain[k].tag()) == 0) {
        at = chainNodes[k];
        continue;
      }
      onChain = false;
      at = childFor(*at, path[k]);
    }
    if (source.attribute == nullptr) {
      at->text = source.element.text();
    } else {
      setAttribute(*at, source.attribute, attributeValue(source.element, source.attribute));
    }
  }

  // A row whose values all came from elsewhere still needs its group to mark its boundary.
  Node* start = chainNodes.back();
  if (start != root_.get() && start->children.empty() && rowStart.hasChildElements() &&
      !start->wholeContent) {
    start->wholeContent = true;
    const int depth = static_cast<int>(chain.size()) - 1;
    for (xml::Element c = rowStart.firstChild(); c; c = c.nextSibling()) {
      writeOriginal(start->wholeText, c, depth + 1);
    }
  }
}

std::string XmlRejectDocument::text(const std::string& encoding) const {
  std::string out = "<?xml version=\"1.0\"";
  if (!encoding.empty()) {
    out += " encoding=\"";
    appendEscaped(out, encoding, true);
    out += '"';
  }
  out += "?>\n";
  if (root_) writeNode(out, *root_, 0);
  return out;
}

}  // namespace ordalo
