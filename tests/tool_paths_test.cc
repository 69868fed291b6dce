// The disk-directory checks and string helpers of the command line, and
// typed names in the run's code page.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/config.h"
#include "platform/dosname.h"
#include "tool/exclude.h"
#include "tool/names.h"
#include "tool/settings.h"

namespace {

struct PathCase {
  const char* path;
  int rooted;
  int valid;
};

TEST(DiskDirCheck, Table) {
  const PathCase cases[] = {
      {"C:\\DATA\\", 1, 1},
      {"\\DATA\\", 1, 1},
      {"c:\\", 1, 1},
      {"C:\\A.B\\", 1, 1},
      {"C:\\A\\.B\\", 1, 1},  // ".B" is a name, not "." or ".."
      {"C:\\...\\", 1, 1},
      {"DATA\\", 0, 0},
      {"C:DATA\\", 0, 0},
      {"1:\\DATA\\", 0, 0},  // not a drive letter: "1:" is the path's start
      {"", 0, 0},
      {".\\", 1, 0},
      {".", 1, 0},
      {"..\\", 1, 0},
      {"..", 1, 0},
      {"C:.\\", 1, 1},  // a dot after "C:" does not start a component
      {"C:..", 1, 1},
      {"..X\\", 0, 0},
      {"C:\\DATA\\..\\", 1, 0},
      {"C:\\DATA\\.\\", 1, 0},
      {"C:\\DATA\\..", 1, 0},
      {"C:\\..X\\", 1, 1},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(isRootedPath(c.path), c.rooted) << c.path;
    EXPECT_EQ(isValidDiskDir(c.path), c.valid) << c.path;
  }
}

TEST(StringHelpers, CaseAndTrailingCuts) {
  std::string s = "c:\\data\\é1z";
  plat::upCase(s);
  EXPECT_EQ(s, "C:\\DATA\\é1Z");
  s = "\\BACKUP\\\\";
  cutTrailingBackslash(s);
  EXPECT_EQ(s, "\\BACKUP\\");
  s = "\\";
  cutTrailingBackslash(s);
  EXPECT_EQ(s, "");
  s = "AB \t  ";
  cutTrailingBlanks(s);
  EXPECT_EQ(s, "AB \t");
}

// The run's code page for one test, 437 again after it.
struct PageFor {
  explicit PageFor(const char* num) {
    plat::HostConfig cfg;
    cfg.codePageSet = true;
    cfg.codePageText = num;
    EXPECT_TRUE(plat::useHostConfig(cfg));
  }
  ~PageFor() { plat::useHostConfig(plat::HostConfig{}); }
};

// Typed paths and patterns in the code page: ASCII as before, UTF-8 and
// the page's own bytes upper-cased by the page, what has no DOS name kept.
TEST(ArgumentNames, InTheCodePage) {
  const struct {
    const char* page;
    std::string typed, dos, shown;
  } paths[] = {
      {"866", "c:\\data\\", "C:\\DATA\\", "C:\\DATA\\"},
      {"866", "C:\\архив\\", "C:\\\x80\x90\x95\x88\x82\\", "C:\\АРХИВ\\"},
      // A host directory with no DOS name (nine letters) kept as typed.
      {"866", "\\Документы\\архив", "\\Документы\\\x80\x90\x95\x88\x82", "\\Документы\\АРХИВ"},
      {"866", "\\\xA0\xE0\xE5\xA8\xA2.txt", "\\\x80\x90\x95\x88\x82.TXT", "\\АРХИВ.TXT"},
      {"866", "\\café\\", "\\CAFé\\", "\\CAFé\\"},                        // no é in 866
      {"850", "\\re\xCC\x81sume\xCC\x81", "\\R\x90SUM\x90", "\\RÉSUMÉ"},  // decomposed
      {"437", "\\été.txt", "\\ETE.TXT", "\\ETE.TXT"},  // DOS's 437 capital of é is E
      {"437", "\\ÉTÉ", "\\\x90T\x90", "\\ÉTÉ"},
  };
  for (const auto& c : paths) {
    PageFor page(c.page);
    std::string shown;
    EXPECT_EQ(dosArgPath(c.typed, &shown), c.dos) << c.typed;
    EXPECT_EQ(shown, c.shown) << c.typed;
  }
  const struct {
    const char* page;
    std::string typed, dos;
  } patterns[] = {
      {"866", "отчеты", "\x8E\x92\x97\x85\x92\x9B"},
      {"866", "отч*\\*.txt", "\x8E\x92\x97*\\*.TXT"},
      {"866", "\xAE\xE2*", "\x8E\x92*"},  // the page's own bytes
      {"866", "日本*.txt", "日本*.TXT"},  // no such letters: as typed
      {"437", "été*", "ETE*"},
      {"850", "re\xCC\x81sume\xCC\x81*", "R\x90SUM\x90*"},  // decomposed, as macOS writes
      {"850", "x\xCC\x81*", "X\xCC\x81*"},                  // no x-acute: as typed
  };
  for (const auto& c : patterns) {
    PageFor page(c.page);
    EXPECT_EQ(dosPattern(c.typed), c.dos) << c.typed;
  }
  // The path matched is upper-cased by the page too: a tape's lower-case
  // names are excluded.
  const struct {
    const char* page;
    const char* pattern;
    std::string path;
    int want;
  } matches[] = {
      {"866", "отчеты", "\xAE\xE2\xE7\xA5\xE2\xEB", 1},  // отчеты in 866's bytes
      {"866", "отчеты\\*", "\x8E\x92\x97\x85\x92\x9B\\\xA8\xE2\xAE\xA3.txt", 1},
      {"866", "отчеты", "\x8E\x92\x97\x85\x92", 0},
      {"437", "été", "\x82T\x82", 1},
      {"437", "ete", "\x90T\x90", 0},  // É is its own capital
  };
  for (const auto& c : matches) {
    PageFor page(c.page);
    Exclusions x;
    x.add(c.pattern);
    EXPECT_EQ(x.match(c.path.c_str()), c.want) << c.pattern;
  }
}

}  // namespace
