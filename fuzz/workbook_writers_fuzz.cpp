// The workbook writers: cells from the input go through both writers, and each book is saved.
// Every part of the .xlsx file must be well-formed XML, as expat (a strict reader) reads it, and
// its cell texts, with the format's _xHHHH_ escapes decoded as every reader decodes them, must be
// the texts written. Both writers must take or refuse the same sheet name and the same cells.
// The input is split at 0xFF bytes, which UTF-8 never holds: the first part is the sheet name,
// each later part one step, its first byte the operation and the rest its text.
#include <expat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "workbook/workbook.h"

namespace {

using workbook::Book;
using workbook::BookKind;
using workbook::Format;
using workbook::Sheet;

// Reads four bytes at `at` as a little-endian number, the byte order of zip header fields; the
// caller must keep at + 3 inside `s`, as nothing here checks it.
std::uint32_t u32At(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
std::uint32_t u16At(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}

// The parts of a zip file by name, inflated and checked against their CRC.
std::map<std::string, std::string> zipParts(const std::string& zip) {
  std::map<std::string, std::string> parts;
  // The end record is at least 22 bytes, so the search starts 22 bytes before the end and steps
  // back over any trailing comment; reaching offset 0 without the signature fails the input.
  fuzz::require(zip.size() >= 22, "a zip file has its end record");
  std::size_t end = zip.size() - 22;
  while (u32At(zip, end) != 0x06054b50) {
    fuzz::require(end > 0, "a zip file has its end record");
    --end;
  }
  // The end record gives the central directory's offset at +16 and its entry count at +10; the
  // entries are then read from that offset one after another.
  std::size_t at = u32At(zip, end + 16);
  const std::uint32_t count = u16At(zip, end + 10);
  for (std::uint32_t i = 0; i < count; ++i) {
    fuzz::require(at + 46 <= zip.size() && u32At(zip, at) == 0x02014b50, "a directory entry");
    const std::uint32_t method = u16At(zip, at + 10), crc = u32At(zip, at + 16);
    const std::uint32_t packed = u32At(zip, at + 20), size = u32At(zip, at + 24);
    const std::uint32_t nameLength = u16At(zip, at + 28);
    const std::size_t local = u32At(zip, at + 42);
    const std::string name = zip.substr(at + 46, nameLength);
    // The next entry follows this one's 46 fixed bytes, its name, its extra field (length at +30)
    // and its comment (length at +32).
    at += 46 + nameLength + u16At(zip, at + 30) + u16At(zip, at + 32);
    fuzz::require(local + 30 <= zip.size() && u32At(zip, local) == 0x04034b50, "a local header");
    // Data starts after the local header's 30 fixed bytes plus the local name and extra lengths,
    // read from the local header itself since they need not equal the directory's.
    const std::size_t data = local + 30 + u16At(zip, local + 26) + u16At(zip, local + 28);
    fuzz::require(data + packed <= zip.size(), "a part lies in the file");
    std::string content(size, '\0');
    if (method == 0) {
      fuzz::require(packed == size, "a stored part");
      content = zip.substr(data, size);
    } else {
      fuzz::require(method == 8, "a part is stored or deflated");
      z_stream z{};
      // Negative window bits select raw deflate with no zlib header, the form zip entries carry.
      fuzz::require(inflateInit2(&z, -MAX_WBITS) == Z_OK, "inflate starts");
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
      z.avail_in = packed;
      z.next_out = reinterpret_cast<Bytef*>(content.data());
      z.avail_out = size;
      // One Z_FINISH call suffices because the buffer already holds the whole part; Z_STREAM_END
      // with no space left means the stream made exactly `size` bytes.
      const int rc = inflate(&z, Z_FINISH);
      inflateEnd(&z);
      fuzz::require(rc == Z_STREAM_END && z.avail_out == 0, "a part inflates to its size");
    }
    fuzz::require(crc32(0, reinterpret_cast<const Bytef*>(content.data()), size) == crc,
                  "a part matches its CRC");
    parts[name] = std::move(content);
  }
  return parts;
}

// Cell texts of a worksheet part by reference ("B3"), as written in the file.
struct SheetReader {
  std::map<std::string, std::string> texts;
  std::string ref, text;
  bool inCell = false, inText = false;

  // Each <c> resets the reference and text; a <t> counts only inside a cell, so several <t> runs
  // in one cell, as in rich text, join into one text.
  static void start(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto* r = static_cast<SheetReader*>(self);
    if (std::strcmp(name, "c") == 0) {
      r->inCell = true;
      r->ref.clear();
      r->text.clear();
      for (int i = 0; attributes[i]; i += 2) {
        if (std::strcmp(attributes[i], "r") == 0) r->ref = attributes[i + 1];
      }
    } else if (std::strcmp(name, "t") == 0 && r->inCell) {
      r->inText = true;
    }
  }
  static void end(void* self, const XML_Char* name) {
    auto* r = static_cast<SheetReader*>(self);
    if (std::strcmp(name, "t") == 0) r->inText = false;
    if (std::strcmp(name, "c") == 0 && r->inCell) {
      r->inCell = false;
      // Recorded when the cell closes, so a cell without any <t> is stored with empty text.
      r->texts[r->ref] = r->text;
    }
  }
  static void characters(void* self, const XML_Char* s, int length) {
    auto* r = static_cast<SheetReader*>(self);
    // Expat may deliver one text node in several pieces, so pieces are appended, not assigned.
    if (r->inText) r->text.append(s, static_cast<std::size_t>(length));
  }
};

// Parses `xml` strictly; fills `sheet` when given.
bool wellFormed(const std::string& xml, SheetReader* sheet) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (sheet) {
    XML_SetUserData(parser, sheet);
    XML_SetElementHandler(parser, SheetReader::start, SheetReader::end);
    XML_SetCharacterDataHandler(parser, SheetReader::characters);
  }
  const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

// Handles code points up to 0xFFFF, all that four hex digits can name: 0xE9, for one, becomes C3
// A9.
void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cell text as readers give it: each _xHHHH_, left to right, is the character HHHH.
std::string decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs all seven characters _xHHHH_. After one decodes, scanning resumes past its
    // closing underscore, which cannot start another: _x005F_x0041_ gives _x0041_.
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      int code = 0;
      bool hex = true;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int v = hexValue(text[k]);
        // A non-hex digit adds -1 into code, but clearing hex discards that value and the
        // underscore is copied as it stands.
        hex = hex && v >= 0;
        code = code * 16 + v;
      }
      if (hex) {
        appendUtf8(out, static_cast<unsigned>(code));
        i += 6;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Column letters count in bijective base 26, A to Z then AA: col 27 gives c = 28, letter B, then c
// = 1, letter A, so row 2 is AB3.
std::string cellRef(int row, int col) {
  std::string letters;
  for (int c = col + 1; c > 0; c = (c - 1) / 26)
    letters.insert(0, 1, static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row + 1);
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Books {
  std::unique_ptr<Book> book;
  Sheet* sheet = nullptr;
  Format* general = nullptr;
  Format* date = nullptr;
  Format* heading = nullptr;

  explicit Books(BookKind kind) : book(workbook::createBook(kind)) {
    general = book->addFormat();
    date = book->addFormat();
    date->setNumFormat(workbook::kNumFormatShortDate);
    workbook::Font* font = book->addFont();
    font->setBold(true);
    heading = book->addFormat();
    heading->setFont(font);
    heading->setFillPattern(workbook::FillPattern::kSolid);
    heading->setPatternForegroundColor(workbook::kColorPaleBlue);
  }
  // Choice modulo 4: 0 writes with no format, 1 general, 2 short date, 3 the bold heading with
  // pale-blue solid fill.
  Format* format(unsigned char choice) {
    Format* formats[] = {nullptr, general, date, heading};
    return formats[choice % 4];
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = fuzz::splitParts(fuzz::asText(data, size), '\xFF');
  Books xlsx(BookKind::kXlsx), xls(BookKind::kXls);
  xlsx.sheet = xlsx.book->addSheet(parts[0]);
  xls.sheet = xls.book->addSheet(parts[0]);
  fuzz::require((xlsx.sheet == nullptr) == (xls.sheet == nullptr),
                "both formats take the same sheet names");
  // A name both writers refuse ends the run; the check above already tied their two answers.
  if (!xlsx.sheet) return 0;

  // Holds only non-empty texts the .xlsx writer took. Row and column only move forward, so each
  // reference is written at most once.
  std::map<std::string, std::string> written;  // reference -> text
  int row = 0, col = 0;
  for (std::size_t i = 1; i < parts.size() && row < 200; ++i) {
    const std::string& step = parts[i];
    // An empty step acts as op 0 with empty text, a string write. op % 6 picks the action and op
    // >> 3 the format: op 26 writes a number with the heading format.
    const unsigned char op = step.empty() ? 0 : static_cast<unsigned char>(step[0]);
    const std::string text = step.empty() ? std::string() : step.substr(1);
    bool inXlsx = true, inXls = true;
    switch (op % 6) {
      case 0:
      case 1:
        inXlsx = xlsx.sheet->writeStr(row, col, text, xlsx.format(op >> 3));
        inXls = xls.sheet->writeStr(row, col, text, xls.format(op >> 3));
        if (inXlsx && !text.empty()) written[cellRef(row, col)] = text;
        ++col;
        break;
      case 2: {
        double value = 0;
        // Eight or more bytes give the double's raw bits, so NaN and infinities occur; shorter
        // text gives size - 3.25, two bytes yielding -1.25.
        if (text.size() >= sizeof value) {
          std::memcpy(&value, text.data(), sizeof value);
        } else {
          value = static_cast<double>(text.size()) - 3.25;
        }
        inXlsx = xlsx.sheet->writeNum(row, col, value, xlsx.format(op >> 3));
        inXls = xls.sheet->writeNum(row, col, value, xls.format(op >> 3));
        // Only the .xlsx answer is tied to finiteness; the .xls writer is held to the same answer
        // by the check after the switch.
        fuzz::require(inXlsx == std::isfinite(value), "every finite number is a cell");
        ++col;
        break;
      }
      case 3:
        inXlsx = xlsx.sheet->writeBlank(row, col, xlsx.format(op >> 3));
        inXls = xls.sheet->writeBlank(row, col, xls.format(op >> 3));
        ++col;
        break;
      case 4:
        row += 1 + static_cast<int>(text.size() % 3);
        col = 0;
        break;
      case 5:
        col += static_cast<int>(text.size() % 40);
        break;
    }
    fuzz::require(inXlsx == inXls, "both formats take the same cells");
    if (col >= 250) col = 0, ++row;
  }

  const std::string base = fuzz::scratchFile();
  const std::string xlsxPath = base + ".xlsx", xlsPath = base + ".xls";
  fuzz::require(xlsx.book->save(xlsxPath), "an .xlsx book is saved");
  fuzz::require(xls.book->save(xlsPath), "an .xls book is saved");
  // The .xlsx bytes are read into memory before both files are removed, so every later check works
  // on `zip`.
  const std::string zip = readWhole(xlsxPath);
  ::unlink(xlsxPath.c_str());
  ::unlink(xlsPath.c_str());

  SheetReader sheet;
  for (const auto& [name, content] : zipParts(zip)) {
    // Only .xml and .rels parts are parsed; sheet1.xml also fills the reader, and the others are
    // checked for form alone.
    const bool isXml = name.ends_with(".xml") || name.ends_with(".rels");
    fuzz::require(
        !isXml || wellFormed(content, name == "xl/worksheets/sheet1.xml" ? &sheet : nullptr),
        "every XML part of the .xlsx file is well-formed");
  }
  for (const auto& [ref, text] : written) {
    auto found = sheet.texts.find(ref);
    fuzz::require(found != sheet.texts.end(), "a text cell is in the sheet");
    // The raw file text is decoded as readers decode it before comparison, so a text written with
    // an escape that would not decode back fails here.
    fuzz::require(decoded(found->second) == text, "a cell text reads back as written");
  }
  return 0;
}
