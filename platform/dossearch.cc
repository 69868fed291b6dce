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
// A pool of listing threads (prefetchDirs) may make listings ahead of the
// searches. The cache is then shared: one lock guards making a listing
// and waiting for one; a listing's entries never change once it is done,
// so a done listing is found and read without the lock. Whoever needs a listing first makes it,
// a search that finds one being made waits for it, and the lines a listing
// has for standard error (and its count as unreadable) are given out by
// the searching thread when it first uses the listing, so a run says the
// same things in the same order with any number of threads.
//
// Path rules beyond those of dossearch.h: empty components ("\\" or a
// trailing '\') are ignored, as a POSIX host ignores "//"; "." and ".." are
// never found by a lookup, so a path cannot climb above its drive; a path
// without a drive starts at the host root.
#include "platform/dossearch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/brk.h"
#include "platform/config.h"
#include "platform/dosname.h"
#include "platform/dossearch_stats.h"
#include "platform/drive.h"
#include "platform/isdir.h"

namespace plat {
namespace {

constexpr uint8_t kAttrMasked =
    kAttrHidden | kAttrSystem | kAttrDir;  // reported only when asked for

struct DirList;
typedef std::shared_ptr<DirList> ListRef;

struct DirList {
  DriveRef drv;
  DirLoc loc;
  bool ok = false;           // the directory could be read
  std::vector<DirEnt> ents;  // in the order searches report them
  // Per entry: its listing, once a path went through it. subs owns it and
  // is written once, under the lock, before sub points at it; a thread that
  // sees sub set and the listing done reads both without the lock.
  std::vector<ListRef> subs;
  std::unique_ptr<std::atomic<DirList*>[]> sub;
  std::vector<uint32_t> byName;  // entries by (name, index); empty when ents are by name
  std::vector<DirId> chain;
  std::vector<std::string> warn;  // for standard error, at first use
  bool unread = false;            // exists but could not be read
  std::atomic<bool> done{false};  // listed
  int waiters = 0;                // threads waiting for it to be done (mu)
  bool used = false;              // first use had (the searching thread only)
};

std::atomic<uint64_t> nListings{0};
std::atomic<uint64_t> nStats{0};
// A listing's stats and reads, counted by its thread and added up once it
// is done: one shared counter bumped per entry by several threads costs
// more than the count is worth.
thread_local uint64_t threadStats = 0;
thread_local uint64_t threadReads = 0;
std::atomic<uint64_t> nReads{0};
int unreadCount = 0;  // directories that exist but could not be read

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

uint64_t resets = 0;  // dirCacheReset calls so far

// The listing threads. Made once, never destroyed: a worker may still be
// listing when the process exits.
struct Pool {
  std::mutex mu;
  std::condition_variable made;  // a listing got done
  std::condition_variable work;  // jobs came
  std::condition_variable idle;  // a worker ended a job
  struct Job {
    ListRef at;                      // a drive's root listing
    std::vector<std::string> comps;  // the path below it to list
  };
  std::deque<Job> jobs;
  int busy = 0;     // workers inside a job
  int threads = 0;  // workers made so far, never more than want
  int want = 0;
};
Pool& pool = *new Pool;

// Fills l from its backend; no lock held.
void fillList(DirList& l) {
  nListings++;
  Listing out;
  int r = l.drv->list(l.loc, &out);
  nStats += threadStats;
  nReads += threadReads;
  threadStats = threadReads = 0;
  l.warn = std::move(out.warn);
  l.unread = r < 0;
  if (r <= 0) return;
  l.ents = std::move(out.ents);
  l.chain = std::move(out.chain);
  l.subs.resize(l.ents.size());
  l.sub.reset(new std::atomic<DirList*>[l.ents.size()]());
  const std::vector<DirEnt>& v = l.ents;
  if (!std::is_sorted(v.begin(), v.end(),
                      [](const DirEnt& a, const DirEnt& b) { return a.name < b.name; })) {
    l.byName.resize(v.size());
    for (size_t i = 0; i < v.size(); i++) l.byName[i] = (uint32_t)i;
    std::stable_sort(l.byName.begin(), l.byName.end(),
                     [&v](uint32_t a, uint32_t b) { return v[a].name < v[b].name; });
  }
  l.ok = true;
}

// The searching thread's first use of a listing: its lines and its count.
const ListRef& useList(const ListRef& l) {
  if (!l->used) {
    l->used = true;
    for (const std::string& w : l->warn) std::fprintf(stderr, "%s\n", w.c_str());
    if (l->unread) unreadCount++;
  }
  return l;
}

constexpr int kSpins = 200;

int helpOnce(std::unique_lock<std::mutex>& lk);

// The listing of l's entry i, made here when nobody has begun it, else
// waited for. It lives as long as l.
DirList* claimSub(DirList& l, size_t i) {
  DirList* p = l.sub[i].load(std::memory_order_acquire);
  if (p) {
    if (p->done.load(std::memory_order_acquire)) return p;
    {
      // Being made: list ahead meanwhile rather than idle (with one helper
      // the passes would otherwise keep waiting in step with it).
      std::unique_lock<std::mutex> lk(pool.mu);
      while (!p->done.load(std::memory_order_relaxed) && helpOnce(lk)) {
      }
    }
    // Most listings take some tens of microseconds, less than going to
    // sleep and being woken costs, so look again a while first.
    for (int k = 0; k < kSpins; k++) {
      if (p->done.load(std::memory_order_acquire)) return p;
      std::this_thread::yield();
    }
  }
  // Made outside the lock, so it is held only to look and to put in place.
  ListRef s;
  if (!p) {
    s = std::make_shared<DirList>();
    s->drv = l.drv;
    s->loc = l.drv->sub(l.loc, l.chain, l.ents[i]);
  }
  std::unique_lock<std::mutex> lk(pool.mu);
  p = l.sub[i].load(std::memory_order_relaxed);
  if (!p) {  // so s was made: sub is never set back to null
    l.subs[i] = s;
    p = s.get();
    l.sub[i].store(p, std::memory_order_release);
    lk.unlock();
    fillList(*p);
    lk.lock();
    p->done.store(true, std::memory_order_release);
    if (p->waiters) pool.made.notify_all();
  } else {
    p->waiters++;
    pool.made.wait(lk, [p] { return p->done.load(std::memory_order_relaxed); });
    p->waiters--;
  }
  return p;
}

ListRef listRoot(const DriveRef& drv, DirLoc loc) {
  ListRef l = std::make_shared<DirList>();
  l->drv = drv;
  l->loc = std::move(loc);
  fillList(*l);
  l->done = true;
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

// The listing of the drive's root; rootList is its use by a search.
const ListRef& rootOf(const std::string& base) {
  Drive& d = driveFor(base);
  if (!d.root && !d.drv) {  // a bad image: a drive with nothing on it
    d.root = std::make_shared<DirList>();
    d.root->done = true;
  }
  if (!d.root) {
    DirLoc loc;
    loc.path = d.rootPath;
    d.root = listRoot(d.drv, std::move(loc));
  }
  return d.root;
}

const ListRef& rootList(const std::string& base) { return useList(rootOf(base)); }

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
      if (hostName(*it) == comp) return it - v.begin();
    return lo != it ? lo - v.begin() : -1;
  }
  auto lo = std::lower_bound(l.byName.begin(), l.byName.end(), u,
                             [&v](uint32_t i, const std::string& k) { return v[i].name < k; });
  auto it = lo;
  for (; it != l.byName.end() && v[*it].name == u; ++it)
    if (hostName(v[*it]) == comp) return *it;
  return lo != it ? (long)*lo : -1;
}

ListRef subList(DirList& l, size_t i) {
  claimSub(l, i);
  return useList(l.subs[i]);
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
    return hostBase(0);
  *at = 2;
  int i = (p[0] & ~0x20) - 'A';
  const HostConfig& c = hostConfig();
  return c.driveSet[i] ? c.drive[i].c_str() : hostBase((char)('A' + i));
}

// The listing of the directory whose components run from at to dirEnd in
// path, resolved from the drive's root; null when some component is not a
// directory that could be read.
ListRef resolve(const std::string& base, const char* path, size_t at, size_t dirEnd) {
  ListRef l = rootList(base);
  std::string comp;
  size_t i = at;
  while (i < dirEnd) {
    size_t j = i;
    while (j < dirEnd && path[j] != '\\') j++;
    if (j > i) {
      if (!l->ok) return nullptr;
      comp.assign(path + i, j - i);
      long x = lookup(*l, comp);
      if (x < 0 || !(l->ents[x].attr & kAttrDir)) return nullptr;
      l = subList(*l, (size_t)x);
    }
    i = j + 1;
  }
  return l;
}

void workLoop();

// With pool.mu held: wakes as many idle workers as there are jobs waiting
// (no more: the rest would only fight over the lock), and makes more while
// there are more jobs than idle workers (a small tree needs no eight
// threads).
void addWorkers() {
  size_t idle = (size_t)(pool.threads - pool.busy);
  for (size_t k = 0; k < idle && k < pool.jobs.size(); k++) pool.work.notify_one();
  for (; pool.threads < pool.want && idle < pool.jobs.size(); pool.threads++, idle++) {
    // The one place the library meets an exception: a host that will not
    // start another thread leaves the run with those it has (the searching
    // thread lists whatever nobody else has).
    try {
      std::thread(workLoop).detach();
    } catch (...) {
      pool.want = pool.threads;
      break;
    }
  }
}

// Lists the directory a job names, and those on its way.
void runJob(const Pool::Job& j) {
  DirList* l = j.at.get();
  for (const std::string& c : j.comps) {
    long x = l->ok ? lookup(*l, c) : -1;
    if (x < 0 || !(l->ents[x].attr & kAttrDir)) break;
    l = claimSub(*l, (size_t)x);
  }
}

// Whether this thread is doing a job while it waits for a listing: it
// takes no second one then.
thread_local bool helping = false;

// With pool.mu held by lk: does the first job waiting, without the lock.
// 1 when there was one to do.
int helpOnce(std::unique_lock<std::mutex>& lk) {
  if (helping || pool.jobs.empty()) return 0;
  Pool::Job j = std::move(pool.jobs.front());
  pool.jobs.pop_front();
  pool.busy++;
  lk.unlock();
  helping = true;
  runJob(j);
  helping = false;
  j = Pool::Job();
  lk.lock();
  pool.busy--;
  pool.idle.notify_all();
  return 1;
}

// A worker: takes jobs for the life of the process. Break signals go to the
// searching thread, whose handler ends the process.
void workLoop() {
  blockBreakHere();
  std::unique_lock<std::mutex> lk(pool.mu);
  for (;;) {
    pool.work.wait(lk, [] { return !pool.jobs.empty(); });
    helpOnce(lk);
  }
}

}  // namespace

