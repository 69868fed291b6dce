// tdrdiff and tdrmake on emulator disk files: one FAT volume made with
// mtools and dosfstools, put into each container with qemu-img convert
// (qemu-utils), must read as the raw image does; damaged containers end
// the run with their line. A format this build does not read gives its
// "not supported" line instead.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/vdisk.h"
#include "tests/support/e2e.h"
#include "tests/support/fatimg.h"

namespace {

const char kQemuImg[] = "/usr/bin/qemu-img";

#define NEED_QEMU_IMG() \
  if (access(kQemuImg, X_OK) != 0) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed"

void qemuImg(const std::vector<std::string>& args) {
  RunResult r = runProg(kQemuImg, args, "/");
  ASSERT_EQ(r.code, 0) << "qemu-img: " << r.err;
}

// qemu-img convert -O fmt [opts] from to.
void convert(const std::string& from, const std::string& to, const std::string& fmt,
             const std::vector<std::string>& opts = {}) {
  std::vector<std::string> a = {"convert", "-O", fmt};
  a.insert(a.end(), opts.begin(), opts.end());
  a.insert(a.end(), {from, to});
  qemuImg(a);
}

// What a run on a container of kind k says: the line for a fault of the
// container, or the one for a format this build does not read.
std::string faultLine(const std::string& file, plat::VdiskKind k, const std::string& fault) {
  std::string what = plat::vdiskSupported(k) ? fault
                                             : std::string(plat::vdiskName(k)) +
                                                   " files are not supported in this build";
  return "image '" + file + "': " + what + "\n";
}

// A volume with a directory as DOS fills one, and the tape of its last
// backup; fill(v, late) adds the files made since the backup when late.
void fill(const FatVol& v, bool late) {
  if (!late) {
    v.dir("DATA");
    v.file("DATA/IO.SYS", 100);
    v.attr("DATA/IO.SYS", "+h +s -a");
    v.file("DATA/Long File Name.txt", 7);
    v.file("DATA/OLD.TXT", 5000);
    v.dir("DATA/MM");
    v.file("DATA/MM/X", 2);
    return;
  }
  v.file("DATA/ZZ.TXT", 3);
  v.file("DATA/AA.TXT", 70000);
  v.del("DATA/OLD.TXT");
  v.dir("DATA/MM/NEW");
}

void writeTape(const std::string& at) {
  TapeTree t;
  t.file(R"(\BACKUP\IO.SYS)", 0x06, 100);
  t.file(R"(\BACKUP\LONGFI~1.TXT)", 0x20, 7);
  t.file(R"(\BACKUP\OLD.TXT)", 0x20, 5000);
  t.file(R"(\BACKUP\GONE.TXT)", 0x20, 1);
  t.write(at);
}

// Every container holding the same disk gives the raw image's script, and
// tdrmake the same TDR, byte for byte; a qcow2 over a backing file reads
// the files made since through it.
TEST(E2eVdisk, EveryContainerReadsAsRaw) {
  NEED_QEMU_IMG();
  ScratchDir s;
  std::string raw = s / "vol.img", early = s / "early.img";
  makeVolume(raw, 16, 16384);
  FatVol v{raw, s.path};
  fill(v, false);
  writeBytes(early, fileBytes(raw));
  fill(v, true);
  writeTape(s / "tape.tdr");
  TdrdiffRun want = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, raw);
  ASSERT_TRUE(cleanRun(want)) << want.r.err;
  ASSERT_NE(want.script, "");
  RunResult mk = runTdrmake({"C:\\DATA", s / "raw.tdr", "\\BACKUP"}, raw);
  ASSERT_EQ(mk.code, 0) << mk.err;
  std::string wantTdr = readText(s / "raw.tdr");

