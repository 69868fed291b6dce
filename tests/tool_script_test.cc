// The command script: line forms, CR LF ends, blanks, append, and write
// failures.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/tdr_fixture.h"
#include "tool/script.h"
#include "tool/settings.h"

namespace {

void setDirs(const char* disk, const char* tdr) {
  runSet.diskDir = disk;
  runSet.diskDirLen = runSet.diskDir.size();
  runSet.tdrDir = tdr;
}

struct LineCase {
  const char* tdrDir;
  int copy;  // writeCopyLine, else writeTapeLine
  const char *cmd, *path, *suffix, *want;
};

TEST(Script, LineForms) {
  const LineCase cases[] = {
      {"\\BACKUP", 0, " RD", "\\OLD", " /C/R/H", " RD tp:\\BACKUP\\OLD /C/R/H\r\n"},
      {"\\BACKUP", 0, " DEL", "\\SUB\\F.TXT", "", " DEL tp:\\BACKUP\\SUB\\F.TXT\r\n"},
      {"\\BACKUP", 0, " DEL", "\\SUB\\F.TXT", " /R", " DEL tp:\\BACKUP\\SUB\\F.TXT /R\r\n"},
      {"\\BACKUP", 0, " DEL", "\\SYS.DAT", " /H/R", " DEL tp:\\BACKUP\\SYS.DAT /H/R\r\n"},
      {"\\BACKUP", 0, "MD", "", "", "MD tp:\\BACKUP\r\n"},
      {"\\BACKUP", 1, "copy", "C:\\DATA\\SUB\\NEW.TXT", " /R/H/O",
       "copy C:\\DATA\\SUB\\NEW.TXT tp:\\BACKUP\\SUB\\NEW.TXT /R/H/O\r\n"},
      {"\\BACKUP", 1, "copydir", "C:\\DATA\\NEWDIR", " /R/H/O",
       "copydir C:\\DATA\\NEWDIR tp:\\BACKUP\\NEWDIR /R/H/O\r\n"},
      {"", 0, " DEL", "\\SUB\\F.TXT", "", " DEL tp:\\SUB\\F.TXT\r\n"},
      {"", 1, "copydir", "C:\\DATA\\NEWDIR", " /R/H/O",
       "copydir C:\\DATA\\NEWDIR tp:\\NEWDIR /R/H/O\r\n"},
      // A blank in the path would split the command: no line.
      {"\\BACKUP", 0, " DEL", "\\SUB\\MY FILE.TXT", "", ""},
      {"\\BACKUP", 1, "copy", "C:\\DATA\\MY FILE.TXT", " /R/H/O", ""},
      // Only the path is tested.
      {"\\MY TAPE", 0, " DEL", "\\F.TXT", "", " DEL tp:\\MY TAPE\\F.TXT\r\n"},
  };
  ScratchDir d;
  for (const LineCase& c : cases) {
    setDirs("C:\\DATA\\", c.tdrDir);
    openOutFile((d / "out").c_str(), 0);
    if (c.copy)
      writeCopyLine(c.cmd, c.path, c.suffix);
    else
      writeTapeLine(c.cmd, c.path, c.suffix);
    closeOutFile();
    EXPECT_EQ(readText(d / "out"), c.want) << c.cmd << " " << c.path;
  }
}

TEST(Script, AppendOrReplace) {
  ScratchDir d;
  setDirs("C:\\DATA\\", "\\B");
  writeText(d / "out", "OLD\r\n");
  openOutFile((d / "out").c_str(), 1);
  writeTapeLine("MD", "", "");
  closeOutFile();
  EXPECT_EQ(readText(d / "out"), "OLD\r\nMD tp:\\B\r\n");
  openOutFile((d / "out").c_str(), 0);
  closeOutFile();
  EXPECT_EQ(readText(d / "out"), "");
}

TEST(Script, OpenAndWriteFailuresAreFatal) {
  setDirs("C:\\DATA\\", "\\B");
  EXPECT_EXIT(openOutFile("/nonexistent/out", 0), testing::ExitedWithCode(255),
              "^can't open output file\n$");
  auto fill = [] {
    openOutFile("/dev/full", 0);
    writeTapeLine("MD", "", "");
    closeOutFile();
    std::exit(0);
  };
  EXPECT_EXIT(fill(), testing::ExitedWithCode(255), "^can't write output file\n$");
  auto many = [] {
    openOutFile("/dev/full", 0);
    for (int i = 0; i < 100000; i++) writeTapeLine(" DEL", "\\SOME\\FILE.TXT", "");
    std::exit(0);
  };
  EXPECT_EXIT(many(), testing::ExitedWithCode(255), "^can't write output file\n$");
}

}  // namespace
