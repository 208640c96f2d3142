/*
 * Writes a workbook as BIFF8 records in a compound-file stream named Workbook. Each stored cell
 * becomes a record as it is written and waits in the current block of rows. When a write passes
 * that block, flushBlock lays it out as ROW records, cells and a DBCELL, appends it to the sheet's
 * scratch file and notes where the DBCELL lies. Texts go to the book's shared string table, and
 * cells keep only their index. save works out every stream position from sizes first, patching
 * BOUNDSHEET and INDEX records, and then streams the parts in the counted order.
 */
#include "workbook/xls_book.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "workbook/compound_file.h"
#include "workbook/utf8.h"

namespace workbook {

namespace {

// Record identifiers of BIFF8.
enum : std::uint16_t {
  kBof = 0x0809,
  kEof = 0x000A,
  kInterfaceHdr = 0x00E1,
  kMms = 0x00C1,
  kInterfaceEnd = 0x00E2,
  kWriteAccess = 0x005C,
  kCodePage = 0x0042,
  kDsf = 0x0161,
  kTabId = 0x013D,
  kFnGroupCount = 0x009C,
  kWindowProtect = 0x0019,
  kProtect = 0x0012,
  kPassword = 0x0013,
  kProt4Rev = 0x01AF,
  kProt4RevPass = 0x01BC,
  kBackup = 0x0040,
  kHideObj = 0x008D,
  kWindow1 = 0x003D,
  kDate1904 = 0x0022,
  kPrecision = 0x000E,
  kRefreshAll = 0x01B7,
  kBookBool = 0x00DA,
  kFont = 0x0031,
  kXf = 0x00E0,
  kStyle = 0x0293,
  kBoundSheet = 0x0085,
  kIndex = 0x020B,
  kCalcMode = 0x000D,
  kCalcCount = 0x000C,
  kRefMode = 0x000F,
  kIteration = 0x0011,
  kDelta = 0x0010,
  kSaveRecalc = 0x005F,
  kPrintHeaders = 0x002A,
  kPrintGridlines = 0x002B,
  kGridSet = 0x0082,
  kGuts = 0x0080,
  kDefaultRowHeight = 0x0225,
  kWsBool = 0x0081,
  kDefColWidth = 0x0055,
  kDimensions = 0x0200,
  kRow = 0x0208,
  kDbCell = 0x00D7,
  kNumber = 0x0203,
  kRk = 0x027E,
  kLabelSst = 0x00FD,
  kBlank = 0x0201,
  kWindow2 = 0x023E,
  kSelection = 0x001D,
};

constexpr std::uint16_t kColorAuto = 64;
constexpr std::uint16_t kColorWindowBackground = 65;

// Builds a whole record, header included, which place copies into a Cell.
ByteBuffer record(std::uint16_t id, const ByteBuffer& body) {
  ByteBuffer out;
  appendRecord(out, id, body);
  return out;
}

void simple(ByteBuffer& out, std::uint16_t id, std::uint16_t value) {
  ByteBuffer b;
  b.u16(value);
  appendRecord(out, id, b);
}

void empty(ByteBuffer& out, std::uint16_t id) {
  appendRecord(out, id, ByteBuffer());
}

// Substream 0x0005 opens the globals and 0x0010 a worksheet, as the calls below use it.
void bof(ByteBuffer& out, std::uint16_t substream) {
  ByteBuffer b;
  b.u16(0x0600);  // BIFF8
  b.u16(substream);
  b.u16(0x0DBB);  // build
  b.u16(0x07CC);  // year
  b.u32(0);
  b.u32(6);
  appendRecord(out, kBof, b);
}

// A string of 8-bit length with its flags byte, as sheet and font names are stored.
void shortString(ByteBuffer& out, const std::u16string& s) {
  bool wide = std::any_of(s.begin(), s.end(), [](char16_t c) { return c > 0xFF; });
  out.u8(static_cast<std::uint8_t>(s.size()));
  out.u8(wide ? 1 : 0);
  for (char16_t c : s) {
    if (wide) {
      out.u16(c);
    } else {
      out.u8(static_cast<std::uint8_t>(c));
    }
  }
}

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  if (!utf8ToUtf16(s, out)) {
    // For invalid UTF-8 each byte becomes one unit, so a font name still yields a string.
    for (unsigned char c : s) out.push_back(c);
  }
  return out;
}

void xf(ByteBuffer& out, std::uint16_t font, std::uint16_t numFormat, bool style,
        std::uint8_t align, std::uint8_t used, std::uint32_t border1, std::uint32_t border2,
        std::uint16_t colors) {
  ByteBuffer b;
  b.u16(font);
  b.u16(numFormat);
  b.u16(style ? 0xFFF5 : 0x0001);  // locked; style XFs have no parent (0xFFF)
  b.u8(align);
  b.u8(0);  // rotation
  b.u8(0);  // indent, shrink, reading order
  b.u8(used);
  b.u32(border1);
  b.u32(border2);
  b.u16(colors);
  appendRecord(out, kXf, b);
}

// The RK form of a number when it holds the value exactly.
bool toRk(double v, std::uint32_t* rk) {
  // Whole numbers from -2^29 to 2^29 - 1 are shifted two places, with 2 marking the integer form:
  // 12 gives 50. A negative value keeps its two's-complement bits.
  if (std::floor(v) == v && v >= -536870912.0 && v <= 536870911.0) {
    *rk = (static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) << 2) | 2;
    return true;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Otherwise the upper 32 bits of the double are used if its low 34 bits are zero. Because bits
  // 32 and 33 are zero, both flags stay clear: -0.25 gives 0xBFD00000.
  if ((bits & 0x3FFFFFFFFull) == 0) {
    *rk = static_cast<std::uint32_t>(bits >> 32);
    return true;
  }
  return false;
}

}  // namespace

