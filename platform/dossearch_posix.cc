// DOS directory search over a POSIX file system.
//
// A directory is read once, when a search first needs it: one listing
// (opendir/readdir) and one stat per entry, links followed. The entries are
// kept sorted by reported name for the rest of the process, so the tape
// pass's lookups of single paths and the disk pass's "*.*" walk that
// follows are served from memory. Each cached directory holds the listings
// of the subdirectories looked into below it, so resolving a path costs one
// binary search per component and no host call once its directories are
// known. Listings are shared-owned: a running search keeps its own alive
// across dirCacheReset.
//
// Path rules beyond those of dossearch.h: empty components ("\\" or a
// trailing '\') are ignored, as a POSIX host ignores "//"; "." and ".." are
// not names in any listing, so a path cannot climb above its drive; a path
// without a drive starts at the host root.
//
// A directory reached through a link that leads back to itself or to one
// of the directories above it is not reported (with a "skipping" warning):
// following it would make the disk walk endless.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dossearch.h"
#include "platform/dossearch_host.h"
#include "platform/dossearch_stats.h"

namespace plat {
namespace {

constexpr uint8_t kAttrRdOnly = 0x01;
constexpr uint8_t kAttrDir = 0x10;
constexpr uint8_t kAttrArch = 0x20;
constexpr uint8_t kAttrMasked = 0x02 | 0x04 | 0x10;  // reported only when asked for

struct DirList;
typedef std::shared_ptr<DirList> ListRef;

struct Ent {
  std::string host;  // name in the host directory
  std::string name;  // reported (upper-cased) name
  uint8_t attr;
  bool shown;  // the one entry of its reported name that a listing reports
  uint16_t time;
  uint16_t date;
  uint32_t size;
  ListRef sub;  // this directory's listing, once a path went through it
};

struct DirId {
  dev_t dev;
  ino_t ino;
};

struct DirList {
  std::string path;          // host path
  bool ok = false;           // the directory could be read
  std::vector<Ent> ents;     // by (name, host), bytes unsigned
  std::vector<DirId> chain;  // this directory and those above it, for loops
};

DirSearchStats counters;
int unreadCount = 0;  // directories that exist but could not be read
// The listing of each drive's directory. Never destroyed: the listings
// live until the process ends, and freeing them one by one at exit is
// only time spent.
std::map<std::string, ListRef>& roots = *new std::map<std::string, ListRef>;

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

std::string upper(const std::string& s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return u;
}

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

// The entries of the directory being read, in the host's order, and their
// sorted order: kept between listings for their capacity.
std::vector<Ent> readEnts;
std::vector<uint32_t> readOrder;

ListRef listDir(const std::string& path, const std::vector<DirId>& above) {
  ListRef l = std::make_shared<DirList>();
  l->path = path;
  l->chain = above;
  counters.listings++;
  DIR* d = opendir(path.c_str());
  if (!d) {
    if (errno != ENOENT && errno != ENOTDIR) {
      std::fprintf(stderr, "can't read directory '%s'\n", printable(path).c_str());
      unreadCount++;
    }
    return l;
  }
  struct stat ds;
  if (fstat(dirfd(d), &ds) == 0) l->chain.push_back(DirId{ds.st_dev, ds.st_ino});
  tzset();  // localtime_r need not notice a changed TZ by itself
  std::vector<std::string> warn;
  readEnts.clear();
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
    counters.stats++;
    if (fstatat(dirfd(d), de->d_name, &st, 0) != 0) {
      // A link that leads nowhere is simply not there; any other failure
      // hides an entry that exists, so say so.
      if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
        warn.push_back("skipping '" + printable(join(path, host)) + "': can't read its attributes");
      continue;
    }
    Ent e;
    if (S_ISDIR(st.st_mode)) {
      bool loop = false;
      for (const DirId& a : l->chain) loop |= a.dev == st.st_dev && a.ino == st.st_ino;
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
    e.name = upper(host);
    e.host = std::move(host);
    e.shown = false;
    readEnts.push_back(std::move(e));
  }
  closedir(d);
  if (!ok) {
    std::fprintf(stderr, "can't read directory '%s'\n", printable(path).c_str());
    unreadCount++;
    return l;
  }
  // Sorted by index and moved once: an entry is too big to move about.
  readOrder.resize(readEnts.size());
  for (size_t i = 0; i < readOrder.size(); i++) readOrder[i] = (uint32_t)i;
  std::sort(readOrder.begin(), readOrder.end(), [](uint32_t x, uint32_t y) {
    const Ent& a = readEnts[x];
    const Ent& b = readEnts[y];
    int c = a.name.compare(b.name);
    return c < 0 || (c == 0 && a.host < b.host);
  });
  l->ents.reserve(readOrder.size());
  for (uint32_t i : readOrder) l->ents.push_back(std::move(readEnts[i]));
  // Of host names that upper-case alike, report the one a lookup of the
  // upper-case name resolves to: the upper-case one, else the smallest.
  for (size_t i = 0, j; i < l->ents.size(); i = j) {
    size_t win = i;
    for (j = i; j < l->ents.size() && l->ents[j].name == l->ents[i].name; j++)
      if (l->ents[j].host == l->ents[j].name) win = j;
    l->ents[win].shown = true;
    for (size_t k = i; k < j; k++)
      if (k != win)
        warn.push_back("skipping '" + printable(join(path, l->ents[k].host)) +
                       "': same DOS name as '" + printable(join(path, l->ents[win].host)) + "'");
  }
  std::sort(warn.begin(), warn.end());
  for (const std::string& w : warn) std::fprintf(stderr, "%s\n", w.c_str());
  l->ok = true;
  return l;
}

// The entry a component names: equal byte for byte, else the smallest
// host name that upper-cases like it; null when none does.
Ent* lookup(DirList& l, const std::string& comp) {
  std::string u = upper(comp);
  auto lo = std::lower_bound(l.ents.begin(), l.ents.end(), u,
                             [](const Ent& e, const std::string& k) { return e.name < k; });
  auto it = lo;
  for (; it != l.ents.end() && it->name == u; ++it)
    if (it->host == comp) return &*it;
  return lo != it ? &*lo : nullptr;
}

ListRef subList(DirList& l, Ent& e) {
  if (!e.sub) e.sub = listDir(join(l.path, e.host), l.chain);
  return e.sub;
}

bool maskOk(uint8_t attr, int mask) { return (attr & kAttrMasked & ~mask) == 0; }

// '*' any run, '?' one character; both strings upper-cased. Greedy with
// one back-track point, so many '*' cost no more than one.
bool wild(const char* p, const char* s) {
  const char* star = nullptr;
  const char* mark = nullptr;
  while (*s) {
    if (*p == '?' || (*p && *p != '*' && *p == *s)) {
      p++;
      s++;
    } else if (*p == '*') {
      if (!p[1]) return true;  // a last '*' takes the rest
      star = p++;
      mark = s;
    } else if (star) {
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (*p == '*') p++;
  return *p == 0;
}

// As DOS does, a trailing ".*" also matches a name without an extension,
// so "*.*" matches every name: stem is the pattern without it, or null
// when the pattern has none.
bool patMatch(const std::string& pat, const std::string* stem, const std::string& name) {
  return (stem && wild(stem->c_str(), name.c_str())) || wild(pat.c_str(), name.c_str());
}

void fill(FindEntry* e, const Ent& x) {
  e->name = x.name;
  e->attr = x.attr;
  e->time = x.time;
  e->date = x.date;
  e->size = x.size;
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

namespace {

// The host directory the drive of the DOS path p (len bytes) stands for,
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

std::string dosToHost(const std::string& p, std::vector<std::string>* comps) {
  size_t at;
  std::string base = driveBase(p.data(), p.size(), &at);
  comps->clear();
  while (at <= p.size()) {
    size_t end = p.find('\\', at);
    if (end == std::string::npos) end = p.size();
    if (end > at) comps->push_back(p.substr(at, end - at));
    at = end + 1;
  }
  return base;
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
    ListRef& root = roots[base];
    if (!root) root = listDir(base, {});
    l = root;
    std::string comp;
    size_t i = at;
    while (i < nameAt) {
      size_t j = i;
      while (j < nameAt && path[j] != '\\') j++;
      if (j > i) {
        if (!l->ok) return 0;
        comp.assign(path + i, j - i);
        Ent* x = lookup(*l, comp);
        if (!x || !(x->attr & kAttrDir)) return 0;
        l = subList(*l, *x);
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
    Ent* x = lookup(*l, last);
    if (!x || !maskOk(x->attr, mask)) return 0;
    fill(e, *x);
    return 1;
  }
  if (!st) st = new State;
  st->list = l;
  st->pos = 0;
  st->pat = upper(last);
  size_t n = st->pat.size();
  st->dotStar = n >= 2 && st->pat[n - 2] == '.' && st->pat[n - 1] == '*';
  if (st->dotStar) st->stem.assign(st->pat, 0, n - 2);
  st->mask = mask;
  return next(e);
}

int DirSearch::next(FindEntry* e) {
  if (!st || !st->list) return 0;
  const std::vector<Ent>& v = st->list->ents;
  while (st->pos < v.size()) {
    const Ent& x = v[st->pos++];
    if (x.shown && maskOk(x.attr, st->mask) &&
        patMatch(st->pat, st->dotStar ? &st->stem : nullptr, x.name)) {
      fill(e, x);
      return 1;
    }
  }
  st->list.reset();
  return 0;
}

void dirCacheReset() {
  roots.clear();
  lastDir = LastDir();
}

DirSearchStats dirSearchStats() { return counters; }

int unreadDirs() { return unreadCount; }

}  // namespace plat
