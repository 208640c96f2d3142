// The manual pages and the README's reference list exactly the options the programs accept, and
// the pages render without a warning.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "celvane/command_line.h"
#include "driver/command_line.h"
#include "test_support.h"

namespace {

using testsupport::readFile;

const std::string kSourceDir = MANUAL_PAGES_SOURCE_DIR;

using WordSet = std::set<std::string>;

// An option word at the start of a text: "-WORD" or "WORD=".
std::string optionWordAt(std::string text) {
  static const std::regex word(R"(^(-[A-Z_]+|[A-Z_]+=))");
  std::smatch m;
  return std::regex_search(text, m, word) ? m.str(1) : "";
}

// The words of the tag lines (.B/.BI/.BR right after .TP) of the OPTIONS section.
WordSet manualOptions(const std::string& page) {
  WordSet words;
  std::istringstream in(readFile(kSourceDir + "/man/" + page));
  std::string line;
  bool inOptions = false, tagNext = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH", 0) == 0) inOptions = line == ".SH OPTIONS";
    if (!inOptions) continue;
    if (line == ".TP") {
      tagNext = true;
      continue;
    }
    if (!tagNext) continue;
    tagNext = false;
    // ".BR \-NO_XML_ATTR ", " NO_XML_ATTR=" names two options.
    std::string text =
        std::regex_replace(line.substr(line.find(' ') + 1), std::regex(R"(\\-)"), "-");
    const std::string separator = "\", \" ";
    const std::size_t second = text.find(separator);
    for (const std::string& part :
         {text, second != std::string::npos ? text.substr(second + separator.size()) : ""}) {
      if (std::string w = optionWordAt(part); !w.empty()) words.insert(w);
    }
  }
  return words;
}

// The words in backticks in the first column of the option tables of one README section.
WordSet readmeOptions(const std::string& heading) {
  const std::string readme = readFile(kSourceDir + "/README.md");
  std::size_t begin = readme.find(heading);
  EXPECT_NE(begin, std::string::npos) << heading;
  std::size_t end = readme.find("\n## ", begin + 1);
  std::istringstream in(readme.substr(begin, end == std::string::npos ? end : end - begin));
  WordSet words;
  std::string line;
  static const std::regex cell(R"(`([^`]+)`)");
  while (std::getline(in, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    std::string first = line.substr(0, line.find(" |", 2));
    for (auto it = std::sregex_iterator(first.begin(), first.end(), cell);
         it != std::sregex_iterator(); ++it) {
      if (std::string w = optionWordAt((*it)[1]); !w.empty()) words.insert(w);
    }
  }
  return words;
}

// The words one set has and the other lacks, for a readable failure.
std::string difference(const WordSet& listed, const WordSet& accepted) {
  std::string text;
  for (const auto& w : listed)
    if (!accepted.count(w)) text += " listed but not accepted: " + w;
  for (const auto& w : accepted)
    if (!listed.count(w)) text += " accepted but not listed: " + w;
  return text;
}

template <typename Words>
WordSet accepted(const Words& words) {
  return WordSet(words.begin(), words.end());
}

TEST(ManualPages, ListTheOptionsTheProgramsAccept) {
  struct Case {
    const char* page;
    const char* readmeHeading;
    WordSet accepted;
  } cases[] = {
      {"ordalo.1", "## ordalo reference", accepted(ordalo::optionWords())},
      {"celvane.1", "## celvane reference", accepted(celvane::optionWords())},
  };
  for (const auto& c : cases) {
    const WordSet manual = manualOptions(c.page), readme = readmeOptions(c.readmeHeading);
    EXPECT_EQ(difference(manual, c.accepted), "") << c.page;
    EXPECT_EQ(difference(readme, c.accepted), "") << "README " << c.readmeHeading;
  }
}

// The command lines of the pages' EXAMPLES, as roff gives them: a line of text each.
std::vector<std::string> exampleLines(const std::string& page) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(kSourceDir + "/man/" + page));
  std::string line;
  bool inExample = false;
  while (std::getline(in, line)) {
    if (line == ".EX" || line == ".EE") {
      inExample = line == ".EX";
      continue;
    }
    if (!inExample) continue;
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(\\\(dq)"), "\"");
    lines.push_back(line);
  }
  return lines;
}

// An example is a command a shell runs as one call of the program, and every word of it that is
// written like an option ("-WORD", "WORD=...") is one the program accepts.
TEST(ManualPages, ExamplesAreCommandsTheProgramsAccept) {
  const std::map<std::string, WordSet> programs = {
      {"ordalo", accepted(ordalo::optionWords())},
      {"celvane", accepted(celvane::optionWords())},
  };
  static const std::regex optionLike(R"(^(-[A-Z_]+|[A-Z_]+=))");
  int examples = 0;
  for (const char* page : {"ordalo.1", "celvane.1"}) {
    for (const std::string& line : exampleLines(page)) {
      const std::string program = line.substr(0, line.find(' '));
      if (!programs.count(program)) continue;
      ++examples;
      // The shell splits the line; each call of either program prints its words, one a line,
      // after a line "CALL".
      const std::string script =
          "ordalo() { echo CALL; printf '%s\\n' \"$@\"; }\n"
          "celvane() { echo CALL; printf '%s\\n' \"$@\"; }\n" +
          line + "\n";
      auto r = testsupport::runProgram("/bin/sh", {"-c", script});
      EXPECT_EQ(r.status, 0) << page << ": " << line << "\n" << r.err;
      std::istringstream words(r.out);
      std::string word;
      int calls = 0;
      while (std::getline(words, word)) {
        if (word == "CALL") {
          ++calls;
          continue;
        }
        if (!std::regex_search(word, optionLike)) continue;
        std::string upper = word;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bool known = false;
        for (const std::string& w : programs.at(program)) known = known || upper.rfind(w, 0) == 0;
        EXPECT_TRUE(known) << page << ": " << line << ": " << word << " is no option of "
                           << program;
      }
      EXPECT_EQ(calls, 1) << page << ": " << line;
    }
  }
  EXPECT_GE(examples, 4);
}

TEST(ManualPages, RenderWithoutWarnings) {
  for (const char* page : {"ordalo.1", "celvane.1"}) {
    testsupport::RunOptions options;
    options.env["MANWIDTH"] = "80";
    auto r = testsupport::runProgram("/usr/bin/man",
                                     {"--warnings", "-l", kSourceDir + "/man/" + page}, options);
    EXPECT_EQ(r.status, 0) << page << r.err;
    EXPECT_EQ(r.err, "") << page;
    EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos) << page;
  }
}

}  // namespace