// ---- sheet ----

bool XlsSheet::reach(int row, int col) {
  if (row < 0 || row >= book_.maxRows()) {
    return book_.failed("row " + std::to_string(row + 1) + " is beyond the " +
                        std::to_string(book_.maxRows()) + " rows of the .xls format");
  }
  if (col < 0 || col >= book_.maxCols()) {
    return book_.failed("column " + std::to_string(col + 1) + " is beyond the " +
                        std::to_string(book_.maxCols()) + " columns of the .xls format");
  }
  // Order is checked against the start of the current block, so within that block rows may still
  // arrive in any order. A negative blockStart_ means nothing has been written yet.
  if (blockStart_ >= 0 && row < blockStart_) {
    return book_.failed("row " + std::to_string(row + 1) +
                        " comes after a later row: rows are written in ascending order");
  }
  // A row past the block closes it. The new block starts at the multiple of kRowsPerBlock at or
  // below the row, so blocks skipped in between get no records.
  if (blockStart_ < 0 || row >= blockStart_ + kRowsPerBlock) {
    if (blockStart_ >= 0 && !flushBlock()) return false;
    blockStart_ = row / kRowsPerBlock * kRowsPerBlock;
  }
  return true;
}

bool XlsSheet::place(int row, int col, const ByteBuffer& rec) {
  Cell cell;
  cell.col = static_cast<std::uint16_t>(col);
  // Fits a byte, since the cell records built here are 10 to 18 bytes.
  cell.size = static_cast<std::uint8_t>(rec.size());
  std::memcpy(cell.bytes.data(), rec.data().data(), rec.size());
  block_[row - blockStart_].push_back(cell);
  // The bounding box of stored cells feeds DIMENSIONS and INDEX at save.
  if (!any_) {
    firstRow_ = lastRow_ = row;
    firstCol_ = lastCol_ = col;
    any_ = true;
  } else {
    firstRow_ = std::min(firstRow_, row);
    lastRow_ = std::max(lastRow_, row);
    firstCol_ = std::min(firstCol_, col);
    lastCol_ = std::max(lastCol_, col);
  }
  return true;
}

