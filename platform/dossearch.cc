// DOS directory search over any kind of drive: paths, lookups, wildcards
// and masks, on the listings of the cache (dircache.h) of the drives the
// mapping names (drivemap.h). A drive's backend (drive.h) only lists one
// directory.
//
// Path rules beyond those of dossearch.h: empty components ("\\" or a
// trailing '\') are ignored, as a POSIX host ignores "//"; "." and ".." are
// never found by a lookup, so a path cannot climb above its drive; a path
// without a drive starts at the host root.
#include "platform/dossearch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/dircache.h"
#include "platform/dosname.h"
#include "platform/drivemap.h"
#include "platform/fileid.h"

namespace plat {
namespace {

constexpr uint8_t kAttrMasked =
    kAttrHidden | kAttrSystem | kAttrDir;  // reported only when asked for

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

uint64_t resets = 0;  // dirCacheReset calls so far

bool maskOk(uint8_t attr, int mask) { return (attr & kAttrMasked & ~mask) == 0; }

// As DOS does, a trailing ".*" also matches a name without an extension,
// so "*.*" matches every name: stem is the pattern without it, or null
// when the pattern has none. The pattern is upper case, as the names.
bool patMatch(const std::string& pat, const std::string* stem, const char* name) {
  return (stem && wildMatch(name, stem->c_str(), 1)) || wildMatch(name, pat.c_str(), 1);
}

// An entry with no DOS name is found only by a lookup of its host name,
// which it then reports.
void fill(FindEntry* e, const DirList& l, size_t i) {
  std::string_view name = l.name(i);
  e->name = name.empty() ? l.host(i) : name;
  const Ent& x = l.ents[i];
  e->attr = x.attr;
  e->time = x.time;
  e->date = x.date;
  e->size = x.size;
}

// The directories the last resolve went down through: a path that begins
// with the same components starts below them, as the tape pass's
// directories and the disk pass's walk come in tree order. text is the
// path resolved, from its first component; each step is where a component
// ends in it and the listing it led to.
struct LastWalk {
  std::string base;
  const DirList* root = nullptr;
  std::string text;
  std::vector<std::pair<size_t, ListRef>> steps;
} lastWalk;

// The listing of the directory whose components run from at to dirEnd in
// path, resolved from the drive's root; null when some component is not a
// directory that could be read. The directories on the way are used, the
// one returned is not yet (useList: its caller says how).
ListRef resolve(const std::string& base, const char* path, size_t at, size_t dirEnd) {
  ListRef l = rootOf(base);
  LastWalk& w = lastWalk;
  size_t i = at, n = dirEnd - at, kept = 0;
  if (w.root == l.get() && w.base == base) {
    for (size_t k = w.steps.size(); k-- > 0;) {
      size_t e = w.steps[k].first;
      if (e <= n && (e == n || path[at + e] == '\\') && w.text.compare(0, e, path + at, e) == 0) {
        l = w.steps[k].second;
        i = at + e;
        kept = k + 1;
        break;
      }
    }
  } else {
    w.base = base;
    w.root = l.get();
  }
  w.steps.resize(kept);
  w.text.assign(path + at, n);
  std::string comp;
  while (i < dirEnd) {
    size_t j = i;
    while (j < dirEnd && path[j] != '\\') j++;
    if (j > i) {
      if (!useList(l)->ok) return nullptr;
      comp.assign(path + i, j - i);
      long x = lookup(*l, comp);
      if (x < 0 || !(l->ents[x].attr & kAttrDir)) return nullptr;
      l = subList(*l, (size_t)x);
      w.steps.emplace_back(j - at, l);
    }
    i = j + 1;
  }
  return l;
}

}  // namespace

struct DirSearch::State {
  ListRef list;  // null once the search has ended
  ListRef dir;   // the directory openDir resolved, from dirPath
  std::string dirPath;
  uint64_t dirGen = 0;  // resets when it was resolved
  size_t hint = 0;      // for lookups in dir (lookup)
  size_t pos = 0;
  std::string pat;
  std::string stem;  // pat without its trailing ".*"
  bool dotStar = false;
  bool every = false;  // the pattern matches every name ("*.*", "*")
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
  const std::string& base = driveBase(path, len, &at);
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
    l = resolve(base, path, at, nameAt);
    if (!l) return 0;
    if (keyed) {
      lastDir.base = base;
      lastDir.dir.assign(path + at, dirLen);
      lastDir.list = l;
    }
  }
  std::string last(path + nameAt, end - nameAt);
  bool wild = std::any_of(last.begin(), last.end(), [](char c) { return c == '*' || c == '?'; });
  if (!useList(l, wild)->ok) return 0;
  if (!wild) {
    long x = lookup(*l, last);
    if (x < 0 || !maskOk(l->ents[x].attr, mask)) return 0;
    fill(e, *l, (size_t)x);
    return 1;
  }
  if (!st) st = new State;
  st->list = l;
  st->pos = 0;
  st->pat = last;
  tapePage().upCase(st->pat);
  size_t n = st->pat.size();
  st->dotStar = n >= 2 && st->pat[n - 2] == '.' && st->pat[n - 1] == '*';
  if (st->dotStar) st->stem.assign(st->pat, 0, n - 2);
  auto stars = [](const std::string& p) { return p.find_first_not_of('*') == std::string::npos; };
  st->every = stars(st->pat) || (st->dotStar && stars(st->stem));
  st->mask = mask;
  return next(e);
}

