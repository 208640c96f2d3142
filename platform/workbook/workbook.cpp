/*
 * Holds what both writers share: storage of fonts and formats, error reporting, the sheet-name and
 * save-path checks, date serials, and createBook, which returns the .xlsx writer for kXlsx and the
 * .xls writer for any other kind. Fonts and formats live in deques, whose emplace_back never moves
 * existing elements, so the pointers addFont and addFormat return stay valid as more are added.
 * Each check reports a refusal through fail, which stores the message and returns false.
 */
#include "workbook/workbook.h"

#include <cctype>

#include "workbook/temp_file.h"
#include "workbook/utf8.h"
#include "workbook/xls_book.h"
#include "workbook/xlsx_book.h"

namespace workbook {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
long daysFromCivil(long y, long m, long d) {
  // Years are counted from March, so any 29 February falls at the end of a year; traced through,
  // 1970-01-01 gives 0.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool isLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

Font* Book::addFont() {
  return &fonts_.emplace_back();
}

Format* Book::addFormat() {
  // The ordinal is the count before adding, so formats are numbered 0, 1, 2 in creation order; the
  // .xls writer turns it into an XF index.
  return &formats_.emplace_back(static_cast<int>(formats_.size()));
}

bool Book::fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool Book::acceptSheetName(std::string_view name) {
  std::u16string wide;
  // On invalid UTF-8, utf8ToUtf16 leaves wide empty, so the emptiness test refuses that name too.
  bool plain = utf8ToUtf16(name, wide) && !wide.empty() && wide.size() <= 31 &&
               wide.front() != u'\'' && wide.back() != u'\'';
  for (char16_t c : wide) {
    plain = plain && c >= 0x20 && c != 0xFFFE && c != 0xFFFF &&
            std::u16string_view(u"[]:*?/\\").find(c) == std::u16string_view::npos;
  }
  if (!plain) {
    return fail(
        "a sheet name has 1 to 31 characters of valid UTF-8, none of []:*?/\\ or a control "
        "character, and does not start or end with an apostrophe");
  }
  auto folded = [](std::string_view s) {
    std::string out(s);
    // Folded byte by byte with std::tolower, so foglio1 meets an existing Foglio1.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  // getSheet returns null past the last sheet, which ends the loop.
  for (int i = 0; const Sheet* s = getSheet(i); ++i) {
    if (folded(s->name()) == folded(name)) {
      return fail("a sheet named " + s->name() + " exists already");
    }
  }
  return true;
}

bool Book::checkSavePath(const std::string& path) {
  // Cleared first so that a success leaves errorMessage empty.
  clearError();
  std::string error;
  return files::checkReplaceable(path, {}, &error) ? true : fail(error);
}

double Book::datePack(int year, int month, int day, int hour, int minute, int second, int msec) {
  if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || msec < 0 || msec > 999) {
    return 0;
  }
  // Day 0 is 1899-12-30, so 1900-01-01 comes out as 2 and is lowered to 1 below, while 1900-03-01
  // stays at 61.
  long serial = daysFromCivil(year, month, day) - daysFromCivil(1899, 12, 30);
  // The 1900 system counts a 29 February 1900 that never was: earlier dates sit one day lower.
  if (year == 1900 && month <= 2) --serial;
  double fraction = ((hour * 60.0 + minute) * 60.0 + second + msec / 1000.0) / 86400.0;
  return static_cast<double>(serial) + fraction;
}

std::unique_ptr<Book> createBook(BookKind kind) {
  if (kind == BookKind::kXlsx) return std::make_unique<XlsxBook>();
  return std::make_unique<XlsBook>();
}

}  // namespace workbook
