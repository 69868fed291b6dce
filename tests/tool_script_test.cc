// The command script: line forms, CR LF ends, blanks, append, and write
// failures.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/tdr_fixture.h"
#include "tool/run.h"

namespace {

// A run whose script goes to name, with the disk directory and tdr-dir
// given.
struct ScriptRun {
  ::Run run;
  std::string out;
  ScriptRun(const char* disk, const char* tdr, const std::string& name) : out(name) {
    run.set.diskDir = disk;
    run.set.diskDirLen = run.set.diskDir.size();
    run.set.tdrDir = tdr;
    run.set.outName = out.c_str();
  }
  ~ScriptRun() { endRun(run); }
  void open(int append = 0) {
    run.set.append = append;
    run.script.open(run.files);
  }
};

enum Line { kDel, kDelRdOnly, kDelHidden, kDelSystem, kRd, kMd, kCopy, kCopyDir };

void write(Script& s, Line l, const char* path) {
  switch (l) {
    case kDel:
      return s.removeFile(path, 0x20);
    case kDelRdOnly:
      return s.removeFile(path, 0x21);
    case kDelHidden:
      return s.removeFile(path, 0x03);
    case kDelSystem:
      return s.removeFile(path, 0x04);
    case kRd:
      return s.removeDir(path);
    case kMd:
      return s.makeDir();
    case kCopy:
      return s.copyFile(path);
    case kCopyDir:
      return s.copyDir(path);
  }
}

struct LineCase {
  const char* tdrDir;
  Line line;
  const char *path, *want;
};

TEST(Script, LineForms) {
  const LineCase cases[] = {
      {"\\BACKUP", kRd, "\\OLD", " RD tp:\\BACKUP\\OLD /C/R/H\r\n"},
      {"\\BACKUP", kDel, "\\SUB\\F.TXT", " DEL tp:\\BACKUP\\SUB\\F.TXT\r\n"},
      {"\\BACKUP", kDelRdOnly, "\\SUB\\F.TXT", " DEL tp:\\BACKUP\\SUB\\F.TXT /R\r\n"},
      {"\\BACKUP", kDelHidden, "\\SYS.DAT", " DEL tp:\\BACKUP\\SYS.DAT /H/R\r\n"},
      {"\\BACKUP", kDelSystem, "\\SYS.DAT", " DEL tp:\\BACKUP\\SYS.DAT /H/R\r\n"},
      {"\\BACKUP", kMd, "", "MD tp:\\BACKUP\r\n"},
      {"\\BACKUP", kCopy, "C:\\DATA\\SUB\\NEW.TXT",
       "copy C:\\DATA\\SUB\\NEW.TXT tp:\\BACKUP\\SUB\\NEW.TXT /R/H/O\r\n"},
      {"\\BACKUP", kCopyDir, "C:\\DATA\\NEWDIR",
       "copydir C:\\DATA\\NEWDIR tp:\\BACKUP\\NEWDIR /R/H/O\r\n"},
      {"", kDel, "\\SUB\\F.TXT", " DEL tp:\\SUB\\F.TXT\r\n"},
      {"", kCopyDir, "C:\\DATA\\NEWDIR", "copydir C:\\DATA\\NEWDIR tp:\\NEWDIR /R/H/O\r\n"},
      // A blank in the path would split the command: no line.
      {"\\BACKUP", kDel, "\\SUB\\MY FILE.TXT", ""},
      {"\\BACKUP", kCopy, "C:\\DATA\\MY FILE.TXT", ""},
      // Only the path is tested.
      {"\\MY TAPE", kDel, "\\F.TXT", " DEL tp:\\MY TAPE\\F.TXT\r\n"},
  };
  ScratchDir d;
  for (const LineCase& c : cases) {
    ScriptRun s("C:\\DATA\\", c.tdrDir, d / "out");
    s.open();
    write(s.run.script, c.line, c.path);
    s.run.script.close();
    EXPECT_EQ(readText(d / "out"), c.want) << c.line << " " << c.path;
  }
}

TEST(Script, AppendOrReplace) {
  ScratchDir d;
  ScriptRun s("C:\\DATA\\", "\\B", d / "out");
  writeText(d / "out", "OLD\r\n");
  s.open(1);
  s.run.script.makeDir();
  s.run.script.close();
  s.run.script.keep();  // as a run that ends 0 does: the cut-back handle let go
  EXPECT_EQ(readText(d / "out"), "OLD\r\nMD tp:\\B\r\n");
  s.open(0);
  s.run.script.close();
  EXPECT_EQ(readText(d / "out"), "");
}

// A last line without its end is ended first: else it and the first new
// line would be one command. A run that fails takes that end back too.
TEST(Script, AppendEndsTheLastLine) {
  const struct {
    const char *before, *after;
  } cases[] = {
      {"MD tp:\\A", "MD tp:\\A\r\nMD tp:\\B\r\n"},
      {"MD tp:\\A\r", "MD tp:\\A\r\nMD tp:\\B\r\n"},
      {"MD tp:\\A\n", "MD tp:\\A\nMD tp:\\B\r\n"},
      {"", "MD tp:\\B\r\n"},
  };
  ScratchDir d;
  for (const auto& c : cases) {
    for (int fails = 0; fails < 2; fails++) {
      ScriptRun s("C:\\DATA\\", "\\B", d / "out");
      writeText(d / "out", c.before);
      s.open(1);
      s.run.script.makeDir();
      if (fails) {
        s.run.script.drop();
        s.run.script.cutBack();
      } else {
        s.run.script.close();
        s.run.script.keep();
      }
      EXPECT_EQ(readText(d / "out"), fails ? c.before : c.after) << c.before;
    }
  }
}

TEST(Script, OpenAndWriteFailuresAreFatal) {
  struct Case {
    const char* name;
    const char* out;
    int lines;  // delete lines written before the close
  } cases[] = {
      {"no such directory", "/nonexistent/out", -1},
      {"full at the close", "/dev/full", 1},
      {"full while writing", "/dev/full", 100000},
  };
  for (const Case& c : cases) {
    ScriptRun s("C:\\DATA\\", "\\B", c.out);
    std::string err;
    int code = runEndOf(
        [&] {
          s.open();
          for (int i = 0; i < c.lines; i++) s.run.script.removeFile("\\SOME\\FILE.TXT", 0x20);
          s.run.script.close();
        },
        &err);
    EXPECT_EQ(code, 255) << c.name;
    // The message as it stands, then the file and the host's reason (a
    // Windows host has no /dev/full, so its reason is another).
    std::string want =
        std::string(c.lines < 0 ? "can't open output file\n" : "can't write output file\n") + c.out;
    EXPECT_EQ(err.substr(0, want.size()), want) << c.name;
    if (!kWinHost || c.lines < 0) {
      EXPECT_EQ(
          err,
          want + ": " + (c.lines < 0 ? "No such file or directory\n" : "No space left on device\n"))
          << c.name;
    }
  }
}

}  // namespace
