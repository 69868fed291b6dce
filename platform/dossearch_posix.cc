// The host directory backend on a POSIX file system (contract in drive.h,
// what it reports in dossearch.h).
//
// A listing is one opendir/readdir pass and one stat per entry, links
// followed. Entries come sorted by reported name (then host name), so the
// lookups above need no index of their own.
//
// A directory reached through a link that leads back to itself or to one
// of the directories above it is not reported (with a "skipping" warning):
// following it would make the disk walk endless.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/drive.h"

namespace plat {
namespace {

constexpr uint8_t kAttrRdOnly = 0x01;
constexpr uint8_t kAttrDir = 0x10;
constexpr uint8_t kAttrArch = 0x20;

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool dosName(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == '\\' || c == ':' || c == '*' || c == '?') return false;
  return true;
}

void dosStamp(time_t t, uint16_t* time, uint16_t* date) {
  struct tm tm;
  bool lo, hi;
  if (localtime_r(&t, &tm)) {
    lo = tm.tm_year + 1900 < 1980;
    hi = tm.tm_year + 1900 > 2107;
  } else {  // beyond what the host can convert
    lo = t < 0;
    hi = !lo;
  }
  if (lo) {
    *time = 0;
    *date = (uint16_t)(1 << 5 | 1);
  } else if (hi) {
    *time = (uint16_t)(23 << 11 | 59 << 5 | 29);
    *date = (uint16_t)(127 << 9 | 12 << 5 | 31);
  } else {
    int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second stays in its minute
    *time = (uint16_t)(tm.tm_hour << 11 | tm.tm_min << 5 | sec / 2);
    *date = (uint16_t)((tm.tm_year + 1900 - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  }
}

std::string cantRead(const std::string& path) {
  return "can't read directory '" + printable(path) + "'";
}

class PosixDrive : public DriveBackend {
 public:
  int list(const DirLoc& d, Listing* out) const override;
  DirLoc sub(const DirLoc& d, const std::vector<DirId>& chain, const DirEnt& e) const override {
    DirLoc s;
    s.path = join(d.path, e.host);
    s.above = chain;
    return s;
  }
};

int PosixDrive::list(const DirLoc& dir, Listing* out) const {
  const std::string& path = dir.path;
  out->chain = dir.above;
  DIR* d = opendir(path.c_str());
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    out->warn.push_back(cantRead(path));
    return -1;
  }
  struct stat ds;
  if (fstat(dirfd(d), &ds) == 0)
    out->chain.push_back(DirId{(uint64_t)ds.st_dev, (uint64_t)ds.st_ino});
  tzset();  // localtime_r need not notice a changed TZ by itself
  std::vector<std::string> warn;
  // The entries in the host's order, then sorted by index and moved once:
  // an entry is too big to move about. Kept per thread for their capacity.
  thread_local std::vector<DirEnt> got;
  thread_local std::vector<uint32_t> order;
  got.clear();
  bool ok = true;
  for (;;) {
    errno = 0;
    struct dirent* de = readdir(d);
    if (!de) {
      ok = errno == 0;
      break;
    }
    const char* dn = de->d_name;
    if (dn[0] == '.' && (dn[1] == 0 || (dn[1] == '.' && dn[2] == 0))) continue;
    std::string host(dn);
    if (!dosName(host)) {
      warn.push_back("skipping '" + printable(join(path, host)) + "': not a DOS name");
      continue;
    }
    struct stat st;
    countStat();
    if (fstatat(dirfd(d), de->d_name, &st, 0) != 0) {
      // A link that leads nowhere is simply not there; any other failure
      // hides an entry that exists, so say so.
      if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
        warn.push_back("skipping '" + printable(join(path, host)) + "': can't read its attributes");
      continue;
    }
    DirEnt e;
    if (S_ISDIR(st.st_mode)) {
      bool loop = false;
      for (const DirId& a : out->chain)
        loop |= a.a == (uint64_t)st.st_dev && a.b == (uint64_t)st.st_ino;
      if (loop) {
        warn.push_back("skipping '" + printable(join(path, host)) + "': directory loop");
        continue;
      }
      e.attr = kAttrDir;
      e.size = 0;
    } else {
      e.attr = kAttrArch | ((st.st_mode & S_IWUSR) ? 0 : kAttrRdOnly);
      e.size = st.st_size > (off_t)0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)st.st_size;
    }
    dosStamp(st.st_mtime, &e.time, &e.date);
    e.name = host;
    upCase(e.name);
    e.host = std::move(host);
    e.shown = false;
    e.at = 0;
    got.push_back(std::move(e));
  }
  closedir(d);
  if (!ok) {
    out->warn.push_back(cantRead(path));
    return -1;
  }
  order.resize(got.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = (uint32_t)i;
  std::sort(order.begin(), order.end(), [](uint32_t x, uint32_t y) {
    const DirEnt& a = got[x];
    const DirEnt& b = got[y];
    int c = a.name.compare(b.name);
    return c < 0 || (c == 0 && a.host < b.host);
  });
  std::vector<DirEnt>& v = out->ents;
  v.reserve(order.size());
  for (uint32_t i : order) v.push_back(std::move(got[i]));
  // Of host names that upper-case alike, report the one a lookup of the
  // upper-case name resolves to: the upper-case one, else the smallest.
  for (size_t i = 0, j; i < v.size(); i = j) {
    size_t win = i;
    for (j = i; j < v.size() && v[j].name == v[i].name; j++)
      if (v[j].host == v[j].name) win = j;
    v[win].shown = true;
    for (size_t k = i; k < j; k++)
      if (k != win)
        warn.push_back("skipping '" + printable(join(path, v[k].host)) + "': same DOS name as '" +
                       printable(join(path, v[win].host)) + "'");
  }
  std::sort(warn.begin(), warn.end());
  out->warn = std::move(warn);
  return 1;
}

}  // namespace

int hostKind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return 1;
  return S_ISREG(st.st_mode) ? 2 : 0;
}

DriveRef hostDrive() {
  static const DriveRef d = std::make_shared<PosixDrive>();
  return d;
}

}  // namespace plat
