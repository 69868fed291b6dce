// The README's usage tables and tdrdiff(1) say the same: its options and
// exit codes, word for word once markup is dropped; the options are the
// ones the program's usage text and its help list; the code pages they
// name are the ones the programs hold; the README's messages are what
// tdrdiff says; and the bundled example's output in the README is what the
// example prints.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "tests/support/tdr_fixture.h"
#include "tool/settings.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Rows;

std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> v;
  std::istringstream in(readText(path));
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::string squeeze(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!r.empty() && r.back() != ' ') r += ' ';
    } else {
      r += c;
    }
  }
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

// Markdown cell: code spans lose their backticks.
std::string mdText(const std::string& s) {
  std::string r;
  for (char c : s)
    if (c != '`') r += c;
  return squeeze(r);
}

// scdoc text: \x is a literal x; * and _ are bold and underline, except an
// underscore inside a word.
std::string scdText(const std::string& s) {
  std::string r;
  auto alnum = [](char c) { return std::isalnum((unsigned char)c) != 0; };
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      r += s[++i];
    } else if (c == '*') {
      continue;
    } else if (c == '_' && !(i > 0 && alnum(s[i - 1]) && i + 1 < s.size() && alnum(s[i + 1]))) {
      continue;
    } else {
      r += c;
    }
  }
  return squeeze(r);
}

// The rows of the first table after the heading line, header row left out.
Rows mdTable(const std::vector<std::string>& md, const std::string& heading) {
  Rows rows;
  size_t i = 0;
  while (i < md.size() && md[i] != heading) i++;
  while (i < md.size() && md[i].compare(0, 4, "|---") != 0) i++;
  for (i++; i < md.size() && !md[i].empty() && md[i][0] == '|'; i++) {
    const std::string& l = md[i];
    size_t bar = l.find(" | ");
    if (bar == std::string::npos || l.back() != '|') break;
    rows.emplace_back(mdText(l.substr(1, bar - 1)), mdText(l.substr(bar + 3, l.size() - bar - 4)));
  }
  return rows;
}

// The items of a man page section: a term line starting with '*', then its
// description on the tab-indented lines below it.
Rows scdItems(const std::vector<std::string>& scd, const std::string& section) {
  Rows rows;
  size_t i = 0;
  while (i < scd.size() && scd[i] != section) i++;
  std::string* desc = nullptr;
  for (i++; i < scd.size() && scd[i].compare(0, 2, "# ") != 0; i++) {
    const std::string& l = scd[i];
    if (!l.empty() && l[0] == '*') {
      rows.emplace_back(scdText(l), "");
      desc = &rows.back().second;
    } else if (desc && !l.empty() && l[0] == '\t') {
      *desc = squeeze(*desc + " " + scdText(l));
    } else {
      desc = nullptr;
    }
  }
  return rows;
}

const char kIndex[] = "S Y N C. BT";
const std::string kReadme = std::string(TDRDIFF_SOURCE_DIR) + "/README.md";
const std::string kManPage = std::string(TDRDIFF_SOURCE_DIR) + "/man/tdrdiff.1.scd";

TEST(Docs, ReadmeAndManPageAgree) {
  std::vector<std::string> md = lines(kReadme), scd = lines(kManPage);
  const struct {
    const char* readme;
    const char* man;
    size_t rows;
  } parts[] = {
      {"## Usage", "# OPTIONS", 7},
      {"### Exit codes", "# EXIT STATUS", 4},
  };
  for (const auto& p : parts) {
    Rows a = mdTable(md, p.readme), b = scdItems(scd, p.man);
    EXPECT_EQ(a.size(), p.rows) << p.readme;
    EXPECT_EQ(a, b) << "README.md '" << p.readme << "' against man/tdrdiff.1.scd '" << p.man << "'";
  }
}

