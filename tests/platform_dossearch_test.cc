// The DOS directory search over a real scratch tree mapped as drive C:.
// Cases that pin how a POSIX host names, orders, stamps and links entries
// are POSIX's alone; a Windows host's own are in e2e_win32_test.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/config.h"
#include "platform/dossearch.h"
#include "platform/dossearch_stats.h"
#include "platform/drive.h"
#include "platform/fileid.h"
#include "platform/isdir.h"
#include "tests/support/host.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using plat::DirSearch;
using plat::FindEntry;

constexpr int kMask = 0x37;  // what the tool asks for: all but volume labels

class DosSearch : public ::testing::Test {
 protected:
  ScratchDir scratch{"plat"};
  std::string root = scratch.path;

  void SetUp() override {
    ASSERT_NE(root, "");
    setVar("TDRDIFF_DRIVE_C", root.c_str());
    plat::dirCacheReset();
  }
  void TearDown() override {
    setVar("TDRDIFF_DRIVE_C", nullptr);
    plat::dirCacheReset();
  }

  std::string at(const std::string& rel) { return root + "/" + rel; }
  void dir(const std::string& rel) { ASSERT_TRUE(fs::create_directories(at(rel))); }
  void file(const std::string& rel, uint32_t size = 0) {
    ASSERT_TRUE(makeFile(at(rel), size, std::time(nullptr))) << rel;
  }
  void link(const std::string& target, const std::string& rel, int isDir = 0) {
    ASSERT_TRUE(makeLink(target, at(rel), isDir)) << rel;
  }
  void mtime(const std::string& rel, time_t t) { ASSERT_TRUE(setStamp(at(rel), t)) << rel; }

  // Every entry a search reports, in its order.
  static std::vector<FindEntry> all(const std::string& path, int mask = kMask) {
    std::vector<FindEntry> r;
    DirSearch s;
    FindEntry e;
    for (int ok = s.first(path.c_str(), mask, &e); ok; ok = s.next(&e)) r.push_back(e);
    return r;
  }
  static std::vector<std::string> names(const std::string& path, int mask = kMask) {
    std::vector<std::string> r;
    for (const FindEntry& e : all(path, mask)) r.push_back(e.name);
    return r;
  }
};

TEST_F(DosSearch, ResolvesComponentsCaseInsensitively) {
  HOST_ONLY_POSIX();
  dir("sub/deeper");
  file("sub/f.txt", 1);
  file("sub/deeper/g", 2);
  file("a.b", 3);
  // Names differing only in case: every spelling finds the one the listing
  // reports, the upper-case one, else the smallest in byte order ("AB" <
  // "Ab" < "ab"), so a tape's lower-case name is compared with it too.
  dir("tie");
  file("tie/ab", 10);
  file("tie/Ab", 11);
  file("tie/AB", 12);
  dir("tie2");
  file("tie2/ab", 20);
  file("tie2/Ab", 21);

  struct {
    const char* path;
    int found;
    const char* name;
    uint32_t size;
  } cases[] = {
      {"C:\\SUB\\F.TXT", 1, "F.TXT", 1},
      {"c:\\sub\\f.txt", 1, "F.TXT", 1},
      {"C:\\Sub\\DEEPER\\g", 1, "G", 2},
      {"C:\\SUB", 1, "SUB", 0},
      {"C:\\A.B", 1, "A.B", 3},
      {"C:A.B", 1, "A.B", 3},               // no backslash after the drive
      {"C:\\SUB\\\\F.TXT", 1, "F.TXT", 1},  // empty components are ignored
      {"C:\\SUB\\", 1, "SUB", 0},
      {"C:\\SUB\\F.TXT", 1, "F.TXT", 1},  // in SUB, not where SUB was looked up
      {"C:\\TIE\\AB", 1, "AB", 12},
      {"C:\\TIE\\ab", 1, "AB", 12},
      {"C:\\TIE\\Ab", 1, "AB", 12},
      {"C:\\TIE\\aB", 1, "AB", 12},
      {"C:\\TIE2\\AB", 1, "AB", 21},
      {"C:\\TIE2\\ab", 1, "AB", 21},
      {"C:\\SUB\\NOPE", 0, "", 0},
      {"C:\\NOPE\\F.TXT", 0, "", 0},
      {"C:\\A.B\\X", 0, "", 0},  // a file is not a directory
      {"C:\\SUB\\..\\A.B", 0, "", 0},
      {"C:\\", 0, "", 0},
      {"C:", 0, "", 0},
      {"", 0, "", 0},
  };
  for (const auto& c : cases) {
    DirSearch s;
    FindEntry e{};
    ASSERT_EQ(s.first(c.path, kMask, &e), c.found) << c.path;
    if (!c.found) continue;
    EXPECT_EQ(e.name, c.name) << c.path;
    EXPECT_EQ(e.size, c.size) << c.path;
    EXPECT_EQ(s.next(&e), 0) << c.path;  // a plain path matches once
  }
}

