// The disk-directory checks and string helpers of the command line.
#include <gtest/gtest.h>

#include "platform/dosname.h"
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

}  // namespace