// The letters of the one-letter options are the usage text's; the options
// themselves, as written, those the help lists.
TEST(Docs, ReadmeOptionsAreTheUsageTextsOptions) {
  std::set<char> readme, usage;
  std::set<std::string> readmeWords, help;
  for (const auto& r : mdTable(lines(kReadme), "## Usage")) {
    ASSERT_GE(r.first.size(), 2u);
    readmeWords.insert(r.first);
    if (r.first[1] != '-') readme.insert(r.first[1]);
  }
  std::istringstream in(kUsage);
  for (std::string l; std::getline(in, l);)
    if (l.size() > 2 && l[0] == '\t' && l[1] == '-') usage.insert(l[2]);
  EXPECT_EQ(readme, usage);
  std::istringstream more(kHelp);
  for (std::string l; std::getline(more, l);)
    if (l.size() > 2 && l[0] == '\t' && l[1] == '-') help.insert(l.substr(1, l.find(' ') - 1));
  EXPECT_EQ(readmeWords, help);
}

// Each list of the code pages TDRDIFF_CODEPAGE may name ("437, 737, ... or
// 1125") is the list the programs hold.
TEST(Docs, CodePageListsAreTheProgramsOwn) {
  std::vector<int> held;
  for (const int* p = plat::codePages(); *p; p++) held.push_back(*p);
  for (const char* doc :
       {"README.md", "man/tdrdiff.1.scd", "man/tdrmake.1.scd", "man/tdrdump.1.scd"}) {
    std::string text;
    for (const std::string& l : lines(std::string(TDRDIFF_SOURCE_DIR) + "/" + doc)) text += l + " ";
    text = squeeze(text);
    size_t at = text.find("437, ");
    ASSERT_NE(at, std::string::npos) << doc;
    std::smatch m;
    std::string from = text.substr(at);
    ASSERT_TRUE(std::regex_search(from, m, std::regex("^(?:[0-9]+, )+[0-9]+,? or [0-9]+"))) << doc;
    std::vector<int> named;
    std::string list = m.str();
    const std::regex number("[0-9]+");
    for (std::sregex_iterator i(list.begin(), list.end(), number), end; i != end; ++i)
      named.push_back(std::stoi(i->str()));
    EXPECT_EQ(named, held) << doc;
  }
}

#ifndef _WIN32
// The code spans of each cell of a table row ("| `a`, `b` | `c` | 255 |"),
// and the cell's plain text.
std::vector<std::pair<std::vector<std::string>, std::string>> rowCells(const std::string& row) {
  std::vector<std::pair<std::vector<std::string>, std::string>> cells;
  const std::regex span("`([^`]*)`");
  for (size_t at = 1; at < row.size();) {
    size_t end = row.find(" |", at);
    if (end == std::string::npos) break;
    std::string cell = row.substr(at, end - at);
    std::vector<std::string> spans;
    for (std::sregex_iterator i(cell.begin(), cell.end(), span), e; i != e; ++i)
      spans.push_back((*i)[1]);
    cells.emplace_back(spans, mdText(cell));
    at = end + 2;
  }
  return cells;
}

// A placeholder of the README (X, L, /path) standing alone or before ':'.
std::string fillIn(const std::string& s, const std::string& ph, const std::string& val) {
  return std::regex_replace(s, std::regex("(^|\\s)" + ph + "(:|$)"), "$1" + val + "$2");
}

