// The listing cache and the listing threads (dircache.h).
#include "platform/dircache.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/brk.h"
#include "platform/codepage.h"
#include "platform/config.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/dossearch_stats.h"
#include "platform/drivemap.h"

namespace plat {
namespace {

std::atomic<uint64_t> nListings{0};
std::atomic<uint64_t> nStats{0};
// A listing's stats and reads, counted by its thread and added up once it
// is done: one shared counter bumped per entry by several threads costs
// more than the count is worth.
thread_local uint64_t threadStats = 0;
thread_local uint64_t threadReads = 0;
std::atomic<uint64_t> nReads{0};
int unreadCount = 0;  // directories that exist but could not be read

// The listing threads. Made once, never destroyed: a worker may still be
// listing when the process exits.
struct Pool {
  std::mutex mu;
  std::condition_variable made;  // a listing got done
  std::condition_variable work;  // jobs came
  std::condition_variable idle;  // a worker ended a job
  // The directories to list ahead, as a tree of path components below
  // the drives' roots; seq is the place of the first path through it in
  // the order given (the order the searches will need them in).
  struct Want {
    std::string comp;
    uint32_t seq;
    std::vector<uint32_t> kids;
  };
  std::vector<Want> wants;
  std::vector<ListRef> roots;  // the drives' root listings the wants start at
  // A job is ready: parent is listed, and its entry at names wants[want].
  struct Job {
    DirList* parent;
    size_t at;
    uint32_t want;
    uint32_t seq;
  };
  std::vector<Job> jobs;  // a heap: the first needed on top
  // Wants whose listing another thread was making when a worker reached
  // it: its maker queues their subdirectories once it is done.
  std::unordered_map<const DirList*, std::vector<uint32_t>> parked;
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
  l.nameWarn = std::move(out.nameWarn);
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

constexpr int kSpins = 200;

int helpOnce(std::unique_lock<std::mutex>& lk);
void addWorkers();

bool later(const Pool::Job& a, const Pool::Job& b) { return a.seq > b.seq; }

// With pool.mu held: queues the subdirectories of want w that done
// listing l holds.
void queueKids(DirList& l, uint32_t w) {
  if (!l.ok || w >= pool.wants.size()) return;
  size_t before = pool.jobs.size();
  for (uint32_t k : pool.wants[w].kids) {
    long x = lookup(l, pool.wants[k].comp);
    if (x < 0 || !(l.ents[x].attr & kAttrDir)) continue;
    pool.jobs.push_back(Pool::Job{&l, (size_t)x, k, pool.wants[k].seq});
    std::push_heap(pool.jobs.begin(), pool.jobs.end(), later);
  }
  if (pool.jobs.size() > before) addWorkers();
}

// The listing of l's entry i, made here when nobody has begun it, else
// waited for. It lives as long as l.
DirList* claimSub(DirList& l, size_t i, const uint32_t* park = nullptr) {
  DirList* p = l.sub[i].load(std::memory_order_acquire);
  if (p && park) {
    // A worker waits for nobody: the want goes to the listing's maker.
    std::lock_guard<std::mutex> lk(pool.mu);
    if (p->done.load(std::memory_order_relaxed))
      queueKids(*p, *park);
    else
      pool.parked[p].push_back(*park);
    return nullptr;
  }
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
    if (park) queueKids(*p, *park);
    auto w = pool.parked.find(p);
    if (w != pool.parked.end()) {
      std::vector<uint32_t> v = std::move(w->second);
      pool.parked.erase(w);
      for (uint32_t k : v) queueKids(*p, k);
    }
  } else if (park) {
    // Begun by another thread between the look and the lock.
    if (p->done.load(std::memory_order_relaxed))
      queueKids(*p, *park);
    else
      pool.parked[p].push_back(*park);
    return nullptr;
  } else {
    p->waiters++;
    pool.made.wait(lk, [p] { return p->done.load(std::memory_order_relaxed); });
    p->waiters--;
  }
  return p;
}

void workLoop();

// With pool.mu held: wakes as many idle workers as there are jobs waiting
// (no more: the rest would only fight over the lock), and makes more while
// there are more jobs than idle workers (a small tree needs no eight
// threads).
void addWorkers() {
  size_t idle = (size_t)(pool.threads - pool.busy);
  for (size_t k = 0; k < idle && k < pool.jobs.size(); k++) pool.work.notify_one();
  if (pool.threads >= pool.want || idle >= pool.jobs.size()) return;
  startHelper([&idle] {
    for (; pool.threads < pool.want && idle < pool.jobs.size(); pool.threads++, idle++) {
      // The one place the library meets an exception: a host that will not
      // start another thread leaves the run with those it has (the
      // searching thread lists whatever nobody else has).
      try {
        std::thread(workLoop).detach();
      } catch (...) {
        pool.want = pool.threads;
        break;
      }
    }
  });
}

// Lists the directory a job names; its maker queues what lies below.
void runJob(const Pool::Job& j) { claimSub(*j.parent, j.at, &j.want); }

// Whether this thread is doing a job while it waits for a listing: it
// takes no second one then.
thread_local bool helping = false;

// With pool.mu held by lk: does the first job waiting, without the lock.
// 1 when there was one to do.
int helpOnce(std::unique_lock<std::mutex>& lk) {
  if (helping || pool.jobs.empty()) return 0;
  std::pop_heap(pool.jobs.begin(), pool.jobs.end(), later);
  Pool::Job j = pool.jobs.back();
  pool.jobs.pop_back();
  pool.busy++;
  lk.unlock();
  helping = true;
  runJob(j);
  helping = false;
  lk.lock();
  pool.busy--;
  pool.idle.notify_all();
  return 1;
}

// A worker: takes jobs for the life of the process. It starts with the break
// signals blocked (startHelper): they go to the searching thread, whose
// handler ends the process.
void workLoop() {
  std::unique_lock<std::mutex> lk(pool.mu);
  for (;;) {
    pool.work.wait(lk, [] { return !pool.jobs.empty(); });
    helpOnce(lk);
  }
}

}  // namespace

ListRef listRoot(const DriveRef& drv, DirLoc loc) {
  ListRef l = std::make_shared<DirList>();
  l->drv = drv;
  l->loc = std::move(loc);
  fillList(*l);
  l->done = true;
  return l;
}

const ListRef& useList(const ListRef& l, bool walk) {
  const std::vector<std::string>* a = l->used ? nullptr : &l->warn;
  const std::vector<std::string>* b = walk && !l->walked ? &l->nameWarn : nullptr;
  l->used = true;
  l->walked = l->walked || walk;
  std::vector<std::string> both;
  if (a && b && !b->empty()) {
    std::merge(a->begin(), a->end(), b->begin(), b->end(), std::back_inserter(both));
    a = &both;
    b = nullptr;
  }
  for (const std::vector<std::string>* p : {a, b})
    if (p)
      for (const std::string& w : *p) std::fprintf(stderr, "%s\n", w.c_str());
  if (a && l->unread) unreadCount++;
  return l;
}

ListRef subList(DirList& l, size_t i) {
  claimSub(l, i);
  return l.subs[i];
}

namespace {

// The entry reported under the DOS name u (of entries so named, the one
// shown, else the first), or -1.
long named(const DirList& l, const std::string& u) {
  const std::vector<DirEnt>& v = l.ents;
  size_t n = v.size();
  auto at = [&l](size_t k) { return l.byName.empty() ? k : (size_t)l.byName[k]; };
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (v[at(mid)].name < u)
      lo = mid + 1;
    else
      hi = mid;
  }
  long first = -1;
  for (size_t k = lo; k < n && v[at(k)].name == u; k++) {
    if (v[at(k)].shown) return (long)at(k);
    if (first < 0) first = (long)at(k);
  }
  return first;
}

}  // namespace

