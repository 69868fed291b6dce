// The disk image backend: a FAT12, FAT16 or FAT32 volume inside an image
// file, read as DOS reads it (contract in drive.h). Plain portable code: the
// image is read only through its virtual disk (vdisk.h), never written.
//
// Where the volumes are. Sector 0 of the image is either the volume's own
// boot sector (a floppy, an unpartitioned card: one volume) or a master boot
// record: 0x55 0xAA at byte 510 and four 16-byte partition entries from byte
// 446, each type at +4, first sector at +8 and sector count at +12 (32-bit).
// FAT types 0x01, 0x04, 0x06, 0x0B, 0x0C and 0x0E are volumes, in table
// order; an extended partition (0x05, 0x0F) holds a chain of extended boot
// records, each with the same table: its entry 1 a logical drive, first
// sector counted from that record, its entry 2 the next record, counted from
// the extended partition's start. The logical drives follow the primaries.
// Sector numbers in the tables count the disk's logical sectors: 512 bytes,
// unless the first volume's boot sector is found only with 1024, 2048 or
// 4096 and says so itself.
//
// The boot sector (little-endian): bytes per sector at 11 (16-bit), sectors
// per cluster at 13 (8), reserved sectors at 14 (16), FAT count at 16 (8),
// root directory entries at 17 (16), sectors at 19 (16; 0: the 32-bit count
// at 32), sectors per FAT at 22 (16; 0: the 32-bit count at 36), FAT32's
// flags at 40 (16; bit 7: the FATs not mirrored, bits 0-3 then the one
// used), the root's first cluster at 44 (FAT32), 0x55 0xAA at 510. The FATs
// follow the reserved sectors, the FAT12/16 root directory the FATs, then
// the data area, cluster 2 first. The cluster count alone says which FAT
// this is: below 4085 FAT12, below 65525 FAT16, else FAT32 (28-bit entries).
//
// A directory entry is 32 bytes: name at 0 (8, blank-padded; 0xE5 deleted,
// 0x05 stands for 0xE5, 0 ends the directory), extension at 8 (3), attribute
// at 11 (0x0F: a long-name piece), high 16 bits of the first cluster at 20
// (FAT32), time at 22, date at 24, low 16 bits of the first cluster at 26,
// size at 28 (32-bit).
//
// The FAT is read a sector at a time as chains need it, through a small
// cache guarded by a lock; directories are read a cluster at a time.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/codepage.h"
#include "platform/config.h"
#include "platform/dosname.h"
#include "platform/drive.h"
#include "platform/env.h"
#include "platform/le.h"
#include "platform/vdisk.h"

