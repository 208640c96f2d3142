#include "workbook/xlsx_book.h"

#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "workbook/palette.h"
#include "workbook/temp_file.h"
#include "workbook/utf8.h"

namespace workbook {

namespace {

// The UTF-8 length of U+FFFE and U+FFFF (EF BF BE, EF BF BF) at `at`, else 0.
size_t nonCharacterAt(std::string_view text, size_t at) {
  return at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xEF &&
                 static_cast<unsigned char>(text[at + 1]) == 0xBF &&
                 (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xBE
             ? 3
             : 0;
}

// Whether the character at `at` reaches the file as an _xHHHH_ escape: every control character
// but tab and line feed (libxlsxwriter escapes those from U+0001 on, a carriage return included,
// which XML would read back as a line feed; NUL and the two non-characters are escaped here).
bool escapedAt(std::string_view text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  return (c < 0x20 && c != '\t' && c != '\n') || nonCharacterAt(text, at) != 0;
}

// Characters of valid UTF-8 text, as libxlsxwriter counts them.
size_t lengthInCharacters(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// A cell text as the .xlsx file holds it. XML has no place for NUL, most other control
// characters, U+FFFE or U+FFFF: the format writes each as _xHHHH_ (its code in hexadecimal), and
// every reader turns each _xHHHH_ it meets back into that character. So an underscore of the
// text itself that would start such a sequence in the file ("_x0041_" typed as such, or "_xABCD"
// before an escaped character) is written as _x005F_, the escape of "_", and the text reads back
// as it was.
std::string xlsxCellText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c == '\0') {
      out += "_x0000_";
    } else if (size_t n = nonCharacterAt(utf8, i)) {
      out += utf8[i + 2] == '\xBE' ? "_xFFFE_" : "_xFFFF_";
      i += n - 1;
    } else if (c == '_' && i + 6 < utf8.size() && (utf8[i + 1] == 'x' || utf8[i + 1] == 'X') &&
               isHexDigit(utf8[i + 2]) && isHexDigit(utf8[i + 3]) && isHexDigit(utf8[i + 4]) &&
               isHexDigit(utf8[i + 5]) && (utf8[i + 6] == '_' || escapedAt(utf8, i + 6))) {
      out += "_x005F_";
    } else {
      out += c;
    }
  }
  return out;
}

struct XlsxBook::LiveWorkbook {
  lxw_workbook* wb = nullptr;
  files::OutputFile file;  // what libxlsxwriter writes, beside the file it is meant to replace
  std::vector<lxw_format*> formats;  // by format ordinal; owned by `wb`
  std::string tmpdir;

  ~LiveWorkbook() {
    if (wb) lxw_workbook_free(wb);
  }
};

XlsxBook::XlsxBook() = default;
XlsxBook::~XlsxBook() = default;

std::unique_ptr<XlsxBook::LiveWorkbook> XlsxBook::newWorkbook(const std::string& target) {
  auto live = std::make_unique<LiveWorkbook>();
  std::string error;
  if (!live->file.open(target, {}, &error)) {
    failed(error);
    return nullptr;
  }
  live->tmpdir = temporaryDirectory();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = live->tmpdir.data();
  options.use_zip64 = LXW_FALSE;
  live->wb = workbook_new_opt(live->file.writePath().c_str(), &options);
  if (!live->wb) {
    failed("libxlsxwriter could not create a workbook");
    return nullptr;
  }
  for (auto& s : sheets_) {
    lxw_worksheet* ws = workbook_add_worksheet(live->wb, s->name().c_str());
    if (!ws) {
      failed("libxlsxwriter refused the sheet " + s->name());
      return nullptr;
    }
  }
  return live;
}

bool XlsxBook::startLive() {
  if (sealed_) {
    return failed("the workbook was saved with its cells; it takes no more cells");
  }
  // The rows stream into a file beside the workbook they are for, so that saving is a rename.
  std::string target = !plannedPath_.empty()     ? plannedPath_
                       : !lastSavedPath_.empty() ? lastSavedPath_
                                                 : temporaryDirectory() + "/workbook.xlsx";
  auto live = newWorkbook(target);
  if (!live) return false;
  live_ = std::move(live);
  lxw_worksheet* ws = nullptr;
  size_t i = 0;
  STAILQ_FOREACH(ws, live_->wb->worksheets, list_pointers) {
    sheets_[i++]->live_ = ws;
  }
  return true;
}

lxw_format* XlsxBook::formatFor(const Format* format) {
  if (!format) return nullptr;
  auto& slots = live_->formats;
  if (slots.size() <= static_cast<size_t>(format->ordinal())) slots.resize(format->ordinal() + 1);
  lxw_format*& f = slots[format->ordinal()];
  if (f) return f;
  // The look is taken from the format as it stands at its first use in a cell.
  f = workbook_add_format(live_->wb);
  if (format->numFormat() != kNumFormatGeneral) {
    format_set_num_format_index(f, static_cast<uint8_t>(format->numFormat()));
  }
  if (format->alignH() != AlignH::kGeneral) {
    format_set_align(f, static_cast<uint8_t>(format->alignH()));
  }
  if (format->border() == BorderStyle::kThin) format_set_border(f, LXW_BORDER_THIN);
  if (format->fillPattern() == FillPattern::kSolid) {
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_fg_color(f, defaultPaletteRgb(format->patternColor()));
  }
  if (const Font* font = format->font()) {
    format_set_font_name(f, font->name().c_str());
    format_set_font_size(f, font->size());
    if (font->bold()) format_set_bold(f);
  }
  return f;
}

Sheet* XlsxBook::addSheet(std::string_view name) {
  clearError();
  if (!acceptSheetName(name)) return nullptr;
  if (live_ || sealed_) {
    fail("sheets are added before the first cell is written");
    return nullptr;
  }
  sheets_.push_back(std::make_unique<XlsxSheet>(*this, std::string(name)));
  return sheets_.back().get();
}

Sheet* XlsxBook::getSheet(int index) {
  if (index < 0 || index >= static_cast<int>(sheets_.size())) return nullptr;
  return sheets_[index].get();
}

bool XlsxBook::setActiveSheet(int index) {
  if (index < 0 || index >= static_cast<int>(sheets_.size())) {
    return fail("no sheet number " + std::to_string(index));
  }
  active_ = index;
  return true;
}

bool XlsxBook::finish(std::unique_ptr<LiveWorkbook> live, const std::string& path) {
  lxw_worksheet* ws = nullptr;
  int i = 0;
  STAILQ_FOREACH(ws, live->wb->worksheets, list_pointers) {
    if (i++ == active_) worksheet_activate(ws);
  }
  lxw_error rc = workbook_close(live->wb);
  live->wb = nullptr;  // closed and freed by libxlsxwriter, whatever the result
  if (rc != LXW_NO_ERROR) {
    return failed(std::string("cannot write the workbook: ") + lxw_strerror(rc));
  }
  std::string error, resolved;
  if (!files::followOwnLinks(path, &resolved, &error)) return failed(error);
  if (resolved == live->file.resolvedTarget()) {
    return live->file.commit(&error) ? true : failed(error);
  }
  // Saved elsewhere than planned: a copy, and the file beside the planned target is dropped.
  return copyFile(live->file.writePath(), path);
}

bool XlsxBook::checkSavePath(const std::string& path) {
  if (!Book::checkSavePath(path)) return false;
  if (!live_ && !sealed_) plannedPath_ = path;
  return true;
}

bool XlsxBook::copyFile(const std::string& from, const std::string& to) {
  std::string error;
  files::OutputFile out;
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) return failed(systemError("cannot read " + from));
  bool ok = out.open(to, {}, &error);
  if (ok) {
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
      if (!out.write({chunk, got})) break;
    }
    ok = !std::ferror(in) && out.commit(&error);
  }
  std::fclose(in);
  return ok ? true : failed(error.empty() ? "cannot copy the workbook" : error);
}

