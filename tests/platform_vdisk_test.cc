// Which kind of virtual disk a file is, by its signature alone, and what
// a disk file of a format this build does not read gives (on Windows:
// every container format). Runs on both hosts: the files are made here.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/drive.h"
#include "platform/vdisk.h"
#include "tests/support/tdr_fixture.h"

namespace {

std::vector<uint8_t> withAt(std::vector<uint8_t> b, size_t at, const char* sig, size_t n = 0) {
  n = n ? n : std::strlen(sig);
  std::copy(sig, sig + n, b.begin() + (long)at);
  return b;
}

TEST(Vdisk, KindBySignature) {
  std::vector<uint8_t> boot(4096, 0), mbr(4096, 0);
  boot[0] = 0xEB, boot[510] = 0x55, boot[511] = 0xAA;
  mbr[510] = 0x55, mbr[511] = 0xAA;
  std::vector<uint8_t> odd(4096 + 300, 0);
  struct {
    const char* what;
    std::vector<uint8_t> file;
    plat::VdiskKind kind;
  } rows[] = {
      {"a volume's boot sector", boot, plat::kVdRaw},
      {"a master boot record", mbr, plat::kVdRaw},
      {"too short for any signature", std::vector<uint8_t>(5, 'c'), plat::kVdRaw},
      {"dynamic VHD: footer copy at 0", withAt(boot, 0, "conectix"), plat::kVdVhd},
      {"fixed VHD: footer ending the file", withAt(boot, 4096 - 512, "conectix"), plat::kVdVhd},
      {"fixed VHD, footer cut short", withAt(odd, 4096, "conectix"), plat::kVdVhd},
      {"\"conectix\" inside whole sectors' last one", withAt(boot, 4096 - 256, "conectix"),
       plat::kVdRaw},
      {"VHDX", withAt(boot, 0, "vhdxfile"), plat::kVdVhdx},
      {"qcow version 1", withAt(boot, 0, "QFI\xFB\0\0\0\1", 8), plat::kVdQcow},
      {"qcow version 3", withAt(boot, 0, "QFI\xFB\0\0\0\3", 8), plat::kVdQcow2},
      {"VMDK sparse extent", withAt(boot, 0, "KDMV"), plat::kVdVmdk},
      {"VMDK ESX sparse extent", withAt(boot, 0, "COWD"), plat::kVdVmdk},
      {"VMDK descriptor", withAt(boot, 0, "# Disk DescriptorFile\n"), plat::kVdVmdk},
      {"a signature past byte 0", withAt(boot, 1, "QFI\xFB"), plat::kVdRaw},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    uint32_t nHead = r.file.size() < 512 ? (uint32_t)r.file.size() : 512;
    const uint8_t* tail = r.file.data() + r.file.size() - nHead;
    EXPECT_EQ(plat::vdiskKind(r.file.data(), nHead, tail, nHead, r.file.size()), r.kind);
  }
}

// A container this build reads but whose bytes are not one: damaged; one
// it does not read: said so, whatever the damage.
// A sparse VMDK extent whose embedded descriptor names no extent (the
// sanitizers' build also checks that nothing of it is leaked).
std::vector<uint8_t> vmdkWithoutExtents() {
  std::vector<uint8_t> b(512 + 20 * 512, 0);
  const uint32_t head[] = {0x564d444b, 1, 3, 128, 0, 128, 0, 1, 0, 20, 0, 512, 21, 0, 26, 0, 128};
  for (size_t i = 0; i < sizeof head / sizeof head[0]; i++)
    for (int k = 0; k < 4; k++) b[i * 4 + k] = (uint8_t)(head[i] >> (8 * k));
  std::memcpy(b.data() + 73, "\n \r\n", 4);
  const char* desc =
      "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
      "createType=\"monolithicSparse\"\n\n# Extent description\n\n# The Disk Data Base\n";
  std::memcpy(b.data() + 512, desc, std::strlen(desc));
  return b;
}

// A first-version qcow file whose one table entry is a compressed cluster
// of size 0 (libqcow reads such a cluster through a pointer it never set).
std::vector<uint8_t> qcowPackedOfSizeZero() {
  std::vector<uint8_t> b(3 * 4096, 0);
  const uint8_t head[] = {'Q', 'F', 'I', 0xFB, 0, 0, 0, 1};
  std::memcpy(b.data(), head, sizeof head);
  b[24 + 5] = 1;                       // 64 KiB of disk
  b[32] = 12, b[33] = 9;               // 4 KiB clusters, 512-entry tables
  b[40 + 7] = 0x30;                    // the L1 table right after the header
  b[0x30 + 6] = 0x10;                  // L1[0]: the table at 4096
  b[4096] = 0x80, b[4096 + 6] = 0x20;  // compressed, at 8192, size 0
  return b;
}

TEST(Vdisk, UnreadContainersSaySo) {
  ScratchDir s;
  struct {
    const char* what;
    const char* sig;
    size_t n;
    plat::VdiskKind kind;
  } rows[] = {{"VHD", "conectix", 8, plat::kVdVhd},
              {"VHDX", "vhdxfile", 8, plat::kVdVhdx},
              {"QCOW2", "QFI\xFB\0\0\0\2", 8, plat::kVdQcow2},
              {"VMDK", "KDMV", 4, plat::kVdVmdk},
              {"VMDK naming no extent", nullptr, 0, plat::kVdVmdk},
              {"qcow compressed cluster of size 0", nullptr, 0, plat::kVdQcow}};
  for (const auto& r : rows) {
    std::string name = plat::vdiskName(r.kind);
    SCOPED_TRACE(r.what);
    std::string f = s / "disk.img";
    std::vector<uint8_t> b(8192, 0);
    if (!r.sig) b = r.kind == plat::kVdVmdk ? vmdkWithoutExtents() : qcowPackedOfSizeZero();
    if (r.sig) std::memcpy(b.data(), r.sig, r.n);
    if (r.kind == plat::kVdVhd) std::memcpy(b.data() + b.size() - 512, r.sig, r.n);
    writeBytes(f, b);
    std::string err;
    EXPECT_FALSE(plat::imageDrive(f, 1, &err));
    std::string want = plat::vdiskSupported(r.kind)
                           ? "damaged or unsupported " + name + " file"
                           : name + " files are not supported in this build";
    EXPECT_EQ(err, "image '" + f + "': " + want);
  }
}

}  // namespace