void prefetchEnd() {
  std::unique_lock<std::mutex> lk(pool.mu);
  pool.jobs.clear();
  pool.idle.wait(lk, [] { return pool.busy == 0; });
}

struct DirSearch::State {
  ListRef list;  // null once the search has ended
  ListRef dir;   // the directory openDir resolved, from dirPath
  std::string dirPath;
  uint64_t dirGen = 0;  // resets when it was resolved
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
    l = resolve(base, path, at, nameAt);
    if (!l) return 0;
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
  return s.first(dosPath, kFindMask, &e) && (e.attr & kAttrDir) != 0;
}

int DirSearch::openDir(const char* path) {
  if (!st) st = new State;
  st->dirPath = path ? path : "";
  size_t at;
  const char* base = driveBase(st->dirPath.data(), st->dirPath.size(), &at);
  st->dir = resolve(base, st->dirPath.data(), at, st->dirPath.size());
  st->dirGen = resets;
  return st->dir && st->dir->ok;
}

int DirSearch::in(const char* name, int mask, FindEntry* e) {
  if (!st) return 0;
  if (st->dirGen != resets) openDir(std::string(st->dirPath).c_str());  // the cache was dropped
  if (!st->dir || !st->dir->ok) return 0;
  long x = lookup(*st->dir, name);
  if (x < 0 || !maskOk(st->dir->ents[x].attr, mask)) return 0;
  fill(e, st->dir->ents[x]);
  return 1;
}

