// tdrdiff on host trees a DOS disk never has: lower-case and mixed-case
// names, names DOS cannot hold, links, stamps outside the DOS range or
// read in another zone, and paths far beyond DOS lengths.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"

namespace {

// Upper-case tape names find lower-case host names; where host names
// differ only in case, the one the listing reports (the upper-case one).
TEST(E2eHost, LowerCaseHostNames) {
  HOST_ONLY_POSIX();
  ScratchDir s;
  DiskTree d(s.path);
  d.dir("data/sub/Deeper");
  d.file("data/sub/f.txt", 3);
  d.file("data/sub/Deeper/Mixed.Txt", 4);
  d.dir("data/dups");
  d.file("data/dups/DUP.TXT", 5);
  d.file("data/dups/dup.txt", 6);
  d.file("data/new.txt", 1);
  TapeTree t;
  t.file(R"(\BACKUP\DUPS\DUP.TXT)", 0x20, 5);
  t.file(R"(\BACKUP\SUB\F.TXT)", 0x20, 3);
  t.file(R"(\BACKUP\SUB\DEEPER\MIXED.TXT)", 0x20, 4);
  t.write(s / "tape.tdr");

  TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path);
  EXPECT_EQ(run.r.code, 0);
  EXPECT_FALSE(run.indexLeft);
  EXPECT_EQ(run.r.err, "skipping '" + d.at("data/dups/dup.txt") + "': same DOS name as '" +
                           d.at("data/dups/DUP.TXT") + "'\n");
  EXPECT_EQ(run.script, crlf({R"(copy C:\DATA\NEW.TXT tp:\BACKUP\NEW.TXT /R/H/O)"}));

  // tdrmake reads the same tree the same way: nothing to do.
  RunResult mk = runTdrmake({"C:\\data\\sub\\", s / "sub.tdr", "\\BACKUP"}, s.path);
  ASSERT_EQ(mk.code, 0) << mk.err;
  run = runTdrdiff({"C:\\DATA\\SUB\\", s / "sub.tdr", "\\BACKUP"}, s.path);
  EXPECT_TRUE(cleanRun(run));
  EXPECT_EQ(run.script, "");
}

// Host names with '\', ':', '*', '?' or a control byte are not reported:
// no line, one "skipping" warning each, and the run ends normally.
TEST(E2eHost, NamesDosCannotHold) {
  HOST_ONLY_POSIX();
  ScratchDir s;
  DiskTree d(s.path);
  d.dir("DATA/SUB");
  for (const char* n : {"DATA/a:b", "DATA/q?", "DATA/SUB/st*r", "DATA/SUB/back\\slash",
                        "DATA/SUB/tab\tname", "DATA/SUB/ok"})
    d.file(n, 1);
  d.dir("DATA/x:dir");
  d.file("DATA/x:dir/inside", 1);
  TapeTree t;
  t.dir(R"(\BACKUP\SUB)");
  t.write(s / "tape.tdr");

  TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path);
  EXPECT_EQ(run.r.code, 0);
  EXPECT_FALSE(run.indexLeft);
  EXPECT_TRUE(runOutput(run.r.out, 1));
  EXPECT_EQ(run.script, crlf({R"(copy C:\DATA\SUB\OK tp:\BACKUP\SUB\OK /R/H/O)"}));
  std::string w;
  for (const char* n : {"DATA/a:b", "DATA/q?", "DATA/x:dir", "DATA/SUB/back\\slash",
                        "DATA/SUB/st*r", "DATA/SUB/tab\\x09name"})
    w += "skipping '" + d.at(n) + "': not a DOS name\n";
  EXPECT_EQ(run.r.err, w);
}

// Links are followed as what they lead to; one leading nowhere is not
// there at all.
TEST(E2eHost, SymbolicLinks) {
  HOST_ONLY_POSIX();
  ScratchDir s;
  DiskTree d(s.path);
  d.dir("DATA");
  d.dir("ELSE/IN");
  d.file("ELSE/F", 7);
  d.file("ELSE/IN/G", 1);
  d.link("../ELSE/F", "DATA/TOFILE");
  d.link("../ELSE", "DATA/TODIR");
  d.link("../NOWHERE", "DATA/BROKEN");
  TapeTree t;
  t.file(R"(\BACKUP\TOFILE)", 0x20, 7);
  t.file(R"(\BACKUP\BROKEN)", 0x20, 7);
  t.write(s / "tape.tdr");

  TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path);
  EXPECT_TRUE(cleanRun(run));
  EXPECT_EQ(run.script, crlf({R"( DEL tp:\BACKUP\BROKEN)",
                              R"(copydir C:\DATA\TODIR tp:\BACKUP\TODIR /R/H/O)"}));
}

