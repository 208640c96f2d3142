// The .xls writer: a BIFF8 workbook stream inside a compound file. Cell records are streamed to a
// scratch file in blocks of 32 rows (ROW records, cells, DBCELL); strings go to the shared string
// table. save() assembles globals, string table and sheets into a new file that replaces the
// target when complete; the book can go on receiving cells after a save.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "workbook/byte_buffer.h"
#include "workbook/shared_strings.h"
#include "workbook/temp_file.h"
#include "workbook/workbook.h"

namespace workbook {

class XlsBook;

class XlsSheet : public Sheet {
 public:
  XlsSheet(XlsBook& book, std::string name) : book_(book), name_(std::move(name)) {}

  bool writeStr(int row, int col, std::string_view utf8, const Format* format) override;
  bool writeNum(int row, int col, double value, const Format* format) override;
  bool writeBlank(int row, int col, const Format* format) override;
  const std::string& name() const override { return name_; }

 private:
  friend class XlsBook;
  static constexpr int kRowsPerBlock = 32;

  struct Cell {
    std::uint16_t col;
    std::uint8_t size;
    std::array<std::uint8_t, 18> bytes;
  };

  bool place(int row, int col, const ByteBuffer& record);
  bool reach(int row, int col);
  // The pending block as records; `dbcellOffset` gets the DBCELL's offset from `base`.
  std::string encodeBlock(std::uint64_t base, std::uint64_t* dbcellOffset) const;
  bool flushBlock();

  XlsBook& book_;
  std::string name_;
  ScratchFile cells_;
  int blockStart_ = -1;
  std::array<std::vector<Cell>, kRowsPerBlock> block_;
  std::vector<std::uint64_t> dbcells_;  // offsets from the start of the cell data
  bool any_ = false;
  int firstRow_ = 0, lastRow_ = 0, firstCol_ = 0, lastCol_ = 0;
};

class XlsBook : public Book {
 public:
  Sheet* addSheet(std::string_view name) override;
  Sheet* getSheet(int index) override;
  bool setActiveSheet(int index) override;
  bool save(const std::string& path) override;
  int maxRows() const override { return 65536; }
  int maxCols() const override { return 256; }
  BookKind kind() const override { return BookKind::kXls; }

 private:
  friend class XlsSheet;
  static constexpr int kFirstCellXf = 21;
  static constexpr int kDefaultCellXf = 15;

  std::uint16_t xfIndex(const Format* format) const;
  bool addString(std::u16string_view text, std::uint32_t* index);
  bool failed(std::string message) { return fail(std::move(message)); }
  ByteBuffer globalsHead(std::vector<size_t>* sheetPosPatches) const;
  void fontRecord(ByteBuffer& out, const Font& font) const;

  std::vector<std::unique_ptr<XlsSheet>> sheets_;
  SharedStrings strings_;
  int active_ = 0;
};

}  // namespace workbook