int DirSearch::next(FindEntry* e) {
  if (!st || !st->list) return 0;
  const DirList& l = *st->list;
  char name[sizeof(Ent::nm) + 1];
  std::string longName;
  while (st->pos < l.ents.size()) {
    size_t i = st->pos++;
    const Ent& x = l.ents[i];
    if (!(x.flags & Ent::kShown) || !maskOk(x.attr, st->mask)) continue;
    if (!st->every) {
      const char* n = name;
      if (x.flags & Ent::kLong) {
        longName = l.name(i);
        n = longName.c_str();
      } else {
        std::memcpy(name, x.nm, x.len);
        name[x.len] = 0;
      }
      if (!patMatch(st->pat, st->dotStar ? &st->stem : nullptr, n)) continue;
    }
    fill(e, l, i);
    return 1;
  }
  st->list.reset();
  return 0;
}

int DirSearch::openDir(const char* path) {
  if (!st) st = new State;
  st->dirPath = path ? path : "";
  size_t at;
  const std::string& base = driveBase(st->dirPath.data(), st->dirPath.size(), &at);
  st->dir = resolve(base, st->dirPath.data(), at, st->dirPath.size());
  st->dirGen = resets;
  st->hint = 0;
  return st->dir && useList(st->dir)->ok;
}

int DirSearch::in(const char* name, int mask, FindEntry* e) {
  if (!st) return 0;
  if (st->dirGen != resets) openDir(std::string(st->dirPath).c_str());  // the cache was dropped
  if (!st->dir || !st->dir->ok) return 0;
  long x = lookup(*st->dir, name, &st->hint);
  if (x < 0 || !maskOk(st->dir->ents[x].attr, mask)) return 0;
  fill(e, *st->dir, (size_t)x);
  return 1;
}

namespace {
OwnFile own;
}

const OwnFile& ownFile() { return own; }

void leaveOutFile(const char* name) {
  FileId id;
  own.base.clear();
  if (!name || !fileIdOf(name, &id)) return;
  std::string n = name;
  own.base = n.substr(n.find_last_of("/\\") + 1);
  own.id = DirId{id.dev, id.ino};
}

void dirCacheReset() {
  prefetchEnd();
  resets++;
  dropDrives();
  lastDir = LastDir();
  lastWalk = LastWalk();
}

}  // namespace plat