bool XlsSheet::writeNum(int row, int col, double value, const Format* format) {
  book_.clearError();
  // Checked before reach, so a refused value neither moves nor flushes the block.
  if (!std::isfinite(value)) return book_.failed("a cell cannot hold an infinite number or NaN");
  if (!reach(row, col)) return false;
  ByteBuffer body;
  body.u16(static_cast<std::uint16_t>(row));
  body.u16(static_cast<std::uint16_t>(col));
  body.u16(book_.xfIndex(format));
  std::uint32_t rk;
  if (toRk(value, &rk)) {
    body.u32(rk);
    return place(row, col, record(kRk, body));
  }
  body.f64(value);
  return place(row, col, record(kNumber, body));
}

bool XlsSheet::writeStr(int row, int col, std::string_view utf8, const Format* format) {
  book_.clearError();
  std::u16string text;
  if (!utf8ToUtf16(utf8, text)) return book_.failed("the text is not valid UTF-8");
  if (text.size() > kMaxCellTextLength) return book_.failed(cellTextTooLong(text.size()));
  // Comes after the length checks but before reach. An empty text is a blank, so without a format
  // it stores nothing.
  if (text.empty()) return writeBlank(row, col, format);
  if (!reach(row, col)) return false;
  std::uint32_t index;
  // Added only once the position is accepted, so a refused position adds nothing to the table.
  if (!book_.addString(text, &index)) return false;
  ByteBuffer body;
  body.u16(static_cast<std::uint16_t>(row));
  body.u16(static_cast<std::uint16_t>(col));
  body.u16(book_.xfIndex(format));
  body.u32(index);
  return place(row, col, record(kLabelSst, body));
}

bool XlsSheet::writeBlank(int row, int col, const Format* format) {
  book_.clearError();
  // Called even when nothing is stored, so position rules and block flushing apply to every blank.
  if (!reach(row, col)) return false;
  if (!format) return true;
  ByteBuffer body;
  body.u16(static_cast<std::uint16_t>(row));
  body.u16(static_cast<std::uint16_t>(col));
  body.u16(book_.xfIndex(format));
  return place(row, col, record(kBlank, body));
}

// base is where this block starts in the sheet's cell data. dbcellOffset gets the DBCELL's place
// in that same data, or UINT64_MAX for a block without cells. block_ is only read, so save can
// encode the last block without flushing it.
std::string XlsSheet::encodeBlock(std::uint64_t base, std::uint64_t* dbcellOffset) const {
  ByteBuffer out;
  std::vector<std::vector<Cell>> rows;
  std::vector<int> rowNumbers;
  for (int i = 0; i < kRowsPerBlock; ++i) {
    if (block_[i].empty()) continue;
    std::vector<Cell> cells = block_[i];
    // stable_sort keeps writes to one column in write order, so the loop below keeps the last of
    // them.
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Cell& a, const Cell& b) { return a.col < b.col; });
    // A cell written twice keeps its last value.
    std::vector<Cell> unique;
    for (const Cell& c : cells) {
      if (!unique.empty() && unique.back().col == c.col) {
        unique.back() = c;
      } else {
        unique.push_back(c);
      }
    }
    rows.push_back(std::move(unique));
    rowNumbers.push_back(blockStart_ + i);
  }
  if (rows.empty()) {
    *dbcellOffset = UINT64_MAX;
    return {};
  }
  // All ROW records come first, each naming its first column and one past its last; then the cells
  // row by row; then the DBCELL.
  for (size_t i = 0; i < rows.size(); ++i) {
    ByteBuffer b;
    b.u16(static_cast<std::uint16_t>(rowNumbers[i]));
    b.u16(rows[i].front().col);
    b.u16(static_cast<std::uint16_t>(rows[i].back().col + 1));
    b.u16(0x00FF);  // default height, 12.75 points
    b.u16(0);
    b.u16(0);
    b.u32(0x000F0100);  // default cell format 15
    appendRecord(out, kRow, b);
  }
  // 4 bytes of header and 16 of body, as the loop above writes.
  const size_t rowRecordBytes = 20;
  std::vector<size_t> firstCell;
  for (const auto& cells : rows) {
    firstCell.push_back(out.size());
    for (const Cell& c : cells)
      out.bytes(std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.size));
  }
  const size_t dbcellPos = out.size();
  ByteBuffer db;
  // The DBCELL's first field is its distance back to the block's first ROW record.
  db.u32(static_cast<std::uint32_t>(dbcellPos));
  for (size_t i = 0; i < rows.size(); ++i) {
    // The first offset runs from the end of the first ROW record to the first row's cells; each
    // later one runs from the previous row's first cell. With three rows the ROW records end at
    // 60, so the first offset is 40, and two RK cells of 14 bytes make the next 28.
    size_t from = i == 0 ? rowRecordBytes : firstCell[i - 1];
    db.u16(static_cast<std::uint16_t>(firstCell[i] - from));
  }
  appendRecord(out, kDbCell, db);
  *dbcellOffset = base + dbcellPos;
  return std::move(out.data());
}

