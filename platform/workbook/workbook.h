// A small workbook interface: a book with its fonts, cell formats and sheets, written as .xls
// (BIFF8 in a compound file) or .xlsx. Cells are streamed in row order so that memory stays flat;
// the book owns every font, format and sheet it hands out. Operations report failure by result
// and errorMessage(), never by exception.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace workbook {

enum class BookKind { kXls, kXlsx };

enum class AlignH { kGeneral = 0, kLeft = 1, kCenter = 2, kRight = 3 };
enum class BorderStyle { kNone = 0, kThin = 1 };
enum class FillPattern { kNone = 0, kSolid = 1 };

// Built-in number formats used by the programs.
inline constexpr int kNumFormatGeneral = 0;
inline constexpr int kNumFormatShortDate = 14;

// Default palette colour index 44 is this RGB in both formats.
inline constexpr int kColorPaleBlue = 44;

class Font {
 public:
  void setName(std::string name) { name_ = std::move(name); }
  void setSize(int points) { size_ = points; }
  void setBold(bool bold) { bold_ = bold; }
  const std::string& name() const { return name_; }
  int size() const { return size_; }
  bool bold() const { return bold_; }

 private:
  std::string name_ = "Arial";
  int size_ = 10;
  bool bold_ = false;
};

class Format {
 public:
  explicit Format(int ordinal) : ordinal_(ordinal) {}
  void setNumFormat(int builtIn) { numFormat_ = builtIn; }
  void setAlignH(AlignH align) { alignH_ = align; }
  void setBorder(BorderStyle style) { border_ = style; }
  void setFillPattern(FillPattern pattern) { fill_ = pattern; }
  void setPatternForegroundColor(int paletteIndex) { patternColor_ = paletteIndex; }
  void setFont(const Font* font) { font_ = font; }

  int numFormat() const { return numFormat_; }
  AlignH alignH() const { return alignH_; }
  BorderStyle border() const { return border_; }
  FillPattern fillPattern() const { return fill_; }
  int patternColor() const { return patternColor_; }
  const Font* font() const { return font_; }
  int ordinal() const { return ordinal_; }  // position among the book's formats

 private:
  int ordinal_;
  int numFormat_ = kNumFormatGeneral;
  AlignH alignH_ = AlignH::kGeneral;
  BorderStyle border_ = BorderStyle::kNone;
  FillPattern fill_ = FillPattern::kNone;
  int patternColor_ = 64;  // automatic
  const Font* font_ = nullptr;
};

// One worksheet. Rows must come in ascending order (cells of a row in any order); a write to a
// row before the current one, or beyond the format's limits, fails.
class Sheet {
 public:
  virtual ~Sheet() = default;
  virtual bool writeStr(int row, int col, std::string_view utf8, const Format* format) = 0;
  virtual bool writeNum(int row, int col, double value, const Format* format) = 0;
  // A blank without a format stores nothing: the cell is empty either way.
  virtual bool writeBlank(int row, int col, const Format* format) = 0;
  virtual const std::string& name() const = 0;
};

class Book {
 public:
  virtual ~Book() = default;

  Font* addFont();
  Format* addFormat();
  virtual Sheet* addSheet(std::string_view name) = 0;
  virtual Sheet* getSheet(int index) = 0;
  virtual bool setActiveSheet(int index) = 0;
  // Writes the whole workbook to `path`, replacing it only once the new file is complete.
  virtual bool save(const std::string& path) = 0;
  // Checks that save(path) could replace what stands at `path`, creating nothing there: a device,
  // pipe or folder is refused, a symbolic link names the file to replace.
  virtual bool checkSavePath(const std::string& path);

  const std::string& errorMessage() const { return error_; }
  virtual int maxRows() const = 0;
  virtual int maxCols() const = 0;
  virtual BookKind kind() const = 0;

  // Serial number of a date and time in the 1900 date system; 0 when the date is not valid.
  static double datePack(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int msec = 0);

 protected:
  bool fail(std::string message);
  void clearError() { error_.clear(); }
  // Whether `name` may name a new sheet in both formats (else fails with the reason): 1 to 31
  // UTF-16 units of valid UTF-8, no control character, U+FFFE, U+FFFF or any of []:*?/\, no
  // apostrophe at either end, and no sheet of that name in any letter case.
  bool acceptSheetName(std::string_view name);
  const std::deque<Font>& fonts() const { return fonts_; }
  const std::deque<Format>& formats() const { return formats_; }

 private:
  std::deque<Font> fonts_;
  std::deque<Format> formats_;
  std::string error_;
};

// A new empty book of the given kind.
std::unique_ptr<Book> createBook(BookKind kind);

}  // namespace workbook