long lookup(const DirList& l, const std::string& comp) {
  if (comp.empty() || comp == "." || comp == "..") return -1;
  const CodePage& cp = tapePage();
  std::string u(comp);
  cp.upCase(u);
  long x = named(l, u);
  if (x >= 0) return x;
  std::string d;
  NameFault why;
  if (cp.dosName(comp, &d, &why)) return d == u ? -1 : named(l, d);
  // No DOS name: one of the entries without one, which come first in a
  // host directory's listing (a disk image has none).
  const std::vector<DirEnt>& v = l.ents;
  std::string k(comp), h;
  upCase(k);
  for (size_t i = 0; i < v.size() && v[i].name.empty(); i++) {
    if (v[i].host == comp) return (long)i;
    h = v[i].host;
    upCase(h);
    if (x < 0 && h == k) x = (long)i;
  }
  return x;
}

void prefetchEnd() {
  std::unique_lock<std::mutex> lk(pool.mu);
  // With no wants left, a listing done meanwhile queues nothing more.
  pool.wants.clear();
  pool.jobs.clear();
  pool.idle.wait(lk, [] { return pool.busy == 0; });
  pool.parked.clear();
  pool.roots.clear();
}

void prefetchDirs(const std::vector<std::string>& dirs) {
  int want = listThreads() - 1;  // the searching thread lists too
  if (want <= 0) return;
  std::lock_guard<std::mutex> lk(pool.mu);
  // The wants of the path before, from its drive's root down: paths that
  // come in tree order share them without a search.
  std::vector<uint32_t> path;
  const DirList* lastRoot = nullptr;
  std::vector<std::pair<size_t, uint32_t>> starts;  // a root and its want
  for (const std::string& p : dirs) {
    size_t len = p.size(), at;
    const std::string& base = driveBase(p.c_str(), len, &at);
    Drive& d = driveFor(base);
    if (d.drv && !d.drv->orderFree()) continue;
    const ListRef& root = rootOf(base);
    if (root.get() != lastRoot) {
      lastRoot = root.get();
      starts.emplace_back(pool.roots.size(), (uint32_t)pool.wants.size());
      pool.roots.push_back(root);
      path.assign(1, (uint32_t)pool.wants.size());
      pool.wants.push_back(Pool::Want{std::string(), (uint32_t)pool.wants.size(), {}});
    }
    size_t depth = 1;
    for (size_t i = at; i <= len;) {
      size_t k = p.find('\\', i);
      if (k == std::string::npos) k = len;
      if (k > i) {
        if (depth < path.size() &&
            pool.wants[path[depth]].comp.compare(0, std::string::npos, p, i, k - i) != 0)
          path.resize(depth);
        if (depth == path.size()) {
          uint32_t n = (uint32_t)pool.wants.size();
          pool.wants.push_back(Pool::Want{p.substr(i, k - i), n, {}});
          pool.wants[path.back()].kids.push_back(n);
          path.push_back(n);
        }
        depth++;
      }
      i = k + 1;
    }
    path.resize(depth);
  }
  // A single directory below the roots is the first and only one the
  // searching thread asks for, as soon as it starts: a thread started to
  // list it would only be waited on.
  size_t below = 0;
  for (const Pool::Want& w : pool.wants) below += !w.comp.empty();
  if (below < 2) {
    pool.wants.clear();
    pool.roots.clear();
    return;
  }
  pool.want = want;
  for (const std::pair<size_t, uint32_t>& st : starts) queueKids(*pool.roots[st.first], st.second);
}

