// Disk image fixtures, made at test time with dosfstools (mkfs.fat) and
// mtools (mmd, mcopy, mattrib, mlabel, mdel, mdir): FAT volumes of each
// kind, filled as DOS would fill them, and partitioned disks around them.
// Every helper fails the running test when a tool refuses its work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/tdr_fixture.h"

// An mtools or dosfstools program with args, MTOOLS_SKIP_CHECK=1 set.
RunResult fatTool(const std::string& name, const std::vector<std::string>& args);

// One volume image file: mkfs.fat -F bits of kib KiB with secSz-byte
// sectors (and spc sectors per cluster when not 0).
void makeVolume(const std::string& img, int bits, uint32_t kib, uint32_t secSz = 512, int spc = 0);

// A volume being filled. Paths are mtools paths below the root, '/'
// separated ("SUB/Long Name.txt"); a file's bytes are size 'x's; stamp is
// a local time in TZ=UTC as the host's "YYYY-MM-DD HH:MM:SS".
struct FatVol {
  std::string img;
  std::string scratch;  // where host files are staged
  void dir(const std::string& path) const;
  void file(const std::string& path, uint32_t size = 0,
            const std::string& stamp = "2020-05-06 07:08:10") const;
  void attr(const std::string& path, const std::string& flags) const;  // "+h +s -a"
  void label(const std::string& text) const;
  void del(const std::string& path) const;
};

// A partitioned disk: sector 0 an MBR, the volumes' bytes copied in at
// their sectors. Primary partitions first in table order; logical ones
// (in an extended partition of type 0x05) in chain order. unit is the
// disk's sector size, in which the tables count.
struct DiskPart {
  uint8_t type;
  std::string vol;  // a volume image file; empty: a 64-sector gap of type `type`
  bool logical = false;
};
void makeDisk(const std::string& img, const std::vector<DiskPart>& parts, uint32_t unit = 512);

// The bytes of a file, and writing some of them back at an offset.
std::vector<uint8_t> fileBytes(const std::string& path);
void patchBytes(const std::string& path, uint64_t at, const std::vector<uint8_t>& b);
