// Character sets of XML documents: the bytes of a document are read in the character set its
// byte order mark, its first characters or its XML declaration name, and become UTF-8; text in
// UTF-8 can be written back in a document's own character set. Nothing here throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xml {

struct DecodedText {
  bool ok = false;
  std::string text;        // the document in UTF-8, without a byte order mark
  std::string encoding;    // the XML declaration's character set name; empty when none
  bool wide = false;       // the bytes were UTF-16 or UTF-32
  std::string error;       // why the bytes cannot be read, when not ok
  std::size_t offset = 0;  // byte of the file where reading stopped, when not ok
  std::size_t line = 0;    // its line, from 1; 0 when unknown (UTF-16 and UTF-32 bytes)
};

// The document `bytes` as UTF-8. Refused: a character set the system does not know, bytes that
// are no text in the character set read, and a NUL character, which XML text cannot hold.
// Bytes already in UTF-8 are moved, not copied.
DecodedText decodeDocument(std::string bytes);

// `utf8` in the character set `encoding` (an XML declaration's name); false when a character
// has no form there or the name is unknown.
bool encodeText(std::string_view utf8, const std::string& encoding, std::string& out);

// True when `name` names UTF-8 (any letter case, with or without the hyphen).
bool isUtf8Name(std::string_view name);

}  // namespace xml
