// DOS directory search over any kind of drive: the drive mapping, paths,
// the listing cache, lookups, wildcards and masks. A drive's backend
// (drive.h) only lists one directory.
//
// A directory is listed once, when a search first needs it, and its
// listing is kept for the rest of the process, so the tape pass's lookups
// of single paths and the disk pass's "*.*" walk that follows are served
// from memory. Each cached listing holds the listings of the
// subdirectories looked into below it, so resolving a path costs one
// binary search per component and no host call once its directories are
// known. Listings are shared-owned: a running search keeps its own alive
// across dirCacheReset.
//
// Path rules beyond those of dossearch.h: empty components ("\\" or a
// trailing '\') are ignored, as a POSIX host ignores "//"; "." and ".." are
// never found by a lookup, so a path cannot climb above its drive; a path
// without a drive starts at the host root.
#include "platform/dossearch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dosname.h"
#include "platform/dossearch_stats.h"
#include "platform/drive.h"
#include "platform/isdir.h"

namespace plat {
namespace {

constexpr uint8_t kAttrDir = 0x10;
constexpr uint8_t kAttrMasked = 0x02 | 0x04 | 0x10;  // reported only when asked for

struct DirList;
typedef std::shared_ptr<DirList> ListRef;

struct DirList {
  DriveRef drv;
  DirLoc loc;
  bool ok = false;               // the directory could be read
  std::vector<DirEnt> ents;      // in the order searches report them
  std::vector<ListRef> subs;     // per entry: its listing, once a path went through it
  std::vector<uint32_t> byName;  // entries by (name, index); empty when ents are by name
  std::vector<DirId> chain;
};

std::atomic<uint64_t> nListings{0};
std::atomic<uint64_t> nStats{0};
std::atomic<uint64_t> nReads{0};
std::atomic<int> unreadCount{0};  // directories that exist but could not be read

// A mapped drive: its backend and the listing of its root.
struct Drive {
  DriveRef drv;
  bool there = false;    // its root directory exists
  std::string rootPath;  // the root's DirLoc::path
  ListRef root;
};

// The drives by the host text they were mapped from. Never destroyed: the
// listings live until the process ends, and freeing them one by one at
// exit is only time spent.
std::map<std::string, Drive>& drives = *new std::map<std::string, Drive>;

// The directory the last search resolved: the tape pass looks up the files
// of one directory one after another, and need not walk down to it again.
// dir is the DOS path's text between the drive and its last '\' (a name
// followed it): a later path with the same base and the same text there
// names the same directory, so it is recognised without being split.
struct LastDir {
  std::string base;
  std::string dir;
  ListRef list;  // null when none is remembered
} lastDir;

ListRef listDir(const DriveRef& drv, DirLoc loc) {
  ListRef l = std::make_shared<DirList>();
  l->drv = drv;
  l->loc = std::move(loc);
  nListings++;
  Listing out;
  int r = drv->list(l->loc, &out);
  for (const std::string& w : out.warn) std::fprintf(stderr, "%s\n", w.c_str());
  if (r < 0) unreadCount++;
  if (r <= 0) return l;
  l->ents = std::move(out.ents);
  l->chain = std::move(out.chain);
  l->subs.resize(l->ents.size());
  const std::vector<DirEnt>& v = l->ents;
  if (!std::is_sorted(v.begin(), v.end(),
                      [](const DirEnt& a, const DirEnt& b) { return a.name < b.name; })) {
    l->byName.resize(v.size());
    for (size_t i = 0; i < v.size(); i++) l->byName[i] = (uint32_t)i;
    std::stable_sort(l->byName.begin(), l->byName.end(),
                     [&v](uint32_t a, uint32_t b) { return v[a].name < v[b].name; });
  }
  l->ok = true;
  return l;
}

// The drive a host text maps: a directory (or nothing there), a disk
// image file, or "FILE@N" for the N-th volume of one. A bad image gives its
// line once and a drive without a root.
Drive& driveFor(const std::string& base) {
  auto it = drives.find(base);
  if (it != drives.end()) return it->second;
  Drive& d = drives[base];
  int kind = hostKind(base);
  std::string file = base;
  int vol = 1;
  size_t at = base.rfind('@');
  if (kind == 0 && at != std::string::npos && at + 1 < base.size() && base.size() - at <= 4 &&
      base[at + 1] != '0' && base.find_first_not_of("0123456789", at + 1) == std::string::npos &&
      hostKind(base.substr(0, at)) == 2) {
    file = base.substr(0, at);
    vol = std::atoi(base.c_str() + at + 1);
    kind = 2;
  }
  if (kind == 2) {
    std::string err;
    d.drv = imageDrive(file, vol, &err);
    if (!d.drv) std::fprintf(stderr, "%s\n", err.c_str());
    d.there = d.drv != nullptr;
  } else {
    d.drv = hostDrive();
    d.there = kind == 1;
    d.rootPath = base;
  }
  return d;
}

ListRef rootList(const std::string& base) {
  Drive& d = driveFor(base);
  if (!d.root && !d.drv) d.root = std::make_shared<DirList>();
  if (!d.root) {
    DirLoc loc;
    loc.path = d.rootPath;
    d.root = listDir(d.drv, std::move(loc));
  }
  return d.root;
}

// The entry a component names (the rule in drive.h), or -1.
long lookup(const DirList& l, const std::string& comp) {
  if (comp == "." || comp == "..") return -1;
  std::string u(comp);
  upCase(u);
  const std::vector<DirEnt>& v = l.ents;
  if (l.byName.empty()) {
    auto lo = std::lower_bound(v.begin(), v.end(), u,
                               [](const DirEnt& e, const std::string& k) { return e.name < k; });
    auto it = lo;
    for (; it != v.end() && it->name == u; ++it)
      if (it->host == comp) return it - v.begin();
    return lo != it ? lo - v.begin() : -1;
  }
  auto lo = std::lower_bound(l.byName.begin(), l.byName.end(), u,
                             [&v](uint32_t i, const std::string& k) { return v[i].name < k; });
  auto it = lo;
  for (; it != l.byName.end() && v[*it].name == u; ++it)
    if (v[*it].host == comp) return *it;
  return lo != it ? (long)*lo : -1;
}

ListRef subList(DirList& l, size_t i) {
  if (!l.subs[i]) l.subs[i] = listDir(l.drv, l.drv->sub(l.loc, l.chain, l.ents[i]));
  return l.subs[i];
}

bool maskOk(uint8_t attr, int mask) { return (attr & kAttrMasked & ~mask) == 0; }

// As DOS does, a trailing ".*" also matches a name without an extension,
// so "*.*" matches every name: stem is the pattern without it, or null
// when the pattern has none. The pattern is upper case, as the names.
bool patMatch(const std::string& pat, const std::string* stem, const std::string& name) {
  return (stem && wildMatch(name.c_str(), stem->c_str(), 1)) ||
         wildMatch(name.c_str(), pat.c_str(), 1);
}

void fill(FindEntry* e, const DirEnt& x) {
  e->name = x.name;
  e->attr = x.attr;
  e->time = x.time;
  e->date = x.date;
  e->size = x.size;
}

// The host text the drive of the DOS path p (len bytes) is mapped from,
// with *at set to where the path goes on after the drive.
const char* driveBase(const char* p, size_t len, size_t* at) {
  *at = 0;
  if (len < 2 || p[1] != ':' || !((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    return "/";
  *at = 2;
  char var[] = "TDRDIFF_DRIVE_X";
  var[sizeof var - 2] = (char)(p[0] & ~0x20);
  const char* v = std::getenv(var);
  return v ? v : "/";
}

}  // namespace

std::string printable(const std::string& path) {
  std::string r;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      r += b;
    } else {
      r += (char)c;
    }
  }
  return r;
}

struct DirSearch::State {
  ListRef list;  // null once the search has ended
  size_t pos = 0;
  std::string pat;
  std::string stem;  // pat without its trailing ".*"
  bool dotStar = false;
  int mask = 0;
};

// The state is made by the first search with a pattern: a lookup of one
// name needs none.
DirSearch::DirSearch() : st(nullptr) {}
DirSearch::~DirSearch() { delete st; }

int DirSearch::first(const char* path, int mask, FindEntry* e) {
  if (st) st->list.reset();
  if (!path) path = "";
  size_t len = std::strlen(path), at;
  const char* base = driveBase(path, len, &at);
  // The last component runs from nameAt to end; the directory's are the
  // non-empty runs between '\' before it.
  size_t end = len;
  while (end > at && path[end - 1] == '\\') end--;
  if (end == at) return 0;
  size_t nameAt = end;
  while (nameAt > at && path[nameAt - 1] != '\\') nameAt--;
  size_t dirLen = nameAt > at ? nameAt - 1 - at : 0;
  // A path ending in '\' names its directory by its last component, so
  // its text is no key for the directory it was looked up in.
  bool keyed = end == len;

  ListRef l;
  if (keyed && lastDir.list && lastDir.base == base &&
      lastDir.dir.compare(0, std::string::npos, path + at, dirLen) == 0) {
    l = lastDir.list;
  } else {
    l = rootList(base);
    std::string comp;
    size_t i = at;
    while (i < nameAt) {
      size_t j = i;
      while (j < nameAt && path[j] != '\\') j++;
      if (j > i) {
        if (!l->ok) return 0;
        comp.assign(path + i, j - i);
        long x = lookup(*l, comp);
        if (x < 0 || !(l->ents[x].attr & kAttrDir)) return 0;
        l = subList(*l, (size_t)x);
      }
      i = j + 1;
    }
    if (keyed) {
      lastDir.base = base;
      lastDir.dir.assign(path + at, dirLen);
      lastDir.list = l;
    }
  }
  std::string last(path + nameAt, end - nameAt);
  if (!l->ok) return 0;
  if (std::none_of(last.begin(), last.end(), [](char c) { return c == '*' || c == '?'; })) {
    long x = lookup(*l, last);
    if (x < 0 || !maskOk(l->ents[x].attr, mask)) return 0;
    fill(e, l->ents[x]);
    return 1;
  }
  if (!st) st = new State;
  st->list = l;
  st->pos = 0;
  st->pat = last;
  upCase(st->pat);
  size_t n = st->pat.size();
  st->dotStar = n >= 2 && st->pat[n - 2] == '.' && st->pat[n - 1] == '*';
  if (st->dotStar) st->stem.assign(st->pat, 0, n - 2);
  st->mask = mask;
  return next(e);
}

int DirSearch::next(FindEntry* e) {
  if (!st || !st->list) return 0;
  const std::vector<DirEnt>& v = st->list->ents;
  while (st->pos < v.size()) {
    const DirEnt& x = v[st->pos++];
    if (x.shown && maskOk(x.attr, st->mask) &&
        patMatch(st->pat, st->dotStar ? &st->stem : nullptr, x.name)) {
      fill(e, x);
      return 1;
    }
  }
  st->list.reset();
  return 0;
}

int isDir(const char* dosPath) {
  if (!dosPath) dosPath = "";
  size_t len = std::strlen(dosPath), at;
  std::string base = driveBase(dosPath, len, &at);
  bool root = true;
  for (size_t i = at; i < len; i++) {
    // No name a search reports holds a wildcard; a search would take one
    // in the last component as a pattern and find some other directory.
    if (dosPath[i] == '*' || dosPath[i] == '?') return 0;
    if (dosPath[i] != '\\') root = false;
  }
  if (root) return driveFor(base).there;
  DirSearch s;
  FindEntry e;
  return s.first(dosPath, 0x37, &e) && (e.attr & kAttrDir) != 0;
}

void dirCacheReset() {
  drives.clear();
  lastDir = LastDir();
}

void countStat() { nStats++; }
void countRead() { nReads++; }

DirSearchStats dirSearchStats() {
  return DirSearchStats{nListings.load(), nStats.load(), nReads.load()};
}

int unreadDirs() { return unreadCount.load(); }

}  // namespace plat