void oneEntryPerName(Listing* out, const std::function<std::string(const DirEnt&)>& shown) {
  std::vector<DirEnt>& v = out->ents;
  auto byName = [&v](uint32_t x, uint32_t y) { return v[x].name < v[y].name; };
  std::vector<uint32_t> order(v.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = (uint32_t)i;
  if (!std::is_sorted(order.begin(), order.end(), byName))
    std::stable_sort(order.begin(), order.end(), byName);
  const CodePage& cp = tapePage();
  std::string spelt;
  for (size_t i = 0, j; i < order.size(); i = j) {
    const std::string& name = v[order[i]].name;
    for (j = i + 1; j < order.size() && v[order[j]].name == name; j++) {
    }
    if (name.empty() || j == i + 1) continue;  // no DOS name (none shown), or alone
    size_t win = i;
    for (size_t k = i; k < j; k++) {
      const DirEnt& e = v[order[k]];
      if (hostName(e) == name || (cp.fromUtf8(e.host, &spelt) && spelt == name)) {
        win = k;
        break;
      }
    }
    for (size_t k = i; k < j; k++) {
      DirEnt& e = v[order[k]];
      e.shown = k == win;
      if (k != win)
        out->warn.push_back("skipping '" + shown(e) + "': same DOS name as '" +
                            shown(v[order[win]]) + "'");
    }
  }
  std::sort(out->warn.begin(), out->warn.end());
  std::sort(out->nameWarn.begin(), out->nameWarn.end());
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