namespace plat {
namespace {

constexpr uint32_t kMaxDirEnts = 65536;  // the longest directory DOS keeps
constexpr uint32_t kCacheSlots = 64;     // FAT sectors kept
constexpr int kMaxEbrs = 128;            // logical drives looked for
// The six attribute bits an entry keeps; all four low ones mark a piece of
// a long name.
constexpr uint8_t kAttrBits = kFindMask | kAttrLabel;
constexpr uint8_t kLongName = kAttrRdOnly | kAttrHidden | kAttrSystem | kAttrLabel;

bool fatPart(uint8_t t) {
  return t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0B || t == 0x0C || t == 0x0E;
}
bool extPart(uint8_t t) { return t == 0x05 || t == 0x0F; }
bool pow2(uint32_t v) { return v && !(v & (v - 1)); }

// The geometry of one volume, from its boot sector.
struct FatGeo {
  uint32_t secSz;
  uint32_t clusSz;   // bytes
  int bits;          // 12, 16 or 32
  uint64_t fatOff;   // the first FAT, bytes from the start of the image
  uint64_t fatLen;   // bytes of one FAT
  uint64_t rootOff;  // FAT12/16: the root directory
  uint32_t rootEnts;
  uint32_t rootClus;  // FAT32
  uint64_t dataOff;   // cluster 2
  uint32_t clusCnt;   // clusters 2 .. clusCnt + 1
  uint64_t imgLen;    // bytes in the image file
};

// The fault in boot sector b, whose signature and sector size are known
// good (the volume starts at off in an image of len bytes), or null with
// *g filled.
const char* readBoot(const uint8_t* b, uint64_t off, uint64_t len, FatGeo* g) {
  uint32_t bps = getW(b + 11), spc = b[13], rsv = getW(b + 14), nFat = b[16];
  uint32_t rootEnts = getW(b + 17);
  uint32_t tot = getW(b + 19) ? getW(b + 19) : getD(b + 32);
  uint32_t fatSz = getW(b + 22) ? getW(b + 22) : getD(b + 36);
  if (!pow2(spc)) return "sectors per cluster not a power of two";
  if (rsv == 0 || nFat == 0 || fatSz == 0 || tot == 0) return "bad boot sector";
  uint64_t rootSecs = ((uint64_t)rootEnts * 32 + bps - 1) / bps;
  uint64_t first = rsv + (uint64_t)nFat * fatSz + rootSecs;
  if (first >= tot) return "bad boot sector";
  uint64_t clus = (tot - first) / spc;
  g->secSz = bps;
  g->clusSz = bps * spc;
  g->bits = clus < 4085 ? 12 : clus < 65525 ? 16 : 32;
  if (g->bits == 32 && clus > 0x0FFFFFF5) clus = 0x0FFFFFF5;
  g->clusCnt = (uint32_t)clus;
  g->fatOff = off + (uint64_t)rsv * bps;
  g->fatLen = (uint64_t)fatSz * bps;
  g->rootOff = g->fatOff + (uint64_t)nFat * g->fatLen;
  // A FAT32 volume whose FATs are not mirrored keeps its chains in the
  // one its flags name; the others may be stale.
  uint32_t flags = getW(b + 40), active = g->bits == 32 && (flags & 0x80) ? flags & 0x0F : 0;
  if (active >= nFat) return "bad boot sector";
  g->fatOff += active * g->fatLen;
  g->rootEnts = rootEnts;
  g->rootClus = g->bits == 32 ? getD(b + 44) & 0x0FFFFFFF : 0;
  g->dataOff = off + first * bps;
  g->imgLen = len;
  if (g->bits == 32 ? rootEnts != 0 : rootEnts == 0) return "bad root directory";
  if (g->fatLen * 8 < ((uint64_t)clus + 2) * (uint64_t)g->bits) return "FAT too small";
  if (g->fatOff + g->fatLen > len) return "FAT beyond the end of the file";
  if (g->dataOff + clus * g->clusSz > len) return "data area beyond the end of the file";
  if (g->bits == 32 && (g->rootClus < 2 || g->rootClus > clus + 1))
    return "cluster number out of range";
  return nullptr;
}

// A boot sector begins with a jump (EB xx or E9 xx xx); an MBR need not.
bool looksBoot(const uint8_t* b) { return b[0] == 0xEB || b[0] == 0xE9; }

class FatImage : public DriveBackend {
 public:
  FatImage(std::unique_ptr<Vdisk> d, const std::string& file, const FatGeo& g)
      : disk(std::move(d)), file(file), g(g), slots(kCacheSlots) {}
  int list(const DirLoc& d, Listing* out) const override;
  // A cluster two directories claim is told against the one listed second.
  int orderFree() const override { return 0; }
  DirLoc sub(const DirLoc& d, const std::vector<DirId>& chain, const DirEnt& e) const override {
    DirLoc s;
    s.path = d.path + "\\" + e.name;
    s.at = e.at;
    s.above = chain;
    return s;
  }

 private:
  struct Slot {
    uint64_t sec = ~(uint64_t)0;  // FAT sector held, none at first
    std::vector<uint8_t> b;
  };
  int readAll(uint64_t pos, void* buf, uint32_t n) const;
  int fatByte(uint64_t at, uint8_t* v) const;
  const char* next(uint32_t c, uint32_t* n) const;
  const char* claim(uint32_t clus, uint64_t owner) const;
  std::string fault(const std::string& path, const char* what) const {
    // A path inside the image is the code page's bytes: shown in UTF-8.
    return "image '" + printable(file) + "': directory '" +
           printable(tapePage().toUtf8(path.empty() ? "\\" : path)) + "': " + what;
  }