TEST_F(DosSearch, ListsInByteOrderAndSkipsNamesDosCannotHold) {
  HOST_ONLY_POSIX();
  for (const char* n : {"b", "A", "a_", "Z", "_x", "~", "\xC3\xA9", "1", "x.y"}) file(n);
  dir("d");
  for (const char* n : {"x:y", "q?", "st*r", "back\\slash", "new\nline"}) file(n);
  file("Same");
  file("same");
  file("SAME");
  file("Two");
  file("two");

  ::testing::internal::CaptureStderr();
  std::vector<std::string> got = names("C:\\*.*");
  std::string err = ::testing::internal::GetCapturedStderr();
  // é in code page 437, upper-cased as DOS's US table does: E.
  EXPECT_EQ(got, (std::vector<std::string>{"1", "A", "A_", "B", "D", "E", "SAME", "TWO", "X.Y", "Z",
                                           "_X", "~"}));
  // One line per skipped name, each naming its host path.
  EXPECT_EQ(err, "skipping '" + at("Same") + "': same DOS name as '" + at("SAME") + "'\n" +
                     "skipping '" + at("back\\slash") + "': not a DOS name\n" + "skipping '" +
                     at("new\\x0Aline") + "': not a DOS name\n" + "skipping '" + at("q?") +
                     "': not a DOS name\n" + "skipping '" + at("same") + "': same DOS name as '" +
                     at("SAME") + "'\n" + "skipping '" + at("st*r") + "': not a DOS name\n" +
                     "skipping '" + at("two") + "': same DOS name as '" + at("Two") + "'\n" +
                     "skipping '" + at("x:y") + "': not a DOS name\n");

  // Served from the cache from now on: no warning again, and a lookup
  // resolves to the reported one.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(names("C:\\*.*").size(), got.size());
  FindEntry e;
  DirSearch s;
  EXPECT_EQ(s.first("C:\\X:Y", kMask, &e), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(DosSearch, AttributesAndTheMaskRule) {
  HOST_ONLY_POSIX();
  dir("d");
  file("rw", 5);
  file("ro", 6);
  ASSERT_TRUE(setMode(at("ro"), 0444));
  file("grp", 7);
  ASSERT_TRUE(setMode(at("grp"), 0466));  // others may write, the owner not

  std::vector<FindEntry> got = all("C:\\*.*", 0x10);
  ASSERT_EQ(got.size(), 4u);
  struct {
    const char* name;
    uint8_t attr;
    uint32_t size;
  } want[] = {{"D", 0x10, 0}, {"GRP", 0x21, 7}, {"RO", 0x21, 6}, {"RW", 0x20, 5}};
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].attr, want[i].attr) << want[i].name;
    EXPECT_EQ(got[i].size, want[i].size) << want[i].name;
  }

  // Plain files are found under any mask, directories only with 0x10.
  struct {
    int mask;
    std::vector<std::string> walk;
    int dirFound;
  } masks[] = {
      {0x00, {"GRP", "RO", "RW"}, 0},      {0x01, {"GRP", "RO", "RW"}, 0},
      {0x06, {"GRP", "RO", "RW"}, 0},      {0x10, {"D", "GRP", "RO", "RW"}, 1},
      {0x37, {"D", "GRP", "RO", "RW"}, 1},
  };
  for (const auto& m : masks) {
    EXPECT_EQ(names("C:\\*.*", m.mask), m.walk) << m.mask;
    DirSearch s;
    FindEntry e;
    EXPECT_EQ(s.first("C:\\D", m.mask, &e), m.dirFound) << m.mask;
    EXPECT_EQ(s.first("C:\\RW", m.mask, &e), 1) << m.mask;
  }
}

TEST_F(DosSearch, FollowsLinksAndDropsThoseThatLeadNowhere) {
  HOST_ONLY_POSIX();
  dir("real/inner");
  file("real/f", 9);
  link("real/f", "tofile");
  link("real", "todir");
  link("nothing", "dangling");
  link("loopb", "loopa");
  link("loopa", "loopb");
  link("..", "real/inner/up");  // back to real: the walk would never end
  link(root, "self");

  ::testing::internal::CaptureStderr();
  std::vector<FindEntry> top = all("C:\\*.*");
  std::vector<std::string> inner = names("C:\\TODIR\\INNER\\*.*");
  std::string err = ::testing::internal::GetCapturedStderr();

  std::vector<std::string> topNames;
  for (const FindEntry& e : top) topNames.push_back(e.name);
  EXPECT_EQ(topNames, (std::vector<std::string>{"REAL", "TODIR", "TOFILE"}));
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[1].attr, 0x10);
  EXPECT_EQ(top[2].attr, 0x20);
  EXPECT_EQ(top[2].size, 9u);
  EXPECT_EQ(inner, std::vector<std::string>{});
  EXPECT_NE(err.find("skipping '" + at("self") + "': directory loop\n"), std::string::npos) << err;
  EXPECT_NE(err.find("skipping '" + at("todir/inner/up") + "': directory loop\n"),
            std::string::npos)
      << err;

  struct {
    const char* path;
    int found;
  } cases[] = {{"C:\\TOFILE", 1},    {"C:\\TODIR\\F", 1}, {"C:\\DANGLING", 0},
               {"C:\\LOOPA", 0},     {"C:\\SELF", 0},     {"C:\\REAL\\INNER\\UP", 0},
               {"C:\\SELF\\REAL", 0}};
  for (const auto& c : cases) {
    DirSearch s;
    FindEntry e;
    EXPECT_EQ(s.first(c.path, kMask, &e), c.found) << c.path;
  }
}

