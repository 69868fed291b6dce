// The listing cache and the listing threads (dircache.h).
#include "platform/dircache.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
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
  int busy = 0;         // workers inside a job
  bool ending = false;  // prefetchEnd is dropping the wants: no more jobs
  int threads = 0;      // workers made so far, never more than want
  int want = 0;
};
Pool& pool = *new Pool;

// Puts v and chain in l's block: the compact entries, a slot for each
// directory and the names that are not inline.
void keepEnts(DirList& l, const std::vector<DirEnt>& v, const DirId* chain, size_t nChain) {
  size_t dirs = 0, pooled = 0;
  for (const DirEnt& e : v) {
    dirs += (e.attr & kAttrDir) != 0;
    if (e.name.size() > sizeof(Ent::nm)) pooled += 4 + e.name.size();
    if (!e.host.empty()) pooled += 4 + e.host.size();
  }
  // A place in the pool must fit in an Ent: beyond that the listing is
  // more than the run can hold, as when memory runs out.
  while (pooled > UINT32_MAX) {
    std::new_handler h = std::get_new_handler();
    if (!h) std::abort();
    h();
  }
  static_assert(sizeof(Ent) == 28, "an entry is as small as its comment says");
  static_assert(sizeof(DirList::Sub) % alignof(DirId) == 0 && sizeof(DirId) % alignof(Ent) == 0,
                "the block's parts follow each other aligned");
  size_t subAt = 0, chainAt = dirs * sizeof(DirList::Sub);
  size_t entAt = chainAt + nChain * sizeof(DirId), poolAt = entAt + v.size() * sizeof(Ent);
  l.block.reset(new char[poolAt + pooled]);
  char* b = l.block.get();
  for (size_t i = 0; i < dirs; i++) new (b + subAt + i * sizeof(DirList::Sub)) DirList::Sub;
  l.nSub = (uint32_t)dirs;
  if (nChain) std::memcpy(b + chainAt, chain, nChain * sizeof(DirId));
  l.nChain = (uint32_t)nChain;
  l.ents.p = (Ent*)(b + entAt);
  l.ents.n = (uint32_t)v.size();
  DirList::Sub* sub = l.subs();
  uint32_t at = 0, slot = 0;
  auto put = [b, poolAt, &at](const std::string& s) {
    uint32_t n = (uint32_t)s.size(), here = at;
    std::memcpy(b + poolAt + at, &n, 4);
    std::memcpy(b + poolAt + at + 4, s.data(), n);
    at += 4 + n;
    return here;
  };
  for (size_t i = 0; i < v.size(); i++) {
    const DirEnt& e = v[i];
    Ent& k = l.ents.p[i];
    k.size = e.size;
    k.time = e.time;
    k.date = e.date;
    k.attr = e.attr;
    k.flags = e.shown ? Ent::kShown : 0;
    k.pad = 0;
    k.aux = 0;
    std::memset(k.nm, 0, sizeof k.nm);
    if (e.name.size() > sizeof k.nm) {
      uint32_t p = put(e.name);
      std::memcpy(k.nm, &p, 4);
      k.flags |= Ent::kLong;
      k.len = 0;
    } else {
      std::memcpy(k.nm, e.name.data(), e.name.size());
      k.len = (uint8_t)e.name.size();
    }
    uint32_t host = 0;
    if (!e.host.empty()) {
      host = put(e.host);
      k.flags |= Ent::kHost;
    }
    if (e.attr & kAttrDir) {
      sub[slot].at = e.at;
      sub[slot].host = host;
      k.aux = slot++;
    } else {
      k.aux = host;
    }
  }
}

// Fills l from its backend, listing loc; up is the listing it is a
// subdirectory of (null for a root), and upChain up's chain. No lock held.
void fillList(DirList& l, DirLoc loc, const DirList* up, const std::vector<DirId>& upChain) {
  nListings++;
  Listing out;
  int r = l.drv->list(loc, &out);
  nStats += threadStats;
  nReads += threadReads;
  threadStats = threadReads = 0;
  l.path = std::move(loc.path);
  l.at = loc.at;
  l.unread = r < 0;
  std::unique_ptr<DirList::Rare> rare(new DirList::Rare);
  rare->warn = std::move(out.warn);
  if (r > 0) {
    rare->nameWarn = std::move(out.nameWarn);
    const std::vector<DirId>& c = out.chain;
    size_t from = 0;
    if (up && c.size() >= upChain.size() &&
        std::equal(upChain.begin(), upChain.end(), c.begin(),
                   [](const DirId& a, const DirId& b) { return a.a == b.a && a.b == b.b; })) {
      l.up = up;
      from = upChain.size();
    }
    keepEnts(l, out.ents, c.data() + from, c.size() - from);
    const std::vector<DirEnt>& v = out.ents;
    if (!std::is_sorted(v.begin(), v.end(),
                        [](const DirEnt& a, const DirEnt& b) { return a.name < b.name; })) {
      rare->byName.resize(v.size());
      for (size_t i = 0; i < v.size(); i++) rare->byName[i] = (uint32_t)i;
      std::stable_sort(rare->byName.begin(), rare->byName.end(),
                       [&v](uint32_t a, uint32_t b) { return v[a].name < v[b].name; });
    }
    l.ok = true;
  }
  if (!rare->warn.empty() || !rare->nameWarn.empty() || !rare->byName.empty())
    l.rare = std::move(rare);
}

