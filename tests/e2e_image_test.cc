// tdrdiff and tdrmake on DOS disk images made with mtools and dosfstools,
// mapped as drive C: (TDRDIFF_DRIVE_C names the image file): the script
// DOS's own view of the image calls for, and damaged images.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/le.h"
#include "tests/support/e2e.h"
#include "tests/support/fatimg.h"

namespace {

// A tape as a user's last backup of the disk left it, and the disk since:
// long names by their short ones, H/S/R bits in both views, a hidden
// system file unchanged, new files in directory order, a label and a
// deleted entry that DOS does not show. On each FAT kind, alone or as a
// partition.
TEST(E2eImage, ScriptFromDosView) {
  struct {
    const char* what;
    int bits;
    uint32_t kib;
    int spc;
    bool partitioned;
  } kinds[] = {{"FAT12", 12, 1440, 0, false},
               {"FAT16", 16, 32768, 0, false},
               {"FAT32", 32, 40960, 1, false},
               {"FAT16 as the second volume of a disk", 16, 16384, 0, true}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.what);
    ScratchDir s;
    std::string img = s / "vol.img";
    makeVolume(img, k.bits, k.kib, 512, k.spc);
    FatVol v{img, s.path};
    v.dir("DATA");
    v.file("DATA/IO.SYS", 100);
    v.attr("DATA/IO.SYS", "+h +s -a");
    v.file("DATA/Long File Name.txt", 7);
    v.file("DATA/HIDDEN.TXT", 9);  // was read-only and hidden on tape, changed since
    v.attr("DATA/HIDDEN.TXT", "+h");
    v.file("DATA/GONE.TXT", 1);
    v.file("DATA/ZZ.TXT", 1);
    v.file("DATA/AA.TXT", 1);
    v.dir("DATA/MM");
    v.file("DATA/MM/X", 2);
    v.del("DATA/GONE.TXT");
    v.label("DATA");
    std::string drive = img;
    if (k.partitioned) {
      std::string first = s / "first.img";
      makeVolume(first, 12, 1440);
      drive = s / "disk.img";
      makeDisk(drive, {{0x01, first}, {0x83, ""}, {0x06, img, true}});
      drive += "@2";
    }

    TapeTree t;
    t.file(R"(\BACKUP\IO.SYS)", 0x06, 100);
    t.file(R"(\BACKUP\LONGFI~1.TXT)", 0x20, 7);
    t.file(R"(\BACKUP\HIDDEN.TXT)", 0x23, 8);
    t.file(R"(\BACKUP\RO.TXT)", 0x21, 1);
    t.file(R"(\BACKUP\GONE.TXT)", 0x20, 1);
    t.write(s / "tape.tdr");
    TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, drive);
    EXPECT_TRUE(cleanRun(run)) << run.r.err;
    EXPECT_EQ(run.script, crlf({
                              R"( DEL tp:\BACKUP\HIDDEN.TXT /H/R)",
                              R"( DEL tp:\BACKUP\RO.TXT /R)",
                              R"( DEL tp:\BACKUP\GONE.TXT)",
                              R"(copy C:\DATA\HIDDEN.TXT tp:\BACKUP\HIDDEN.TXT /R/H/O)",
                              R"(copy C:\DATA\ZZ.TXT tp:\BACKUP\ZZ.TXT /R/H/O)",
                              R"(copy C:\DATA\AA.TXT tp:\BACKUP\AA.TXT /R/H/O)",
                              R"(copydir C:\DATA\MM tp:\BACKUP\MM /R/H/O)",
                          }));

    // A snapshot tdrmake takes of the image through the same drive is
    // what tdrdiff sees: nothing to do, hidden and system files kept.
    RunResult mk = runTdrmake({"C:\\DATA", s / "snap.tdr", "\\BACKUP"}, drive);
    ASSERT_EQ(mk.code, 0) << mk.err;
    EXPECT_EQ(mk.err, "");
    run = runTdrdiff({"C:\\DATA\\", s / "snap.tdr", "\\BACKUP"}, drive);
    EXPECT_TRUE(cleanRun(run)) << run.r.err;
    EXPECT_EQ(run.script, "");
  }
}