int listThreads() {
  const HostConfig& c = hostConfig();
  const char* v = c.threadsSet ? c.threadsText.c_str() : nullptr;
  if (v && *v) {
    char* end;
    long n = std::strtol(v, &end, 10);
    if (*end == 0 && n >= 1) return n > kMaxThreads ? kMaxThreads : (int)n;
  }
  unsigned h = std::thread::hardware_concurrency();
  return h == 0 ? 1 : h > (unsigned)kDefThreads ? kDefThreads : (int)h;
}

void prefetchDirs(const std::vector<std::string>& dirs) {
  int want = listThreads() - 1;  // the searching thread lists too
  if (want <= 0) return;
  std::vector<Pool::Job> jobs;
  for (const std::string& p : dirs) {
    size_t len = p.size(), at;
    const char* base = driveBase(p.c_str(), len, &at);
    Drive& d = driveFor(base);
    if (d.drv && !d.drv->orderFree()) continue;
    Pool::Job j{rootOf(base), {}};
    for (size_t i = at; i <= len;) {
      size_t k = p.find('\\', i);
      if (k == std::string::npos) k = len;
      if (k > i) j.comps.push_back(p.substr(i, k - i));
      i = k + 1;
    }
    jobs.push_back(std::move(j));
  }
  std::lock_guard<std::mutex> lk(pool.mu);
  for (Pool::Job& j : jobs) pool.jobs.push_back(std::move(j));
  pool.want = want;
  addWorkers();
}