  struct {
    const char* what;
    plat::VdiskKind kind;
    std::function<void(const std::string&)> make;
  } rows[] = {
      {"VHD, fixed", plat::kVdVhd,
       [&](const std::string& f) {
         convert(raw, f, "vpc", {"-o", "subformat=fixed"});
       }},
      {"VHD, dynamic", plat::kVdVhd, [&](const std::string& f) { convert(raw, f, "vpc"); }},
      {"VHDX", plat::kVdVhdx, [&](const std::string& f) { convert(raw, f, "vhdx"); }},
      {"qcow2", plat::kVdQcow2, [&](const std::string& f) { convert(raw, f, "qcow2"); }},
      {"qcow (version 1)", plat::kVdQcow, [&](const std::string& f) { convert(raw, f, "qcow"); }},
      {"qcow2 over a backing file", plat::kVdQcow2,
       [&](const std::string& f) {
         convert(early, s / "base.qcow2", "qcow2");
         // Only what differs from the base is in the file itself.
         convert(raw, f, "qcow2", {"-B", "base.qcow2", "-F", "qcow2"});
       }},
      {"VMDK over a parent", plat::kVdVmdk,
       [&](const std::string& f) {
         convert(early, s / "base.vmdk", "vmdk");
         convert(raw, f, "vmdk", {"-B", "base.vmdk", "-F", "vmdk"});
       }},
      {"VMDK, one sparse file", plat::kVdVmdk,
       [&](const std::string& f) { convert(raw, f, "vmdk"); }},
      {"VMDK, a descriptor and its flat extent", plat::kVdVmdk,
       [&](const std::string& f) {
         convert(raw, f, "vmdk", {"-o", "subformat=monolithicFlat"});
       }},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::string f = s / ("disk" + std::to_string(n++));
    r.make(f);
    if (testing::Test::HasFatalFailure()) return;
    if (!plat::vdiskSupported(r.kind)) {
      TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, f);
      EXPECT_EQ(run.r.code, 255);
      EXPECT_EQ(run.r.err, faultLine(f, r.kind, "") + "can't find disk directory 'C:\\DATA\\'\n");
      continue;
    }
    TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, f);
    EXPECT_TRUE(cleanRun(run)) << run.r.err;
    EXPECT_EQ(run.script, want.script);
    mk = runTdrmake({"-f", "C:\\DATA", s / "got.tdr", "\\BACKUP"}, f);  // each row's over the last
    EXPECT_EQ(mk.code, 0) << mk.err;
    EXPECT_TRUE(readText(s / "got.tdr") == wantTdr);
  }
}

// @N counts the volumes of a partitioned disk inside a qcow2 file as in a
// raw one.
TEST(E2eVdisk, VolumeOfPartitionedQcow2) {
  NEED_QEMU_IMG();
  if (!plat::vdiskSupported(plat::kVdQcow2)) GTEST_SKIP() << "this build does not read qcow2";
  ScratchDir s;
  std::string first = s / "first.img", second = s / "second.img", disk = s / "disk.img";
  makeVolume(first, 12, 1440);
  makeVolume(second, 16, 16384);
  FatVol v{second, s.path};
  fill(v, false);
  fill(v, true);
  makeDisk(disk, {{0x01, first}, {0x83, ""}, {0x06, second, true}});
  convert(disk, s / "disk.qcow2", "qcow2");
  writeTape(s / "tape.tdr");
  TdrdiffRun want = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, disk + "@2");
  ASSERT_TRUE(cleanRun(want)) << want.r.err;
  TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s / "disk.qcow2@2");
  EXPECT_TRUE(cleanRun(run)) << run.r.err;
  EXPECT_EQ(run.script, want.script);
  run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s / "disk.qcow2@3");
  EXPECT_EQ(run.r.code, 255);
  EXPECT_EQ(run.r.err.substr(0, run.r.err.find('\n')),
            "image '" + s / "disk.qcow2" + "': no volume 3 (2 found)");
}