bool XlsxBook::save(const std::string& path) {
  clearError();
  if (live_) {
    for (auto& s : sheets_) s->live_ = nullptr;
    sealed_ = true;
    if (!finish(std::move(live_), path)) return false;
    lastSavedPath_ = path;
    return true;
  }
  if (sealed_) {
    // Nothing new since the last save: the finished file is copied.
    if (path == lastSavedPath_) return true;
    return copyFile(lastSavedPath_, path);
  }
  // No cell yet: an empty workbook with the sheets, written next to the target.
  auto live = newWorkbook(path);
  if (!live) return false;
  if (!finish(std::move(live), path)) return false;
  lastSavedPath_ = path;
  return true;
}

bool XlsxSheet::reach(int row, int col) {
  book_.clearError();
  if (row < 0 || row >= book_.maxRows()) {
    return book_.failed("row " + std::to_string(row + 1) +
                        " is beyond the 1,048,576 rows of the .xlsx format");
  }
  if (col < 0 || col >= book_.maxCols()) {
    return book_.failed("column " + std::to_string(col + 1) +
                        " is beyond the 16,384 columns of the .xlsx format");
  }
  if (row < lastRow_) {
    return book_.failed("row " + std::to_string(row + 1) +
                        " comes after a later row: rows are written in ascending order");
  }
  if (!book_.live_ && !book_.startLive()) return false;
  lastRow_ = row;
  return true;
}

bool XlsxSheet::writeStr(int row, int col, std::string_view utf8, const Format* format) {
  if (!isValidUtf8(utf8)) return book_.failed("the text is not valid UTF-8");
  // Counted as the .xls writer counts, not as libxlsxwriter does (a character above U+FFFF
  // once), so that a text fits both formats or neither.
  if (size_t length = cellTextLength(utf8); length > kMaxCellTextLength) {
    return book_.failed(cellTextTooLong(length));
  }
  if (!reach(row, col)) return false;
  const std::string text = xlsxCellText(utf8);
  // libxlsxwriter holds the text as the file does, escapes and all, to the same limit.
  if (size_t characters = lengthInCharacters(text); characters > kMaxCellTextLength) {
    return book_.failed("the text takes " + std::to_string(characters) +
                        " characters with the escapes of the characters XML cannot hold, more "
                        "than the 32,767 the .xlsx writer takes");
  }
  lxw_error rc =
      worksheet_write_string(live_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                             text.c_str(), book_.formatFor(format));
  return rc == LXW_NO_ERROR ? true : book_.failed(lxw_strerror(rc));
}

bool XlsxSheet::writeNum(int row, int col, double value, const Format* format) {
  if (!std::isfinite(value)) {
    return book_.failed("a cell cannot hold an infinite number or NaN");
  }
  if (!reach(row, col)) return false;
  lxw_error rc =
      worksheet_write_number(live_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value,
                             book_.formatFor(format));
  return rc == LXW_NO_ERROR ? true : book_.failed(lxw_strerror(rc));
}

bool XlsxSheet::writeBlank(int row, int col, const Format* format) {
  if (!reach(row, col)) return false;
  if (!format) return true;
  lxw_error rc = worksheet_write_blank(live_, static_cast<lxw_row_t>(row),
                                       static_cast<lxw_col_t>(col), book_.formatFor(format));
  return rc == LXW_NO_ERROR ? true : book_.failed(lxw_strerror(rc));
}

}  // namespace workbook
