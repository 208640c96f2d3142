/*
 * Turns one delimited input file into a one-sheet workbook. importCsv opens the input through
 * CsvReader, settles the workbook path and kind, and proves the path writable. It then hands the
 * reader, book and sheet to SheetWriter, which writes an optional boxed bold heading row and then
 * every later line as typed cells. Any failure throws ConversionError with the line to report, and
 * the row count sits in the caller's ConversionResult by reference, so it outlives the throw.
 */
#include "celvane/converter.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "celvane/cell_typing.h"
#include "celvane/csv_reader.h"
#include "console/progress_line.h"
#include "workbook/workbook.h"

namespace celvane {

namespace {

// Uses %g, which keeps six significant digits, for trace lines only: 1234567 gives 1.23457e+06.
std::string shortNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string formatName(const workbook::Book& book) {
  return book.kind() == workbook::BookKind::kXlsx ? ".xlsx" : ".xls";
}

// Writes the reader's lines into one sheet. setFormats must come before writeRows, or numbers and
// dates get null formats.
class SheetWriter {
 public:
  SheetWriter(const RunSettings& settings, Messages& messages, CsvReader& reader,
              workbook::Book& book, workbook::Sheet& sheet, int& rowsRead)
      : settings_(settings),
        messages_(messages),
        reader_(reader),
        book_(book),
        sheet_(sheet),
        rowsRead_(rowsRead) {}

  void setFormats(const workbook::Format* number, const workbook::Format* date) {
    numberFormat_ = number;
    dateFormat_ = date;
  }

  // Heading fields are written as plain text and are never typed as numbers or dates. An input
  // with no line at all leaves the sheet empty.
  void writeHeadingRow() {
    workbook::Font* font = book_.addFont();
    font->setName("Arial");
    font->setSize(8);
    font->setBold(true);
    workbook::Format* heading = book_.addFormat();
    heading->setAlignH(workbook::AlignH::kCenter);
    heading->setBorder(workbook::BorderStyle::kThin);
    heading->setFillPattern(workbook::FillPattern::kSolid);
    heading->setPatternForegroundColor(workbook::kColorPaleBlue);
    heading->setFont(font);
    if (!reader_.readCsvLine()) return;
    checkRow(0);
    for (int col = 0; reader_.nextCsvField(); ++col) {
      checkColumn(0, col);
      check(sheet_.writeStr(0, col, toUnicodeText(reader_.fieldText()), heading), 0, col);
    }
  }

  // firstRow is 1 after a heading row, so reader lines and sheet rows stay aligned. The progress
  // line shows only when trace lines are not already on the console, so the two never interleave.
  void writeRows(int firstRow) {
    int row = firstRow;
    console::ProgressLine progress(!messages_.tracesOnConsole(), "righe lette");
    while (reader_.readCsvLine()) {
      checkRow(row);
      for (int col = 0; reader_.nextCsvField(); ++col) {
        checkColumn(row, col);
        writeField(row, col, reader_.fieldText());
      }
      ++row;
      ++rowsRead_;
      progress.update(static_cast<std::uint64_t>(row));
    }
    progress.finish();
    // A loop ended by a read error, not by the end of the file, aborts the whole conversion.
    if (reader_.failed()) {
      throw ConversionError("ERROR:lettura del file " + settings_.inputPath +
                            " interrotta: " + std::strerror(errno));
    }
    messages_.trace("END_BOOK:");
    messages_.trace("SET_PRINT_AREA_BOOK:");
  }

 private:
  void writeField(int row, int col, const std::string& field) {
    if (messages_.verbose()) messages_.trace("(ALL):" + field);
    if (field.empty()) {
      check(sheet_.writeBlank(row, col, nullptr), row, col);
      return;
    }
    // Only a field of at most kMaxNumberTextChars bytes, or of that many characters when the bytes
    // are more, is trimmed of blanks. A longer field is typed and written exactly as read.
    const bool shortField =
        field.size() <= kMaxNumberTextChars || characterCount(field) <= kMaxNumberTextChars;
    const std::string_view text = shortField ? trimBlanks(field) : std::string_view(field);
    if (isDateText(text)) {
      // The date is read by position as day, month and year: 05/03/2024 gives datePack(2024, 3,
      // 5).
      const double serial = workbook::Book::datePack(std::stoi(std::string(text.substr(6, 4))),
                                                     std::stoi(std::string(text.substr(3, 2))),
                                                     std::stoi(std::string(text.substr(0, 2))));
      if (messages_.verbose()) messages_.trace("(ALL)date:" + std::string(text));
      // A date that does not exist (31/02/2024) stays as the text it is.
      if (serial != 0) {
        check(sheet_.writeNum(row, col, serial, dateFormat_), row, col);
        if (messages_.verbose()) {
          messages_.trace("(ALL)date:" + shortNumber(serial) + " " + book_.errorMessage());
        }
        return;
      }
    } else if (double value; isNumberText(text) && readNumber(text, &value)) {
      check(sheet_.writeNum(row, col, value, numberFormat_), row, col);
      if (messages_.verbose()) {
        messages_.trace("(ALL)num:" + shortNumber(value) + " " + book_.errorMessage());
      }
      return;
    }
    // Plain text and impossible dates both land here, and a short field is stored trimmed.
    check(sheet_.writeStr(row, col, toUnicodeText(text), nullptr), row, col);
    if (messages_.verbose()) {
      messages_.trace("(ALL)str:" + std::string(text) + " " + book_.errorMessage());
    }
  }