// Where l's entry i is, for its backend, with l's chain in *chain.
DirLoc subLoc(const DirList& l, size_t i, std::vector<DirId>* chain) {
  DirLoc d;
  d.path = l.path;
  d.at = l.at;
  l.chainOf(chain);
  return l.drv->sub(d, *chain, l.ent(i));
}

constexpr int kSpins = 200;

int helpOnce(std::unique_lock<std::mutex>& lk);
void addWorkers(size_t added);

bool later(const Pool::Job& a, const Pool::Job& b) { return a.seq > b.seq; }

// The jobs of the subdirectories of want w that done listing l holds, found
// without the lock: the wants stay as they are while a worker is inside a
// job (prefetchEnd waits for the workers) or the searching thread lists
// (it is the one that calls prefetchEnd).
void kidJobs(DirList& l, uint32_t w, std::vector<Pool::Job>* out) {
  if (!l.ok || w >= pool.wants.size()) return;
  size_t hint = 0;
  for (uint32_t k : pool.wants[w].kids) {
    long x = lookup(l, pool.wants[k].comp, &hint);
    if (x < 0 || !(l.ents[x].attr & kAttrDir)) continue;
    out->push_back(Pool::Job{&l, (size_t)x, k, pool.wants[k].seq});
  }
}

// With pool.mu held: queues jobs (none once the wants are being dropped).
void queueJobs(const std::vector<Pool::Job>& v) {
  if (v.empty() || pool.ending) return;
  for (const Pool::Job& j : v) {
    pool.jobs.push_back(j);
    std::push_heap(pool.jobs.begin(), pool.jobs.end(), later);
  }
  addWorkers(v.size());
}

// With pool.mu held by lk: the want goes to done listing p's jobs now, or
// to its maker while it is being made.
void parkOn(std::unique_lock<std::mutex>& lk, DirList* p, uint32_t want) {
  if (!p->done.load(std::memory_order_relaxed)) {
    pool.parked[p].push_back(want);
    return;
  }
  std::vector<Pool::Job> v;
  lk.unlock();
  kidJobs(*p, want, &v);
  lk.lock();
  queueJobs(v);
}

