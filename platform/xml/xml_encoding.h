// Character sets of XML documents: the bytes of a document are read in the character set its
// byte order mark, its first characters or its XML declaration name, and become UTF-8; text in
// UTF-8 can be written back in a document's own character set. Nothing here throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xml {

// Reads the bytes of a document piece by piece, in the character set its byte order mark, its
// first characters or its XML declaration name, and gives them on as UTF-8. Refused: a
// character set the system does not know, bytes that are no text in the character set read,
// and a NUL character, which XML text cannot hold. Nothing here throws.
class Decoder {
 public:
  // `trusted`: the bytes were found good before; UTF-8 is given on as it is.
  explicit Decoder(bool trusted = false);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes the next piece `bytes`; `last` when no bytes follow. `out` views the UTF-8 text,
  // held in `bytes` or in `scratch` (valid until the next call). The first piece must hold the
  // document's start (its XML declaration). False when the bytes cannot be read; then error()
  // says why and where.
  bool decode(std::string_view bytes, bool last, std::string& scratch, std::string_view& out);
  // The XML declaration's character set name; empty when none. Known after the first piece.
  const std::string& encoding() const { return encoding_; }
  bool wide() const { return wide_; }  // the bytes are UTF-16 or UTF-32
  const std::string& error() const { return error_; }
  std::size_t errorOffset() const { return errorOffset_; }  // byte of the file
  std::size_t errorLine() const { return errorLine_; }      // from 1; 0 when unknown (wide bytes)

 private:
  bool start(std::string_view bytes);
  bool refuse(std::string error, std::size_t offset, std::string_view piece,
              std::size_t pieceOffset);

  bool trusted_ = false;
  bool started_ = false;
  bool wide_ = false;
  bool utf8_ = true;
  void* converter_ = nullptr;  // iconv_t, when the bytes are not UTF-8
  std::string encoding_;
  std::string carry_;             // bytes of a character the last piece cut
  std::string joined_;            // carry_ and the piece after it
  std::size_t consumed_ = 0;      // bytes of the file before carry_
  std::size_t linesBefore_ = 0;   // line ends in those bytes
  std::size_t decodedLines_ = 0;  // line ends given on so far
  std::string error_;
  std::size_t errorOffset_ = 0;
  std::size_t errorLine_ = 0;
};

// `utf8` in the character set `encoding` (an XML declaration's name); false when a character
// has no form there or the name is unknown.
bool encodeText(std::string_view utf8, const std::string& encoding, std::string& out);

// True when `name` names UTF-8 (any letter case, with or without the hyphen).
bool isUtf8Name(std::string_view name);

}  // namespace xml
