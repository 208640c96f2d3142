// The .xlsx writer over libxlsxwriter in its constant-memory mode. Cells stream into a workbook
// that libxlsxwriter finishes at save(); the finished file is then moved over the target. Once a
// book with cells has been saved, later cells are refused (the streamed rows are gone).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/workbook.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace workbook {

class XlsxBook;

// A cell's text as the file holds it: the characters XML cannot hold, and underscores that would
// be read as the start of such an escape, written as the format's _xHHHH_ escapes.
std::string xlsxCellText(std::string_view utf8);

class XlsxSheet : public Sheet {
 public:
  XlsxSheet(XlsxBook& book, std::string name) : book_(book), name_(std::move(name)) {}
  bool writeStr(int row, int col, std::string_view utf8, const Format* format) override;
  bool writeNum(int row, int col, double value, const Format* format) override;
  bool writeBlank(int row, int col, const Format* format) override;
  const std::string& name() const override { return name_; }

 private:
  friend class XlsxBook;
  bool reach(int row, int col);

  XlsxBook& book_;
  std::string name_;
  lxw_worksheet* live_ = nullptr;  // owned by the book's live workbook
  int lastRow_ = -1;
};

class XlsxBook : public Book {
 public:
  XlsxBook();
  ~XlsxBook() override;
  XlsxBook(const XlsxBook&) = delete;
  XlsxBook& operator=(const XlsxBook&) = delete;

  Sheet* addSheet(std::string_view name) override;
  Sheet* getSheet(int index) override;
  bool setActiveSheet(int index) override;
  bool save(const std::string& path) override;
  bool checkSavePath(const std::string& path) override;
  int maxRows() const override { return 1048576; }
  int maxCols() const override { return 16384; }
  BookKind kind() const override { return BookKind::kXlsx; }

 private:
  friend class XlsxSheet;
  struct LiveWorkbook;

  bool failed(std::string message) { return fail(std::move(message)); }
  bool startLive();
  // Builds a libxlsxwriter workbook, with every sheet added, writing a file meant to replace
  // `target`.
  std::unique_ptr<LiveWorkbook> newWorkbook(const std::string& target);
  bool copyFile(const std::string& from, const std::string& to);
  lxw_format* formatFor(const Format* format);
  bool finish(std::unique_ptr<LiveWorkbook> live, const std::string& path);

  std::vector<std::unique_ptr<XlsxSheet>> sheets_;
  std::unique_ptr<LiveWorkbook> live_;
  std::string lastSavedPath_;
  std::string plannedPath_;  // where the book is to be saved, when told before its first cell
  bool sealed_ = false;
  int active_ = 0;
};

}  // namespace workbook
