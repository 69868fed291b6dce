// The host directory backend on a POSIX file system (contract in drive.h,
// what it reports in dossearch.h).
//
// A listing is one opendir/readdir pass and one stat per entry, links
// followed. Entries come sorted by reported name (then host name), so the
// lookups above need no index of their own.
//
// A host name is seen in the run's code page (CodePage::hostDosName): UTF-8
// converted to it (a letter written decomposed as one), anything else
// taken as its bytes, upper-cased with its map. One with no 8.3 form there
// (too long, a letter the page lacks, a byte DOS keeps out of names, a
// leading '.') is not reported, with a "skipping" line.
//
// A directory reached through a link that leads back to itself or to one
// of the directories above it is not reported (with a "skipping" warning):
// following it would make the disk walk endless.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>  // setenv
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/drive.h"

namespace plat {
namespace {

std::string join(const std::string& dir, const std::string& name) {
  bool slash = dir.empty() || dir.back() != '/';
  std::string s;
  s.reserve(dir.size() + slash + name.size());  // a directory's path is kept for the run
  s += dir;
  if (slash) s += '/';
  s += name;
  return s;
}

// localtime_r's answer for t, as a DOS stamp.
void slowStamp(time_t t, uint16_t* time, uint16_t* date) {
  struct tm tm;
  if (localtime_r(&t, &tm))
    packStamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, time,
              date);
  else  // beyond what the host can convert
    packStamp(t < 0 ? 0 : 9999, 1, 1, 0, 0, 0, time, date);
}

// The offset of local time from UTC at t in seconds, when localtime_r can
// tell it and t is no leap second; else 0 with *ok false.
int64_t offsetAt(time_t t, bool* ok) {
  struct tm tm;
  *ok = localtime_r(&t, &tm) && tm.tm_sec < 60;
  if (!*ok) return 0;
  // Days from 1970-01-01 of the civil date (proleptic Gregorian).
  int64_t y = tm.tm_year + 1900LL - (tm.tm_mon < 2);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t m = tm.tm_mon + 1;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + tm.tm_mday - 1;
  int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec - (int64_t)t;
}

// Local time is UTC plus an offset that changes seldom (a daylight-saving
// change, a new rule of the zone). For each hour of UTC a thread meets, the
// offset is asked for at its first and last second: when both agree, every
// stamp of that hour is converted by arithmetic; when not, the hour holds
// a change, and each of its stamps goes to localtime_r. The same results
// as localtime_r for every stamp, one pair of calls per hour instead of a
// call per entry. Kept per thread, for the zone it was made for.
struct HourOffsets {
  static constexpr int kSlots = 256;
  struct Slot {
    int64_t hour = INT64_MIN;
    bool even = false;  // one offset for the whole hour
    int64_t off = 0;
  } slot[kSlots];
};

void dosStamp(time_t t, uint16_t* time, uint16_t* date, HourOffsets& ho) {
  int64_t hour = (int64_t)t / 3600 - ((int64_t)t % 3600 < 0);  // rounded down
  // The first and last hours of time_t, whose seconds the hour's probes
  // cannot all name, lie far beyond what localtime_r converts.
  if (hour <= INT64_MIN / 3600 || hour >= INT64_MAX / 3600) return slowStamp(t, time, date);
  HourOffsets::Slot& s = ho.slot[(uint64_t)hour % HourOffsets::kSlots];
  if (s.hour != hour) {
    bool ok1, ok2;
    s.hour = hour;
    s.off = offsetAt((time_t)(hour * 3600), &ok1);
    s.even = ok1 && offsetAt((time_t)(hour * 3600 + 3599), &ok2) == s.off && ok2;
  }
  if (!s.even) return slowStamp(t, time, date);
  int64_t l = (int64_t)t + s.off;
  int64_t days = (l >= 0 ? l : l - 86399) / 86400;
  int64_t secs = l - days * 86400;
  // The civil date of a day count (proleptic Gregorian).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t mon = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (mon <= 2);
  if (year < 1980 || year > 2107)
    return packStamp(year < 1980 ? 0 : 9999, 1, 1, 0, 0, 0, time, date);
  packStamp((int)year, (int)mon, (int)day, (int)(secs / 3600), (int)(secs / 60 % 60),
            (int)(secs % 60), time, date);
}

// The zone in force: what useZone put there last, and a count of the zones
// put, so each thread starts its offsets afresh on a new one. Until a zone
// is handed, the first listing puts that of an empty environment.
std::mutex zoneMu;
bool zonePut = false, zoneSet = false;  // zoneMu
std::string zoneText;                   // zoneMu
std::atomic<uint64_t> zoneGen{0};

// With zoneMu held. localtime_r knows the zone only from the process's own
// TZ, read by tzset.
void putZone(bool set, const std::string& text) {
  if (zonePut && zoneSet == set && zoneText == text) return;
  if (set)
    setenv("TZ", text.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  zonePut = true;
  zoneSet = set;
  zoneText = text;
  zoneGen++;
}

HourOffsets& offsetsFor() {
  thread_local HourOffsets ho;
  thread_local uint64_t hoGen = 0;
  uint64_t gen = zoneGen.load();
  if (gen == 0) {
    std::lock_guard<std::mutex> lk(zoneMu);
    if (!zonePut) putZone(false, "");
    gen = zoneGen.load();
  }
  if (hoGen != gen) {
    ho = HourOffsets();
    hoGen = gen;
  }
  return ho;
}

std::string cantRead(const std::string& path) {
  return "can't read directory '" + printable(path) + "'";
}

class PosixDrive : public DriveBackend {
 public:
  int list(const DirLoc& d, Listing* out) const override;
  DirLoc sub(const DirLoc& d, const std::vector<DirId>& chain, const DirEnt& e) const override {
    DirLoc s;
    s.path = join(d.path, hostName(e));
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
  HourOffsets& ho = offsetsFor();
  const CodePage& cp = tapePage();
  std::vector<std::string> warn, nameWarn;
  const OwnFile& own = ownFile();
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
    if (host == own.base) {
      struct stat o;
      if (fstatat(dirfd(d), dn, &o, 0) == 0 && !S_ISDIR(o.st_mode) &&
          own.id.a == (uint64_t)o.st_dev && own.id.b == (uint64_t)o.st_ino)
        continue;
    }
    if (!isDosName(host)) {
      nameWarn.push_back("skipping '" + printable(join(path, host)) + "': not a DOS name");
      continue;
    }
    struct stat st;
    countStat();
    if (fstatat(dirfd(d), de->d_name, &st, 0) != 0) {
      // An entry gone since readdir, or a link that leads nowhere, is
      // simply not there. Any other failure hides an entry that exists (a
      // directory that can be listed but not searched hides them all): the
      // listing would be a partial view, so the directory is unreadable.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) continue;
      ok = false;
      break;
    }
    DirEnt e;
    NameFault why;
    e.shown = cp.hostDosName(host, &e.name, &why);
    if (S_ISDIR(st.st_mode)) {
      bool loop = false;
      for (const DirId& a : out->chain)
        loop |= a.a == (uint64_t)st.st_dev && a.b == (uint64_t)st.st_ino;
      if (loop) {
        // One with no DOS name is dropped for that alone, and says so only
        // where such names do.
        if (e.shown)
          warn.push_back("skipping '" + printable(join(path, host)) + "': directory loop");
        else
          nameWarn.push_back("skipping '" + printable(join(path, host)) + "': " + cp.whyNot(why));
        continue;
      }
      e.attr = kAttrDir;
      e.size = 0;
    } else {
      e.attr = kAttrArch | ((st.st_mode & S_IWUSR) ? 0 : kAttrRdOnly);
      e.size = st.st_size > (off_t)0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)st.st_size;
    }
    dosStamp(st.st_mtime, &e.time, &e.date, ho);
    if (!e.shown) {
      // Never reported; kept for a host path that names it (a directory
      // above the tree, where it says nothing).
      nameWarn.push_back("skipping '" + printable(join(path, host)) + "': " + cp.whyNot(why));
      e.host = std::move(host);
    } else if (e.name != host) {  // one string where it is its DOS name, as on trees from DOS
      e.host = std::move(host);
    }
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
    return c < 0 || (c == 0 && hostName(a) < hostName(b));
  });
  std::vector<DirEnt>& v = out->ents;
  v.reserve(order.size());
  for (uint32_t i : order) v.push_back(std::move(got[i]));
  out->warn = std::move(warn);
  out->nameWarn = std::move(nameWarn);
  oneEntryPerName(out, [&path](const DirEnt& e) { return printable(join(path, hostName(e))); });
  return 1;
}

}  // namespace

void useZone(bool set, const std::string& tz) {
  std::lock_guard<std::mutex> lk(zoneMu);
  putZone(set, tz);
}

// A POSIX host has no drives of its own: only a path without one has a
// place of its own, the root.
const char* hostBase(char letter) { return letter ? nullptr : "/"; }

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
