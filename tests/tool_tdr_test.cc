// Reading TDR files: names, the walk over directory records and file
// entries, and the ways a TDR file can be unreadable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "tests/support/tdr_fixture.h"
#include "tool/run.h"
#include "tool/tapewalk.h"
#include "tool/tdr.h"

namespace {

TEST(TapeName, Table) {
  struct Case {
    const char *name8, *ext3;
    uint8_t attr;
    const char* want;
  } cases[] = {
      {"F", "TXT", 0x20, "F.TXT"},
      {"README", "", 0x20, "README"},
      {"A", " XY", 0x20, "A"},  // first extension byte blank: no extension
      {"X", "A", 0x20, "X.A"},
      {"", "", 0x10, ""},
      {"MY FILE", "T T", 0x20, "MY FILE.T T"},
      {"AVD00017", "LOG", 0x07, "A D00017.LOG"},
      {"AVD00017", "LOG", 0x27, "AVD00017.LOG"},
      {"AVD0001X", "LOG", 0x07, "AVD0001X.LOG"},
      {"AVD00017", "LOX", 0x07, "AVD00017.LOX"},
      {"AVD1", "LOG", 0x07, "AVD1.LOG"},
      {"avd00017", "LOG", 0x07, "avd00017.LOG"},
  };
  for (const Case& c : cases) {
    TdrEntry e = tdrRaw(c.name8, c.ext3, c.attr);
    EXPECT_EQ(makeTapeName(&e), c.want) << c.name8 << "." << c.ext3;
  }
}

TEST(TapeName, BadNames) {
  // A name beginning with '.' too: the disk pass would never copy it back.
  for (const char* n : {"", ".", "..", "...", ".A", "A\\B", "A/B", "A:B", "A*", "A?", "A<B", "A>B",
                        "A|B", "A\"B", "A\x01", "\x7"})
    EXPECT_EQ(isBadTapeName(n), 1) << n;
  for (const char* n : {"A", "A D00017.LOG", "MY FILE"}) EXPECT_EQ(isBadTapeName(n), 0);
}

// A name tdrmake writes must read back as itself, or tdrdiff right after
// it would delete the tape's copy of a file still on disk.
std::string setName83Back(const std::string& name) {
  TdrEntry e{};
  return setName83(&e, name) ? makeTapeName(&e) : "(refused)";
}

TEST(TapeName, WrittenNamesReadBack) {
  for (const char* n : {"F.TXT", "README", "A.B", "ABCDEFGH.XYZ", " A", "MY FILE.T T", "A.X +"})
    EXPECT_EQ(setName83Back(n), n) << n;
  for (const char* n : {"ABCDEFGHI", "A.ABCD", "A.", ".A", "A.B.C", "A*", "A. TX", "A.T ", "A .TXT",
                        "A  ", "A.  X", "   "})
    EXPECT_EQ(setName83Back(n), "(refused)") << n;
}

// What the walk handed to the check, in order: "D<rel>" or "F<rel>".
std::vector<std::string> calls;
std::map<std::string, int> answers;  // result of the check per relative path

int recordCheck(Run&, const char* rel, const TdrEntry* e) {
  calls.push_back(std::string(e->attr & 0x10 ? "D" : "F") + rel);
  auto it = answers.find(rel);
  return it == answers.end() ? 0 : it->second;
}

struct WalkCase {
  const char* name;
  TdrBuild tdr;
  std::string tdrDir;
  std::vector<const char*> excl;
  std::map<std::string, int> answers;
  int found;
  std::vector<std::string> calls;
  std::string err;  // standard error
};

TdrBuild backupTape() {
  TdrBuild b;
  b.dir(0, "").file("ROOT.TXT");
  b.dir(1, "BACKUP").file("F.TXT").file("G.TXT");
  b.dir(2, "SUB").file("S.TXT");
  b.dir(3, "DEEP").file("D.TXT");
  b.dir(2, "OTHER").file("O.TXT");
  b.dir(1, "BACKUP2").file("H.TXT");
  return b;
}

std::vector<WalkCase> walkCases() {
  std::vector<WalkCase> v;
  v.push_back({"subtree of tdr-dir, sibling with a longer name left out",
               backupTape(),
               "\\BACKUP",
               {},
               {},
               1,
               {"D", "F\\F.TXT", "F\\G.TXT", "D\\SUB", "F\\SUB\\S.TXT", "D\\SUB\\DEEP",
                "F\\SUB\\DEEP\\D.TXT", "D\\OTHER", "F\\OTHER\\O.TXT"},
               ""});
  v.push_back({"tape root",
               backupTape(),
               "",
               {},
               {{"\\BACKUP", 1}},
               1,
               {"D", "F\\ROOT.TXT", "D\\BACKUP", "D\\BACKUP2", "F\\BACKUP2\\H.TXT"},
               ""});
  v.push_back({"check 1 skips files and subtree, not the next sibling",
               backupTape(),
               "\\BACKUP",
               {},
               {{"\\SUB", 1}},
               1,
               {"D", "F\\F.TXT", "F\\G.TXT", "D\\SUB", "D\\OTHER", "F\\OTHER\\O.TXT"},
               ""});
  v.push_back({"excluded directory is not checked",
               backupTape(),
               "\\BACKUP",
               {"sub"},
               {},
               1,
               {"D", "F\\F.TXT", "F\\G.TXT", "D\\OTHER", "F\\OTHER\\O.TXT"},
               ""});
  v.push_back({"a pattern matching the empty path skips tdr-dir itself and all below",
               backupTape(),
               "\\BACKUP",
               {"*"},
               {},
               1,
               {},
               ""});
  v.push_back({"files are not tested against the exclusion list here",
               backupTape(),
               "\\BACKUP\\SUB\\DEEP",
               {"D.TXT"},
               {},
               1,
               {"D", "F\\D.TXT"},
               ""});
  v.push_back({"file check non-zero ends its directory's files",
               backupTape(),
               "\\BACKUP",
               {"SUB", "OTHER"},
               {{"\\F.TXT", 1}},
               1,
               {"D", "F\\F.TXT"},
               ""});
  v.push_back({"tdr-dir not on the tape", backupTape(), "\\NONE", {}, {}, 0, {}, ""});
  {
    TdrBuild b;
    b.dir(0, "").file("A.TXT");
    b.dir(0, "").file("B.TXT");
    b.dir(1, "X");
    v.push_back({"a later level-0 record ends the area", b, "", {}, {}, 1, {"D", "F\\A.TXT"}, ""});
  }
  {
    TdrBuild b;
    b.dir(0, "").file("A.TXT");
    b.img.dirs.clear();
    v.push_back({"empty directory area", b, "", {}, {}, 0, {}, ""});
  }
  {
    TdrBuild b;
    b.dir(0, "TAPE").file("A.TXT");
    v.push_back({"named root gives no path beginning with a backslash", b, "", {}, {}, 0, {}, ""});
  }
  {
    TdrBuild b;
    b.dir(0, "").file(tdrRaw("AVD00017", "LOG", 7)).file(tdrRaw("AVD00017", "LOG", 0x27));
    v.push_back(
        {"AVD log rule", b, "", {}, {}, 1, {"D", "F\\A D00017.LOG", "F\\AVD00017.LOG"}, ""});
  }
  {
    TdrBuild b;
    b.dir(0, "").file(tdrRaw("A:B", "", 0x20)).file(tdrRaw("", "", 0x20)).file("OK.TXT");
    b.file(tdrRaw("B\x01", "", 0x20));
    b.dir(1, tdrRaw("..", "", 0x10)).file("IN.TXT");
    b.dir(2, "BELOW").file("IN2.TXT");
    b.dir(1, tdrRaw("", "", 0x10)).file("IN3.TXT");
    b.dir(1, "NEXT").file("N.TXT");
    v.push_back({"bad names skipped, a directory with its subtree",
                 b,
                 "",
                 {},
                 {},
                 1,
                 {"D", "F\\OK.TXT", "D\\NEXT", "F\\NEXT\\N.TXT"},
                 "skipping tape entry '\\A:B': not a usable name\n"
                 "skipping tape entry '\\': not a usable name\n"
                 "skipping tape entry '\\B\\x01': not a usable name\n"
                 "skipping tape entry '\\..': not a usable name\n"
                 "skipping tape entry '\\': not a usable name\n"});
  }
  {
    TdrBuild b;
    b.dir(0, "").file("A.TXT");
    b.dir(1, tdrRaw("B*", "", 0x10)).file("IN.TXT");
    v.push_back({"bad names outside tdr-dir are not reported", b, "\\X", {}, {}, 0, {}, ""});
  }
  {
    // Levels far beyond any fixed table: 120 nested directories.
    TdrBuild b;
    b.dir(0, "");
    std::vector<std::string> want{"D"};
    std::string rel;
    for (int l = 1; l <= 120; l++) {
      b.dir((uint16_t)l, "D" + std::to_string(l));
      rel += "\\D" + std::to_string(l);
      want.push_back("D" + rel);
    }
    b.file("LAST.TXT");
    want.push_back("F" + rel + "\\LAST.TXT");
    v.push_back({"deep levels", b, "", {}, {}, 1, want, ""});
  }
  {
    // Records and entries that straddle the reader's windows.
    TdrBuild b;
    b.dir(0, "");
    std::vector<std::string> want{"D"};
    for (int i = 0; i < 3000; i++) {
      std::string n = "D" + std::to_string(i);
      b.dir(1, n).file("F.TXT");
      want.push_back("D\\" + n);
      want.push_back("F\\" + n + "\\F.TXT");
    }
    v.push_back({"many records", b, "", {}, {}, 1, want, ""});
  }
  {
    TdrBuild b;
    b.dir(0, "");
    b.img.files.assign(65536, tdrEnt("X.TXT", 0x20));
    b.img.files[65535] = tdrEnt("LAST.TXT", 0x20);
    b.img.files[0] = tdrEnt("FIRST.TXT", 0x20);
    b.img.dirs[0].firstFile = 65535;
    b.img.dirs[0].fileCount = 2;
    v.push_back(
        {"file index wraps at 65536", b, "", {}, {}, 1, {"D", "F\\LAST.TXT", "F\\FIRST.TXT"}, ""});
  }
  // A root whose name is not empty passes the rule deeper names pass: a
  // bad one would put the whole tape into one command line.
  for (const auto& root :
       {tdrRaw("\\", "", 0x10), tdrRaw("\\*", "", 0x10), tdrRaw("\\", ".", 0x10)}) {
    TdrBuild b;
    b.dir(0, root).file("ROOT.TXT").dir(1, "BACKUP").file("F.TXT");
    std::string name = makeTapeName(&root);
    v.push_back({"badly named root is tdr-dir at the tape root",
                 b,
                 "",
                 {},
                 {},
                 1,
                 {},
                 "skipping tape entry '" + name + "': not a usable name\n"});
    v.push_back({"badly named root holds no tdr-dir", b, "\\BACKUP", {}, {}, 0, {}, ""});
  }
  {
    TdrBuild b;
    b.dir(0, tdrRaw("ROOT", "", 0x10)).file("ROOT.TXT");
    v.push_back({"well named root is not the tape root", b, "", {}, {}, 0, {}, ""});
  }
  {
    // 3,640 levels of 9 bytes and a file of 7: a tape path of 32,767 bytes.
    TdrBuild b;
    b.dir(0, "");
    std::vector<std::string> want = {"D"};
    std::string p;
    for (int lev = 1; lev <= 3640; lev++) {
      b.dir((uint16_t)lev, "ABCDEFGH");
      p += "\\ABCDEFGH";
      want.push_back("D" + p);
    }
    b.file("ABCDEF");
    want.push_back("F" + p + "\\ABCDEF");
    v.push_back({"tape path of 32,767 bytes", b, "", {}, {}, 1, want, ""});
  }
  return v;
}

TEST(TapeWalk, Table) {
  ScratchDir d;
  for (WalkCase& c : walkCases()) {
    c.tdr.write(d / "t.tdr");
    std::string tdr = d / "t.tdr";
    ::Run run;
    run.set.tdrName = tdr.c_str();
    run.set.tdrDir = c.tdrDir;
    for (const char* p : c.excl) run.excl.add(p);
    calls.clear();
    answers = c.answers;
    openTdr(run);
    testing::internal::CaptureStderr();
    int found = walkTapeDirs(run, recordCheck);
    std::string err = testing::internal::GetCapturedStderr();
    endRun(run);
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
  }
}

// Walks a file that cannot be read whole in run, and, as the tape pass
// does when tdr-dir is not found, looks for a file in its way; it must
// stop the run with the read message and exit code 1 (checked by the
// caller).
void walkBytes(Run& run, const std::string& file) {
  run.set.tdrName = file.c_str();
  openTdr(run);
  if (!walkTapeDirs(run, recordCheck)) tapeFileInTheWay(run);
}

void expectReadError(const std::string& file, const std::string& wantErr, const char* name,
                     const char* tdrDir = "") {
  ::Run run;
  run.set.tdrDir = tdrDir;
  std::string err;
  EXPECT_EQ(runEndOf([&] { walkBytes(run, file); }, &err), 1) << name;
  // The message as it stands, then the file and what is wrong with it.
  EXPECT_EQ(err.substr(0, wantErr.size()), wantErr) << name;
  EXPECT_EQ(err.find(file + ": ", wantErr.size()), wantErr.size()) << name << ": " << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << name << ": " << err;
  endRun(run);
  EXPECT_EQ(run.tdr.f, nullptr) << name;
}

TEST(TapeWalk, UnreadableFiles) {
  struct Case {
    const char* name;
    TdrBuild tdr;
    size_t cut;
  };
  TdrBuild jump;
  jump.dir(0, "").dir(2, "X");
  TdrBuild first1;
  first1.dir(1, "X");
  TdrBuild files;
  files.dir(0, "").file("A.TXT").file("B.TXT");
  TdrBuild dirs;
  dirs.dir(0, "").dir(1, "A");
  TdrBuild longDir, longFile;  // tape paths of 32,769 and 32,768 bytes
  longDir.dir(0, "");
  longFile.dir(0, "");
  for (int lev = 1; lev <= 3641; lev++) longDir.dir((uint16_t)lev, "ABCDEFGH");
  for (int lev = 1; lev <= 3640; lev++) longFile.dir((uint16_t)lev, "ABCDEFGH");
  longFile.file("ABCDEFG");
  const Case cases[] = {
      {"directory path past 32,767 bytes", longDir, (size_t)-1},
      {"file path past 32,767 bytes", longFile, (size_t)-1},
      {"level jump", jump, (size_t)-1},
      {"first record not level 0", first1, (size_t)-1},
      {"header short", files, 115},
      {"file entry cut", files, files.bytes().size() - 1},
      {"directory record cut", dirs, kTdrHdrSz + kTdrDirSz + 20},
  };
  ScratchDir d;
  for (const Case& c : cases) {
    c.tdr.write(d / "t.tdr", c.cut);
    expectReadError(d / "t.tdr", "Can't read TDR file\n", c.name);
  }
  TdrBuild past;
  past.dir(0, "").file("A.TXT");
  past.img.dirs[0].firstFile = 7;  // beyond the end of the file
  past.write(d / "t.tdr");
  expectReadError(d / "t.tdr", "Can't read TDR file\n", "file entry past the end");
  // Also in a directory above a tdr-dir the tape lacks: not taken as
  // holding no file in its way.
  expectReadError(d / "t.tdr", "Can't read TDR file\n", "file entry past the end, above tdr-dir",
                  "\\BACKUP");
  expectReadError(d / "none.tdr", "Can't open TDR file " + (d / "none.tdr") + "\n", "missing");
}

// The kept-files index exists while the tape is read; the end duties of
// a run stopped by a read failure close it, so that the index file is not
// left behind to block the next run.
TEST(TapeWalk, ReadFailureRemovesTheIndexFile) {
  ScratchDir d;
  TdrBuild b;
  b.dir(0, "").dir(2, "X");
  b.write(d / "t.tdr");
  std::string idx = d / "S Y N C. BT";
  ::Run run;
  run.index.reset(new bTree(idx.c_str(), 2048));
  ASSERT_TRUE(run.index->create(2048) && run.index->open(0, bTree::kModeTemp));
  ASSERT_TRUE(std::filesystem::exists(idx));
  std::string err;
  EXPECT_EQ(runEndOf([&] { walkBytes(run, d / "t.tdr"); }, &err), 1);
  EXPECT_EQ(err, "Can't read TDR file\n" + (d / "t.tdr") +
                     ": a directory record lies more than one level below the one before it\n");
  endRun(run);
  EXPECT_FALSE(std::filesystem::exists(idx));
}

}  // namespace