std::vector<uint8_t> le16(uint32_t v) {
  std::vector<uint8_t> r(2);
  putW(r.data(), (uint16_t)v);
  return r;
}

// Where things are in the FAT16 volume the damage table starts from.
struct Geo {
  std::string img;
  std::vector<uint8_t> b;
  uint64_t fatOff, rootOff, dataOff, clusSz;
  explicit Geo(const std::string& i) : img(i), b(fileBytes(i)) {
    uint32_t bps = getW(&b[11]);
    fatOff = (uint64_t)getW(&b[14]) * bps;
    rootOff = fatOff + (uint64_t)b[16] * getW(&b[22]) * bps;
    dataOff = rootOff + (uint64_t)getW(&b[17]) * 32;
    clusSz = (uint64_t)bps * b[13];
  }
  // The directory entry of an 11-byte blank-padded name, first found.
  uint64_t ent(const std::string& name11) const {
    for (uint64_t at = rootOff; at + 32 <= b.size(); at += 32)
      if (b[at + 11] != 0x0F && std::equal(name11.begin(), name11.end(), b.begin() + (long)at))
        return at;
    ADD_FAILURE() << "no entry " << name11;
    return 0;
  }
  uint32_t clus(const std::string& name11) const { return getW(&b[ent(name11) + 26]); }
  uint32_t fat(uint32_t c) const { return getW(&b[fatOff + 2 * c]); }
  void setFat(uint32_t c, uint32_t v) const { patchBytes(img, fatOff + 2 * c, le16(v)); }
  void setClus(const std::string& name11, uint32_t c) const {
    patchBytes(img, ent(name11) + 26, le16(c));
  }
  void cut(uint64_t len) const { ASSERT_EQ(truncate(img.c_str(), (off_t)len), 0); }
};