// Each row of the README's table of messages that a small run can show is
// what tdrdiff says: its first line (or lines), the second line naming the
// file (the first one the row gives), and the exit code.
TEST(Docs, ReadmeMessagesAreWhatTdrdiffSays) {
  ScratchDir d;
  const std::string work = d / "work";
  std::filesystem::create_directories(d / "c/DATA");
  std::filesystem::create_directories(work + "/dir");
  TdrBuild b;
  b.dir(0, "").dir(1, "BACKUP");
  b.write(work + "/t.tdr");
  const std::string cwd = std::filesystem::canonical(work).string();
  struct Run {
    std::vector<std::string> args;
    const char* ph;  // the row's placeholder for a name, and what stands there
    std::string val;
    int indexLeft;  // with an index file left in the working directory
  };
  const std::string c = "C:\\DATA\\", tape = "\\BACKUP";
  const std::map<std::string, Run> runs = {
      {"can't open output file", {{c, "t.tdr", tape, "nodir/s.txt"}, "", "", 0}},
      {"Can't open TDR file X", {{c, "none.tdr", tape, "s.txt"}, "X", "none.tdr", 0}},
      {"Can't read TDR file", {{c, "dir", tape, "s.txt"}, "X", "dir", 0}},
      {"can't open indirect file L", {{"-x@nolist", c, "t.tdr", tape, "s.txt"}, "L", "nolist", 0}},
      {"class bTree: file already exist", {{c, "t.tdr", tape, "s.txt"}, "/path", cwd, 1}},
  };
  std::vector<std::string> md = lines(kReadme);
  size_t i = 0;
  while (i < md.size() && md[i] != "### Messages") i++;
  while (i < md.size() && md[i].compare(0, 4, "|---") != 0) i++;
  std::set<std::string> seen;
  for (i++; i < md.size() && md[i].compare(0, 2, "| ") == 0; i++) {
    auto cells = rowCells(md[i]);
    ASSERT_EQ(cells.size(), 3u) << md[i];
    ASSERT_FALSE(cells[0].first.empty() || cells[1].first.empty()) << md[i];
    auto it = runs.find(cells[0].first[0]);
    if (it == runs.end()) continue;
    const Run& run = it->second;
    seen.insert(it->first);
    auto fill = [&](const std::string& t) { return *run.ph ? fillIn(t, run.ph, run.val) : t; };
    std::string want;
    for (const std::string& l : cells[0].first) want += fill(l) + "\n";
    want += fill(cells[1].first[0]) + "\n";
    if (run.indexLeft) writeText(work + "/" + kIndex, "left");
    RunResult r = runProg(binPath("tdrdiff"), run.args, work, {"TDRDIFF_DRIVE_C=" + (d / "c")});
    std::filesystem::remove(work + "/" + kIndex);
    EXPECT_EQ(r.code, std::stoi(cells[2].second)) << md[i];
    EXPECT_NE(r.err.find(want), std::string::npos) << md[i] << "\nwanted:\n"
                                                   << want << "got:\n"
                                                   << r.err;
  }
  EXPECT_EQ(seen.size(), runs.size()) << "a message this test runs is no longer in the README";
}

// The README's output of the bundled example is what examples/run-example.sh
// prints with the programs built here, but for the clock: the seconds, and
// the progress lines, one each time its second turns.
TEST(Docs, ReadmeExampleIsWhatTheExamplePrints) {
  std::vector<std::string> md = lines(kReadme);
  size_t i = 0;
  while (i < md.size() && md[i] != "## The bundled example") i++;
  while (i < md.size() && md[i].compare(0, 7, "    == ") != 0) i++;
  std::string shown;
  for (; i < md.size() && (md[i].empty() || md[i].compare(0, 4, "    ") == 0); i++)
    shown += (md[i].empty() ? "" : md[i].substr(4)) + "\n";
  while (shown.size() > 1 && shown.compare(shown.size() - 2, 2, "\n\n") == 0) shown.pop_back();
  ASSERT_NE(shown, "") << "no example output in the README";
  ScratchDir d;
  RunResult r = runProg(
      "/bin/bash", {std::string(TDRDIFF_SOURCE_DIR) + "/examples/run-example.sh", TDRDIFF_BIN_DIR},
      d.path, {}, nullptr, 120);
  EXPECT_EQ(r.code, 0) << r.err;
  auto clockFree = [](const std::string& s) {
    std::string t = std::regex_replace(s, std::regex("[0-9]+ seconds"), "N seconds");
    return std::regex_replace(t, std::regex("\n  [.A-Z]{6} \\\\[^\n]*"), "");
  };
  EXPECT_EQ(clockFree(shown), clockFree(r.out));
}
#endif

}  // namespace