// The listing of l's entry i, made here when nobody has begun it, else
// waited for. It lives as long as l.
DirList* claimSub(DirList& l, size_t i, const uint32_t* park = nullptr) {
  std::atomic<DirList*>& slot = l.subOf(i);
  DirList* p = slot.load(std::memory_order_acquire);
  if (p && park) {
    // A worker waits for nobody: the want goes to the listing's maker.
    std::unique_lock<std::mutex> lk(pool.mu);
    parkOn(lk, p, *park);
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
  DirLoc loc;
  std::vector<DirId> chain;
  if (!p) {
    s = std::make_shared<DirList>();
    s->drv = l.drv;
    loc = subLoc(l, i, &chain);
  }
  std::unique_lock<std::mutex> lk(pool.mu);
  p = slot.load(std::memory_order_relaxed);
  if (!p) {  // so s was made: sub is never set back to null
    l.subs()[l.ents[i].aux].own = s;
    p = s.get();
    slot.store(p, std::memory_order_release);
    lk.unlock();
    fillList(*p, std::move(loc), &l, chain);
    std::vector<Pool::Job> v;
    if (park) kidJobs(*p, *park, &v);
    lk.lock();
    p->done.store(true, std::memory_order_release);
    if (p->waiters) pool.made.notify_all();
    auto w = pool.parked.find(p);
    if (w != pool.parked.end()) {
      std::vector<uint32_t> more = std::move(w->second);
      pool.parked.erase(w);
      lk.unlock();
      for (uint32_t k : more) kidJobs(*p, k, &v);
      lk.lock();
    }
    queueJobs(v);
  } else if (park) {
    // Begun by another thread between the look and the lock.
    parkOn(lk, p, *park);
    return nullptr;
  } else {
    p->waiters++;
    pool.made.wait(lk, [p] { return p->done.load(std::memory_order_relaxed); });
    p->waiters--;
  }
  return p;
}

void workLoop();

// With pool.mu held, added jobs just queued: wakes as many idle workers as
// there are new jobs (no more: the rest would only fight over the lock),
// and makes more while there are more jobs than idle workers (a small tree
// needs no eight threads).
void addWorkers(size_t added) {
  size_t idle = (size_t)(pool.threads - pool.busy);
  for (size_t k = 0; k < idle && k < added; k++) pool.work.notify_one();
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
  fillList(*l, std::move(loc), nullptr, {});
  l->done = true;
  return l;
}

const ListRef& useList(const ListRef& l, bool walk) {
  bool first = !l->used, firstWalk = walk && !l->walked;
  l->used = true;
  l->walked = l->walked || walk;
  if (first && l->unread) unreadCount++;
  const DirList::Rare* r = l->rare.get();
  if (!r || !(first || firstWalk)) return l;
  const std::vector<std::string>* a = first ? &r->warn : nullptr;
  const std::vector<std::string>* b = firstWalk ? &r->nameWarn : nullptr;
  std::vector<std::string> both;
  if (a && b && !b->empty()) {
    std::merge(a->begin(), a->end(), b->begin(), b->end(), std::back_inserter(both));
    a = &both;
    b = nullptr;
  }
  for (const std::vector<std::string>* p : {a, b})
    if (p)
      for (const std::string& w : *p) std::fprintf(stderr, "%s\n", w.c_str());
  return l;
}

ListRef subList(DirList& l, size_t i) {
  claimSub(l, i);
  return l.subs()[l.ents[i].aux].own;
}

DirList::~DirList() {
  Sub* s = subs();
  for (uint32_t i = 0; i < nSub; i++) {
    DirList* k = s[i].own.get();
    if (k && s[i].own.use_count() > 1) {
      // Held beyond this listing: its chain can no longer start here.
      if (!k->rare) k->rare.reset(new Rare);
      k->chainOf(&k->rare->chain);
      k->upGone = true;
      k->up = nullptr;
    }
    s[i].~Sub();
  }
}

void DirList::chainOf(std::vector<DirId>* out) const {
  if (upGone) {
    *out = rare->chain;
    return;
  }
  if (up)
    up->chainOf(out);
  else
    out->clear();
  out->insert(out->end(), chain(), chain() + nChain);
}

DirEnt DirList::ent(size_t i) const {
  const Ent& k = ents[i];
  DirEnt e;
  e.name = name(i);
  e.host = host(i);
  e.attr = k.attr;
  e.shown = k.flags & Ent::kShown;
  e.time = k.time;
  e.date = k.date;
  e.size = k.size;
  e.at = k.attr & kAttrDir ? subs()[k.aux].at : 0;
  return e;
}

namespace {

// The entry reported under the DOS name u (of entries so named, the one
// shown, else the first), or -1. With a hint (the place in name order
// after the last name looked up), a name that sorts after the last one is
// first looked for in the few places that follow it: names mostly come in
// the order the listing holds them.
long named(const DirList& l, std::string_view u, size_t* hint) {
  size_t n = l.ents.size();
  const uint32_t* by = l.rare && !l.rare->byName.empty() ? l.rare->byName.data() : nullptr;
  auto at = [by](size_t k) { return by ? (size_t)by[k] : k; };
  size_t lo = 0, hi = n;
  if (hint && *hint <= n && (*hint == 0 || l.name(at(*hint - 1)) < u)) {
    lo = *hint;
    size_t end = std::min(n, lo + 4);
    while (lo < end && l.name(at(lo)) < u) lo++;
    if (lo < end) hi = lo;
  }
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (l.name(at(mid)) < u)
      lo = mid + 1;
    else
      hi = mid;
  }
  long first = -1, shown = -1;
  size_t k = lo;
  for (; k < n && l.name(at(k)) == u; k++) {
    if (shown < 0 && (l.ents[at(k)].flags & Ent::kShown)) shown = (long)at(k);
    if (first < 0) first = (long)at(k);
  }
  if (hint) *hint = k;
  return shown >= 0 ? shown : first;
}

}  // namespace

long lookup(const DirList& l, const std::string& comp, size_t* hint) {
  if (comp.empty() || comp == "." || comp == "..") return -1;
  const CodePage& cp = tapePage();
  std::string u(comp);
  cp.upCase(u);
  long x = named(l, u, hint);
  if (x >= 0) return x;
  std::string d;
  NameFault why;
  if (cp.hostDosName(comp, &d, &why)) return d == u ? -1 : named(l, d, nullptr);
  // No DOS name: one of the entries without one, which come first in a
  // host directory's listing (a disk image has none).
  std::string k(comp), h;
  upCase(k);
  for (size_t i = 0; i < l.ents.size() && l.name(i).empty(); i++) {
    std::string_view host = l.host(i);
    if (host == comp) return (long)i;
    h = host;
    upCase(h);
    if (x < 0 && h == k) x = (long)i;
  }
  return x;
}

void prefetchEnd() {
  std::unique_lock<std::mutex> lk(pool.mu);
  // A listing done meanwhile queues nothing more; the wants go once no
  // worker can be reading them.
  pool.ending = true;
  pool.jobs.clear();
  pool.idle.wait(lk, [] { return pool.busy == 0; });
  pool.wants.clear();
  pool.parked.clear();
  pool.roots.clear();
  pool.ending = false;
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
    // A drive with nothing on it has nothing to list, and its line is for
    // the search that first reaches it.
    Drive& d = makeDrive(base);
    if (!d.drv || !d.drv->orderFree()) continue;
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
  pool.wants.shrink_to_fit();  // kept until prefetchEnd
  pool.want = want;
  std::vector<Pool::Job> v;
  for (const std::pair<size_t, uint32_t>& st : starts)
    kidJobs(*pool.roots[st.first], st.second, &v);
  queueJobs(v);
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
