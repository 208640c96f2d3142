/*
 * Drives both writers through the same Book and Sheet calls, saves into a scratch folder, and
 * reads the files back by running python3 with independent readers, xlrd and openpyxl, whose
 * printed output is compared with the expected text. The BothKinds fixture runs each such test
 * once per kind and picks the file extension that the reading scripts branch on. Some .xls tests
 * also walk the Workbook stream record by record to check the row index and the string index the
 * writer computed.
 */
#include "workbook/workbook.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::ScratchDir;
using workbook::Book;
using workbook::BookKind;

// The dump script prints one line per sheet and one per stored cell. A failing run is reported
// with its stderr, and its output is still returned so that the comparison shows too.
std::string dump(const std::string& path) {
  auto r = testsupport::runProgram("/usr/bin/python3", {WORKBOOK_DUMP_SCRIPT, path});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The script receives the workbook path as sys.argv[1].
std::string python(const std::string& script, const std::string& path) {
  auto r = testsupport::runProgram("/usr/bin/python3", {"-c", script, path});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // Sorted, so comparisons do not depend on directory order.
  std::sort(names.begin(), names.end());
  return names;
}

class BothKinds : public ::testing::TestWithParam<BookKind> {
 protected:
  std::string fileName() const { return GetParam() == BookKind::kXls ? "book.xls" : "book.xlsx"; }
};

// The last argument names the instances Xls and Xlsx.
INSTANTIATE_TEST_SUITE_P(Workbook, BothKinds, ::testing::Values(BookKind::kXls, BookKind::kXlsx),
                         [](const auto& param) {
                           return param.param == BookKind::kXls ? "Xls" : "Xlsx";
                         });

// The same cells read back the same from both formats: types, values, number formats, the
// heading look, Unicode text, a text longer than one BIFF record, and blanks.
TEST_P(BothKinds, CellsAndFormatsReadBackByAnIndependentReader) {
  ScratchDir dir;
  auto book = workbook::createBook(GetParam());
  auto* general = book->addFormat();
  general->setNumFormat(workbook::kNumFormatGeneral);
  auto* date = book->addFormat();
  date->setNumFormat(workbook::kNumFormatShortDate);
  auto* font = book->addFont();
  font->setName("Arial");
  font->setSize(8);
  font->setBold(true);
  auto* heading = book->addFormat();
  heading->setAlignH(workbook::AlignH::kCenter);
  heading->setBorder(workbook::BorderStyle::kThin);
  heading->setFillPattern(workbook::FillPattern::kSolid);
  heading->setPatternForegroundColor(workbook::kColorPaleBlue);
  heading->setFont(font);
  auto* sheet = book->addSheet("Foglio1");
  ASSERT_NE(sheet, nullptr);
  const std::string path = dir.file(fileName());
  // This first save happens before any cell is written. The cells below go into the same book, and
  // the second save replaces this file, so the dump also shows that saving does not end the book.
  ASSERT_TRUE(book->save(path)) << book->errorMessage();

  // Longer than one record holds, so the .xls string table has to carry this text on into a
  // continuation record.
  const std::string longText(10000, 'x');
  EXPECT_TRUE(sheet->writeStr(0, 0, "Codice", heading));
  EXPECT_TRUE(sheet->writeStr(0, 1, "12", heading));
  // An empty text becomes a blank. It is kept here because it has a format, so the dump shows C1
  // blank with the heading look.
  EXPECT_TRUE(sheet->writeStr(0, 2, "", heading));
  // 12 is whole and small, so .xls stores it as an RK integer; -0.25 fits the truncated-double RK
  // form.
  EXPECT_TRUE(sheet->writeNum(1, 0, 12, general));
  EXPECT_TRUE(sheet->writeNum(1, 1, -0.25, general));
  EXPECT_TRUE(sheet->writeNum(1, 2, Book::datePack(2024, 12, 31), date));
  // Beyond the RK integer range and with too many significant bits for the truncated form, so .xls
  // needs a NUMBER record.
  EXPECT_TRUE(sheet->writeNum(1, 3, 123456789012.0, general));
  // A blank with no format stores nothing, so no E2 line is expected.
  EXPECT_TRUE(sheet->writeBlank(1, 4, nullptr));
  EXPECT_TRUE(sheet->writeStr(1, 5, "città € 日本", nullptr));
  EXPECT_TRUE(sheet->writeStr(2, 1, longText, nullptr));
  // Column 0 is written after column 1 of the same row, since cells of a row may come in any
  // order.
  EXPECT_TRUE(sheet->writeStr(2, 0, "città € 日本", nullptr));  // shared with F2
  EXPECT_TRUE(sheet->writeStr(4, 0, "a\nb\"c", nullptr));
  ASSERT_TRUE(book->setActiveSheet(0));
  ASSERT_TRUE(book->save(path)) << book->errorMessage();

  // 99CCFF is the RGB the dump reports for palette index 44.
  const std::string look = " font=Arial/8/bold fill=solid/99CCFF border=thin align=center";
  EXPECT_EQ(dump(path),
            "sheet Foglio1 active\n"
            "A1 text \"Codice\"" +
                look +
                "\n"
                "B1 text \"12\"" +
                look +
                "\n"
                "C1 blank" +
                look +
                "\n"
                "A2 num 12 fmt=general\n"
                "B2 num -0.25 fmt=general\n"
                "C2 num 45657 fmt=date14\n"
                "D2 num 123456789012 fmt=general\n"
                "F2 text \"città € 日本\"\n"
                "A3 text \"città € 日本\"\n"
                "B3 text \"" +
                longText +
                "\"\n"
                "A5 text \"a\\nb\\\"c\"\n");
  // Nothing but the workbook is left in the folder after the two saves.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{fileName()}) << "no scratch files left";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and put straight back.
  const mode_t mask = umask(0);
  umask(mask);
  // A new file gets 0666 less the umask bits, for example 0644 under a umask of 022.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "a workbook has the permissions of a new file";
}

// Thousands of rows and strings: row blocks, the string table's CONTINUE records and its index.
TEST_P(BothKinds, ManyRowsAndStrings) {
  ScratchDir dir;
  auto book = workbook::createBook(GetParam());
  auto* sheet = book->addSheet("Dati");
  // Column 0 differs on every row and column 2 alternates between two texts, so 40,000 string
  // cells hold 20,002 distinct texts.
  const int rows = 20000;  // past the string count where the string index thins its samples
  for (int r = 0; r < rows; ++r) {
    ASSERT_TRUE(sheet->writeStr(r, 0, "riga numero " + std::to_string(r) + " è qui", nullptr));
    ASSERT_TRUE(sheet->writeNum(r, 1, r * 1.5, nullptr));
    ASSERT_TRUE(sheet->writeStr(r, 2, r % 2 ? "pari" : "dispari", nullptr));
  }
  const std::string path = dir.file(fileName());
  ASSERT_TRUE(book->save(path)) << book->errorMessage();
  const std::string script = R"(
import sys
p = sys.argv[1]
rows = []
if p.endswith('.xls'):
    import xlrd, io
    log = io.StringIO()
    s = xlrd.open_workbook(p, logfile=log).sheet_by_index(0)
    rows = [s.row_values(r) for r in range(s.nrows)]
    print(log.getvalue().strip() or 'clean')
else:
    import openpyxl
    s = openpyxl.load_workbook(p, read_only=True).worksheets[0]
    rows = [list(r) for r in s.iter_rows(values_only=True)]
    print('clean')
bad = [i for i, r in enumerate(rows)
       if r != ['riga numero %d è qui' % i, i * 1.5, 'pari' if i % 2 else 'dispari']]
print(len(rows), bad[:3])
)";
  // xlrd's log must stay empty. The second line gives the row count and the first rows that
  // differ, and there should be none.
  EXPECT_EQ(python(script, path), "clean\n20000 []\n");
  // The index checks below read BIFF records, which only .xls has.
  if (GetParam() != BookKind::kXls) return;
  // The string index (EXTSST) points every bucket at the start of its string: its stream
  // position and its offset in the SST or CONTINUE record holding it.
  const std::string extsst = R"(
import sys, struct
from xlrd import compdoc
data = compdoc.CompDoc(open(sys.argv[1], 'rb').read()).get_named_stream('Workbook')
pos, records = 0, []
while pos < len(data):
    rid, size = struct.unpack_from('<HH', data, pos)
    records.append((rid, pos, data[pos + 4:pos + 4 + size]))
    pos += 4 + size
    if rid == 0x000A:
        break
sst = [r for r in records if r[0] in (0x00FC, 0x003C)]
ext = [r for r in records if r[0] == 0x00FF][0]
per_bucket = struct.unpack_from('<H', ext[2])[0]
# Where each string starts: walk the strings across the records.
starts, rec, off = [], 0, 8
body = lambda i: sst[i][2]
total, unique = struct.unpack_from('<II', body(0))
for k in range(unique):
    if off >= len(body(rec)):
        rec, off = rec + 1, 0
    starts.append((sst[rec][1] + 4 + off, off + 4))
    count, flags = struct.unpack_from('<HB', body(rec), off)
    off += 3
    left = count
    while left:
        width = 2 if flags & 1 else 1
        n = min(left, (len(body(rec)) - off) // width)
        off += n * width
        left -= n
        if left:
            rec, off = rec + 1, 1
            flags = body(rec)[0]
buckets = [struct.unpack_from('<IHH', ext[2], 2 + 8 * i) for i in range(len(ext[2]) // 8)]
bad = [i for i, (ib, cb, _) in enumerate(buckets) if (ib, cb) != starts[i * per_bucket]]
print(unique >= 20002, len(buckets), per_bucket, len(sst) > 1, bad)
)";
  // 20,002 strings at 160 per bucket take 126 buckets, 125 full and one holding two. The table
  // spans more than one record, and no bucket points at the wrong place.
  EXPECT_EQ(python(extsst, path), "True 126 160 True []\n");

  // The row index: INDEX points at every DBCELL and at DEFCOLWIDTH; each DBCELL points back at
  // its block's first ROW record and at the first cell of every row in the block.
  const std::string rowIndex = R"(
import sys, struct
from xlrd import compdoc
data = compdoc.CompDoc(open(sys.argv[1], 'rb').read()).get_named_stream('Workbook')
at, pos = {}, 0
while pos + 4 <= len(data):
    rid, size = struct.unpack_from('<HH', data, pos)
    at[pos] = (rid, data[pos + 4:pos + 4 + size])
    pos += 4 + size
index = [b for r, b in at.values() if r == 0x020B][0]
rw_mic, rw_mac, def_col = struct.unpack_from('<III', index, 4)
dbcells = [struct.unpack_from('<I', index, 16 + 4 * i)[0] for i in range((len(index) - 16) // 4)]
bad = [] if at[def_col][0] == 0x0055 else ['DEFCOLWIDTH']
cells = (0x0203, 0x027E, 0x00FD, 0x0201)
for db in dbcells:
    rid, body = at.get(db, (None, b''))
    if rid != 0x00D7:
        bad.append(('not a DBCELL', db)); continue
    first_row = db - struct.unpack_from('<I', body)[0]
    cell = first_row + 20
    for i in range((len(body) - 4) // 2):
        row_rec = at.get(first_row + 20 * i)
        cell += struct.unpack_from('<H', body, 4 + 2 * i)[0]
        rec = at.get(cell)
        if not row_rec or row_rec[0] != 0x0208 or not rec or rec[0] not in cells or \
           struct.unpack_from('<H', rec[1])[0] != struct.unpack_from('<H', row_rec[1])[0]:
            bad.append((db, i))
print(rw_mic, rw_mac, len(dbcells), bad)
)";
  // Rows 0 to 19,999 give rw_mic 0 and rw_mac 20000, one past the last row. 625 DBCELLs means 32
  // rows a block, and no pointer is wrong.
  EXPECT_EQ(python(rowIndex, path), "0 20000 625 []\n");
}

TEST_P(BothKinds, LimitsAndRowOrderAreErrors) {
  auto book = workbook::createBook(GetParam());
  auto* sheet = book->addSheet("Foglio1");
  // These are the .xls and .xlsx limits. Each case below sits one past a limit, or below zero.
  const int maxRows = GetParam() == BookKind::kXls ? 65536 : 1048576;
  const int maxCols = GetParam() == BookKind::kXls ? 256 : 16384;
  struct Case {
    int row, col;
    const char* expected;
  } cases[] = {
      {maxRows, 0, "beyond the"},
      {0, maxCols, "beyond the"},
      {-1, 0, "beyond the"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(sheet->writeNum(c.row, c.col, 1, nullptr)) << c.row << "," << c.col;
    EXPECT_NE(book->errorMessage().find(c.expected), std::string::npos) << book->errorMessage();
  }
  // The last cell within both limits is accepted and moves the sheet to the last row, so row 10 is
  // then out of order.
  EXPECT_TRUE(sheet->writeNum(maxRows - 1, maxCols - 1, 1, nullptr)) << book->errorMessage();
  EXPECT_FALSE(sheet->writeNum(10, 0, 1, nullptr));
  EXPECT_NE(book->errorMessage().find("ascending order"), std::string::npos);
  // 32,768 characters, one over the limit, fail for either kind, and \xff\xfe is not UTF-8.
  EXPECT_FALSE(sheet->writeStr(maxRows - 1, 0, std::string(32768, 'a'), nullptr));
  EXPECT_FALSE(sheet->writeStr(maxRows - 1, 0, "\xff\xfe", nullptr));
  EXPECT_NE(book->errorMessage().find("UTF-8"), std::string::npos);
}

// A sheet name either format cannot hold is refused by both, before anything is written; the
// names both take read back as given.
TEST_P(BothKinds, SheetNamesBothFormatsHold) {
  // 31 letters is the longest name accepted, and an apostrophe inside a name is allowed.
  const std::vector<std::string> taken = {"Foglio1", "città € 日本", std::string(31, 'a'),
                                          "it's"};
  // \x01 is split from b so the escape does not swallow that hex digit; EF BF BF is U+FFFF; \xff
  // alone is not UTF-8; foglio1 differs from Foglio1 only in case.
  const std::vector<std::string> refused = {"",         std::string(32, 'a'), "a[b",  "a/b",
                                            "a\x01" "b", "x\xEF\xBF\xBF",        "'q'", "q'",
                                            "\xff",     "foglio1"};
  ScratchDir dir;
  auto book = workbook::createBook(GetParam());
  for (const std::string& name : taken) EXPECT_NE(book->addSheet(name), nullptr) << name;
  for (const std::string& name : refused) {
    EXPECT_EQ(book->addSheet(name), nullptr) << name;
    EXPECT_NE(book->errorMessage(), "") << name;
  }
  const std::string path = dir.file(fileName());
  ASSERT_TRUE(book->save(path)) << book->errorMessage();
  // The first sheet reads back as active without setActiveSheet, and no refused name leaves a
  // sheet behind.
  EXPECT_EQ(dump(path), "sheet Foglio1 active\nsheet città € 日本\nsheet " + taken[2] +
                            "\nsheet it's\n");
}

// A character above U+FFFF is two UTF-16 units: never cut across two .xls records, whatever
// the length before it, and counted twice against the 32,767 a cell holds in both formats.
TEST_P(BothKinds, TextsAboveTheBasicPlane) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
  struct Case {
    size_t letters;
    bool fits;
  } cases[] = {{4104, true}, {4105, true}, {4106, true}, {12317, true}, {32764, true},
               {32765, false}};
  // The first three cases move the emoji along one unit at a time. 32,764 letters plus the emoji's
  // two units and b make 32,767, the most a cell holds; one letter more gives the 32,768 of the
  // error.
  for (const auto& c : cases) {
    ScratchDir dir;
    auto book = workbook::createBook(GetParam());
    auto* sheet = book->addSheet("Foglio1");
    const std::string text = std::string(c.letters, 'a') + emoji + "b";
    const std::string label = std::to_string(c.letters) + " letters and an emoji";
    EXPECT_EQ(sheet->writeStr(0, 0, text, nullptr), c.fits) << label;
    if (!c.fits) {
      EXPECT_EQ(book->errorMessage(),
                "a text of 32768 characters is longer than the 32,767 a cell holds")
          << label;
      continue;
    }
    EXPECT_TRUE(sheet->writeStr(1, 0, emoji + "x", nullptr)) << label;
    const std::string path = dir.file(fileName());
    ASSERT_TRUE(book->save(path)) << label << book->errorMessage();
    const std::string read = python(
        "import sys\n"
        "p = sys.argv[1]\n"
        "if p.endswith('.xls'):\n"
        "    import xlrd; s = xlrd.open_workbook(p).sheet_by_index(0)\n"
        "    v = [s.cell_value(r, 0) for r in range(2)]\n"
        "else:\n"
        "    import openpyxl; s = openpyxl.load_workbook(p).worksheets[0]\n"
        "    v = [s.cell(r + 1, 1).value for r in range(2)]\n"
        "print(len(v[0]), ascii(v[0][-3:]), ascii(v[1]))\n",
        path);
    // Python counts code points, so the letters, the emoji and b give letters + 2.
    EXPECT_EQ(read, std::to_string(c.letters + 2) + " 'a\\U0001f600b' '\\U0001f600x'\n")
        << label;
  }
}

// Every text reads back as it was written, in both formats and by every reader: control
// characters, U+FFFE and U+FFFF (which XML cannot hold; .xlsx writes them as _xHHHH_ escapes),
// texts that look like such escapes (which .xlsx readers would decode unless the underscore is
// itself escaped), and blanks around a text.
TEST_P(BothKinds, TextsReadBackAsWrittenByEveryReader) {
  // The literals are split after each hex escape so that the following letter, itself a hex digit,
  // is not read into the escape.
  const std::vector<std::string> texts = {
      "a\x01"
      "b\x1F"
      "c",                       // control characters
      "cr\rlf\ncrlf\r\n",        // line ends, as they are
      std::string("n\0ul", 4),   // NUL
      "\xEF\xBF\xBE",            // U+FFFE
      "x\xEF\xBF\xBFy",          // U+FFFF
      "_x0041_",                 // an escape's look-alike, read as "A" unless escaped
      "_x005F_",                 // the escape of "_" itself
      "_X0041_ _x004a_",         // upper-case X, lower-case hex digits
      "_xABCD\x01",              // a look-alike completed by the next character's escape
      "_xABCD\xEF\xBF\xBF",      // ... or by a non-character's
      "__x0041__",               // underscores around one
      "x_x00 _x00412_ _xZZZZ_",  // not escapes
      " \tblanks around\t ",     // kept
  };
  ScratchDir dir;
  auto book = workbook::createBook(GetParam());
  auto* sheet = book->addSheet("Foglio1");
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(sheet->writeStr(static_cast<int>(i), 0, texts[i], nullptr)) << i;
  }
  const std::string path = dir.file(fileName());
  ASSERT_TRUE(book->save(path)) << book->errorMessage();
  // .xls: xlrd. .xlsx: xlrd, which decodes the escapes itself, and openpyxl, which leaves them to
  // the caller (decoded with its own unescape, the format's rule). The texts go to the script in
  // hexadecimal, one a line; it prints each reader's differences.
  std::string hexTexts;
  // Hexadecimal carries NUL, CR and LF through the file intact, one text per line.
  for (const std::string& t : texts) {
    for (unsigned char c : t) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      hexTexts += hex;
    }
    hexTexts += "\n";
  }
  testsupport::writeFile(dir.file("texts.hex"), hexTexts);
  const std::string script =
      "import sys, xlrd\n"
      "p = sys.argv[1]\n"
      "want = [bytes.fromhex(l).decode('utf-8') for l in open(sys.argv[2]).read().splitlines()]\n"
      "s = xlrd.open_workbook(p).sheet_by_index(0)\n"
      "read = {'xlrd': [s.cell_value(r, 0) for r in range(s.nrows)]}\n"
      "if p.endswith('.xlsx'):\n"
      "    import openpyxl\n"
      "    from openpyxl.utils.escape import unescape\n"
      "    w = openpyxl.load_workbook(p).worksheets[0]\n"
      "    read['openpyxl'] = [unescape(w.cell(r + 1, 1).value) for r in range(w.max_row)]\n"
      "for reader, values in read.items():\n"
      "    if values != want:\n"
      "        print(reader, ascii(values), 'want', ascii(want))\n";
  // The script prints only mismatches, so the expected output is empty.
  auto r = testsupport::runProgram("/usr/bin/python3", {"-c", script, path, dir.file("texts.hex")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_P(BothKinds, FailedSaveKeepsThePreviousFileAndReportsTheReason) {
  ScratchDir dir;
  const std::string path = dir.file(fileName());
  auto book = workbook::createBook(GetParam());
  book->addSheet("Foglio1");
  ASSERT_TRUE(book->save(path));
  const std::string before = testsupport::readFile(path);

  // The folder does not exist, so the save fails with the system's reason.
  EXPECT_FALSE(book->save(dir.file("missing/folder/") + fileName()));
  EXPECT_NE(book->errorMessage().find("No such file or directory"), std::string::npos)
      << book->errorMessage();
  // A read-only folder leaves no room for the new file. Permissions are restored before any check
  // so the scratch folder can still be removed.
  chmod(dir.path().c_str(), 0555);
  auto again = workbook::createBook(GetParam());
  // This book has a cell, so its file would differ from the one kept.
  again->addSheet("Foglio1")->writeNum(0, 0, 1, nullptr);
  bool saved = again->save(path);
  chmod(dir.path().c_str(), 0755);
  // Root ignores folder permissions, so its save can succeed and these checks are skipped.
  if (geteuid() != 0) {
    EXPECT_FALSE(saved);
    EXPECT_NE(again->errorMessage().find("Permission denied"), std::string::npos);
    EXPECT_EQ(testsupport::readFile(path), before);
  }
  // Neither failed save leaves a file behind.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{fileName()});
}

TEST(XlsBook, LargeWorkbookNeedsTheExtendedSectorTable) {
  // More than 109 FAT sectors (about 7 MB) take DIFAT sectors in the compound file.
  ScratchDir dir;
  auto book = workbook::createBook(BookKind::kXls);
  auto* sheet = book->addSheet("Foglio1");
  // r + c/10.0 is whole only in column A. Values such as 1.1 fit no RK form and need NUMBER
  // records, which helps the file grow past 8 MiB.
  const int rows = 65536, cols = 8;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) ASSERT_TRUE(sheet->writeNum(r, c, r + c / 10.0, nullptr));
  }
  // Row 65,536 is past the .xls limit.
  EXPECT_FALSE(sheet->writeNum(rows, 0, 1, nullptr));
  const std::string path = dir.file("big.xls");
  ASSERT_TRUE(book->save(path)) << book->errorMessage();
  // Over 8 MiB, beyond the size that the comment above gives for needing DIFAT sectors.
  EXPECT_GT(std::filesystem::file_size(path), 8u << 20);
  const std::string script = R"(
import sys, xlrd, io
log = io.StringIO()
s = xlrd.open_workbook(sys.argv[1], logfile=log, on_demand=True).sheet_by_index(0)
print(log.getvalue().strip() or 'clean', s.nrows, s.ncols, s.cell_value(65535, 7), s.cell_value(4321, 3))
)";
  // The expected values are 65535 + 7/10.0 and 4321 + 3/10.0.
  EXPECT_EQ(python(script, path), "clean 65536 8 65535.7 4321.3\n");
}

TEST(Book, DatePackGivesThe1900Serial) {
  struct Case {
    int y, m, d;
    double serial;
  } cases[] = {
      {2024, 12, 31, 45657}, {1900, 1, 1, 1},         {1900, 2, 28, 59}, {1900, 3, 1, 61},
      {2000, 2, 29, 36585},  {9999, 12, 31, 2958465}, {2023, 2, 29, 0},  {2024, 13, 1, 0},
      {2024, 0, 1, 0},       {1899, 12, 31, 0},       {2024, 4, 31, 0},  {0, 0, 0, 0},
  };
  // 1900-02-28 gives 59 and 1900-03-01 gives 61, because the 1900 system spends 60 on a 29
  // February. An invalid date, a year before 1900 and 0-0-0 each give 0.
  for (const auto& c : cases) {
    EXPECT_EQ(Book::datePack(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
  }
  // Noon adds half a day.
  EXPECT_DOUBLE_EQ(Book::datePack(2024, 12, 31, 12, 0, 0, 0), 45657.5);
}

}  // namespace