bool XlsSheet::flushBlock() {
  std::string error;
  // The scratch file is opened at the first flush, so a sheet whose cells never left one block
  // never opens it.
  if (!cells_.isOpen() && !cells_.open(&error)) return book_.failed(error);
  std::uint64_t dbcell;
  std::string bytes = encodeBlock(cells_.size(), &dbcell);
  if (!bytes.empty()) {
    if (!cells_.write(bytes.data(), bytes.size())) {
      return book_.failed("a scratch file could not be written (disk full?)");
    }
    // Kept relative to the start of the cell data; save adds the stream position.
    dbcells_.push_back(dbcell);
  }
  for (auto& r : block_) r.clear();
  return true;
}

// ---- book ----

Sheet* XlsBook::addSheet(std::string_view name) {
  clearError();
  if (!acceptSheetName(name)) return nullptr;
  // Each sheet has its own unique_ptr, so the returned pointer stays valid as more sheets are
  // added.
  sheets_.push_back(std::make_unique<XlsSheet>(*this, std::string(name)));
  return sheets_.back().get();
}

Sheet* XlsBook::getSheet(int index) {
  if (index < 0 || index >= static_cast<int>(sheets_.size())) return nullptr;
  return sheets_[index].get();
}

bool XlsBook::setActiveSheet(int index) {
  if (index < 0 || index >= static_cast<int>(sheets_.size())) {
    return fail("no sheet number " + std::to_string(index));
  }
  active_ = index;
  return true;
}

std::uint16_t XlsBook::xfIndex(const Format* format) const {
  // A null format takes the default cell XF. The others follow in ordinal order from kFirstCellXf,
  // the order in which globalsHead writes them.
  return static_cast<std::uint16_t>(format ? kFirstCellXf + format->ordinal() : kDefaultCellXf);
}

bool XlsBook::addString(std::u16string_view text, std::uint32_t* index) {
  std::string error;
  if (!strings_.add(text, index, &error)) return fail(error);
  return true;
}

void XlsBook::fontRecord(ByteBuffer& out, const Font& font) const {
  ByteBuffer b;
  // Font heights are in twentieths of a point, so 10 points gives 200.
  b.u16(static_cast<std::uint16_t>(font.size() * 20));
  b.u16(font.bold() ? 1 : 0);  // readers take boldness from here as well as from the weight
  b.u16(0x7FFF);               // automatic colour
  b.u16(font.bold() ? 700 : 400);
  b.u16(0);  // no super- or subscript
  b.u8(0);   // no underline
  b.u8(0);   // family
  b.u8(0);   // character set
  b.u8(0);
  shortString(b, toUtf16(font.name()));
  appendRecord(out, kFont, b);
}

