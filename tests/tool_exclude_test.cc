// Exclusion list, wildcard matching and indirect files.
#include <gtest/gtest.h>

#include <string>

#include "platform/dosname.h"
#include "tests/support/tdr_fixture.h"
#include "tool/exclude.h"
#include "tool/runfiles.h"

namespace {

// One row of the wildcard table: `want` is the 1 or 0 that wildMatch must return for the other
// three fields.
struct MatchCase {
  const char* text;
  const char* pat;
  // With 0, letter case is ignored, so "sub\\f.txt" matches "SUB\\F.TXT"; with 1, "sub" fails
  // against "SUB".
  int exact;
  int want;
};

TEST(WildMatch, Table) {
  // The pattern has to cover the whole text: "SUB" rejects both "SUB\\F.TXT" and "\\SUB". '?'
  // needs exactly one character, while '*' also takes none, which is why "A**C" matches "ABC".
  const MatchCase cases[] = {
      {"", "", 0, 1},
      {"A", "", 0, 0},
      {"", "*", 0, 1},
      {"", "?", 0, 0},
      {"SUB", "SUB", 0, 1},
      {"SUB\\F.TXT", "SUB", 0, 0},
      {"F.BAK", "*.BAK", 0, 1},
      {"A\\B\\F.BAK", "*.BAK", 0, 1},  // '*' runs across backslashes
      {"F.BAKX", "*.BAK", 0, 0},
      {"SUB\\F.TXT", "*\\F.TXT", 0, 1},
      {"F.TXT", "*\\F.TXT", 0, 0},
      {"AB", "A?", 0, 1},
      {"A", "A?", 0, 0},
      {"ABC", "A?", 0, 0},
      {"ABC", "*C*", 0, 1},
      {"ABC", "A**C", 0, 1},
      {"ABCBC", "*BC", 0, 1},  // the first "BC" is not the end
      {"AXBXC", "A*B*C", 0, 1},
      {"AXBX", "A*B*C", 0, 0},
      {"sub\\f.txt", "SUB\\F.TXT", 0, 1},
      {"sub", "SUB", 1, 0},
      {"SUB", "SUB", 1, 1},
      {"\\SUB", "SUB", 0, 0},
      {"SUB", "\\SUB", 0, 0},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(plat::wildMatch(c.text, c.pat, c.exact), c.want)
        << "'" << c.text << "' against '" << c.pat << "' exact " << c.exact;
}

// Trying every split of the text for every '*' would take about 60^12
// steps here; the match must answer at once.
TEST(WildMatch, ManyStarsStayCheap) {
  std::string text(60, 'A');
  // All twelve A's can be placed in a great many ways and only the final B is absent, so a
  // backtracking matcher would go through them all before giving 0.
  EXPECT_EQ(plat::wildMatch(text.c_str(), "*A*A*A*A*A*A*A*A*A*A*A*A*B", 0), 0);
  // With the B present, the last '*' can take whatever A's the earlier pieces leave over.
  EXPECT_EQ(plat::wildMatch((text + "B").c_str(), "*A*A*A*A*A*A*A*A*A*A*A*A*B", 0), 1);
}

// `want` is 1 when at least one of the patterns, added in order to an empty list, matches the
// path.
struct ExclCase {
  std::vector<const char*> patterns;
  const char* path;
  int want;
};

TEST(Exclusion, NormalisedPatternsMatchWholePaths) {
  // A pattern is trimmed before it is stored, the path is not. "TMP \\" ends in a backslash, so no
  // blank is cut; the backslash then goes and "TMP " remains, which matches only a path with that
  // blank. An empty pattern matches just the empty path.
  const ExclCase cases[] = {
      {{}, "SUB", 0},          {{"SUB"}, "SUB", 1},   {{"SUB"}, "SUB\\F.TXT", 0},
      {{"SUB"}, "F.TXT", 0},   {{"sub"}, "SUB", 1},   {{"TMP\\"}, "TMP", 1},
      {{"TMP   "}, "TMP", 1},  {{"TMP\t"}, "TMP", 0},  // only blanks are cut
      {{"TMP\\\\"}, "TMP", 0},                         // one backslash is cut, not two
      {{"TMP \\"}, "TMP ", 1},                         // blanks first, then the backslash
      {{"\\SUB"}, "SUB", 0},   {{""}, "", 1},         {{""}, "SUB", 0},
      {{"*"}, "", 1},          {{"*"}, "A\\B", 1},    {{"X", "*.BAK"}, "A\\F.BAK", 1},
  };
  for (const ExclCase& c : cases) {
    // A new list for each row, so that patterns of earlier rows cannot match.
    Exclusions x;
    for (const char* p : c.patterns) x.add(p);
    EXPECT_EQ(x.match(c.path), c.want) << "path '" << c.path << "'";
  }
  Exclusions x;
  // Cutting the blank first exposes the backslash, which is then cut as well, leaving "A\\B".
  x.add("a\\b\\ ");
  x.add("**a***\\?**\\");
  ASSERT_EQ(x.count(), 2);
  EXPECT_STREQ(x.pattern(0), "A\\B");
  EXPECT_STREQ(x.pattern(1), "*A*\\?*");  // a run of '*' kept as one
}

// A run of '*' kept as one matches exactly what the run does.
TEST(Exclusion, StarRunsMatchAsTheRunDoes) {
  const char* pats[] = {"**", "a**", "**A", "A***B", "*?**", "?**?", "**\\**", "A**B**A"};
  const char* texts[] = {"", "A", "B", "AB", "BA", "AXB", "A\\B", "ABA", "ABBA", "AXBXA"};
  for (const char* p : pats) {
    Exclusions x;
    x.add(p);
    // The unreduced pattern goes to wildMatch with exact 0, because add() stores capitals and
    // "a**" would otherwise differ by case alone.
    for (const char* t : texts)
      EXPECT_EQ(x.match(t), plat::wildMatch(t, p, 0)) << "'" << t << "' against '" << p << "'";
  }
}

TEST(Exclusion, AcceptsExactly1024Patterns) {
  Exclusions x;
  for (int i = 0; i < kMaxExcl; i++) x.add(("P" + std::to_string(i)).c_str());
  EXPECT_EQ(x.count(), kMaxExcl);
  std::string err;
  // The pattern over the limit ends the run with code 255 and is not stored, so the count below
  // stays the same.
  EXPECT_EQ(runEndOf([&] { x.add("ONE.MORE"); }, &err), 255);
  EXPECT_EQ(err, "too many excluded directories\n");
  EXPECT_EQ(x.count(), kMaxExcl);
}

// `want` holds the patterns as stored, upper-cased and trimmed, not the lines as written.
struct IndirectCase {
  const char* name;
  std::string content;
  std::vector<std::string> want;
};

TEST(Exclusion, IndirectFileLines) {
  // With "\\X" added the line is 202 bytes and must arrive as one pattern, not in pieces.
  std::string longName(200, 'L');
  const std::string bom = "\xEF\xBB\xBF";
  const IndirectCase cases[] = {
      {"crlf and lf", "ONE\r\ntwo\nTHREE\r\n", {"ONE", "TWO", "THREE"}},
      {"skipped lines", "\r\n;c\r\n#c\r\n lead\r\n\tlead\r\nKEEP  \r\n", {"KEEP"}},
      {"last line without newline", "A\r\nLAST", {"A", "LAST"}},
      {"long line whole", longName + "\\X\r\nB\r\n", {longName + "\\X", "B"}},
      {"inner blanks stay", "MY DIR\\\r\n", {"MY DIR"}},
      {"empty file", "", {}},
      // An editor's UTF-8 byte-order mark is dropped at the start only.
      {"byte-order mark", bom + "ONE\r\nTWO\r\n", {"ONE", "TWO"}},
      {"mark before a comment", bom + ";c\r\nX\n", {"X"}},
      {"mark alone", bom, {}},
      {"mark later", "A\r\n" + bom + "B\r\n", {"A", bom + "B"}},
      {"two marks", bom + bom + "A", {bom + "A"}},
      {"part of a mark", bom.substr(0, 2) + "A\n", {bom.substr(0, 2) + "A"}},
  };
  ScratchDir d;
  for (const IndirectCase& c : cases) {
    // The file name is reused for each row, but the list and the file record start empty, so the
    // single entry expected below comes from this read.
    Exclusions x;
    RunFiles files;
    writeText(d / "ind", c.content);
    x.readFile((d / "ind").c_str(), files);
    std::vector<std::string> got;
    for (int i = 0; i < x.count(); i++) got.push_back(x.pattern(i));
    EXPECT_EQ(got, c.want) << c.name;
    // Even an empty file is recorded once; the assertion also guards the files[0] access that
    // follows.
    ASSERT_EQ(files.files.size(), 1u) << c.name;
    EXPECT_EQ(files.files[0].what, "indirect file " + (d / "ind")) << c.name;
  }
}

TEST(Exclusion, MissingIndirectFileIsFatal) {
  Exclusions x;
  RunFiles files;
  std::string err;
  EXPECT_EQ(runEndOf([&] { x.readFile("/nonexistent/ind.lst", files); }, &err), 255);
  EXPECT_EQ(err, "can't open indirect file /nonexistent/ind.lst\n");
}

}  // namespace