// Stamps are local time in TZ, seconds halved, clamped to the DOS range.
TEST(E2eHost, StampsAsDosSeesThem) {
  struct {
    const char* what;
    Stamp disk;           // the host file's time, in the runs' zone
    uint16_t time, date;  // on tape
    const char* tz;       // the zone of the tdrdiff run, when not the usual (POSIX: Windows
                          // takes the system's)
    int kept;
  } cases[] = {
      {"same local time", Stamp{2020, 5, 6, 7, 8, 10}, dosTime(7, 8, 10), dosDate(2020, 5, 6),
       nullptr, 1},
      {"taken in another zone", Stamp{2020, 5, 6, 7, 8, 10}, dosTime(7, 8, 10), dosDate(2020, 5, 6),
       "TZ=UTC", 0},
      {"the same, read in that zone", Stamp{2020, 5, 6, 7, 8, 10}, dosTime(12, 8, 10),
       dosDate(2020, 5, 6), "TZ=UTC", 1},
      {"odd second", Stamp{2020, 5, 6, 7, 8, 11}, dosTime(7, 8, 10), dosDate(2020, 5, 6), nullptr,
       1},
      {"before 1980", Stamp{1975, 3, 4, 5, 6, 7}, 0, dosDate(1980, 1, 1), nullptr, 1},
      {"after 2107", Stamp{2150, 1, 1, 0, 0, 0}, dosTime(23, 59, 58), dosDate(2107, 12, 31),
       nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.tz && kWinHost) continue;
    ScratchDir s;
    DiskTree d(s.path);
    d.dir("DATA");
    d.file("DATA/F", 1, c.disk);
    if (stampOf(d.at("DATA/F")) != c.disk.host()) continue;  // beyond what the host holds
    TdrBuild b;
    b.dir(0, "").dir(1, "BACKUP").file("F", 0x20, c.time, c.date, 1);
    b.write(s / "tape.tdr");
    std::vector<std::string> env;
    if (c.tz) env.push_back(c.tz);
    TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path, nullptr, env);
    EXPECT_TRUE(cleanRun(run));
    EXPECT_EQ(
        run.script,
        c.kept ? "" : crlf({R"( DEL tp:\BACKUP\F)", R"(copy C:\DATA\F tp:\BACKUP\F /R/H/O)"}));
  }
}

// Tape and disk paths far longer than DOS allows (80 characters) work
// whole, kept, deleted and copied alike, also past 255 characters.
TEST(E2eHost, LongPaths) {
  for (int levels : {10, 30}) {
    SCOPED_TRACE(levels);
    ScratchDir s;
    DiskTree d(s.path);
    std::string host = "DATA", tape = "\\BACKUP", rel;
    for (int i = 0; i < levels; i++) {
      std::string n = "LEVEL" + std::to_string(100 + i);  // 8 characters
      host += "/" + n;
      tape += "\\" + n;
      rel += "\\" + n;
    }
    d.dir(host);
    d.file(host + "/KEPT.TXT", 1);
    d.file(host + "/CHANGED.TXT", 2);
    d.file(host + "/NEW.TXT", 1);
    TapeTree t;
    t.file(tape + "\\KEPT.TXT", 0x20, 1);
    t.file(tape + "\\CHANGED.TXT", 0x20, 1);
    t.file(tape + "\\GONE.TXT", 0x20, 1);
    t.write(s / "tape.tdr");
    ASSERT_GT(rel.size(), levels > 10 ? 255u : 80u);

    TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path);
    EXPECT_TRUE(cleanRun(run));
    EXPECT_EQ(run.script,
              crlf({
                  " DEL tp:" + tape + "\\CHANGED.TXT",
                  " DEL tp:" + tape + "\\GONE.TXT",
                  "copy C:\\DATA" + rel + "\\CHANGED.TXT tp:" + tape + "\\CHANGED.TXT /R/H/O",
                  "copy C:\\DATA" + rel + "\\NEW.TXT tp:" + tape + "\\NEW.TXT /R/H/O",
              }));
  }
}

// A disk directory that is not there ends the run before the script
// could ask to remove the whole tape directory.
TEST(E2eHost, MissingDiskDirectory) {
  ScratchDir s;
  DiskTree d(s.path);
  d.file("FILE", 1);
  TapeTree t;
  t.file(R"(\BACKUP\F)", 0x20, 1);
  t.write(s / "tape.tdr");
  for (const char* dir : {"C:\\NODATA\\", "C:\\FILE\\", "C:\\F*\\"}) {
    TdrdiffRun run = runTdrdiff({dir, s / "tape.tdr", "\\BACKUP"}, s.path);
    EXPECT_EQ(run.r.code, 255) << dir;
    EXPECT_EQ(run.r.err, std::string("can't find disk directory '") + dir + "'\n");
    EXPECT_EQ(run.script, "") << dir;
    EXPECT_FALSE(run.indexLeft) << dir;
  }
}

#ifndef _WIN32  // directories made and removed by handle
// A directory the host cannot read looks empty to the search. Its tape
// entries must not get delete lines while they are still on disk: the run
// stops instead. A chain of directories longer than the host allows in a
// path makes one unreadable even for root (ENAMETOOLONG).
TEST(E2eHost, UnreadableDirectoryEndsTheRun) {
  ScratchDir s;
  DiskTree d(s.path);
  d.dir("DATA");
  const int levels = 480;  // 9 bytes a level: past the host's 4096
  makeDeepChain(d.at("DATA"), levels);
  std::string tape = "\\BACKUP";
  for (int i = 0; i < levels; i++) tape += "\\LEVEL100";
  TapeTree t;
  t.file(tape + "\\KEPT.TXT", 0x20, 0);
  t.write(s / "tape.tdr");

  TdrdiffRun run = runTdrdiff({"-s", "C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path);
  EXPECT_EQ(run.r.code, 255);
  EXPECT_NE(run.r.err.find("can't read directory '"), std::string::npos) << run.r.err;
  EXPECT_NE(run.r.err.find("can't read disk directory at 'C:\\DATA\\LEVEL100\\"), std::string::npos)
      << run.r.err;
  EXPECT_EQ(run.script.find(" RD"), std::string::npos) << run.script;
  EXPECT_EQ(run.script.find(" DEL"), std::string::npos) << run.script;
  EXPECT_FALSE(run.indexLeft);

  // The scratch directory's removal works on whole paths.
  removeDeepChain(d.at("DATA"), levels);
}
#endif  // _WIN32

}  // namespace