  std::unique_ptr<Vdisk> disk;
  std::string file;
  FatGeo g;
  mutable std::mutex mu;  // guards what follows
  mutable std::vector<Slot> slots;
  // Which directory entry each directory's first cluster was reached by:
  // two reaching one makes a walk of the tree grow without end.
  mutable std::map<uint32_t, uint64_t> owners;
};

// Every read lies inside the image, whatever the volume's fields claim.
int FatImage::readAll(uint64_t pos, void* buf, uint32_t n) const {
  if (pos > g.imgLen || n > g.imgLen - pos) return 0;
  countRead();
  return disk->readAt(pos, buf, n) == (int32_t)n;
}

int FatImage::fatByte(uint64_t at, uint8_t* v) const {
  uint64_t sec = at / g.secSz;
  std::lock_guard<std::mutex> lk(mu);
  Slot& s = slots[sec % kCacheSlots];
  if (s.sec != sec) {
    s.b.resize(g.secSz);
    s.sec = ~(uint64_t)0;
    if (!readAll(g.fatOff + sec * g.secSz, s.b.data(), g.secSz)) return 0;
    s.sec = sec;
  }
  *v = s.b[at % g.secSz];
  return 1;
}

// The cluster after c in its chain (*n 0: the chain ends), or the fault.
const char* FatImage::next(uint32_t c, uint32_t* n) const {
  uint64_t at = g.bits == 12 ? (uint64_t)c * 3 / 2 : (uint64_t)c * (uint64_t)(g.bits / 8);
  uint8_t b[4] = {0, 0, 0, 0};
  for (int i = 0; i < (g.bits == 12 ? 2 : g.bits / 8); i++)
    if (!fatByte(at + i, &b[i])) return "can't read the FAT";
  // The top values of an entry: reserved from top - 15, bad at top - 8,
  // end of chain from top - 7.
  uint32_t v, top;
  if (g.bits == 12) {
    v = getW(b);
    v = (c & 1) ? v >> 4 : v & 0xFFF;
    top = 0xFFF;
  } else if (g.bits == 16) {
    v = getW(b);
    top = 0xFFFF;
  } else {
    v = getD(b) & 0x0FFFFFFF;
    top = 0x0FFFFFFF;
  }
  *n = 0;
  if (v >= top - 7) return nullptr;
  if (v == top - 8) return "chain runs into a bad cluster";
  if (v == 0) return "chain runs into a free cluster";
  if (v == 1 || v >= top - 15) return "chain runs into a reserved cluster";
  if (v > g.clusCnt + 1) return "cluster number out of range";
  *n = v;
  return nullptr;
}

const char* FatImage::claim(uint32_t clus, uint64_t owner) const {
  std::lock_guard<std::mutex> lk(mu);
  auto r = owners.emplace(clus, owner);
  return r.second || r.first->second == owner ? nullptr : "cross-linked with another directory";
}

int FatImage::list(const DirLoc& d, Listing* out) const {
  out->chain = d.above;
  // at: the first cluster (0: the root) and, above bit 32, the entry's
  // place in its parent directory.
  uint32_t clus = (uint32_t)d.at;
  bool root = d.above.empty();
  if (!root && clus == 0) clus = g.rootClus;  // ".." style: the root
  uint32_t self = root ? g.rootClus : clus;
  const char* bad = nullptr;
  for (const DirId& a : d.above)
    if (a.a == self) bad = "directory loop";
  if (!bad && !(root && g.bits != 32) && (self < 2 || self > g.clusCnt + 1))
    bad = "cluster number out of range";
  if (!bad && !root) bad = claim(self, d.above.back().a << 16 | (d.at >> 32));
  if (bad) {
    out->warn.push_back(fault(d.path, bad));
    return -1;
  }
  out->chain.push_back(DirId{self, 0});

  std::vector<uint8_t> buf;
  std::unordered_set<uint32_t> seen;
  bool fixed = root && g.bits != 32;
  uint32_t slotsRead = 0;
  uint32_t c = self;
  for (;;) {
    uint32_t n = fixed ? g.rootEnts * 32 : g.clusSz;
    buf.resize(n);
    uint64_t pos = fixed ? g.rootOff : g.dataOff + (uint64_t)(c - 2) * g.clusSz;
    if (!readAll(pos, buf.data(), n)) bad = "can't read it";
    for (uint32_t i = 0; !bad && i + 32 <= n; i += 32, slotsRead++) {
      const uint8_t* p = buf.data() + i;
      if (p[0] == 0) return 1;
      if (slotsRead >= kMaxDirEnts) bad = "longer than 65536 entries";
      uint8_t attr = p[11];
      if (bad || p[0] == 0xE5 || (attr & kAttrBits) == kLongName || (attr & kAttrLabel)) continue;
      DirEnt e;
      std::string base((const char*)p, 8), ext((const char*)p + 8, 3);
      if (base[0] == 0x05) base[0] = (char)0xE5;
      while (!base.empty() && base.back() == ' ') base.pop_back();
      while (!ext.empty() && ext.back() == ' ') ext.pop_back();
      e.name = ext.empty() ? base : base + "." + ext;
      // A '.' inside the stored name or extension is a fault of the entry,
      // not of the name: the dot is DOS's own, between the two parts.
      bool ok = e.name == "." || e.name == ".." ||
                (!base.empty() && isDosName(e.name) && base.find('.') == std::string::npos &&
                 ext.find('.') == std::string::npos);
      if (!ok) {
        out->nameWarn.push_back("skipping '" +
                                printable(tapePage().toUtf8(d.path + "\\" + e.name)) +
                                "' in image '" + printable(file) + "': not a DOS name");
        continue;
      }
      e.attr = attr & kAttrBits;
      e.shown = true;
      e.time = getW(p + 22);
      e.date = getW(p + 24);
      e.size = (attr & kAttrDir) ? 0 : getD(p + 28);
      uint32_t first = getW(p + 26) | (g.bits == 32 ? (uint32_t)getW(p + 20) << 16 : 0);
      e.at = (uint64_t)first | (uint64_t)(slotsRead & 0xFFFF) << 32;
      out->ents.push_back(std::move(e));
    }
    if (bad) break;
    if (fixed) return 1;
    bad = next(c, &c);
    if (bad || c == 0) break;
    // Past the first cluster: a chain that comes back to one it went
    // through would be read for ever.
    if (!seen.insert(c).second || c == self) bad = "cluster chain loops";
  }
  if (!bad) return 1;
  out->ents.clear();
  out->warn.assign(1, fault(d.path, bad));
  return -1;
}

}  // namespace

DriveRef imageDrive(const std::string& file, int vol, std::string* err) {
  bool ioErr = false;  // a read failed: whatever it led to, say that
  auto fail = [&](const std::string& what) {
    *err = "image '" + printable(file) + "': " + (ioErr ? "can't read it" : what);
    return DriveRef();
  };
  std::string diskErr;
  std::unique_ptr<Vdisk> disk = openVdisk(file, &diskErr);
  if (!disk) return fail(diskErr);
  uint64_t len = disk->length();
  std::vector<uint8_t> s0(512), b(4096);
  auto rd = [&](uint64_t pos, uint8_t* to, uint32_t n) {
    if (pos + n > (uint64_t)len) return false;
    countRead();
    int32_t got = disk->readAt(pos, to, n);
    ioErr |= got != (int32_t)n;
    return got == (int32_t)n;
  };
  if (!rd(0, s0.data(), 512)) return fail("no FAT volume (shorter than one sector)");
  if (getW(&s0[510]) != 0xAA55) return fail("no FAT volume (no boot signature)");
  // The volumes' first sectors, in logical sectors, in DOS's order: the
  // primaries, then the logical drives along the chain of records, which
  // ends where it comes back to one. A record is read at 512 bytes a
  // sector first, and again at the size the first volume's boot sector
  // shows, if it differs.
  std::vector<uint64_t> vols;
  uint64_t extAt = 0;
  for (int i = 0; i < 4; i++) {
    const uint8_t* p = &s0[446 + 16 * i];
    if (fatPart(p[4]) && getD(p + 8)) vols.push_back(getD(p + 8));
    if (extPart(p[4]) && !extAt) extAt = getD(p + 8);
  }
  std::vector<uint64_t> prim = vols;
  auto walk = [&](uint32_t unit) {
    std::vector<uint64_t> v = prim;
    std::vector<uint8_t> r(512);
    uint64_t at = extAt;
    std::unordered_set<uint64_t> seen = {at};
    for (int k = 0; at && k < kMaxEbrs; k++) {
      if (!rd(at * unit, r.data(), 512) || getW(&r[510]) != 0xAA55) break;
      const uint8_t* p = &r[446];
      if (fatPart(p[4]) && getD(p + 8)) v.push_back(at + getD(p + 8));
      uint64_t nx = extPart(p[20]) ? extAt + getD(p + 24) : 0;
      at = nx && seen.insert(nx).second ? nx : 0;
    }
    return v;
  };
  // Whether a boot sector that says its sectors are u bytes begins there.
  auto says = [&](uint64_t first, uint32_t u) {
    return rd(first * u, b.data(), 512) && looksBoot(b.data()) && getW(&b[11]) == u;
  };
  uint32_t unit = 512;
  vols = walk(unit);
  // None so: on a disk of larger sectors whose volumes are all logical
  // drives, the records lie where that size puts them.
  for (uint32_t u = 1024; vols.empty() && extAt && u <= 4096; u *= 2) {
    std::vector<uint64_t> v = walk(u);
    if (!v.empty() && says(v[0], u)) {
      vols = v;
      unit = u;
    }
  }
  for (int pass = 0; pass < 2; pass++) {
    uint32_t found = 0;
    for (uint32_t u = 512; u <= 4096 && !found && !vols.empty(); u *= 2)
      if (says(vols[0], u)) found = u;
    if (found == unit || !found) break;
    unit = found;
    if (!pass) vols = walk(unit);
  }
  // Sector 0 is the volume's own boot sector when it reads as one, or
  // when it names no FAT partition but begins as one.
  FatGeo g;
  const char* why = nullptr;
  // The fault in the boot sector at off, or null with g filled.
  auto boot = [&](uint64_t off) -> const char* {
    uint32_t bps = getW(&b[11]);
    if (getW(&b[510]) != 0xAA55) return "no boot signature";
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return "bad sector size";
    if (!rd(off, b.data(), bps)) return "boot sector beyond the end of the file";
    return readBoot(b.data(), off, (uint64_t)len, &g);
  };
  bool whole = looksBoot(s0.data());
  if (whole) {
    std::copy(s0.begin(), s0.end(), b.begin());
    why = boot(0);
    whole = !why || vols.empty();
  }
  if (whole) {
    if (why) return fail(why);
    if (vol != 1) return fail("no volume " + std::to_string(vol) + " (1 found)");
  } else {
    if (vols.empty()) return fail("no FAT volume (no boot sector, no FAT partition)");
    if (vol < 1 || (size_t)vol > vols.size())
      return fail("no volume " + std::to_string(vol) + " (" + std::to_string(vols.size()) +
                  " found)");
    uint64_t off = vols[vol - 1] * unit;
    std::string which = "volume " + std::to_string(vol) + ": ";
    if (!rd(off, b.data(), 512)) return fail(which + "beyond the end of the file");
    if (!looksBoot(b.data())) return fail(which + "no boot sector");
    if ((why = boot(off))) return fail(which + why);
  }
  return std::make_shared<FatImage>(std::move(disk), file, g);
}

}  // namespace plat
