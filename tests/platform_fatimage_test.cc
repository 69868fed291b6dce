// The directory search on FAT disk images made with mtools and dosfstools,
// mapped as drive C:.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dossearch.h"
#include "platform/dossearch_stats.h"
#include "platform/drive.h"
#include "platform/isdir.h"
#include "platform/le.h"
#include "tests/support/fatimg.h"
#include "tests/support/fault_env.h"
#include "tests/support/host.h"

namespace {

using plat::DirSearch;
using plat::FindEntry;

constexpr int kMask = 0x37;

uint16_t dosTime(int h, int m, int s) { return (uint16_t)(h << 11 | m << 5 | s / 2); }
uint16_t dosDate(int y, int mo, int d) { return (uint16_t)((y - 1980) << 9 | mo << 5 | d); }

std::vector<FindEntry> all(const std::string& path, int mask = kMask) {
  std::vector<FindEntry> r;
  DirSearch s;
  FindEntry e;
  for (int ok = s.first(path.c_str(), mask, &e); ok; ok = s.next(&e)) r.push_back(e);
  return r;
}
std::vector<std::string> names(const std::string& path, int mask = kMask) {
  std::vector<std::string> r;
  for (const FindEntry& e : all(path, mask)) r.push_back(e.name);
  return r;
}

class FatImage : public ::testing::Test {
 protected:
  ScratchDir s;
  void SetUp() override { plat::dirCacheReset(); }
  void TearDown() override {
    setVar("TDRDIFF_DRIVE_C", nullptr);
    plat::dirCacheReset();
  }
  void mapC(const std::string& host) {
    setVar("TDRDIFF_DRIVE_C", host.c_str());
    plat::dirCacheReset();
  }
  FatVol vol(const std::string& img) { return FatVol{img, s.path}; }
};

// What DOS shows of a volume filled as a user would: short names (long
// ones by their generated alias), attributes, stamps as stored whatever
// the zone, directory order, "." and ".." in a subdirectory, and neither
// the label nor deleted entries; on every FAT kind and sector size.
TEST_F(FatImage, WhatDosSees) {
  struct {
    int bits;
    uint32_t kib, secSz;
    int spc;
  } kinds[] = {
      {12, 1440, 512, 0},   {12, 4096, 1024, 0}, {16, 32768, 512, 0},
      {16, 65536, 2048, 0}, {32, 40960, 512, 1}, {32, 280000, 4096, 1},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE("FAT" + std::to_string(k.bits) + " sectors of " + std::to_string(k.secSz));
    std::string img = s / ("v" + std::to_string(k.bits) + "_" + std::to_string(k.secSz) + ".img");
    makeVolume(img, k.bits, k.kib, k.secSz, k.spc);
    FatVol v = vol(img);
    v.file("ZETA.TXT", 5, "2021-02-03 04:05:06");
    v.file("GONE.TXT", 1);
    v.file("alpha.txt", 1234, "2107-12-31 23:59:58");
    v.dir("SUB");
    v.file("SUB/Long File Name.txt", 7);
    v.file("SUB/Long File Name too.txt", 8);
    v.dir("SUB/DEEP");
    v.file("IO.SYS", 40000, "1980-01-01 00:00:00");
    v.attr("IO.SYS", "+h +s +r -a");
    v.label("MYDISK");
    v.del("GONE.TXT");
    mapC(img);
    setVar("TZ", "EST5");  // stamps on an image know no zone

    std::vector<FindEntry> root = all("C:\\*.*");
    ASSERT_EQ(root.size(), 4u);
    struct {
      const char* name;
      uint8_t attr;
      uint16_t time, date;
      uint32_t size;
    } want[] = {
        {"ZETA.TXT", 0x20, dosTime(4, 5, 6), dosDate(2021, 2, 3), 5},
        {"ALPHA.TXT", 0x20, dosTime(23, 59, 58), dosDate(2107, 12, 31), 1234},
        {"SUB", 0x10, 0, 0, 0},
        {"IO.SYS", 0x07, 0, dosDate(1980, 1, 1), 40000},
    };
    for (size_t i = 0; i < 4; i++) {
      EXPECT_EQ(root[i].name, want[i].name);
      EXPECT_EQ(root[i].attr, want[i].attr) << want[i].name;
      EXPECT_EQ(root[i].size, want[i].size) << want[i].name;
      if (want[i].attr != 0x10) {
        EXPECT_EQ(root[i].time, want[i].time) << want[i].name;
        EXPECT_EQ(root[i].date, want[i].date) << want[i].name;
      }
    }
    setVar("TZ", "UTC");
    EXPECT_EQ(names("C:\\*.*", 0), (std::vector<std::string>{"ZETA.TXT", "ALPHA.TXT"}));
    EXPECT_EQ(names("C:\\*.*", 0x08), (std::vector<std::string>{"ZETA.TXT", "ALPHA.TXT"}));
    EXPECT_EQ(names("C:\\SUB\\*.*"),
              (std::vector<std::string>{".", "..", "LONGFI~1.TXT", "LONGFI~2.TXT", "DEEP"}));
    EXPECT_EQ(names("c:\\sub\\deep\\*.*"), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(names("C:\\SUB\\L*~2.*"), (std::vector<std::string>{"LONGFI~2.TXT"}));

    struct {
      const char* path;
      int found;
    } look[] = {
        {"C:\\sub\\longfi~1.txt", 1},
        {"C:\\SUB\\Long File Name.txt", 0},
        {"C:\\GONE.TXT", 0},
        {"C:\\MYDISK", 0},
        {"C:\\SUB\\..\\ZETA.TXT", 0},
        {"C:\\SUB\\.", 0},
        {"C:\\io.sys", 1},
        {"C:\\Alpha.Txt", 1},
    };
    for (const auto& l : look) {
      DirSearch d;
      FindEntry e;
      EXPECT_EQ(d.first(l.path, kMask, &e), l.found) << l.path;
    }
    EXPECT_EQ(plat::isDir("C:\\"), 1);
    EXPECT_EQ(plat::isDir("C:\\sub\\DEEP\\"), 1);
    EXPECT_EQ(plat::isDir("C:\\ZETA.TXT"), 0);
    EXPECT_EQ(plat::unreadDirs(), 0);
  }
}

// A stored name that is no DOS name, or holds a '.' inside its name or
// extension, is passed over with a line; a first byte 0x05 is 0xE5.
TEST_F(FatImage, StoredNamesThatAreNoDosName) {
  std::string img = s / "names.img";
  makeVolume(img, 12, 1440);
  FatVol v = vol(img);
  const char* stored[] = {"A/B     TXT",
                          "Q?      TXT",
                          "A.B     TXT",
                          "\x01"
                          "BAD    TXT",
                          "\x05"
                          "KEEP   TXT",
                          "OK      TXT",
                          "OK2     T/T"};
  for (int i = 0; i < 7; i++) v.file("N" + std::to_string(i) + ".TXT", 1);
  std::vector<uint8_t> b = fileBytes(img);
  auto w = [&b](size_t at) { return (size_t)(b[at] | b[at + 1] << 8); };
  size_t rootAt = (w(14) + b[16] * w(22)) * w(11);
  for (int i = 0; i < 7; i++) {
    std::string was = "N" + std::to_string(i) + "      TXT";
    size_t at = rootAt;
    while (at < b.size() && std::string(b.begin() + at, b.begin() + at + 11) != was) at += 32;
    ASSERT_LT(at, b.size()) << was;
    patchBytes(img, at, std::vector<uint8_t>(stored[i], stored[i] + 11));
  }
  mapC(img);
  int unread = plat::unreadDirs();
  testing::internal::CaptureStderr();
  EXPECT_EQ(names("C:\\*.*"), (std::vector<std::string>{"\xE5"
                                                        "KEEP.TXT",
                                                        "OK.TXT"}));
  std::string why = "' in image '" + img + "': not a DOS name\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "skipping '\\A/B.TXT" + why + "skipping '\\Q?.TXT" + why + "skipping '\\A.B.TXT" + why +
                "skipping '\\\\x01BAD.TXT" + why + "skipping '\\OK2.T/T" + why);
  DirSearch d;
  FindEntry e;
  EXPECT_EQ(d.first("C:\\A/B.TXT", kMask, &e), 0);
  EXPECT_EQ(plat::unreadDirs(), unread);
}

// A FAT32 volume whose FATs are not mirrored is read through the one its
// boot sector names active; a mirrored one through the first. The other
// FAT, stale, ends a directory's chain after its first cluster.
TEST_F(FatImage, ActiveFatOfFat32) {
  std::string img = s / "v.img";
  makeVolume(img, 32, 40960, 512, 1);
  FatVol v = vol(img);
  v.dir("DATA");
  std::vector<std::string> want = {".", ".."};
  for (int i = 0; i < 30; i++) {  // three clusters of entries
    v.file("DATA/F" + std::to_string(i));
    want.push_back("F" + std::to_string(i));
  }
  std::vector<uint8_t> b = fileBytes(img);
  uint64_t fat0 = (uint64_t)getW(&b[14]) * 512, fatLen = (uint64_t)getD(&b[36]) * 512;
  uint64_t root = fat0 + 2 * fatLen + (getD(&b[44]) - 2) * 512;
  uint32_t data = 0;
  for (uint64_t at = root; at < root + 512 && !data; at += 32)
    if (std::string(b.begin() + (long)at, b.begin() + (long)at + 11) == "DATA       ")
      data = getW(&b[at + 26]) | (uint32_t)getW(&b[at + 20]) << 16;
  ASSERT_NE(data, 0u);
  struct {
    uint16_t flags;
    int stale;  // the FAT that ends DATA's chain early
  } rows[] = {{0x81, 0}, {0x80, 1}, {0x01, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE("flags " + std::to_string(r.flags) + ", FAT " + std::to_string(r.stale) +
                 " stale");
    std::string x = s / "x.img";
    writeBytes(x, b);
    std::vector<uint8_t> f(2), end = {0xFF, 0xFF, 0xFF, 0x0F};
    putW(f.data(), r.flags);
    patchBytes(x, 40, f);
    patchBytes(x, fat0 + (uint64_t)r.stale * fatLen + 4 * data, end);
    mapC(x);
    int unread = plat::unreadDirs();
    EXPECT_EQ(names("C:\\DATA\\*.*"), want);
    EXPECT_EQ(plat::unreadDirs(), unread);
  }
}

// A disk of several volumes: primaries in table order (other partition
// types take no number), then the logical drives in chain order; PATH
// alone is the first. A host directory named like "X@2" stays a directory.
TEST_F(FatImage, PartitionsAndVolumeNumbers) {
  for (uint32_t unit : {512u, 4096u}) {
    SCOPED_TRACE("disk sectors of " + std::to_string(unit));
    std::vector<DiskPart> parts;
    struct {
      int bits;
      uint32_t kib;
      uint8_t type;
      bool logical;
    } vols[] = {{16, 32768, 0x06, false},
                {12, 2048, 0x01, false},
                {32, 40960, 0x0C, true},  // too small for FAT32 at 4096: FAT16 then
                {12, 1440, 0x01, true}};
    if (unit == 4096) vols[2] = {16, 20480, 0x0E, true};
    for (int i = 0; i < 4; i++) {
      std::string v = s / ("part" + std::to_string(i) + "_" + std::to_string(unit) + ".img");
      makeVolume(v, vols[i].bits, vols[i].kib, unit, vols[i].bits == 32 || unit == 4096 ? 1 : 0);
      vol(v).file("VOL" + std::to_string(i + 1) + ".TXT", (uint32_t)i);
      parts.push_back({vols[i].type, v, vols[i].logical});
      if (i == 0) parts.push_back({0x83, "", false});
    }
    std::string img = s / ("disk" + std::to_string(unit) + ".img");
    makeDisk(img, parts, unit);
    for (int n = 1; n <= 4; n++) {
      mapC(img + "@" + std::to_string(n));
      EXPECT_EQ(names("C:\\*.*"), (std::vector<std::string>{"VOL" + std::to_string(n) + ".TXT"}));
    }
    mapC(img);
    EXPECT_EQ(names("C:\\*.*"), (std::vector<std::string>{"VOL1.TXT"}));
    mapC(img + "@5");
    testing::internal::CaptureStderr();
    EXPECT_EQ(plat::isDir("C:\\"), 0);
    EXPECT_EQ(names("C:\\*.*"), (std::vector<std::string>{}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "image '" + img + "': no volume 5 (4 found)\n");
  }
  std::string dir = s / "tree@2";
  ASSERT_EQ(fatTool("mkdir", {dir}).code, 0);
  ASSERT_EQ(fatTool("touch", {dir + "/F"}).code, 0);
  mapC(dir);
  EXPECT_EQ(names("C:\\*.*"), (std::vector<std::string>{"F"}));
}

// A disk whose only FAT volumes are logical drives is read at its own
// sector size too: the extended records are where that size puts them.
TEST_F(FatImage, OnlyLogicalDrives) {
  for (uint32_t unit : {512u, 4096u}) {
    SCOPED_TRACE("disk sectors of " + std::to_string(unit));
    std::vector<DiskPart> parts = {{0x83, "", false}};
    for (int i = 0; i < 2; i++) {
      std::string v = s / ("log" + std::to_string(i) + "_" + std::to_string(unit) + ".img");
      makeVolume(v, 12, 2048, unit, 1);
      vol(v).file("LOG" + std::to_string(i + 1) + ".TXT", (uint32_t)i);
      parts.push_back({0x01, v, true});
    }
    std::string img = s / ("logical" + std::to_string(unit) + ".img");
    makeDisk(img, parts, unit);
    for (int n = 1; n <= 2; n++) {
      mapC(img + "@" + std::to_string(n));
      EXPECT_EQ(names("C:\\*.*"), (std::vector<std::string>{"LOG" + std::to_string(n) + ".TXT"}));
    }
  }
}

// Logical drives count in the order of the chain of records, wherever on
// the disk each record lies (a drive made later in a gap before another
// comes after it); a chain that comes back to a record ends there.
TEST_F(FatImage, LogicalDrivesInChainOrder) {
  std::vector<DiskPart> parts = {{0x83, "", false}};
  for (int i = 0; i < 3; i++) {
    std::string v = s / ("log" + std::to_string(i) + ".img");
    makeVolume(v, 12, 360);
    vol(v).file("LOG" + std::to_string(i + 1) + ".TXT");
    parts.push_back({0x01, v, true});
  }
  std::string img = s / "disk.img";
  makeDisk(img, parts);
  // The records in disk order, by their sectors past the first one.
  std::vector<uint8_t> b = fileBytes(img);
  uint64_t ext = getD(&b[446 + 16 + 8]);
  uint32_t rec[3] = {0, getD(&b[ext * 512 + 446 + 16 + 8]), 0};
  rec[2] = getD(&b[(ext + rec[1]) * 512 + 446 + 16 + 8]);
  struct {
    const char* what;
    int to[3];  // the record each one links to, -1: none
    std::vector<std::string> vols;
  } rows[] = {
      {"first, third, second", {2, -1, 1}, {"LOG1.TXT", "LOG3.TXT", "LOG2.TXT"}},
      {"first, third, second, third again", {2, 2, 1}, {"LOG1.TXT", "LOG3.TXT", "LOG2.TXT"}},
      {"second links to itself", {1, 1, -1}, {"LOG1.TXT", "LOG2.TXT"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    for (int i = 0; i < 3; i++) {
      std::vector<uint8_t> e(16, 0);
      if (r.to[i] >= 0) {
        e[4] = 0x05;
        putD(&e[8], rec[r.to[i]]);
        e[12] = 1;
      }
      patchBytes(img, (ext + rec[i]) * 512 + 446 + 16, e);
    }
    for (size_t n = 1; n <= r.vols.size(); n++) {
      mapC(img + "@" + std::to_string(n));
      EXPECT_EQ(names("C:\\*.*"), (std::vector<std::string>{r.vols[n - 1]})) << n;
    }
    std::string err;
    EXPECT_FALSE(plat::imageDrive(img, (int)r.vols.size() + 1, &err));
    EXPECT_EQ(err, "image '" + img + "': no volume " + std::to_string(r.vols.size() + 1) + " (" +
                       std::to_string(r.vols.size()) + " found)");
  }
}

// Images beyond 2 GiB are read at 64-bit positions: a volume whose
// partition starts past 3 GiB of a sparse image.
TEST_F(FatImage, VolumeBeyondTwoGiB) {
  std::string v = s / "v.img";
  makeVolume(v, 16, 8192, 512, 1);
  vol(v).file("FAR.TXT", 3);
  std::string img = s / "big.img";
  makeDisk(img, {{0x06, v, false}});
  uint64_t first = (3ull << 30) / 512;
  std::vector<uint8_t> e = {0, 0, 0, 0, 0x06, 0, 0, 0};
  for (int i = 0; i < 4; i++) e.push_back((uint8_t)(first >> (8 * i)));
  patchBytes(img, 446, e);
  patchBytes(img, first * 512, fileBytes(v));
  mapC(img);
  std::vector<FindEntry> r = all("C:\\*.*");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "FAR.TXT");
  EXPECT_EQ(r[0].size, 3u);
}

// One listing per directory and no image read once a directory is known,
// however often its files are looked up.
TEST_F(FatImage, EachDirectoryListedOnce) {
  std::string img = s / "v.img";
  makeVolume(img, 32, 40960, 512, 1);
  FatVol v = vol(img);
  std::vector<std::string> files;
  for (int d = 0; d < 4; d++) {
    std::string dn = "DIR" + std::to_string(d);
    v.dir(dn);
    v.dir(dn + "/SUB");
    for (int f = 0; f < 30; f++) {
      std::string fn = dn + (f % 2 ? "/SUB/" : "/") + "F" + std::to_string(f) + ".DAT";
      v.file(fn);
      files.push_back(fn);
    }
  }
  mapC(img);
  auto dos = [](std::string p) {
    std::replace(p.begin(), p.end(), '/', '\\');
    return "C:\\" + p;
  };
  plat::DirSearchStats before = plat::dirSearchStats();
  for (const std::string& f : files) {
    DirSearch d;
    FindEntry e;
    ASSERT_EQ(d.first(dos(f).c_str(), kMask, &e), 1) << f;
  }
  plat::DirSearchStats mid = plat::dirSearchStats();
  for (int round = 0; round < 3; round++)
    for (const std::string& f : files) {
      DirSearch d;
      FindEntry e;
      ASSERT_EQ(d.first(dos(f).c_str(), kMask, &e), 1) << f;
      EXPECT_EQ(d.first((dos(f) + "X").c_str(), kMask, &e), 0);
    }
  plat::DirSearchStats after = plat::dirSearchStats();
  EXPECT_EQ(mid.listings - before.listings, 1u + 4 * 2);
  EXPECT_EQ(after.listings, mid.listings);
  EXPECT_EQ(after.reads, mid.reads);
  EXPECT_GT(mid.reads, before.reads);
  EXPECT_EQ(after.stats, before.stats);
}

// The backend may list from several threads at once: every thread sees
// what one thread alone sees.
TEST_F(FatImage, ListsFromSeveralThreads) {
  std::string img = s / "v.img";
  makeVolume(img, 12, 1440);
  FatVol v = vol(img);
  for (int d = 0; d < 6; d++) {
    v.dir("D" + std::to_string(d));
    for (int f = 0; f < 20; f++) v.file("D" + std::to_string(d) + "/F" + std::to_string(f));
  }
  std::string err;
  plat::DriveRef drv = plat::imageDrive(img, 1, &err);
  ASSERT_TRUE(drv) << err;
  plat::Listing root;
  ASSERT_EQ(drv->list(plat::DirLoc(), &root), 1);
  auto listAll = [&](std::vector<std::string>* out) {
    for (const plat::DirEnt& e : root.ents) {
      plat::Listing l;
      if (drv->list(drv->sub(plat::DirLoc(), root.chain, e), &l) != 1) out->push_back("failed");
      for (const plat::DirEnt& x : l.ents) out->push_back(e.name + "\\" + x.name);
    }
  };
  std::vector<std::string> one;
  listAll(&one);
  ASSERT_EQ(one.size(), 6u * 22);
  std::vector<std::vector<std::string>> got(8);
  std::vector<std::thread> ts;
  for (auto& g : got) ts.emplace_back([&listAll, &g] { listAll(&g); });
  for (std::thread& t : ts) t.join();
  for (const auto& g : got) EXPECT_EQ(g, one);
}

// The read-only, hidden, system and archive bits mattrib shows for each
// entry of a directory (but "." and ".."), by the name it shows: the long
// one where there is one.
std::map<std::string, std::string> mattribView(const std::string& img, const std::string& path) {
  std::map<std::string, std::string> m;
  RunResult r = fatTool("mattrib", {"-i", img, "::/" + path + (path.empty() ? "*" : "/*")});
  std::istringstream in(r.out);
  std::string line;
  std::string prefix = "::/" + path + (path.empty() ? "" : "/");
  while (std::getline(in, line)) {
    size_t at = line.find(prefix);
    if (line.size() < 8 || at == std::string::npos) continue;
    m[line.substr(at + prefix.size())] = std::string{line[7], line[6], line[5], line[2]};
  }
  return m;
}

// Every path a walk of drive C: reaches, with its size, depth first.
std::vector<std::string> walkAll() {
  std::vector<std::string> r;
  std::function<void(const std::string&)> walk = [&](const std::string& dos) {
    for (const FindEntry& e : all(dos + "\\*.*")) {
      if (e.name[0] == '.') continue;
      r.push_back(dos + "\\" + e.name + " " + std::to_string(e.size));
      if (e.attr & 0x10) walk(dos + "\\" + e.name);
    }
  };
  walk("C:");
  return r;
}

// Whichever read of the image fails, the search says so in one line and
// shows nothing it did not read: the drive has nothing on it, or the
// directory reports nothing and counts as unreadable.
TEST_F(FatImage, ReadFailures) {
  std::string img = s / "v.img";
  makeVolume(img, 12, 1440);
  FatVol v = vol(img);
  v.dir("SUB");
  v.dir("SUB/DEEP");
  for (int f = 0; f < 20; f++) v.file("SUB/F" + std::to_string(f), (uint32_t)f);
  v.file("SUB/DEEP/LAST", 3);
  mapC(img);
  std::vector<std::string> want = walkAll();
  ASSERT_EQ(want.size(), 23u);
  for (long k = 1;; k++) {
    SCOPED_TRACE("read " + std::to_string(k) + " fails");
    FaultEnv fe;
    UseEnv use{&fe};
    fe.failNth(k, FaultEnv::kRead);
    mapC(img);
    int before = plat::unreadDirs();
    testing::internal::CaptureStderr();
    int root = plat::isDir("C:\\");
    std::vector<std::string> got = walkAll();
    std::string err = testing::internal::GetCapturedStderr();
    plat::dirCacheReset();  // the drive reads through fe: drop it first
    if (!fe.tripped) {
      EXPECT_EQ(got, want);
      EXPECT_EQ(err, "");
      EXPECT_GT(k, 3);
      break;
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.find("image '" + img + "': "), 0u) << err;
    EXPECT_NE(err.find("can't read"), std::string::npos) << err;
    EXPECT_TRUE(!root || plat::unreadDirs() == before + 1) << err;
    for (const std::string& g : got)
      EXPECT_NE(std::find(want.begin(), want.end(), g), want.end()) << g;
  }
}

// mdir's listing of a directory as "NAME size-or-<DIR> date hh:mm bits",
// bits from mattrib ("R", "H", "S", "A" or blank, in that order).
std::vector<std::string> mtoolsView(const std::string& img, const std::string& path) {
  RunResult r = fatTool("mdir", {"-a", "-i", img, "::/" + path});
  std::vector<std::string> v;
  std::map<std::string, std::string> bits;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 23 || line[8] != ' ' || line.compare(0, 1, " ") == 0) continue;
    if (line.find("Directory for") == 0) continue;
    if (bits.empty()) bits = mattribView(img, path);
    std::string base = line.substr(0, 8), ext = line.substr(9, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    std::string rest = line.substr(12);
    std::string size = rest.substr(0, 10);
    size.erase(std::remove(size.begin(), size.end(), ' '), size.end());
    std::istringstream rs(rest.substr(10));
    std::string date, hm, longName;
    rs >> date >> hm;
    std::getline(rs >> std::ws, longName);
    if (hm.size() == 4) hm = "0" + hm;
    std::string name = ext.empty() ? base : base + "." + ext;
    std::string b = "----";
    if (name != "." && name != "..") {
      auto it = bits.find(longName.empty() ? name : longName);
      b = it != bits.end() ? it->second : "?";
    }
    // mtools shows a name in lower case by a flag DOS ignores.
    for (char& c : name) c = (char)std::toupper((unsigned char)c);
    v.push_back(name + " " + size + " " + date + " " + hm + " " + b);
  }
  return v;
}

std::string ourView(const FindEntry& e) {
  char b[80];
  std::snprintf(b, sizeof b, " %04d-%02d-%02d %02d:%02d ", 1980 + (e.date >> 9), (e.date >> 5) & 15,
                e.date & 31, e.time >> 11, (e.time >> 5) & 63);
  std::string bits = "----";
  if (e.name != "." && e.name != "..")
    bits = {e.attr & 1 ? 'R' : ' ', e.attr & 2 ? 'H' : ' ', e.attr & 4 ? 'S' : ' ',
            e.attr & 0x20 ? 'A' : ' '};
  return e.name + " " + ((e.attr & 0x10) ? "<DIR>" : std::to_string(e.size)) + b + bits;
}

// Random trees on random kinds of volume: every directory as the search
// sees it equals mtools' own listing of it, entry for entry, in order,
// with the same attribute bits.
TEST_F(FatImage, AgreesWithMtoolsOnRandomImages) {
  for (unsigned seed = 1; seed <= 6; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    struct {
      int bits;
      uint32_t kib, secSz;
      int spc;
    } kinds[] = {{12, 1440, 512, 0}, {16, 32768, 1024, 0}, {32, 40960, 512, 1}};
    const auto& k = kinds[seed % 3];
    std::string img = s / ("r" + std::to_string(seed) + ".img");
    makeVolume(img, k.bits, k.kib, k.secSz, k.spc);
    FatVol v = vol(img);
    std::vector<std::string> dirs = {""};
    const char* stems[] = {"a", "Readme", "DATA", "x y", "Long name here", "file.tar.gz", "B_2"};
    std::vector<std::string> made;
    for (int i = 0; i < 40; i++) {
      std::string parent = dirs[pick((int)dirs.size())];
      std::string name = std::string(stems[pick(7)]) + std::to_string(i);
      if (pick(3) == 0) name += "." + std::string("txtdoc").substr(pick(3), 3);
      std::string path = parent.empty() ? name : parent + "/" + name;
      if (pick(4) == 0) {
        v.dir(path);
        dirs.push_back(path);
      } else {
        char st[80];
        std::snprintf(st, sizeof st, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + pick(100),
                      1 + pick(12), 1 + pick(28), pick(24), pick(60), pick(60));
        v.file(path, (uint32_t)pick(5000), st);
        if (pick(3) == 0) v.attr(path, pick(2) ? "+h +r" : "+s -a");
        made.push_back(path);
      }
    }
    for (int i = 0; i < 5 && !made.empty(); i++) {
      size_t j = (size_t)pick((int)made.size());
      v.del(made[j]);
      made.erase(made.begin() + (long)j);
    }
    mapC(img);
    // Walk by the short names the search reports, comparing each level.
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& dos,
                                                                           const std::string& mt) {
      std::vector<std::string> ours;
      for (const FindEntry& e : all(dos + "\\*.*")) {
        ours.push_back(ourView(e));
        if ((e.attr & 0x10) && e.name[0] != '.')
          walk(dos + "\\" + e.name, mt.empty() ? e.name : mt + "/" + e.name);
      }
      EXPECT_EQ(ours, mtoolsView(img, mt)) << dos;
    };
    walk("C:", "");
  }
}

}  // namespace