// One damage per row, each with the line that names it and the run's end:
// a bad volume ends the run before the tape is read, a damaged directory
// as an unreadable one does, before any line for it.
TEST(E2eImage, DamagedImages) {
  ScratchDir s;
  std::string good = s / "good.img";
  makeVolume(good, 16, 4200, 512, 1);  // 512-byte clusters: DATA takes two
  FatVol v{good, s.path};
  v.dir("DATA");
  v.dir("DATA/SUB");
  v.file("DATA/SUB/F.TXT", 1);
  v.dir("DATA/SUB2");
  for (int i = 0; i < 28; i++) v.file("DATA/F" + std::to_string(i), 1);  // DATA's two are full
  RunResult mk = runTdrmake({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, good);
  ASSERT_EQ(mk.code, 0) << mk.err;

  const std::string data = "DATA       ", sub = "SUB        ", sub2 = "SUB2       ";
  const std::string at = "image '" + s / "bad.img" + "': ";
  const std::string noDisk = "can't find disk directory 'C:\\DATA\\'\n";
  auto unread = [](const std::string& p) { return "can't read disk directory at '" + p + "'\n"; };
  struct {
    const char* what;
    std::function<void(const Geo&)> harm;
    std::string drive;  // appended to the image's path
    std::string err;
  } cases[] = {
      {"no boot signature",
       [](const Geo& g) {
         patchBytes(g.img, 510, {0, 0});
       },
       "", at + "no FAT volume (no boot signature)\n" + noDisk},
      {"bad sector size", [](const Geo& g) { patchBytes(g.img, 11, le16(768)); }, "",
       at + "bad sector size\n" + noDisk},
      {"sector size above 4096", [](const Geo& g) { patchBytes(g.img, 11, le16(32768)); }, "",
       at + "bad sector size\n" + noDisk},
      {"sectors per cluster not a power of two", [](const Geo& g) { patchBytes(g.img, 13, {3}); },
       "", at + "sectors per cluster not a power of two\n" + noDisk},
      {"FAT beyond the end", [](const Geo& g) { g.cut(g.fatOff + 512); }, "",
       at + "FAT beyond the end of the file\n" + noDisk},
      {"data area beyond the end", [](const Geo& g) { g.cut(g.dataOff + 4096); }, "",
       at + "data area beyond the end of the file\n" + noDisk},
      {"no volume 2", [](const Geo&) {}, "@2", at + "no volume 2 (1 found)\n" + noDisk},
      {"no FAT in the partition table",
       [](const Geo& g) {
         std::vector<uint8_t> zero(446, 0);
         patchBytes(g.img, 0, zero);
         patchBytes(g.img, 446 + 4, {0x83});
       },
       "", at + "no FAT volume (no boot sector, no FAT partition)\n" + noDisk},
      {"cluster number out of range", [&](const Geo& g) { g.setClus(sub, 0xFF00); }, "",
       at + "directory '\\DATA\\SUB': cluster number out of range\n" +
           unread("C:\\DATA\\SUB\\F.TXT")},
      {"chain loops", [&](const Geo& g) { g.setFat(g.fat(g.clus(data)), g.clus(data)); }, "",
       at + "directory '\\DATA': cluster chain loops\n" + unread("C:\\DATA\\F0")},
      {"chain runs into a free cluster", [&](const Geo& g) { g.setFat(g.clus(data), 0); }, "",
       at + "directory '\\DATA': chain runs into a free cluster\n" + unread("C:\\DATA\\F0")},
      {"chain runs into a bad cluster", [&](const Geo& g) { g.setFat(g.clus(data), 0xFFF7); }, "",
       at + "directory '\\DATA': chain runs into a bad cluster\n" + unread("C:\\DATA\\F0")},
      {"chain runs into a reserved cluster", [&](const Geo& g) { g.setFat(g.clus(data), 1); }, "",
       at + "directory '\\DATA': chain runs into a reserved cluster\n" + unread("C:\\DATA\\F0")},
      {"directory longer than 65536 entries",
       [&](const Geo& g) {
         // DATA's second cluster goes on through 4096 more, full of
         // deleted entries (each one counts).
         uint32_t from = g.fat(g.clus(data)), first = 4000, n = 4096;
         g.setFat(from, first);
         for (uint32_t c = first; c < first + n; c++)
           g.setFat(c, c + 1 < first + n ? c + 1 : 0xFFFF);
         patchBytes(g.img, g.dataOff + (first - 2) * g.clusSz,
                    std::vector<uint8_t>(n * g.clusSz, 0xE5));
       },
       "", at + "directory '\\DATA': longer than 65536 entries\n" + unread("C:\\DATA\\F0")},
      {"subdirectory pointing back at its parent",
       [&](const Geo& g) { g.setClus(sub, g.clus(data)); }, "",
       at + "directory '\\DATA\\SUB': directory loop\n" + unread("C:\\DATA\\SUB\\F.TXT")},
      {"subdirectory pointing back at the root", [&](const Geo& g) { g.setClus(sub, 0); }, "",
       at + "directory '\\DATA\\SUB': directory loop\n" + unread("C:\\DATA\\SUB\\F.TXT")},
      {"two directories sharing one", [&](const Geo& g) { g.setClus(sub2, g.clus(sub)); }, "",
       at + "directory '\\DATA\\SUB2': cross-linked with another directory\n" +
           unread("C:\\DATA\\SUB2\\")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = s / "bad.img";
    writeBytes(bad, fileBytes(good));
    c.harm(Geo(bad));
    TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, bad + c.drive);
    EXPECT_EQ(run.r.code, 255);
    EXPECT_EQ(run.r.err, c.err);
    EXPECT_EQ(run.script.find("SUB"), std::string::npos) << run.script;
    EXPECT_FALSE(run.indexLeft);
    // Nor does tdrmake take a snapshot listing a damaged directory as empty.
    RunResult mk2 = runTdrmake({"C:\\DATA\\", s / "bad.tdr", "\\BACKUP"}, bad + c.drive);
    EXPECT_EQ(mk2.code, 1) << mk2.err;
    EXPECT_NE(mk2.err.find("\ntdrmake: can't "), std::string::npos) << mk2.err;
    EXPECT_FALSE(std::filesystem::exists(s / "bad.tdr"));
  }
}

}  // namespace
