// celvane run as a batch script runs it: arguments, files, environment, exit status. Workbooks
// are read back by xlrd (.xls) and openpyxl (.xlsx) through workbook_dump.py; a recording
// stand-in for xdg-open stands first on PATH so that nothing is really opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::ProgramResult;
using testsupport::readFile;
using testsupport::writeFile;

const std::string kHeadingLook = " font=Arial/8/bold fill=solid/99CCFF border=thin align=center";
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kUsage =
    "Uso: celvane FILE=file_di_testo [XLS=cartella.xls|cartella.xlsx] [DELIM=c] [-NOHEAD] [-SHOW] "
    "[LOG=file_di_log | -L file_di_log] [-D] [-VERS]\n";

class Celvane : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(dir_.file("bin").c_str(), 0755);
    mkdir(dir_.file("temp").c_str(), 0755);
    writeFile(dir_.file("bin/xdg-open"),
              "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + dir_.file("opened.txt") + "'\n");
    chmod(dir_.file("bin/xdg-open").c_str(), 0755);
  }

  ProgramResult run(const std::vector<std::string>& args,
                    std::map<std::string, std::optional<std::string>> env = {}) {
    env.emplace("PATH", dir_.file("bin") + ":" + testsupport::envOr("PATH"));
    env.emplace("TEMP", dir_.file("temp"));
    testsupport::RunOptions options;
    options.workingDir = dir_.path();
    options.env = env;
    return testsupport::runProgram(CELVANE_PROGRAM, args, options);
  }

  std::string dump(const std::string& workbook) {
    auto r = testsupport::runProgram("/usr/bin/python3", {WORKBOOK_DUMP_SCRIPT, workbook});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // What the stand-in opener recorded; waits a little, since celvane does not wait for it.
  std::string opened(bool expectSomething) {
    for (int i = 0; i < (expectSomething ? 300 : 30); ++i) {
      if (testsupport::pathExists(dir_.file("opened.txt"))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return readFile(dir_.file("opened.txt"));
  }

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string data(const std::string& name) const {
    return std::string(CELVANE_TEST_DATA) + "/" + name;
  }

  testsupport::ScratchDir dir_;
};

// The typing rules on one file, in both formats: heading row, blank lines, trimmed fields,
// dates, numbers with a decimal comma, texts in UTF-8 and Windows-1252, quotes and escapes.
TEST_F(Celvane, TypesEveryFieldInBothFormats) {
  const std::string expected = readFile(data("typing.expected"));
  for (const char* name : {"out.xls", "out.xlsx"}) {
    auto r = run({"FILE=" + data("typing.txt"), std::string("XLS=") + name, "LOG=run.log"});
    EXPECT_EQ(r.status, 8) << name << r.err;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(dump(file(name)), expected) << name;
    EXPECT_EQ(readFile(file("run.log")), "ImportCsv:" + data("typing.txt") + "\n") << name;
  }
  EXPECT_EQ(opened(false), "") << "XLS= given: not opened";
}

TEST_F(Celvane, ConvertsAnOrdaloExportWithItsTypes) {
  for (const char* name : {"exp.xls", "exp.xlsx"}) {
    auto r = run({"FILE=" + data("ordalo_export.txt"), "DELIM=;", std::string("XLS=") + name});
    EXPECT_EQ(r.status, 4) << name << r.err;
    EXPECT_EQ(dump(file(name)), readFile(data("ordalo_export.expected"))) << name;
  }
}

TEST_F(Celvane, DelimiterFormsAndHeadingSwitch) {
  struct Case {
    std::vector<std::string> options;
    std::string input;
    int status;
    std::string cells;
  } cases[] = {
      {{"delim=;"},
       "a;b;\n",
       1,
       "A1 text \"a\"" + kHeadingLook + "\nB1 text \"b\"" + kHeadingLook + "\n"},
      {{"DELIM=;", "-NOHEAD"}, "a;b\n", 1, "A1 text \"a\"\nB1 text \"b\"\n"},
      {{"DELIM=\\t", "-NOHEADER"}, "a\tb;c\n", 1, "A1 text \"a\"\nB1 text \"b;c\"\n"},
      {{"DELIM=\"|\"", "-NOHXYZ"},
       "1|x|\"p|q\"\n",
       1,
       "A1 num 1 fmt=general\nB1 text \"x\"\nC1 text \"p|q\"\n"},
      {{"-noh"}, "a;b\tc\n", 1, "A1 text \"a;b\"\nB1 text \"c\"\n"},
      {{"DELIM=", "-NOH"}, "a;b\tc\n", 1, "A1 text \"a;b\\tc\"\n"},
      {{"DELIM= ", "-NOH"}, "a b\n", 1, "A1 text \"a b\"\n"},  // a value of blanks is empty
      {{"-NOHEAD"},
       "h\n1\n\n2\n3\n",
       4,
       "A1 text \"h\"\nA2 num 1 fmt=general\nA3 num 2 fmt=general\nA4 num 3 fmt=general\n"},
      {{},
       "h\n1\n\n2\n3\n",
       4,
       "A1 text \"h\"" + kHeadingLook +
           "\nA2 num 1 fmt=general\nA3 num 2 fmt=general\nA4 num 3 fmt=general\n"},
      {{}, "", 1, ""},  // the heading line counts even when the input is empty
      {{"-NOHEAD"}, "\n  \n", 0, ""},
      // A delimiter beyond ASCII is the whole character.
      {{"DELIM=§", "-NOH"}, "a§b§\n", 1, "A1 text \"a\"\nB1 text \"b\"\n"},
      {{"DELIM=€", "-NOH"},
       "1€x€\"p€q\"\n",
       1,
       "A1 num 1 fmt=general\nB1 text \"x\"\nC1 text \"p€q\"\n"},
      // Fields of up to 30 characters (not bytes) lose their blanks: 19 characters in 34 bytes
      // do, 32 characters do not.
      {{"-NOH"},
       "  " + repeated("àèìòù", 3) + "  \t " + repeated("àèìòù", 6) + " \n",
       1,
       "A1 text \"" + repeated("àèìòù", 3) + "\"\nB1 text \" " + repeated("àèìòù", 6) + " \"\n"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& o : c.options) label += o + " ";
    label += "| " + c.input;
    writeFile(file("in.txt"), c.input);
    std::vector<std::string> args{"FILE=in.txt", "XLS=d.xls"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = run(args);
    EXPECT_EQ(r.status, c.status) << label << r.err;
    EXPECT_EQ(dump(file("d.xls")), "sheet Foglio1 active\n" + c.cells) << label;
  }
}

TEST_F(Celvane, CommandLineErrorsAndVersion) {
  writeFile(file("in.txt"), "a\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string log;  // content of x.log
  } cases[] = {
      {{"FILE=in.txt"}, 255, "celvane Ver. 1.0.0 -  \n" + kUsage, ""},
      {{}, 255, "celvane Ver. 1.0.0 -  \n" + kUsage, ""},
      {{"--help"}, 255, "celvane Ver. 1.0.0 -  \n" + kUsage, ""},
      // An argument that is no option is named, with the right form of the command line.
      {{"FILE=in.txt", "XSL=w.xls"}, 255, "Errore su parametri:XSL=w.xls\n" + kUsage, ""},
      {{"FILE=in.txt", "-X", "XLS=w.xls"}, 255, "Errore su parametri:-X\n" + kUsage, ""},
      {{"LOG=x.log", "FILE=in.txt", "-X"},
       255,
       "Errore su parametri:-X\n" + kUsage,
       "Errore su parametri:-X\n"},
      // The first trace comes before the log is open.
      {{"-D", "LOG=x.log", "FILE=in.txt", "-X", "XLS=w.xls"},
       255,
       "parm: LOG=X.LOG\nErrore su parametri:-X\n" + kUsage,
       "parm: LOG=x.log\nparm: FILE=IN.TXT\nFILE: FILE=in.txt\nparm: -X\n"
       "Errore su parametri:-X\nErrore su parametri:-X\n"},
      // Traces on the console: the argument is named once.
      {{"-D", "FILE=in.txt", "-X"},
       255,
       "parm: FILE=IN.TXT\nFILE: FILE=in.txt\nparm: -X\nErrore su parametri:-X\n" + kUsage,
       ""},
      {{"LOG=x.log", "-VERS", "FILE=in.txt", "XLS=w.xls", "-NOHEAD"},
       1,
       "",
       "ordalo: Ver. 1.0.5(01/2024) - \nImportCsv:in.txt\n"},
      {{"-L", "x.log", "-vers", "FILE=in.txt", "XLS=w.xls"},
       1,
       "",
       "ordalo: Ver. 1.0.5(01/2024) - \nImportCsv:in.txt\n"},
      {{"LOG=first.log", "LOG=x.log", "FILE=in.txt", "XLS=w.xls"}, 1, "", "ImportCsv:in.txt\n"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    unlink(file("x.log").c_str());
    unlink(file("w.xls").c_str());
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(readFile(file("x.log")), c.log) << label;
    EXPECT_EQ(testsupport::pathExists(file("w.xls")), c.status == 1) << label;
  }
  EXPECT_EQ(opened(false), "") << "rejected runs and runs with XLS= open nothing";
}

// A log that cannot be created is reported with the real cause: a folder that takes no new file
// (one of ours without write permission, /sys for every user) is not a missing one.
TEST_F(Celvane, ALogThatCannotBeCreatedNamesTheRealCause) {
  writeFile(file("in.txt"), "N\n1\n");
  mkdir(file("locked").c_str(), 0555);
  for (const std::string& log : {file("locked/run.log"), std::string("/sys/celvane-test.log")}) {
    // What the system says to anyone who tries; root may write in the locked folder.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd >= 0) {
      ::close(fd);
      unlink(log.c_str());
      continue;
    }
    const std::string reason = std::strerror(errno);
    ASSERT_NE(reason, std::strerror(ENOENT)) << log;
    auto r = run({"LOG=" + log, "FILE=in.txt", "XLS=w.xls"});
    EXPECT_EQ(r.err, "Impossibile creare il file di log " + log + ": " + reason + "\n") << log;
  }
}

// FILE= and XLS= naming one file, by the same name or through a link: the workbook would take
// the place of its own input. Refused before anything is written; the input stays as it was.
TEST_F(Celvane, TheInputIsNeverReplacedByItsWorkbook) {
  const std::string input = "a\tb\n1\t2\n";
  writeFile(file("in.txt"), input);
  symlink("in.txt", file("link.xlsx").c_str());
  link(file("in.txt").c_str(), file("hard.xls").c_str());
  for (const std::string& workbook : {std::string("in.txt"), file("in.txt"),
                                      std::string("./link.xlsx"), std::string("hard.xls")}) {
    auto r = run({"FILE=in.txt", "XLS=" + workbook, "-SHOW"});
    EXPECT_EQ(r.status, 253) << workbook;
    EXPECT_EQ(r.err,
              "ERROR:FILE= e XLS= indicano lo stesso file " + workbook + "; cartella non scritta\n")
        << workbook;
    EXPECT_EQ(readFile(file("in.txt")), input) << workbook;
  }
  struct stat st {};
  lstat(file("link.xlsx").c_str(), &st);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(opened(false), "");
}

TEST_F(Celvane, VerboseTraceGoesToTheLog) {
  writeFile(file("in.txt"), "N\n12\t31/12/2024\tabc\t\n");
  auto r = run({"LOG=v.log", "-D", "FILE=in.txt", "XLS=v.xlsx"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(file("v.log")),
            "parm: FILE=IN.TXT\nFILE: FILE=in.txt\nparm: XLS=V.XLSX\n"
            "XLS: XLS=v.xlsx\nImportCsv:in.txt\nxls_ver:Ver. 1.0.5(01/2024) - \nxls:v.xlsx\n"
            "(ALL):12\n(ALL)num:12 \n(ALL):31/12/2024\n(ALL)date:31/12/2024\n"
            "(ALL)date:45657 \n(ALL):abc\n(ALL)str:abc \nEND_BOOK:\nSET_PRINT_AREA_BOOK:\n");
}

// Without XLS= the workbook is TEMP/celvane_temp.xls in the BIFF format and is opened; the
// extension alone chooses the format; -SHOW opens a named workbook too.
TEST_F(Celvane, WorkbookPathFormatAndOpening) {
  writeFile(file("in.txt"), "a\n1\n");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string workbook;
    bool xlsx;
    bool opens;
  } cases[] = {
      {{"FILE=in.txt", "-NOHEAD"}, {}, file("temp/celvane_temp.xls"), false, true},
      {{"FILE=in.txt", "-NOHEAD"},
       {{"TEMP", std::nullopt}, {"TMPDIR", file("bin")}},
       file("bin/celvane_temp.xls"),
       false,
       true},
      {{"FILE=in.txt", "XLS=" + file("list.xlsx")}, {}, file("list.xlsx"), true, false},
      {{"FILE=in.txt", "XLS=list.XLSX", "-SHOWME"}, {}, file("list.XLSX"), true, true},
      {{"FILE=in.txt", "XLS=list.xlsm"}, {}, file("list.xlsm"), false, false},
      {{"FILE=in.txt", "XLS=dir.xlsx/list"}, {}, file("dir.xlsx/list"), false, false},
  };
  mkdir(file("dir.xlsx").c_str(), 0755);
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    unlink(file("opened.txt").c_str());
    auto r = run(c.args, c.env);
    EXPECT_EQ(r.status, 2) << label << r.err;
    const std::string head = readFile(c.workbook).substr(0, 4);
    EXPECT_EQ(head, c.xlsx ? std::string("PK\x03\x04") : std::string("\xD0\xCF\x11\xE0")) << label;
    std::string recorded = opened(c.opens);
    if (c.opens) {
      // The opener gets the path as given (relative ones from the working folder).
      EXPECT_TRUE(recorded == c.workbook + "\n" ||
                  recorded == c.workbook.substr(dir_.path().size() + 1) + "\n")
          << label << recorded;
    } else {
      EXPECT_EQ(recorded, "") << label;
    }
  }
}

// Failures a batch script must see: status 253, a message on the console and in the log, no
// workbook left that looks like a result, nothing opened.
TEST_F(Celvane, FailuresEndWith253AndLeaveNoWorkbook) {
  std::string rows;
  for (int i = 0; i < 65536; ++i) rows += std::to_string(i) + "\n";
  writeFile(file("rows.txt"), "N\n" + rows);  // heading + 65,536 rows: one row too many
  writeFile(file("rows-fit.txt"), rows);
  std::string wide;
  for (int i = 0; i < 257; ++i) wide += "c\t";
  writeFile(file("wide.txt"), wide + "\n");
  writeFile(file("long.txt"), "H\n" + std::string(32768, 'x') + "\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string workbook;
  } cases[] = {
      {{"FILE=missing.txt"},
       "ERROR:impossibile aprire il file di input missing.txt: No such file or directory",
       file("temp/celvane_temp.xls")},
      {{"FILE=rows-fit.txt", "XLS=no/such/dir/w.xls"},
       "**ERRORE** Errore su salvataggio:no/such/dir/w.xls no/such/dir/w.xls: No such file or "
       "directory",
       file("no/such/dir/w.xls")},
      {{"FILE=rows.txt", "XLS=rows.xls"},
       "ERROR:il file rows.txt ha più righe delle 65536 che il formato .xls contiene; cartella non "
       "scritta",
       file("rows.xls")},
      {{"FILE=wide.txt", "XLS=wide.xls"},
       "ERROR:la riga 1 del foglio ha più di 256 campi, le colonne del formato .xls; cartella non "
       "scritta",
       file("wide.xls")},
      {{"FILE=long.txt", "XLS=long.xlsx"},
       "ERROR:cella di riga 2 colonna 1 non scritta: a text of 32768 characters is longer than the "
       "32,767 a cell holds",
       file("long.xlsx")},
      {{"FILE=long.txt", "XLS=long.xls"},
       "ERROR:cella di riga 2 colonna 1 non scritta: a text of 32768 characters is longer than the "
       "32,767 a cell holds",
       file("long.xls")},
  };
  for (const auto& c : cases) {
    std::string label = c.args[0];
    std::vector<std::string> args = c.args;
    args.push_back("LOG=f.log");
    auto r = run(args);
    EXPECT_EQ(r.status, 253) << label;
    EXPECT_EQ(r.err, c.message + "\n") << label;
    EXPECT_NE(readFile(file("f.log")).find(c.message + "\n"), std::string::npos) << label;
    EXPECT_FALSE(testsupport::pathExists(c.workbook)) << label;
  }
  EXPECT_EQ(opened(false), "");

  auto fit = run({"FILE=rows-fit.txt", "XLS=fit.xlsx", "-NOHEAD", "LOG=fit.log"});
  EXPECT_EQ(fit.status, 252) << "65,536 lines read: the status stops at 252";
  EXPECT_EQ(readFile(file("fit.log")), "ImportCsv:rows-fit.txt\nRighe lette:65536\n");
  auto fitXls = run({"FILE=rows-fit.txt", "XLS=fit.xls", "-NOHEAD"});
  EXPECT_EQ(fitXls.status, 252);
  auto r = testsupport::runProgram(
      "/usr/bin/python3", {"-c",
                           "import sys,xlrd; s=xlrd.open_workbook(sys.argv[1]).sheet_by_index(0); "
                           "print(s.nrows, s.cell_value(65535,0))",
                           file("fit.xls")});
  EXPECT_EQ(r.out, "65536 65535.0\n") << r.err;

  // From 252 lines on the status cannot tell the count: the log gives it.
  struct Count {
    int lines;
    std::string log;
  } counts[] = {
      {251, "ImportCsv:count.txt\n"},
      {252, "ImportCsv:count.txt\nRighe lette:252\n"},
  };
  for (const auto& c : counts) {
    writeFile(file("count.txt"),
              rows.substr(0, rows.find("\n" + std::to_string(c.lines) + "\n") + 1));
    auto counted = run({"FILE=count.txt", "XLS=count.xlsx", "-NOHEAD", "LOG=count.log"});
    EXPECT_EQ(counted.status, std::min(c.lines, 252)) << c.lines;
    EXPECT_EQ(readFile(file("count.log")), c.log) << c.lines;
  }
}

}  // namespace

namespace {

std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t permissionsOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A run on the sheet of one line, into `target`.
const char* const kOneLine = "a\n1\n";

}  // namespace

// What stands at the target is replaced only by a complete workbook: a failed run leaves it
// as it was, a killed run leaves it and no scratch file, a device, pipe or folder is never
// replaced, a symbolic link names the file to replace, and that file keeps its permissions.
// A UTF-8 byte-order mark at the start of the input is no part of the first heading.
TEST_F(Celvane, AByteOrderMarkIsSkipped) {
  writeFile(file("bom.txt"),
            "\xEF\xBB\xBF"
            "Codice\tNome\n1\tpane\n");
  writeFile(file("plain.txt"), "Codice\tNome\n1\tpane\n");
  for (const char* name : {"b.xls", "b.xlsx"}) {
    auto r = run({"FILE=bom.txt", std::string("XLS=") + name});
    EXPECT_EQ(r.status, 2) << name << r.err;
    auto plain = run({"FILE=plain.txt", std::string("XLS=p") + name});
    EXPECT_EQ(dump(file(name)), dump(file(std::string("p") + name))) << name;
  }
}

// Closed standard streams: trace lines do not land in the workbook or the input.
TEST_F(Celvane, ClosedStandardStreamsTakeNoFile) {
  writeFile(file("in.txt"), "a\tb\n1\t2\n");
  for (const char* name : {"c.xls", "c.xlsx"}) {
    const std::string command = std::string("exec '") + CELVANE_PROGRAM + "' FILE='" +
                                file("in.txt") + "' XLS='" + file(name) + "' -D >&- 2>&- <&-";
    auto r = testsupport::runProgram("/bin/sh", {"-c", command});
    EXPECT_EQ(r.status, 2) << name;
    auto expected = run({"FILE=in.txt", std::string("XLS=e") + name});
    EXPECT_EQ(dump(file(name)), dump(file(std::string("e") + name))) << name;
    EXPECT_EQ(readFile(file("in.txt")), "a\tb\n1\t2\n");
  }
}

TEST_F(Celvane, AWorkbookIsReplacedOnlyWhenComplete) {
  mkdir(file("out").c_str(), 0755);
  std::string wide;  // more columns than either format holds
  for (int i = 0; i < 16385; ++i) wide += "c\t";
  writeFile(file("wide.txt"), wide + "\n");
  writeFile(file("in.txt"), kOneLine);

  for (const char* name : {"old.xls", "old.xlsx"}) {
    writeFile(file("out/") + name, "the workbook of yesterday");
    auto r = run({"FILE=wide.txt", std::string("XLS=out/") + name});
    EXPECT_EQ(r.status, 253) << name;
    EXPECT_TRUE(readFile(file("out/") + name) == "the workbook of yesterday") << name;
    EXPECT_EQ(folderEntries(file("out")), std::vector<std::string>{name}) << name;
    unlink((file("out/") + name).c_str());
  }

  // A pipe named as the log: no hang, the lines are lost, the run goes on.
  mkfifo(file("pipe.log").c_str(), 0600);
  auto piped = run({"FILE=in.txt", "XLS=out/piped.xls", "LOG=pipe.log"});
  EXPECT_EQ(piped.status, 2) << piped.err;
  EXPECT_EQ(piped.err, "Impossibile creare il file di log pipe.log: non e' un file regolare\n");
  unlink(file("out/piped.xls").c_str());

  // Not regular files: refused before any work, left as they are.
  mkfifo(file("out/pipe.xls").c_str(), 0600);
  mkdir(file("out/folder.xlsx").c_str(), 0755);
  for (const char* name : {"pipe.xls", "folder.xlsx"}) {
    auto r = run({"FILE=in.txt", std::string("XLS=out/") + name});
    EXPECT_EQ(r.status, 253) << name;
    EXPECT_NE(r.err.find("**ERRORE** Errore su salvataggio:out/" + std::string(name)),
              std::string::npos)
        << name << r.err;
    struct stat st {};
    lstat((file("out/") + name).c_str(), &st);
    EXPECT_TRUE(S_ISFIFO(st.st_mode) || S_ISDIR(st.st_mode)) << name << " was replaced";
  }
  EXPECT_EQ(folderEntries(file("out")), (std::vector<std::string>{"folder.xlsx", "pipe.xls"}));
  if (geteuid() == 0) {
    auto r = run({"FILE=in.txt", "XLS=/dev/null"});
    EXPECT_EQ(r.status, 253);
    struct stat st {};
    stat("/dev/null", &st);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";
  }

  // A link is followed; the file it names keeps its permissions.
  for (const char* name : {"real.xls", "real.xlsx"}) {
    const std::string real = file("out/") + name;
    const std::string link = file("link-") + name;
    writeFile(real, "old");
    chmod(real.c_str(), 0604);
    symlink(("out/" + std::string(name)).c_str(), link.c_str());
    auto r = run({"FILE=in.txt", "XLS=" + link});
    EXPECT_EQ(r.status, 2) << name << r.err;
    struct stat st {};
    lstat(link.c_str(), &st);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name << ": the link was replaced";
    EXPECT_EQ(dump(real), dump(link)) << name;
    EXPECT_NE(readFile(real), "old") << name;
    EXPECT_EQ(permissionsOf(real), 0604u) << name;
  }

  // Killed while reading its input: the old workbook stays, and nothing else is left behind.
  mkdir(file("kill").c_str(), 0755);
  for (const char* name : {"k.xls", "k.xlsx"}) {
    const std::string target = file("kill/") + name;
    writeFile(target, "the workbook of yesterday");
    mkfifo(file("feed").c_str(), 0600);
    const std::string script = std::string("'") + CELVANE_PROGRAM + "' FILE='" + file("feed") +
                               "' XLS='" + target + "' & pid=$!; exec 3>'" + file("feed") +
                               "'; printf 'a\\n1\\n2\\n' >&3; sleep 1; kill -9 $pid; wait $pid;"
                               " status=$?; rm -f '" +
                               file("feed") + "'; exit $status";
    auto r = testsupport::runProgram("/bin/sh", {"-c", script});
    EXPECT_EQ(r.status, 137) << name << r.err;
    EXPECT_TRUE(readFile(target) == "the workbook of yesterday") << name;
    EXPECT_EQ(folderEntries(file("kill")), std::vector<std::string>{name}) << name;
    unlink(target.c_str());
  }
}
