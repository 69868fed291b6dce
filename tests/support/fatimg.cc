/*
 * Makes FAT volume images with external tools and assembles them into partitioned disks with plain
 * file calls. The volume helpers all go through fatTool, which fails the test when a tool is
 * absent or exits non-zero. A volume must be made before FatVol can fill it, and filled before
 * makeDisk copies its bytes. makeDisk first places the partitions, then writes the tables, then
 * the contents.
 */
#include "tests/support/fatimg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "platform/le.h"

RunResult fatTool(const std::string& name, const std::vector<std::string>& args) {
  std::string prog;
  for (const char* d : {"/usr/bin/", "/usr/sbin/", "/sbin/", "/bin/"})
    if (access((d + name).c_str(), X_OK) == 0) {
      prog = d + name;
      break;
    }
  EXPECT_FALSE(prog.empty()) << name << " is not installed";
  // TZ=UTC matches the timegm call in FatVol::file, so the digits of a stamp reach the directory
  // entry unshifted.
  RunResult r = runProg(prog, args, "/", {"MTOOLS_SKIP_CHECK=1", "TZ=UTC"});
  EXPECT_EQ(r.code, 0) << name << ": " << r.err;
  return r;
}

void makeVolume(const std::string& img, int bits, uint32_t kib, uint32_t secSz, int spc) {
  std::vector<std::string> a = {"-C", "-F", std::to_string(bits), "-S", std::to_string(secSz)};
  if (spc) a.insert(a.end(), {"-s", std::to_string(spc)});
  a.insert(a.end(), {img, std::to_string(kib)});
  fatTool("mkfs.fat", a);
}

namespace {
std::string mpath(const std::string& p) { return "::/" + p; }
}  // namespace

void FatVol::dir(const std::string& path) const { fatTool("mmd", {"-i", img, mpath(path)}); }

void FatVol::file(const std::string& path, uint32_t size, const std::string& stamp) const {
  std::string host = scratch + "/staged";
  {
    // The inner scope closes the stream before the time is set; a later flush would replace the
    // stamp with the current time.
    std::ofstream f(host, std::ios::binary | std::ios::trunc);
    f << std::string(size, 'x');
  }
  struct tm tm = {};
  ASSERT_TRUE(strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) << stamp;
  time_t t = timegm(&tm);
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), ts, 0), 0);
  // -m carries the staged file's time over, and -o replaces an existing target without asking.
  fatTool("mcopy", {"-m", "-o", "-i", img, host, mpath(path)});
}

void FatVol::attr(const std::string& path, const std::string& flags) const {
  std::vector<std::string> a = {"-i", img};
  // Flags are two characters and a space apart: "+h +s -a" is cut at 0, 3 and 6 into "+h", "+s"
  // and "-a".
  for (size_t i = 0; i < flags.size(); i += 3) a.push_back(flags.substr(i, 2));
  a.push_back(mpath(path));
  fatTool("mattrib", a);
}

void FatVol::label(const std::string& text) const { fatTool("mlabel", {"-i", img, "::" + text}); }

void FatVol::del(const std::string& path) const { fatTool("mdel", {"-i", img, mpath(path)}); }

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::vector<uint8_t> b;
  int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    ADD_FAILURE() << "can't read " << path;
  } else {
    b.resize((size_t)st.st_size);
    EXPECT_EQ(pread(fd, b.data(), b.size(), 0), (ssize_t)b.size()) << path;
  }
  if (fd >= 0) close(fd);
  return b;
}

void patchBytes(const std::string& path, uint64_t at, const std::vector<uint8_t>& b) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, b.data(), b.size(), (off_t)at), (ssize_t)b.size());
  close(fd);
}