  // row is zero-based, so a row equal to maxRows is the first one that does not fit.
  void checkRow(int row) {
    if (row >= book_.maxRows()) {
      throw ConversionError("ERROR:il file " + settings_.inputPath + " ha più righe delle " +
                            std::to_string(book_.maxRows()) + " che il formato " +
                            formatName(book_) + " contiene; cartella non scritta");
    }
  }

  void checkColumn(int row, int col) {
    if (col >= book_.maxCols()) {
      throw ConversionError("ERROR:la riga " + std::to_string(row + 1) + " del foglio ha più di " +
                            std::to_string(book_.maxCols()) + " campi, le colonne del formato " +
                            formatName(book_) + "; cartella non scritta");
    }
  }

  // Turns any failed cell write into a ConversionError that names the cell one-based and gives the
  // book's error text.
  void check(bool written, int row, int col) {
    if (!written) {
      throw ConversionError("ERROR:cella di riga " + std::to_string(row + 1) + " colonna " +
                            std::to_string(col + 1) + " non scritta: " + book_.errorMessage());
    }
  }

  const RunSettings& settings_;
  Messages& messages_;
  CsvReader& reader_;
  workbook::Book& book_;
  workbook::Sheet& sheet_;
  // A reference to the caller's count, so rows counted before a throw stay visible to the caller.
  int& rowsRead_;
  const workbook::Format* numberFormat_ = nullptr;
  const workbook::Format* dateFormat_ = nullptr;
};

}  // namespace

// Only an extension after the last slash counts: a.XLSX is true, while dir.xlsx/book and
// a.xlsx.bak are false.
bool isXlsxPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return strcasecmp(path.c_str() + dot, ".xlsx") == 0;
}

void importCsv(RunSettings& settings, Messages& messages, ConversionResult& result) {
  result.rowsRead = 0;
  messages.log("ImportCsv:" + settings.inputPath);

  // The input is opened before anything about the workbook is decided, so an unreadable input
  // fails without touching the output path.
  CsvReader reader(settings.delimiter);
  std::string error;
  if (!reader.open(settings.inputPath, &error)) {
    throw ConversionError("ERROR:impossibile aprire il file di input " + settings.inputPath + ": " +
                          error);
  }
  // With no XLS= given, the workbook goes to the temporary folder as .xls, so isXlsxPath below
  // chooses the .xls kind.
  if (settings.workbookPath.empty()) settings.workbookPath = settings.tempDir + "/celvane_temp.xls";
  messages.trace("xls_ver:" + versionText());
  messages.trace("xls:" + settings.workbookPath);

  // The workbook would take the place of the very file it is made from.
  if (reader.isInput(settings.workbookPath)) {
    throw ConversionError("ERROR:FILE= e XLS= indicano lo stesso file " + settings.workbookPath +
                          "; cartella non scritta");
  }

  auto book = workbook::createBook(isXlsxPath(settings.workbookPath) ? workbook::BookKind::kXlsx
                                                                     : workbook::BookKind::kXls);
  workbook::Format* numberFormat = book->addFormat();
  numberFormat->setNumFormat(workbook::kNumFormatGeneral);
  workbook::Format* dateFormat = book->addFormat();
  dateFormat->setNumFormat(workbook::kNumFormatShortDate);
  workbook::Sheet* sheet = book->addSheet("Foglio1");
  if (!sheet) throw ConversionError("ERROR:foglio non creato: " + book->errorMessage());

  auto saveFailed = [&] {
    return ConversionError("**ERRORE** Errore su salvataggio:" + settings.workbookPath + " " +
                           book->errorMessage());
  };
  // Proves the workbook can be written before any work, without touching what is there now.
  if (!book->checkSavePath(settings.workbookPath)) throw saveFailed();

  // The count is reset again right before writing. A heading row, when asked for, counts as one
  // row read.
  SheetWriter writer(settings, messages, reader, *book, *sheet, result.rowsRead);
  writer.setFormats(numberFormat, dateFormat);
  result.rowsRead = 0;
  if (settings.headingRow) {
    writer.writeHeadingRow();
    ++result.rowsRead;
  }
  writer.writeRows(settings.headingRow ? 1 : 0);

  book->setActiveSheet(0);
  book->getSheet(0);
  // Saves once, after every row is written. A failure here throws the same error as the early path
  // check.
  if (!book->save(settings.workbookPath)) throw saveFailed();
}

}  // namespace celvane