// A link back up whose name is no DOS name is one more such name: nothing
// said by a directory passed through, "not a DOS name" by a walk over it.
TEST_F(DosSearch, ALoopWithNoDosNameIsJustThat) {
  HOST_ONLY_POSIX();
  dir("pass/t");
  file("pass/t/f", 4);
  link(root, "pass/.back");
  ::testing::internal::CaptureStderr();
  DirSearch s;
  FindEntry e;
  EXPECT_EQ(s.first("C:\\PASS\\T\\F", kMask, &e), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(names("C:\\PASS\\*.*"), std::vector<std::string>{"T"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "skipping '" + at("pass/.back") + "': not a DOS name\n");
}

class TzGuard {
 public:
  explicit TzGuard(const char* tz) {
    const char* old = getenv("TZ");
    had = old != nullptr;
    if (had) saved = old;
    setVar("TZ", tz);
    tzset();
  }
  ~TzGuard() {
    setVar("TZ", had ? saved.c_str() : nullptr);
    tzset();
  }

 private:
  bool had;
  std::string saved;
};

uint16_t dosTime(int h, int m, int s) { return (uint16_t)(h << 11 | m << 5 | s / 2); }
uint16_t dosDate(int y, int mo, int d) { return (uint16_t)((y - 1980) << 9 | mo << 5 | d); }

TEST_F(DosSearch, StampsInLocalTimeClampedToTheDosRange) {
  HOST_ONLY_POSIX();
  struct {
    const char* tz;
    time_t t;  // seconds since 1970 UTC
    uint16_t time, date;
  } cases[] = {
      {"UTC", 946782245, dosTime(3, 4, 5), dosDate(2000, 1, 2)},  // 2000-01-02 03:04:05
      {"UTC", 946782244, dosTime(3, 4, 4), dosDate(2000, 1, 2)},
      {"UTC", 315532800, dosTime(0, 0, 0), dosDate(1980, 1, 1)},          // first DOS second
      {"UTC", 315532799, dosTime(0, 0, 0), dosDate(1980, 1, 1)},          // clamped
      {"UTC", 0, dosTime(0, 0, 0), dosDate(1980, 1, 1)},                  // 1970
      {"UTC", 4354819199, dosTime(23, 59, 58), dosDate(2107, 12, 31)},    // last DOS second
      {"UTC", 4354819200, dosTime(23, 59, 58), dosDate(2107, 12, 31)},    // 2108: clamped
      {"UTC", 7258118400, dosTime(23, 59, 58), dosDate(2107, 12, 31)},    // 2200
      {"EST5", 946782245, dosTime(22, 4, 5), dosDate(2000, 1, 1)},        // local, not UTC
      {"EST5", 315550802, dosTime(0, 0, 2), dosDate(1980, 1, 1)},         // 05:00:02 UTC
      {"EST5", 315540000, dosTime(0, 0, 0), dosDate(1980, 1, 1)},         // 1979 locally
      {"JST-9", 4354786800, dosTime(23, 59, 58), dosDate(2107, 12, 31)},  // 2108 locally
      {"JST-9", 4354786799, dosTime(23, 59, 58), dosDate(2107, 12, 31)},
      {"JST-9", 4354786798, dosTime(23, 59, 58), dosDate(2107, 12, 31)},
      {"JST-9", 4354786797, dosTime(23, 59, 56), dosDate(2107, 12, 31)},
      // The ends of time_t, far beyond what the host can convert (a tmpfs
      // holds them).
      {"UTC", std::numeric_limits<time_t>::min(), dosTime(0, 0, 0), dosDate(1980, 1, 1)},
      {"UTC", std::numeric_limits<time_t>::max(), dosTime(23, 59, 58), dosDate(2107, 12, 31)},
  };
  file("f");
  for (const auto& c : cases) {
    TzGuard tz(c.tz);
    mtime("f", c.t);
    if (stampOf(at("f")) != c.t) continue;  // beyond what this file system can hold
    plat::dirCacheReset();
    DirSearch s;
    FindEntry e;
    ASSERT_EQ(s.first("C:\\F", kMask, &e), 1);
    EXPECT_EQ(e.time, c.time) << c.tz << " " << c.t;
    EXPECT_EQ(e.date, c.date) << c.tz << " " << c.t;
  }
  // A directory's stamp follows the same rule.
  dir("d");
  mtime("d", 0);
  plat::dirCacheReset();
  DirSearch s;
  FindEntry e;
  ASSERT_EQ(s.first("C:\\D", kMask, &e), 1);
  EXPECT_EQ(e.date, dosDate(1980, 1, 1));
}

TEST_F(DosSearch, SizeSaturatesAt32Bits) {
  struct {
    const char* name;
    uint64_t size;
    uint32_t want;
  } cases[] = {
      {"a", 0xFFFFFFFEll, 0xFFFFFFFEu},
      {"b", 0xFFFFFFFFll, 0xFFFFFFFFu},
      {"c", 0x100000000ll, 0xFFFFFFFFu},
      {"d", 0x140000001ll, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    file(c.name);
    if (!setSize(at(c.name), c.size))
      GTEST_SKIP() << "no sparse files of " << c.size << " bytes here";
  }
  std::vector<FindEntry> got = all("C:\\*.*");
  ASSERT_EQ(got.size(), 4u);
  for (const FindEntry& e : got) {  // in the host's order
    for (const auto& c : cases) {
      if (e.name == std::string(1, (char)(c.name[0] - 'a' + 'A'))) {
        EXPECT_EQ(e.size, c.want) << e.name;
      }
    }
  }
}

TEST_F(DosSearch, Wildcards) {
  HOST_ONLY_POSIX();
  // x.tar.gz has no 8.3 form: no search reports it.
  for (const char* n : {"a", "a.txt", "ab.txt", "b.c", "readme", "x.tar.gz"}) file(n);
  struct {
    const char* pat;
    std::vector<std::string> want;
  } cases[] = {
      {"*.*", {"A", "A.TXT", "AB.TXT", "B.C", "README"}},
      {"*", {"A", "A.TXT", "AB.TXT", "B.C", "README"}},
      {"*.txt", {"A.TXT", "AB.TXT"}},
      {"?.*", {"A", "A.TXT", "B.C"}},
      {"A*.*", {"A", "A.TXT", "AB.TXT"}},
      {"*.GZ", {}},
      {"??????", {"AB.TXT", "README"}},
      {"*E*", {"README"}},
      {"*Q*", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(std::string("C:\\") + c.pat), c.want) << c.pat;
  EXPECT_EQ(names("C:\\*\\A"), std::vector<std::string>{});  // only the last may hold them
}

TEST_F(DosSearch, NestedSearchesKeepTheirOwnPlace) {
  HOST_ONLY_POSIX();
  dir("p/q");
  for (const char* n : {"p/1", "p/2", "p/q/x", "p/q/y", "p/q/z"}) file(n);
  DirSearch outer, inner;
  FindEntry o, i;
  std::vector<std::string> seen;
  for (int ok = outer.first("C:\\P\\*.*", kMask, &o); ok; ok = outer.next(&o)) {
    seen.push_back(o.name);
    if (o.name != "Q") continue;
    for (int in = inner.first("C:\\P\\Q\\*.*", kMask, &i); in; in = inner.next(&i)) {
      seen.push_back(i.name);
      plat::dirCacheReset();  // must not pull the listing from under either search
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "Q", "X", "Y", "Z"}));
  // A search that reached its end stays there; first starts it afresh.
  EXPECT_EQ(outer.next(&o), 0);
  EXPECT_EQ(outer.first("C:\\P\\*.*", kMask, &o), 1);
  EXPECT_EQ(o.name, "1");
}

TEST_F(DosSearch, DriveMapping) {
  HOST_ONLY_POSIX();
  dir("Mixed");
  file("Mixed/f", 4);
  // A path without a drive starts at the host root; a drive without its
  // variable has nothing on it. Spell the scratch directory's real path as
  // a DOS path.
  std::string dos;
  for (const auto& part : fs::canonical(root).relative_path()) dos += "\\" + part.string();
  setVar("TDRDIFF_DRIVE_D", nullptr);
  setVar("TDRDIFF_DRIVE_E", "");
  setVar("TDRDIFF_DRIVE_F", (root + "/Mixed/").c_str());

  struct {
    std::string path;
    int found;
  } cases[] = {
      {"C:\\MIXED\\F", 1},
      {"E:\\MIXED\\F", 0},             // the same text on another drive
      {"c:\\mixed\\f", 1},             // the variable's letter is upper case
      {"D:" + dos + "\\MIXED\\F", 0},  // not mapped
      {"d:" + dos + "\\mixed\\f", 0},
      {dos + "\\MIXED\\F", 1},  // no drive: the host root too
      {"E:\\MIXED\\F", 0},      // an empty variable is no directory
      {"E:" + dos + "\\MIXED\\F", 0},
      {"F:\\F", 1},  // a trailing slash in the variable
      {"G" + dos + "\\MIXED\\F", 0},
  };
  for (const auto& c : cases) {
    DirSearch s;
    FindEntry e;
    EXPECT_EQ(s.first(c.path.c_str(), kMask, &e), c.found) << c.path;
    if (c.found) {
      EXPECT_EQ(e.size, 4u) << c.path;
    }
  }
  setVar("TDRDIFF_DRIVE_E", nullptr);
  setVar("TDRDIFF_DRIVE_F", nullptr);
}

// The search goes by the configuration handed over, not by the
// environment: before any, as for an empty one (C: the host's own drive,
// the processor count of listing threads).
TEST_F(DosSearch, FollowsTheConfigurationHandedOver) {
  file("f", 4);
  unsigned h = std::thread::hardware_concurrency();
  int byHost = h == 0 ? 1 : h > (unsigned)plat::kDefThreads ? plat::kDefThreads : (int)h;
  plat::HostConfig c;
  plat::useHostConfig(c);
  DirSearch s;
  FindEntry e;
  EXPECT_EQ(s.first("C:\\F", kMask, &e), 0);
  EXPECT_EQ(plat::listThreads(), byHost);
  c.driveSet[2] = true;
  c.drive[2] = root;
  c.threadsSet = true;
  plat::useHostConfig(c);
  EXPECT_EQ(s.first("C:\\F", kMask, &e), 1);
  struct {
    const char* text;
    int threads;
    bool warned;  // not a number from 1 to 64
  } cases[] = {{"3", 3, false},
               {"1", 1, false},
               {"64", 64, false},
               {"65", byHost, true},
               {"0", byHost, true},
               {"", byHost, false},
               {"2x", byHost, true},
               {"-2", byHost, true},
               {" 2", byHost, true},
               {"+2", byHost, true},
               {"99999999999", byHost, true}};
  for (const auto& t : cases) {
    c.threadsText = t.text;
    plat::useHostConfig(c);
    EXPECT_EQ(plat::listThreads(), t.threads) << t.text;
    std::vector<std::string> w = plat::configWarnings(c);
    EXPECT_EQ(w.size(), t.warned ? 1u : 0u) << t.text;
    if (t.warned && !w.empty()) {
      EXPECT_EQ(w[0].rfind("TDRDIFF_THREADS '", 0), 0u) << w[0];
      EXPECT_NE(w[0].find(std::to_string(byHost)), std::string::npos) << w[0];
    }
  }
  c.threadsSet = false;
  EXPECT_TRUE(plat::configWarnings(c).empty());
  if (!kWinHost) {          // the zone: a Windows host shows its own
    mtime("f", 946782245);  // 2000-01-02 03:04:05 UTC
    for (const char* z : {"EST5", "UTC"}) {
      c.tzSet = true;
      c.tz = z;
      plat::useHostConfig(c);
      plat::dirCacheReset();
      ASSERT_EQ(s.first("C:\\F", kMask, &e), 1);
      EXPECT_EQ(e.time, z[0] == 'E' ? dosTime(22, 4, 5) : dosTime(3, 4, 5)) << z;
    }
  }
  plat::useHostConfig(plat::readHostConfig());
}

TEST_F(DosSearch, IsDir) {
  dir("data/empty");
  dir("Da");
  file("data/f.txt");
  link("data", "todata", 1);
  link("gone", "broken");
  setVar("TDRDIFF_DRIVE_E", (root + "/data/f.txt").c_str());
  setVar("TDRDIFF_DRIVE_F", (root + "/nothing").c_str());
  struct {
    const char* path;
    int want;
  } cases[] = {
      {"C:\\", 1},
      {"c:\\", 1},
      {"C:", 1},
      {"C:\\DATA\\", 1},
      {"C:\\data", 1},
      {"C:\\DATA\\EMPTY\\", 1},
      {"C:\\TODATA\\", 1},
      {"C:\\DATA\\F.TXT", 0},
      {"C:\\DATA\\NONE\\", 0},
      {"C:\\BROKEN\\", 0},
      {"E:\\", 0},
      {"F:\\", 0},
      {"C:\\D*\\", 0},
      {"C:\\D?\\", 0},
      {"C:\\DA*\\EMPTY\\", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::isDir(c.path), c.want) << c.path;
  setVar("TDRDIFF_DRIVE_E", nullptr);
  setVar("TDRDIFF_DRIVE_F", nullptr);
}

// What the program asks of the mapping before a run: which drives can
// stand for nothing by their text alone (each says so once, whoever asks),
// and every file the drives map, for its same-file checks.
TEST_F(DosSearch, DriveProblemsAndMappedImages) {
  dir("dir");
  file("disk.img", 512);  // no FAT volume: a fault of the image, found when it is opened
  const std::string img = at("disk.img");
  const char* const vars[] = {"TDRDIFF_DRIVE_D", "TDRDIFF_DRIVE_E", "TDRDIFF_DRIVE_G",
                              "TDRDIFF_DRIVE_H", "TDRDIFF_DRIVE_I", "TDRDIFF_DRIVE_J"};
  const std::string vals[] = {img,         img + "@2",   img + "@0",
                              img + "@1x", at("none@1"), at("dir") + "@1"};
  for (int i = 0; i < 6; i++) setVar(vars[i], vals[i].c_str());
  const std::string bad = "image '" + plat::printable(img) + "': bad volume number '@";
  struct {
    const char* path;
    std::string msg;  // empty: no problem
  } cases[] = {
      {"C:\\DIR", ""},
      {"\\DIR", ""},
      {"D:\\", ""},
      {"E:\\X", ""},
      {"G:\\", bad + "0'"},
      {"h:\\X\\", bad + "1x'"},
      {"I:\\", ""},
      {"J:\\", ""},
      {"Q:\\X", kWinHost ? "" : "drive Q: is not mapped (set TDRDIFF_DRIVE_Q)"},
  };
  for (const auto& c : cases) {
    std::string msg = "left";
    EXPECT_EQ(plat::driveProblem(c.path, &msg), c.msg.empty() ? 0 : 1) << c.path;
    if (c.msg.empty()) {
      EXPECT_EQ(msg, "left") << c.path;
    } else {
      EXPECT_EQ(msg.rfind(c.msg, 0), 0u) << msg;
    }
  }
  // Said by driveProblem: the search says it no more. Else the search's
  // first use says it, once.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(plat::isDir("G:\\"), 0);
  if (!kWinHost) {
    EXPECT_EQ(plat::isDir("R:\\"), 0);
    EXPECT_EQ(plat::isDir("R:\\X"), 0);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            kWinHost ? "" : "drive R: is not mapped (set TDRDIFF_DRIVE_R)\n");

  std::vector<std::pair<plat::FileId, std::string>> got;
  plat::mappedImages(&got);
  plat::FileId id;
  ASSERT_TRUE(plat::fileIdOf(img.c_str(), &id));
  std::vector<std::string> whats;
  for (const auto& g : got) {
    EXPECT_TRUE(plat::sameFile(g.first, id)) << g.second;
    whats.push_back(g.second);
  }
  EXPECT_EQ(whats, (std::vector<std::string>{"the image of drive D:", "the image of drive E:",
                                             "the image of drive G:", "the image of drive H:"}));
  for (const char* v : vars) setVar(v, nullptr);
}

// The tape pass looks up every file by its upper-case path on a tree whose
// host names are lower case, then the disk pass walks it all: the host
// must be asked about each directory once and each entry once, whoever
// lists it: the searching thread alone, or listing threads working ahead
// of it (on the tape's directories in order, some not there or not directories).
TEST_F(DosSearch, EachDirectoryListedOnceEachEntryStatedOnce) {
  std::vector<std::string> files;
  int dirs = 0, entries = 0;
  for (int d = 0; d < 6; d++) {
    std::string dn = "dir" + std::to_string(d);
    dir(dn + "/sub");
    dirs += 2;
    entries += 2;
    for (int f = 0; f < 40; f++) {
      std::string fn = dn + (f % 2 ? "/sub/" : "/") + "file" + std::to_string(f) + ".dat";
      file(fn);
      files.push_back(fn);
      entries++;
    }
  }
  auto dosPath = [](const std::string& rel) {
    std::string p = "C:\\";
    for (char c : rel) p += c == '/' ? '\\' : (c >= 'a' && c <= 'z' ? (char)(c - 32) : c);
    return p;
  };
  struct {
    const char* threads;
    int ahead;  // hand the directories to the listing threads first
    int byDir;  // look names up in a directory opened once
  } cases[] = {{"1", 0, 0}, {"1", 1, 1}, {"8", 1, 0}, {"8", 1, 1}, {"8", 0, 1}};
  for (const auto& c : cases) {
    setVar("TDRDIFF_THREADS", c.threads);
    plat::dirCacheReset();
    plat::DirSearchStats before = plat::dirSearchStats();
    if (c.ahead) {
      std::vector<std::string> tape;
      for (int d = 5; d >= 0; d--) tape.push_back("C:\\DIR" + std::to_string(d) + "\\SUB");
      tape.push_back("C:\\NOT\\THERE");
      tape.push_back("C:\\DIR1\\FILE0.DAT\\BELOW");
      plat::prefetchDirs(tape);
    }
    for (int round = 0; round < 3; round++)
      for (const std::string& f : files) {
        DirSearch s;
        FindEntry e;
        std::string p = dosPath(f);
        if (c.byDir) {
          size_t cut = p.rfind('\\');
          s.openDir(p.substr(0, cut).c_str());
          ASSERT_EQ(s.in(p.c_str() + cut + 1, kMask, &e), 1) << f;
          EXPECT_EQ(s.in((p.substr(cut + 1) + "X").c_str(), kMask, &e), 0);
        } else {
          ASSERT_EQ(s.first(p.c_str(), kMask, &e), 1) << f;
          EXPECT_EQ(s.first((p + "X").c_str(), kMask, &e), 0);  // a miss is free too
        }
      }
    int walked = 0;
    std::function<void(const std::string&)> walk = [&](const std::string& p) {
      DirSearch s;
      FindEntry e;
      for (int ok = s.first((p + "\\*.*").c_str(), kMask, &e); ok; ok = s.next(&e)) {
        walked++;
        if (e.attr & 0x10) walk(p + "\\" + e.name);
      }
    };
    walk("C:");
    plat::prefetchEnd();
    plat::DirSearchStats after = plat::dirSearchStats();
    EXPECT_EQ(walked, entries) << c.threads;
    // And the drive's own.
    EXPECT_EQ(after.listings - before.listings, (uint64_t)dirs + 1) << c.threads << c.ahead;
    // A Windows host lists a file's attributes with its name: it opens
    // only the directories, for their identity.
    EXPECT_EQ(after.stats - before.stats, (uint64_t)(kWinHost ? dirs : entries))
        << c.threads << c.ahead;
  }
  setVar("TDRDIFF_THREADS", nullptr);
}

// A listing thread that meets a directory's oddities first keeps them: its
// "skipping" and "can't read" lines, and the count of unreadable
// directories, come when a search first reaches that directory, and not
// at all for one no search reaches. So do the lines of a drive with
// nothing on it (not mapped, a bad image).
TEST_F(DosSearch, ListingThreadsKeepTheirLinesForTheSearch) {
  HOST_ONLY_POSIX();
  dir("a/dups");
  file("a/dups/Readme");
  file("a/dups/README");
  dir("b/dups");
  file("b/dups/x");
  file("b/dups/X");
  link(".", "b/self");
  file("bad.img", 512);  // no FAT volume
  setVar("TDRDIFF_DRIVE_E", at("bad.img").c_str());
  setVar("TDRDIFF_THREADS", "8");
  plat::dirCacheReset();
  int unread = plat::unreadDirs();
  testing::internal::CaptureStderr();
  plat::prefetchDirs({"C:\\A\\DUPS", "E:\\X\\Y", "Q:\\X\\Y", "C:\\B\\DUPS", "C:\\B"});
  plat::prefetchEnd();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(names("Q:\\X\\*.*"), std::vector<std::string>{});
  EXPECT_EQ(names("Q:\\X\\*.*"), std::vector<std::string>{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "drive Q: is not mapped (set TDRDIFF_DRIVE_Q)\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(names("C:\\A\\DUPS\\*.*"), (std::vector<std::string>{"README"}));
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "skipping '" + at("a/dups/Readme") + "': same DOS name as '" + at("a/dups/README") + "'\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(names("C:\\A\\*.*").size(), 1u);  // listed before: nothing more to say
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(plat::unreadDirs(), unread);
  setVar("TDRDIFF_THREADS", nullptr);
  setVar("TDRDIFF_DRIVE_E", nullptr);
}

#ifndef _WIN32  // the zone from TZ and the host's zoneinfo
// Local time comes from an offset kept per hour of UTC: it must give what
// localtime gives for every stamp, across daylight-saving changes (whole
// hours, half hours, at midnight) and in zones given by a rule.
TEST_F(DosSearch, StampsAcrossDaylightSavingChanges) {
  const char* zones[] = {"Europe/Berlin",     "America/New_York",       "Australia/Lord_Howe",
                         "America/Sao_Paulo", "EST5EDT,M3.2.0,M11.1.0", "right/UTC"};
  const time_t from = 1577836800;  // 2020-01-01 UTC
  for (size_t zi = 0; zi < sizeof zones / sizeof zones[0]; zi++) {
    const char* z = zones[zi];
    if (z[0] != 'E' && !fs::exists(std::string("/usr/share/zoneinfo/") + z)) continue;
    TzGuard tz(z);
    // Every 7 h 13 min 1 s through 2020, and around each change of offset
    // found there, every 5 min 1 s for two hours on each side.
    std::vector<time_t> ts;
    long prevOff = 0;
    for (time_t t = from; t < from + 366 * 86400; t += 3600) {
      struct tm tm = *std::localtime(&t);
      long off = tm.tm_gmtoff;
      if (t != from && off != prevOff)
        for (time_t u = t - 7200; u <= t + 7200; u += 301) ts.push_back(u);
      prevOff = off;
    }
    for (time_t t = from; t < from + 366 * 86400; t += 26001) ts.push_back(t);
    ts.push_back(1483228800 + 26);  // a leap second in right/UTC
    std::string d = "z" + std::to_string(zi);
    dir(d);
    for (size_t i = 0; i < ts.size(); i++) {
      std::string f = d + "/F" + std::to_string(i);
      file(f);
      mtime(f, ts[i]);
    }
    plat::dirCacheReset();
    std::vector<FindEntry> got = all("C:\\" + d + "\\*.*");
    ASSERT_EQ(got.size(), ts.size()) << z;
    for (const FindEntry& e : got) {
      time_t t = ts[std::stoul(e.name.substr(1))];
      struct tm tm = *std::localtime(&t);
      int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
      EXPECT_EQ(e.time, dosTime(tm.tm_hour, tm.tm_min, sec)) << z << " " << t;
      EXPECT_EQ(e.date, dosDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)) << z << " " << t;
    }
  }
}
#endif  // _WIN32

}  // namespace

// The host backend may list from several threads at once: every thread
// sees what one thread alone sees, warnings included.
TEST_F(DosSearch, ListsFromSeveralThreads) {
  for (int d = 0; d < 6; d++) {
    dir("d" + std::to_string(d));
    for (int f = 0; f < 30; f++) file("d" + std::to_string(d) + "/F" + std::to_string(f), f);
  }
  file("d0/f1");  // the same DOS name as F1 (on Windows the same file)
  plat::DriveRef drv = plat::hostDrive();
  plat::DirLoc rootLoc;
  rootLoc.path = root;
  plat::Listing top;
  ASSERT_EQ(drv->list(rootLoc, &top), 1);
  auto listAll = [&](std::vector<std::string>* out) {
    for (const plat::DirEnt& e : top.ents) {
      plat::Listing l;
      if (drv->list(drv->sub(rootLoc, top.chain, e), &l) != 1) out->push_back("failed");
      for (const plat::DirEnt& x : l.ents) out->push_back(e.name + "\\" + x.name);
      out->insert(out->end(), l.warn.begin(), l.warn.end());
    }
  };
  std::vector<std::string> one;
  listAll(&one);
  ASSERT_EQ(one.size(), 6u * 30 + (kWinHost ? 0 : 2));  // f1 and its warning
  std::vector<std::vector<std::string>> got(8);
  std::vector<std::thread> ts;
  for (auto& g : got) ts.emplace_back([&listAll, &g] { listAll(&g); });
  for (std::thread& t : ts) t.join();
  for (const auto& g : got) EXPECT_EQ(g, one);
}

// A search remembers where its last lookup in a directory ended and the
// directories its last path went through; neither may change an answer,
// whatever order names and paths come in.
TEST_F(DosSearch, AnswersDoNotDependOnTheOrderOfLookups) {
  HOST_ONLY_POSIX();
  // abc and ABC share a DOS name (ABC is the one reported); "x y" has none.
  for (const char* d : {"d1/sub/deep", "d1/subx", "d2/sub", "d3"}) dir(d);
  for (const char* n : {"abc", "ABC", "b.txt", "c1", "c2", "c3", "d", "mm.dat", "x y", "zz.z"})
    file(std::string("d1/") + n);
  file("d1/sub/deep/f.txt");
  file("d1/subx/h.txt");
  file("d2/sub/g.txt");
  std::vector<std::string> names = {"ABC", "abc", "Abc",    "B.TXT", "C0", "C1",   "c2", "C3",
                                    "C4",  "D",   "MM.DAT", "x y",   "Y",  "ZZ.Z", "ZZZ"};
  auto lookUp = [](DirSearch& s, const std::string& n) {
    FindEntry e;
    return s.in(n.c_str(), kMask, &e) ? e.name + "/" + std::to_string(e.size) : std::string("-");
  };
  // Each name in a search of its own: no earlier lookup to start from.
  std::vector<std::string> want;
  for (const std::string& n : names) {
    DirSearch s;
    ASSERT_TRUE(s.openDir("C:\\D1"));
    want.push_back(lookUp(s, n));
  }
  EXPECT_EQ(want[0], "ABC/0");
  EXPECT_EQ(want[1], "ABC/0");
  EXPECT_EQ(want[4], "-");
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  for (int round = 0; round < 4; round++) {
    if (round == 1) std::reverse(order.begin(), order.end());
    if (round >= 2) std::rotate(order.begin(), order.begin() + 5 * round, order.end());
    DirSearch s;
    ASSERT_TRUE(s.openDir("C:\\D1"));
    for (size_t i : order) EXPECT_EQ(lookUp(s, names[i]), want[i]) << names[i] << " " << round;
  }
  // Paths sharing their first components with the one before, or not.
  std::vector<std::string> paths = {
      "C:\\D1\\SUB\\DEEP\\F.TXT",   "C:\\D1\\SUB\\DEEP",  "C:\\D1\\SUB\\NONE\\F.TXT",
      "C:\\D1\\SUB\\DEEP\\F.TXT",   "C:\\D2\\SUB\\G.TXT", "C:\\D1\\ABC\\F.TXT",
      "C:\\D1\\\\SUB\\DEEP\\F.TXT", "C:\\D2\\SUB\\F.TXT", "C:\\D3",
      "C:\\D2\\SUB\\G.TXT",         "C:\\D1\\SUB\\DEEP",  "C:\\D1\\SUBX\\H.TXT"};
  auto found = [](const std::string& p) {
    DirSearch s;
    FindEntry e;
    return s.first(p.c_str(), kMask, &e) ? e.name : std::string("-");
  };
  std::vector<std::string> fresh;
  for (const std::string& p : paths) {
    plat::dirCacheReset();
    fresh.push_back(found(p));
  }
  EXPECT_EQ(fresh, (std::vector<std::string>{"F.TXT", "DEEP", "-", "F.TXT", "G.TXT", "-", "F.TXT",
                                             "-", "D3", "G.TXT", "DEEP", "H.TXT"}));
  plat::dirCacheReset();
  for (size_t i = 0; i < paths.size(); i++) EXPECT_EQ(found(paths[i]), fresh[i]) << paths[i];
}