ByteBuffer XlsBook::globalsHead(std::vector<size_t>* sheetPosPatches) const {
  ByteBuffer g;
  bof(g, 0x0005);
  simple(g, kInterfaceHdr, 0x04B0);
  simple(g, kMms, 0);
  empty(g, kInterfaceEnd);
  {
    ByteBuffer b;
    const std::string user = "celvane";
    b.u16(static_cast<std::uint16_t>(user.size()));
    b.u8(0);
    b.bytes(user);
    while (b.size() < 112) b.u8(' ');
    appendRecord(g, kWriteAccess, b);
  }
  simple(g, kCodePage, 0x04B0);  // strings carry their own encoding
  simple(g, kDsf, 0);
  {
    ByteBuffer b;
    for (size_t i = 0; i < sheets_.size(); ++i) b.u16(static_cast<std::uint16_t>(i + 1));
    appendRecord(g, kTabId, b);
  }
  simple(g, kFnGroupCount, 0x000E);
  simple(g, kWindowProtect, 0);
  simple(g, kProtect, 0);
  simple(g, kPassword, 0);
  simple(g, kProt4Rev, 0);
  simple(g, kProt4RevPass, 0);
  simple(g, kBackup, 0);
  simple(g, kHideObj, 0);
  {
    ByteBuffer b;
    b.u16(0x01E0);
    b.u16(0x005A);
    b.u16(0x3FCF);
    b.u16(0x2A4E);
    b.u16(0x0038);  // horizontal and vertical scroll bars, sheet tabs
    b.u16(static_cast<std::uint16_t>(active_));
    b.u16(0);
    b.u16(1);
    b.u16(0x0258);
    appendRecord(g, kWindow1, b);
  }
  // Selects the 1900 date system, which datePack's serials assume.
  simple(g, kDate1904, 0);
  simple(g, kPrecision, 1);
  simple(g, kRefreshAll, 0);
  simple(g, kBookBool, 0);

  // Four default fonts; index 4 does not exist, so the book's own fonts start at 5.
  Font standard;
  for (int i = 0; i < 4; ++i) fontRecord(g, standard);
  for (const Font& f : fonts()) fontRecord(g, f);

  const std::uint16_t defaultColors = kColorAuto | (kColorWindowBackground << 7);
  // XFs 0 to 14 are style XFs, XF 15 is the cell XF for cells without a format, and XFs 16 to 20
  // are five more style XFs, so the book's formats start at XF 21.
  xf(g, 0, 0, true, 0x20, 0x00, 0, 0, defaultColors);
  for (int i = 1; i < 15; ++i) {
    std::uint16_t font = i <= 2 ? 1 : i <= 4 ? 2 : 0;
    xf(g, font, 0, true, 0x20, 0xF4, 0, 0, defaultColors);
  }
  xf(g, 0, 0, false, 0x20, 0x00, 0, 0, defaultColors);
  for (std::uint16_t fmt : {0x2B, 0x29, 0x2C, 0x2A, 0x09}) {
    xf(g, 1, fmt, true, 0x20, 0xF8, 0, 0, defaultColors);
  }
  for (const Format& f : formats()) {
    std::uint16_t font = 0;
    if (f.font()) {
      // Fonts are matched by address among this book's fonts. The first book font is 5, and a font
      // from elsewhere leaves font 0.
      auto it = std::find_if(fonts().begin(), fonts().end(),
                             [&](const Font& x) { return &x == f.font(); });
      if (it != fonts().end()) font = static_cast<std::uint16_t>(5 + (it - fonts().begin()));
    }
    std::uint32_t border1 = 0, border2 = 0;
    if (f.border() != BorderStyle::kNone) {
      std::uint32_t s = static_cast<std::uint32_t>(f.border());
      // The same style on all four sides, one nibble each, with automatic colours: thin sets the
      // low 16 bits to 0x1111.
      border1 = s | (s << 4) | (s << 8) | (s << 12) | (kColorAuto << 16) | (kColorAuto << 23);
      border2 = kColorAuto | (kColorAuto << 7);
    }
    std::uint16_t colors = defaultColors;
    if (f.fillPattern() != FillPattern::kNone) {
      border2 |= static_cast<std::uint32_t>(f.fillPattern()) << 26;
      // The pattern colour takes the low 7 bits and the window background the next ones: pale blue
      // 44 gives 0x20AC.
      colors =
          static_cast<std::uint16_t>((f.patternColor() & 0x7F) | (kColorWindowBackground << 7));
    }
    // Centre gives 0x22.
    std::uint8_t align = static_cast<std::uint8_t>(0x20 | static_cast<int>(f.alignH()));
    xf(g, font, static_cast<std::uint16_t>(f.numFormat()), false, align, 0xFC, border1, border2,
       colors);
  }

  const std::pair<std::uint16_t, std::uint8_t> styles[] = {{0x8010, 3}, {0x8011, 6}, {0x8012, 4},
                                                           {0x8013, 7}, {0x8000, 0}, {0x8014, 5}};
  // Each STYLE record points at a style XF written above, with 0x8000 marking it as built in.
  for (auto [xfRef, builtIn] : styles) {
    ByteBuffer b;
    b.u16(xfRef);
    b.u8(builtIn);
    b.u8(0xFF);
    appendRecord(g, kStyle, b);
  }

  for (const auto& s : sheets_) {
    ByteBuffer b;
    b.u32(0);
    b.u8(0);  // visible
    b.u8(0);  // worksheet
    shortString(b, toUtf16(s->name()));
    // Marks where the BOUNDSHEET body begins, after the 4-byte header. Its first field is the
    // sheet's stream position, which save patches.
    sheetPosPatches->push_back(g.size() + 4);
    appendRecord(g, kBoundSheet, b);
  }
  return g;
}

