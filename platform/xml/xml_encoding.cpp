/*
 * Turns the bytes of an XML document into UTF-8 piece by piece, and writes UTF-8 text back in a
 * named character set, using iconv for every set but UTF-8. Decoder::decode calls start on the
 * first piece. start picks the character set from a byte order mark, the layout of the first
 * characters or the XML declaration, and opens a converter when that set is not UTF-8. UTF-8 is
 * checked by invalidUtf8 and passed on as a view, and other sets go through convert into the
 * caller's scratch string. A character cut by the end of a piece waits in carry_, and consumed_
 * and the line counters let a refusal name the file offset and line.
 */
#include "xml/xml_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace xml {

namespace {

// Compares bytes as unsigned values, so table entries such as 0xFE match even where char is
// signed; a text shorter than the prefix never matches.
bool startsWith(std::string_view bytes, std::initializer_list<unsigned char> prefix) {
  if (bytes.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (unsigned char b : prefix) {
    if (static_cast<unsigned char>(bytes[i++]) != b) return false;
  }
  return true;
}

char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Only `text` is folded, so `prefix` must already be upper case: "utf-16le" starts with "UTF-16".
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (upperAscii(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The encoding="..." of the XML declaration that opens `text`; empty when there is none.
std::string declaredEncoding(std::string_view text) {
  // A blank must follow "<?xml", so "<?xml-stylesheet" is no declaration; the search ends at the
  // first "?>", or at the end of `text` when there is none.
  if (!text.starts_with("<?xml") || text.size() < 6 || !isBlank(text[5])) return {};
  std::string_view declaration = text.substr(0, text.find("?>"));
  // For encoding='windows-1252' the steps pass optional blanks, '=', more blanks and a quote, and
  // return up to the matching quote: "windows-1252". Any missing step gives empty, which start
  // treats as UTF-8.
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  at += 8;
  while (at < declaration.size() && isBlank(declaration[at])) ++at;
  if (at >= declaration.size() || declaration[at] != '=') return {};
  ++at;
  while (at < declaration.size() && isBlank(declaration[at])) ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
  const char quote = declaration[at++];
  std::size_t end = declaration.find(quote, at);
  if (end == std::string_view::npos) return {};
  return std::string(declaration.substr(at, end - at));
}

// The offset of the first byte that does not continue well-formed UTF-8, or npos; `cut` tells
// that the sequence there is only cut short by the end of `text`.
std::size_t invalidUtf8(std::string_view text, bool& cut) {
  cut = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      // ASCII runs eight bytes at a time: most of a document is markup.
      ++i;
      // The mask keeps the high bit of each of eight bytes, so a zero result means all eight are
      // ASCII; memcpy reads the word at any alignment.
      while (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) break;
        i += 8;
      }
      continue;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // Lead bytes C0 and C1 (which could only begin overlong two-byte forms), continuation bytes 80
    // to BF, and F5 to FF all fall to the refusal below.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07;
    } else {
      return i;
    }
    // In "<a>\n\ncaff\xE8</a>", 0xE8 asks for three bytes but '<' follows, so offset 9 is
    // returned; had 0xE8 been the last byte of `text`, `cut` would be set with the same offset.
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k == n) {
        cut = true;
        return i;
      }
      if ((p[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

// iconv's error return, (size_t)-1.
constexpr std::size_t kBadConversion = static_cast<std::size_t>(-1);

iconv_t openConverter(const char* to, const char* from) {
  return iconv_open(to, from);
}

bool isOpen(iconv_t handle) {
  // iconv_open gives (iconv_t)-1 when it cannot convert between the two sets.
  return handle != reinterpret_cast<iconv_t>(-1);
}

// Converts `in` with `handle`, appending to `out`. Returns how many bytes of `in` were taken,
// and `cut` when the rest is a character that only the end of `in` cuts short; false with
// `stopped` at the first byte that has no conversion.
bool convert(iconv_t handle, std::string_view in, std::string& out, std::size_t& taken, bool& cut) {
  cut = false;
  const std::size_t start = out.size();
  // Room for 1.5 times the input plus 16 bytes after what `out` already holds: 100 input bytes get
  // 166. E2BIG doubles it.
  out.resize(start + in.size() + in.size() / 2 + 16);
  char* source = const_cast<char*>(in.data());
  std::size_t sourceLeft = in.size();
  std::size_t written = start;
  for (;;) {
    // Recomputed on each pass because a resize may move the buffer.
    char* target = out.data() + written;
    std::size_t targetLeft = out.size() - written;
    const std::size_t result = iconv(handle, &source, &sourceLeft, &target, &targetLeft);
    written = out.size() - targetLeft;
    if (result != kBadConversion && sourceLeft == 0) break;
    if (result != kBadConversion) continue;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EINVAL is a sequence cut by the end of `in`: the result is true with `taken` short of
    // in.size(), leaving the tail to the caller. Any other errno returns false with `taken` at the
    // stopping byte.
    cut = errno == EINVAL;
    out.resize(written);
    taken = in.size() - sourceLeft;
    return cut;
  }
  out.resize(written);
  taken = in.size();
  return true;
}

}  // namespace

// "utf-8" and "Utf8" match; "UTF_8" does not.
bool isUtf8Name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = upperAscii(c);
  return upper == "UTF-8" || upper == "UTF8";
}

Decoder::Decoder(bool trusted) : trusted_(trusted) {}

Decoder::~Decoder() {
  if (converter_ != nullptr) iconv_close(static_cast<iconv_t>(converter_));
}

bool Decoder::refuse(std::string error, std::size_t offset, std::string_view piece,
                     std::size_t pieceOffset) {
  error_ = std::move(error);
  errorOffset_ = offset;
  errorLine_ = 0;
  if (!wide_) {
    const std::size_t within = std::min(offset - std::min(offset, pieceOffset), piece.size());
    errorLine_ = linesBefore_ +
                 static_cast<std::size_t>(std::count(piece.begin(), piece.begin() + within, '\n')) +
                 1;
  }
  return false;
}

bool Decoder::start(std::string_view bytes) {
  struct Wide {
    std::initializer_list<unsigned char> start;
    std::size_t mark;  // bytes of the byte order mark to skip
    const char* charset;
  };
  // Order matters: FF FE 00 00 also starts with the UTF-16LE mark FF FE, so the UTF-32 entries
  // come first and the first match wins. Unmarked entries recognise '<' or "<?" spelled with zero
  // bytes and skip nothing.
  static const Wide kWide[] = {{{0x00, 0x00, 0xFE, 0xFF}, 4, "UTF-32BE"},
                               {{0xFF, 0xFE, 0x00, 0x00}, 4, "UTF-32LE"},
                               {{0xFE, 0xFF}, 2, "UTF-16BE"},
                               {{0xFF, 0xFE}, 2, "UTF-16LE"},
                               {{0x00, 0x00, 0x00, '<'}, 0, "UTF-32BE"},
                               {{'<', 0x00, 0x00, 0x00}, 0, "UTF-32LE"},
                               {{0x00, '<', 0x00, '?'}, 0, "UTF-16BE"},
                               {{'<', 0x00, '?', 0x00}, 0, "UTF-16LE"}};
  // Set before any refusal, so a later call never runs start again.
  started_ = true;
  std::size_t skipped = 0;
  for (const Wide& w : kWide) {
    if (startsWith(bytes, w.start)) {
      wide_ = true;
      utf8_ = false;
      skipped = w.mark;
      iconv_t handle = openConverter("UTF-8", w.charset);
      if (!isOpen(handle)) {
        return refuse(std::string("set di caratteri non disponibile ") + w.charset, 0, {}, 0);
      }
      converter_ = handle;
      encoding_ = w.charset;
      break;
    }
  }
  if (!wide_) {
    // A UTF-8 byte order mark is skipped and the declaration read after it; no declaration, or a
    // UTF-8 name, leaves utf8_ true.
    if (startsWith(bytes, {0xEF, 0xBB, 0xBF})) skipped = 3;
    encoding_ = declaredEncoding(bytes.substr(skipped));
    if (!encoding_.empty() && !isUtf8Name(encoding_)) {
      // No wide layout matched, yet the declaration names a wide set, so it is refused.
      if (startsWithNoCase(encoding_, "UTF-16") || startsWithNoCase(encoding_, "UTF-32") ||
          startsWithNoCase(encoding_, "UCS")) {
        return refuse(
            "il documento dichiara " + encoding_ + " ma e' scritto a un byte per carattere", 0, {},
            0);
      }
      iconv_t handle = openConverter("UTF-8", encoding_.c_str());
      if (!isOpen(handle)) return refuse("set di caratteri sconosciuto: " + encoding_, 0, {}, 0);
      converter_ = handle;
      utf8_ = false;
    }
  }
  // The skipped mark counts in file offsets, and decode drops it from the first piece.
  consumed_ = skipped;
  return true;
}

bool Decoder::decode(std::string_view piece, bool last, std::string& scratch,
                     std::string_view& out) {
  std::size_t skip = 0;
  if (!started_) {
    if (!start(piece)) return false;
    skip = consumed_;
  }
  std::string_view bytes = piece.substr(std::min(skip, piece.size()));
  // Trusted UTF-8 is handed on unchecked, with no carry, NUL search or line counting.
  if (utf8_ && trusted_) {
    out = bytes;
    return true;
  }
  if (!carry_.empty()) {
    // joined_ is a member because `out` may view it after the call.
    joined_ = carry_;
    joined_.append(bytes);
    bytes = joined_;
  }
  // Carried bytes precede the piece in the file, so consumed_ still names bytes[0].
  const std::size_t base = consumed_;  // the file offset of bytes[0]
  std::size_t taken = bytes.size();
  bool cut = false;
  if (utf8_) {
    const std::size_t bad = invalidUtf8(bytes, cut);
    if (bad != std::string_view::npos) {
      // A sequence cut by the end of the piece waits for the next piece unless this piece is the
      // last: a piece ending in 0xC3 keeps it in carry_, and a next piece starting 0xA8 completes
      // it.
      if (!cut || last) return refuse("testo non valido in UTF-8", base + bad, bytes, base);
      taken = bad;
    }
    out = bytes.substr(0, taken);
  } else {
    scratch.clear();
    const bool ok = convert(static_cast<iconv_t>(converter_), bytes, scratch, taken, cut);
    if (!ok || (cut && last)) {
      return refuse("testo non valido in " + encoding_, base + taken, bytes, base);
    }
    out = scratch;
  }
  if (!trusted_) {
    // Searched after conversion, so a NUL written in a wide or single-byte set is found too.
    const std::size_t nul = out.find('\0');
    if (nul != std::string_view::npos) {
      error_ = "carattere NUL, che un documento XML non puo' contenere";
      errorOffset_ = base + nul;
      errorLine_ = decodedLines_ +
                   static_cast<std::size_t>(std::count(out.begin(), out.begin() + nul, '\n')) + 1;
      return false;
    }
    const auto given = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
    decodedLines_ += given;
    // UTF-8 gives on its own bytes, so the given count serves; single-byte sets count the raw
    // taken bytes; wide bytes are not counted, leaving the error line at 0.
    if (utf8_) {
      linesBefore_ += given;
    } else if (!wide_) {
      linesBefore_ +=
          static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + taken, '\n'));
    }
  }
  // `taken` excludes what is carried, so consumed_ stays the file offset of carry_'s first byte.
  consumed_ += taken;
  if (taken < bytes.size()) {
    carry_.assign(bytes.substr(taken));
  } else {
    carry_.clear();
  }
  return true;
}

// Each call opens and closes its own converter; a character cut at the end of `utf8` also yields
// false.
bool encodeText(std::string_view utf8, const std::string& encoding, std::string& out) {
  if (encoding.empty() || isUtf8Name(encoding)) {
    out.assign(utf8);
    return true;
  }
  iconv_t handle = openConverter(encoding.c_str(), "UTF-8");
  if (!isOpen(handle)) return false;
  out.clear();
  std::size_t taken = 0;
  bool cut = false;
  const bool ok = convert(handle, utf8, out, taken, cut) && !cut;
  iconv_close(handle);
  return ok;
}

}  // namespace xml