// One damage per row: its line, then the missing drive's, exit 255 before
// any script line, the out-file as it was.
TEST(E2eVdisk, DamagedContainers) {
  NEED_QEMU_IMG();
  ScratchDir s;
  std::string raw = s / "vol.img";
  makeVolume(raw, 16, 16384);
  FatVol v{raw, s.path};
  fill(v, false);
  writeTape(s / "tape.tdr");
  auto cut = [](const std::string& f, long by) {
    std::vector<uint8_t> b = fileBytes(f);
    b.resize(b.size() - (size_t)by);
    writeBytes(f, b);
  };
  struct {
    const char* what;
    plat::VdiskKind kind;
    std::function<void(const std::string&)> make;
    std::string fault;
  } rows[] = {
      {"dynamic VHD, footer cut short", plat::kVdVhd,
       [&](const std::string& f) {
         convert(raw, f, "vpc");
         cut(f, 100);
       },
       "truncated VHD footer"},
      {"fixed VHD, footer cut short", plat::kVdVhd,
       [&](const std::string& f) {
         convert(raw, f, "vpc", {"-o", "subformat=fixed"});
         cut(f, 100);
       },
       "truncated VHD footer"},
      {"VHDX cut after its headers", plat::kVdVhdx,
       [&](const std::string& f) {
         convert(raw, f, "vhdx");
         std::vector<uint8_t> b = fileBytes(f);
         b.resize(4096);
         writeBytes(f, b);
       },
       "damaged or unsupported VHDX file"},
      {"qcow2 cut short (its last cluster past the end)", plat::kVdQcow2,
       [&](const std::string& f) {
         convert(raw, f, "qcow2");
         cut(f, 100);
       },
       "truncated QCOW2 file"},
      {"qcow2 whose backing file is missing", plat::kVdQcow2,
       [&](const std::string& f) {
         convert(raw, s / "gone.qcow2", "qcow2");
         convert(raw, f, "qcow2", {"-B", "gone.qcow2", "-F", "qcow2"});
         ASSERT_EQ(unlink((s / "gone.qcow2").c_str()), 0);
       },
       "backing file 'gone.qcow2' can't be opened"},
      {"qcow2 over a raw backing file", plat::kVdQcow2,
       [&](const std::string& f) {
         convert(raw, f, "qcow2", {"-B", "vol.img", "-F", "raw"});
       },
       "backing file 'vol.img' is not a readable QCOW2 file"},
      {"encrypted qcow2", plat::kVdQcow2,
       [&](const std::string& f) {
         qemuImg({"create", "--object", "secret,id=k,data=secret", "-f", "qcow2", "-o",
                  "encrypt.format=aes,encrypt.key-secret=k", f, "8M"});
       },
       "encrypted QCOW2 files are not supported"},
      {"qcow2 header of zeros", plat::kVdQcow2,
       [&](const std::string& f) {
         std::vector<uint8_t> b(4096, 0);
         b[0] = 'Q', b[1] = 'F', b[2] = 'I', b[3] = 0xFB, b[7] = 2;
         writeBytes(f, b);
       },
       "damaged or unsupported QCOW2 file"},
      {"VMDK whose parent is missing", plat::kVdVmdk,
       [&](const std::string& f) {
         convert(raw, s / "gone.vmdk", "vmdk");
         convert(raw, f, "vmdk", {"-B", "gone.vmdk", "-F", "vmdk"});
         ASSERT_EQ(unlink((s / "gone.vmdk").c_str()), 0);
       },
       "parent file 'gone.vmdk' can't be opened"},
      {"VMDK whose extent file is missing", plat::kVdVmdk,
       [&](const std::string& f) {
         convert(raw, f, "vmdk", {"-o", "subformat=monolithicFlat"});
         ASSERT_EQ(unlink((f + "-flat").c_str()), 0);
       },
       "extent file 'bad-flat' can't be opened"},
  };
  const std::string prior = "a script of an earlier run\r\n";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::string f = s / "bad";
    r.make(f);
    if (testing::Test::HasFatalFailure()) return;
    std::vector<uint8_t> before = fileBytes(f);
    TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, f, &prior);
    EXPECT_EQ(run.r.code, 255);
    EXPECT_EQ(run.r.err,
              faultLine(f, r.kind, r.fault) + "can't find disk directory 'C:\\DATA\\'\n");
    EXPECT_EQ(run.script, prior);
    EXPECT_FALSE(run.indexLeft);
    EXPECT_TRUE(fileBytes(f) == before);
    for (const char* side : {"bad", "bad-flat"}) unlink((s / side).c_str());
  }
}

}  // namespace
