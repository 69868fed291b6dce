#include "tests/support/fatimg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>

RunResult fatTool(const std::string& name, const std::vector<std::string>& args) {
  std::string prog;
  for (const char* d : {"/usr/bin/", "/usr/sbin/", "/sbin/", "/bin/"})
    if (access((d + name).c_str(), X_OK) == 0) {
      prog = d + name;
      break;
    }
  EXPECT_FALSE(prog.empty()) << name << " is not installed";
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
    std::ofstream f(host, std::ios::binary | std::ios::trunc);
    f << std::string(size, 'x');
  }
  struct tm tm = {};
  ASSERT_TRUE(strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) << stamp;
  time_t t = timegm(&tm);
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), ts, 0), 0);
  fatTool("mcopy", {"-m", "-o", "-i", img, host, mpath(path)});
}

void FatVol::attr(const std::string& path, const std::string& flags) const {
  std::vector<std::string> a = {"-i", img};
  for (size_t i = 0; i < flags.size(); i += 3) a.push_back(flags.substr(i, 2));
  a.push_back(mpath(path));
  fatTool("mattrib", a);
}

void FatVol::label(const std::string& text) const { fatTool("mlabel", {"-i", img, "::" + text}); }

void FatVol::del(const std::string& path) const { fatTool("mdel", {"-i", img, mpath(path)}); }

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

void patchBytes(const std::string& path, uint64_t at, const std::vector<uint8_t>& b) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, b.data(), b.size(), (off_t)at), (ssize_t)b.size());
  close(fd);
}

namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// A partition table entry (slot 0..3) in the record at b.
void entry(std::vector<uint8_t>& b, int slot, uint8_t type, uint32_t first, uint32_t count) {
  size_t at = 446 + 16 * (size_t)slot;
  b[at + 4] = type;
  put32(b, at + 8, first);
  put32(b, at + 12, count);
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
  std::vector<std::vector<uint8_t>> vols;
  for (const DiskPart& p : parts)
    vols.push_back(p.vol.empty() ? std::vector<uint8_t>(64 * unit, 0) : fileBytes(p.vol));
  std::vector<uint8_t> mbr = record();
  std::vector<uint8_t> disk(unit, 0);
  int slot = 0;
  uint32_t extFirst = 0;
  std::vector<size_t> ebrAt;  // byte offsets of the extended records, in chain order
  for (size_t i = 0; i < parts.size(); i++) {
    uint32_t secs = (uint32_t)((vols[i].size() + unit - 1) / unit);
    disk.resize(disk.size() + unit, 0);  // the record or gap sector before it
    uint32_t first = (uint32_t)(disk.size() / unit);
    if (parts[i].logical) {
      uint32_t rec = first - 1;
      if (!extFirst) {
        extFirst = rec;
        entry(mbr, slot++, 0x05, extFirst, 0);
      }
      ebrAt.push_back((size_t)rec * unit);
    } else {
      entry(mbr, slot++, parts[i].type, first, secs);
    }
    disk.insert(disk.end(), vols[i].begin(), vols[i].end());
    disk.resize((size_t)(first + secs) * unit, 0);
  }
  if (extFirst)
    put32(mbr, 446 + 16 * (size_t)(slot - 1) + 12, (uint32_t)(disk.size() / unit) - extFirst);
  std::copy(mbr.begin(), mbr.end(), disk.begin());
  size_t li = 0;
  for (size_t i = 0; i < parts.size(); i++) {
    if (!parts[i].logical) continue;
    size_t at = ebrAt[li];
    std::vector<uint8_t> r = record();
    uint32_t secs = (uint32_t)((vols[i].size() + unit - 1) / unit);
    entry(r, 0, parts[i].type, 1, secs);
    if (li + 1 < ebrAt.size()) entry(r, 1, 0x05, (uint32_t)(ebrAt[li + 1] / unit) - extFirst, 1);
    std::copy(r.begin(), r.end(), disk.begin() + (long)at);
    li++;
  }
  // Sparse: only blocks that hold something are written.
  int fd = ::open(img.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << img;
  ASSERT_EQ(ftruncate(fd, (off_t)disk.size()), 0);
  for (size_t at = 0; at < disk.size(); at += 4096) {
    size_t n = std::min<size_t>(4096, disk.size() - at);
    if (std::all_of(disk.begin() + (long)at, disk.begin() + (long)(at + n),
                    [](uint8_t c) { return !c; }))
      continue;
    ASSERT_EQ(pwrite(fd, disk.data() + at, n, (off_t)at), (ssize_t)n);
  }
  close(fd);
}