void dirCacheReset() {
  prefetchEnd();
  resets++;
  drives.clear();
  lastDir = LastDir();
}

void oneEntryPerName(Listing* out, const std::function<std::string(const DirEnt&)>& shown) {
  std::vector<DirEnt>& v = out->ents;
  auto byName = [&v](uint32_t x, uint32_t y) { return v[x].name < v[y].name; };
  std::vector<uint32_t> order(v.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = (uint32_t)i;
  if (!std::is_sorted(order.begin(), order.end(), byName))
    std::stable_sort(order.begin(), order.end(), byName);
  for (size_t i = 0, j; i < order.size(); i = j) {
    const std::string& name = v[order[i]].name;
    size_t win = i;
    for (j = i; j < order.size() && v[order[j]].name == name; j++)
      if (win == i && hostName(v[order[j]]) == name) win = j;
    for (size_t k = i; k < j; k++) {
      DirEnt& e = v[order[k]];
      e.shown = k == win;
      if (k != win)
        out->warn.push_back("skipping '" + shown(e) + "': same DOS name as '" +
                            shown(v[order[win]]) + "'");
    }
  }
  std::sort(out->warn.begin(), out->warn.end());
}

void countStat() { threadStats++; }
void countRead() { threadReads++; }

DirSearchStats dirSearchStats() {
  // With what this thread counted outside a listing (an image read as its
  // drive opens), not yet added up.
  return DirSearchStats{nListings.load(), nStats.load() + threadStats, nReads.load() + threadReads};
}

int unreadDirs() { return unreadCount; }

}  // namespace plat
