#include "xml/xml_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace xml {

namespace {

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
  if (!text.starts_with("<?xml") || text.size() < 6 || !isBlank(text[5])) return {};
  std::string_view declaration = text.substr(0, text.find("?>"));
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

// The offset of the first byte that does not continue well-formed UTF-8, or npos.
std::size_t invalidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t cp = 0;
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
    if (i + length > n) return i;
    for (std::size_t k = 1; k < length; ++k) {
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

class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : handle_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in` into `out`; false with the offset of the first byte that could not
  // be converted.
  bool convert(std::string_view in, std::string& out, std::size_t& stopped) {
    out.clear();
    out.resize(in.size() + in.size() / 2 + 16);
    char* source = const_cast<char*>(in.data());
    std::size_t sourceLeft = in.size();
    std::size_t written = 0;
    for (;;) {
      char* target = out.data() + written;
      std::size_t targetLeft = out.size() - written;
      const std::size_t result =
          iconv(handle_, sourceLeft ? &source : nullptr, &sourceLeft, &target, &targetLeft);
      written = out.size() - targetLeft;
      if (result != static_cast<std::size_t>(-1)) {
        if (sourceLeft == 0) break;
        continue;
      }
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      stopped = in.size() - sourceLeft;
      return false;
    }
    out.resize(written);
    return true;
  }

 private:
  iconv_t handle_;
};

DecodedText refused(std::string error, std::size_t offset, std::string_view bytes, bool wide) {
  DecodedText d;
  d.error = std::move(error);
  d.offset = offset;
  if (!wide) {
    const std::string_view before = bytes.substr(0, offset);
    d.line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  }
  return d;
}

}  // namespace

bool isUtf8Name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = upperAscii(c);
  return upper == "UTF-8" || upper == "UTF8";
}

DecodedText decodeDocument(std::string owned) {
  const std::string_view bytes = owned;
  struct Wide {
    std::initializer_list<unsigned char> start;
    std::size_t mark;  // bytes of the byte order mark to skip
    const char* charset;
  };
  static const Wide kWide[] = {{{0x00, 0x00, 0xFE, 0xFF}, 4, "UTF-32BE"},
                               {{0xFF, 0xFE, 0x00, 0x00}, 4, "UTF-32LE"},
                               {{0xFE, 0xFF}, 2, "UTF-16BE"},
                               {{0xFF, 0xFE}, 2, "UTF-16LE"},
                               {{0x00, 0x00, 0x00, '<'}, 0, "UTF-32BE"},
                               {{'<', 0x00, 0x00, 0x00}, 0, "UTF-32LE"},
                               {{0x00, '<', 0x00, '?'}, 0, "UTF-16BE"},
                               {{'<', 0x00, '?', 0x00}, 0, "UTF-16LE"}};
  DecodedText d;
  std::string_view body = bytes;
  std::size_t skipped = 0;
  const char* from = nullptr;
  for (const Wide& w : kWide) {
    if (startsWith(bytes, w.start)) {
      skipped = w.mark;
      from = w.charset;
      d.wide = true;
      break;
    }
  }
  if (from == nullptr && startsWith(bytes, {0xEF, 0xBB, 0xBF})) skipped = 3;
  body.remove_prefix(skipped);

  if (d.wide) {
    Converter converter("UTF-8", from);
    std::size_t stopped = 0;
    if (!converter.ok())
      return refused(std::string("set di caratteri non disponibile ") + from, 0, bytes, d.wide);
    if (!converter.convert(body, d.text, stopped)) {
      return refused(std::string("testo non valido in ") + from, skipped + stopped, bytes, d.wide);
    }
    d.encoding = declaredEncoding(d.text);
  } else {
    d.encoding = declaredEncoding(body);
    if (d.encoding.empty() || isUtf8Name(d.encoding)) {
      const std::size_t bad = invalidUtf8(body);
      if (bad != std::string_view::npos) {
        return refused("testo non valido in UTF-8", skipped + bad, bytes, d.wide);
      }
      owned.erase(0, skipped);
      d.text = std::move(owned);
    } else if (startsWithNoCase(d.encoding, "UTF-16") || startsWithNoCase(d.encoding, "UTF-32") ||
               startsWithNoCase(d.encoding, "UCS")) {
      return refused(
          "il documento dichiara " + d.encoding + " ma e' scritto a un byte per carattere", 0,
          bytes, d.wide);
    } else {
      Converter converter("UTF-8", d.encoding);
      if (!converter.ok())
        return refused("set di caratteri sconosciuto: " + d.encoding, 0, bytes, d.wide);
      std::size_t stopped = 0;
      if (!converter.convert(body, d.text, stopped)) {
        return refused("testo non valido in " + d.encoding, skipped + stopped, bytes, d.wide);
      }
    }
  }
  const std::size_t nul = d.text.find('\0');
  if (nul != std::string::npos) {
    return refused("carattere NUL, che un documento XML non puo' contenere", nul, d.text, false);
  }
  d.ok = true;
  return d;
}

bool encodeText(std::string_view utf8, const std::string& encoding, std::string& out) {
  if (encoding.empty() || isUtf8Name(encoding)) {
    out.assign(utf8);
    return true;
  }
  Converter converter(encoding, "UTF-8");
  std::size_t stopped = 0;
  return converter.ok() && converter.convert(utf8, out, stopped);
}

}  // namespace xml
