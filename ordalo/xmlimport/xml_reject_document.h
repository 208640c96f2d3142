// The reject file of an XML import (BAD=): a well-formed document that holds, for every row the
// table refused, the elements and attributes its values were read from, under copies of their
// ancestors, so that the same options and template load exactly those rows again.
//
// Each refused row keeps the chain of elements down to the element it began at (the repeated
// group), so that consecutive refused rows meet the same row boundaries again. A value carried
// into the row from an earlier repetition is placed in the row's own group at the same path.
// Values are written as they were read, before any adjustment. Nothing here throws.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xml/xml_document.h"
#include "xmlimport/xml_record.h"

namespace ordalo {

class XmlRejectDocument {
 public:
  XmlRejectDocument();
  ~XmlRejectDocument();
  XmlRejectDocument(const XmlRejectDocument&) = delete;
  XmlRejectDocument& operator=(const XmlRejectDocument&) = delete;

  // Adds a refused row that began at `rowStart` and whose values were read from `sources`.
  void addRow(const xml::Element& rowStart, const std::vector<ValueSource>& sources);
  bool empty() const { return root_ == nullptr; }
  // The whole document, with an XML declaration naming `encoding` when it is not empty.
  std::string text(const std::string& encoding) const;

  struct Node;

 private:
  std::unique_ptr<Node> root_;
};

}  // namespace ordalo