bool XlsBook::save(const std::string& path) {
  clearError();
  std::vector<size_t> patches;
  ByteBuffer globals = globalsHead(&patches);
  const std::uint64_t sstPos = globals.size();
  // The string table and then a 4-byte EOF follow the globals, so the first sheet begins here.
  std::uint64_t pos = sstPos + strings_.recordsSize() + 4;  // + EOF

  struct SheetParts {
    XlsSheet* sheet;
    ByteBuffer head;
    std::string pending;
    ByteBuffer tail;
  };
  std::vector<SheetParts> parts;
  for (size_t i = 0; i < sheets_.size(); ++i) {
    XlsSheet& s = *sheets_[i];
    SheetParts p{&s, {}, {}, {}};
    globals.patchU32(patches[i], static_cast<std::uint32_t>(pos));

    std::uint64_t pendingDbcell;
    // The current block is encoded without flushing, with its DBCELL placed after the flushed
    // data. The sheet is left unchanged, so it can take more cells and be saved again.
    p.pending = s.encodeBlock(s.cells_.size(), &pendingDbcell);
    std::vector<std::uint64_t> dbcells = s.dbcells_;
    if (pendingDbcell != UINT64_MAX) dbcells.push_back(pendingDbcell);

    // rowMac is one past the last row; an empty sheet has 0 and 0.
    const std::uint32_t rowMic = s.any_ ? static_cast<std::uint32_t>(s.firstRow_) : 0;
    const std::uint32_t rowMac = s.any_ ? static_cast<std::uint32_t>(s.lastRow_ + 1) : 0;

    bof(p.head, 0x0010);
    const size_t indexAt = p.head.size();
    {
      ByteBuffer b;
      b.u32(0);
      b.u32(rowMic);
      b.u32(rowMac);
      b.u32(0);  // position of DEFCOLWIDTH, patched below
      for (size_t k = 0; k < dbcells.size(); ++k) b.u32(0);
      appendRecord(p.head, kIndex, b);
    }
    simple(p.head, kCalcMode, 1);
    simple(p.head, kCalcCount, 100);
    simple(p.head, kRefMode, 1);
    simple(p.head, kIteration, 0);
    {
      ByteBuffer b;
      b.f64(0.001);
      appendRecord(p.head, kDelta, b);
    }
    simple(p.head, kSaveRecalc, 1);
    simple(p.head, kPrintHeaders, 0);
    simple(p.head, kPrintGridlines, 0);
    simple(p.head, kGridSet, 1);
    {
      ByteBuffer b;
      b.zeros(8);
      appendRecord(p.head, kGuts, b);
    }
    {
      ByteBuffer b;
      b.u16(0);
      b.u16(0x00FF);
      appendRecord(p.head, kDefaultRowHeight, b);
    }
    simple(p.head, kWsBool, 0x04C1);
    const size_t defColWidthAt = p.head.size();
    simple(p.head, kDefColWidth, 8);
    {
      ByteBuffer b;
      b.u32(rowMic);
      b.u32(rowMac);
      b.u16(static_cast<std::uint16_t>(s.any_ ? s.firstCol_ : 0));
      b.u16(static_cast<std::uint16_t>(s.any_ ? s.lastCol_ + 1 : 0));
      b.u16(0);
      appendRecord(p.head, kDimensions, b);
    }
    // Where this sheet's cell data will start in the stream; the DBCELL offsets are relative to
    // it.
    const std::uint64_t dataPos = pos + p.head.size();
    // After the INDEX header's 4 bytes come a reserved field, rowMic and rowMac. That puts
    // DEFCOLWIDTH's position at 12 and the DBCELL positions from 16.
    p.head.patchU32(indexAt + 4 + 12, static_cast<std::uint32_t>(pos + defColWidthAt));
    for (size_t k = 0; k < dbcells.size(); ++k) {
      p.head.patchU32(indexAt + 4 + 16 + 4 * k, static_cast<std::uint32_t>(dataPos + dbcells[k]));
    }

    {
      ByteBuffer b;
      // The active sheet's flags add 0x0600 to those of the others.
      b.u16(static_cast<int>(i) == active_ ? 0x06B6 : 0x00B6);
      b.u16(0);
      b.u16(0);
      b.u16(kColorAuto);
      b.u16(0);
      b.u16(0);
      b.u16(0);
      b.u32(0);
      appendRecord(p.tail, kWindow2, b);
    }
    {
      ByteBuffer b;
      b.u8(3);
      b.u16(0);
      b.u16(0);
      b.u16(0);
      b.u16(1);
      b.u16(0);
      b.u16(0);
      b.u8(0);
      b.u8(0);
      appendRecord(p.tail, kSelection, b);
    }
    empty(p.tail, kEof);
    // The next sheet starts after the cell data, the pending block and the tail.
    pos = dataPos + s.cells_.size() + p.pending.size() + p.tail.size();
    parts.push_back(std::move(p));
  }
  const std::uint64_t streamSize = pos;
  // Checked before the output is opened.
  if (streamSize > kMaxCompoundStreamBytes) {
    return fail("the workbook is larger than the 4 GB the .xls format holds");
  }

  std::string error;
  files::OutputFile out;
  if (!out.open(path, {}, &error)) return fail(error);
  // writeCompoundFile calls this with its stream. It writes exactly the parts counted above, in
  // the same order, so that streamSize holds.
  auto writeStream = [&](std::FILE* f, std::string* err) {
    auto put = [&](const std::string& bytes) {
      if (std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size()) return true;
      *err = systemError("cannot write " + path);
      return false;
    };
    // writeRecords is given sstPos, the stream position where the string table starts.
    if (!put(globals.data()) || !strings_.writeRecords(f, sstPos, err)) return false;
    ByteBuffer eof;
    empty(eof, kEof);
    if (!put(eof.data())) return false;
    for (auto& p : parts) {
      if (!put(p.head.data())) return false;
      // The scratch file holds the flushed blocks and is open only if a block was flushed. copyTo
      // keeps its write position, so the sheet can go on writing.
      if (p.sheet->cells_.isOpen() && !p.sheet->cells_.copyTo(f, err)) return false;
      if (!put(p.pending) || !put(p.tail.data())) return false;
    }
    return true;
  };
  // The target is replaced only by commit, after the whole compound file has been written.
  if (!writeCompoundFile(out.stream(), "Workbook", streamSize, writeStream, &error) ||
      !out.commit(&error)) {
    return fail(error);
  }
  return true;
}

}  // namespace workbook