namespace {

// A partition table entry (slot 0..3) in the record at b.
void entry(std::vector<uint8_t>& b, int slot, uint8_t type, uint32_t first, uint32_t count) {
  // The table starts at byte 446 with 16 bytes a slot: slot 2 begins at 478, its type at 482,
  // first sector at 486 and count at 490. The other bytes of the slot are left as they were.
  size_t at = 446 + 16 * (size_t)slot;
  b[at + 4] = type;
  putD(&b[at + 8], first);
  putD(&b[at + 12], count);
}

std::vector<uint8_t> record() {
  std::vector<uint8_t> b(512, 0);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

}  // namespace

void makeDisk(const std::string& img, const std::vector<DiskPart>& parts, uint32_t unit) {
  // Each volume is preceded by one sector: the MBR before the first, an
  // extended boot record before each logical one, nothing used otherwise.
  struct Placed {
    uint64_t rec, first, secs;
  };
  std::vector<Placed> at;
  uint64_t next = 0;
  for (const DiskPart& p : parts) {
    struct stat st;
    uint64_t bytes = 64 * (uint64_t)unit;
    if (!p.vol.empty()) {
      ASSERT_EQ(stat(p.vol.c_str(), &st), 0) << p.vol;
      bytes = (uint64_t)st.st_size;
    }
    // Rounds up to whole sectors: 1000 bytes in 512-byte units take 2.
    uint64_t secs = (bytes + unit - 1) / unit;
    // With volumes of 100 and 50 sectors, the first has its record at 0 and data at 1, the second
    // its record at 101 and data at 102, and next ends at 152, the disk's length.
    at.push_back({next, next + 1, secs});
    next += 1 + secs;
  }
  std::vector<uint8_t> mbr = record();
  int slot = 0;
  uint64_t extFirst = 0;
  int extSlot = -1;
  std::vector<size_t> logical;
  for (size_t i = 0; i < parts.size(); i++) {
    if (!parts[i].logical) {
      entry(mbr, slot++, parts[i].type, (uint32_t)at[i].first, (uint32_t)at[i].secs);
      continue;
    }
    // The first logical volume reserves one MBR slot for the whole extended partition, which
    // begins at that volume's record sector. The slot is filled in after the loop.
    if (extSlot < 0) {
      extFirst = at[i].rec;
      extSlot = slot++;
    }
    logical.push_back(i);
  }
  // The extended partition runs to the end of the disk, so a primary listed after a logical volume
  // would fall inside it.
  if (extSlot >= 0) entry(mbr, extSlot, 0x05, (uint32_t)extFirst, (uint32_t)(next - extFirst));
  int fd = ::open(img.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << img;
  // Gives the disk its full length, all zeros, which the copy loop below relies on when it skips
  // blocks.
  ASSERT_EQ(ftruncate(fd, (off_t)(next * unit)), 0);
  ASSERT_EQ(pwrite(fd, mbr.data(), 512, 0), 512);
  for (size_t k = 0; k < logical.size(); k++) {
    const Placed& p = at[logical[k]];
    std::vector<uint8_t> r = record();
    // The two slots count from different bases: the volume's start from this record (hence 1), the
    // link from the start of the extended partition. With that partition at 101 and the next
    // record at 152, the link holds 51.
    entry(r, 0, parts[logical[k]].type, 1, (uint32_t)p.secs);
    if (k + 1 < logical.size()) entry(r, 1, 0x05, (uint32_t)(at[logical[k + 1]].rec - extFirst), 1);
    ASSERT_EQ(pwrite(fd, r.data(), 512, (off_t)(p.rec * unit)), 512);
  }
  // The volumes, sparse: only blocks that hold something are written.
  std::vector<uint8_t> buf(1 << 16);
  for (size_t i = 0; i < parts.size(); i++) {
    if (parts[i].vol.empty()) continue;
    int in = ::open(parts[i].vol.c_str(), O_RDONLY);
    ASSERT_GE(in, 0) << parts[i].vol;
    uint64_t to = at[i].first * unit;
    for (ssize_t n; (n = read(in, buf.data(), buf.size())) > 0; to += (uint64_t)n) {
      // The loop's step still advances the target past a skipped block, so later blocks land at
      // their own offsets.
      if (std::all_of(buf.begin(), buf.begin() + n, [](uint8_t c) { return c == 0; })) continue;
      ASSERT_EQ(pwrite(fd, buf.data(), (size_t)n, (off_t)to), n);
    }
    close(in);
  }
  close(fd);
}
