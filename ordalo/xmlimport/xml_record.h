// The pending row of an XML import: one XmlColumn per column of the target table, in table
// order, and the value each document column will be written with. A bound value stays for the
// following rows until it is bound again or released, as a bind stays in a cursor.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "xml/xml_document.h"

namespace ordalo {

// Where a bound value was read: an element's text, or one of its attributes.
struct ValueSource {
  xml::Element element;
  const char* attribute = nullptr;  // the attribute's name, owned by the document; null: text
};

struct XmlColumn {
  std::string name;  // upper case
  int typeCode = 0;  // external type, | 0x80 for a numeric column: 12 date, 133 number as text
  bool fromVariable = false;  // the value comes from a SET= variable and is never bound here
  bool bound = false;         // the next row uses the value bound to it
  bool recordLevel = false;   // was once bound inside the record path; stays so for the run
};

// The text to bind for a value of a column of type `typeCode`: decimal points of numbers (and
// of decimal-looking text, unless switched off) become commas, ISO dates become
// DD/MM/YYYY hh:mm:ss, and tabs and line ends in other text become blanks.
std::string adjustValue(std::string value, int typeCode);

class XmlRecord {
 public:
  static constexpr int kDateType = 12;
  static constexpr int kNumberType = 2;
  static constexpr int kNumberTextType = 133;

  void addColumn(XmlColumn column);
  const std::vector<XmlColumn>& columns() const { return columns_; }
  std::size_t columnCount() const { return columns_.size(); }
  // The placeholders of the document columns (":C" + index), in table order.
  std::vector<std::string> placeholders() const;

  // Binds `value` to the column named `name` (looked up among the table's columns); false,
  // with a log line, when the table has no such column. `source` says where it was read.
  bool bindField(const std::string& parentPath, const std::string& name, std::string value,
                 ValueSource source = {});
  // Releases every column from index `from` on, then every record-level column.
  void releaseColumns(std::size_t from);
  bool pending() const { return pending_; }
  // The values of the row to write, one per document column in table order, the empty text
  // (NULL) for a column not bound; the record is no longer pending.
  const std::vector<std::string>& takeRow();
  // Where the values of the row to write were read: one entry per bound document column.
  std::vector<ValueSource> rowSources() const;
  // Appends the elements the bound values were read from: the reader must keep them.
  void heldElements(std::vector<xml::Element>& held) const;

 private:
  std::vector<XmlColumn> columns_;
  std::vector<std::string> values_;   // per column
  std::vector<ValueSource> sources_;  // per column, where its value was read
  std::vector<std::size_t> documentColumns_;
  std::vector<std::string> row_;
  bool pending_ = false;
};

}  // namespace ordalo
