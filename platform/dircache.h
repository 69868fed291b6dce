// The listing cache of the directory search and its listing threads.
// Internal to platform/ (dossearch.cc, drivemap.cc).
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
// so a done listing is found and read without the lock. Whoever needs a
// listing first makes it, a search that finds one being made waits for
// it (a listing thread does not: it leaves the directories below to that
// listing's maker, who queues them when it is done), and the lines a
// listing has for standard error (and its count as unreadable) are given
// out by the searching thread when it first uses the listing, so a run
// says the same things in the same order with any number of threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dosname.h"
#include "platform/drive.h"

namespace plat {

struct DirList;
typedef std::shared_ptr<DirList> ListRef;

// An entry as a listing keeps it, a DirEnt in 28 bytes: a listing is kept
// for the whole run, one of these per entry of the tree. The reported name
// is inline (a DOS name is at most 12 bytes; a longer one goes to the
// listing's pool), the host name in the pool when it is not the name, and
// what only a directory needs in its slot (DirList::Sub).
struct Ent {
  enum : uint8_t { kShown = 1, kLong = 2, kHost = 4 };
  char nm[12];  // the reported name, its first len bytes; kLong: its place in the pool
  uint32_t size;
  uint16_t time;
  uint16_t date;
  uint8_t attr;
  uint8_t flags;
  uint8_t len;
  uint8_t pad;
  uint32_t aux;  // a directory: its slot; else (kHost) its host name's place in the pool
};

struct DirList {
  // What a directory entry of the listing has beside its Ent. own owns its
  // listing once a path went through it, written once, under the lock,
  // before sub points at it; a thread that sees sub set and the listing
  // done reads both without the lock.
  struct Sub {
    ListRef own;
    std::atomic<DirList*> sub{nullptr};
    uint64_t at = 0;    // DirEnt::at
    uint32_t host = 0;  // kHost: the host name's place in the pool
  };
  // The lines and the order by name, which most listings have none of.
  struct Rare {
    std::vector<uint32_t> byName;       // entries by (name, index); empty when ents are by name
    std::vector<std::string> warn;      // for standard error, at first use
    std::vector<std::string> nameWarn;  // at the first search with a wildcard
    std::vector<DirId> chain;           // the whole chain, once up is gone
  };
  // The entries, a view of the block.
  struct Ents {
    Ent* p = nullptr;
    uint32_t n = 0;
    size_t size() const { return n; }
    const Ent& operator[](size_t i) const { return p[i]; }
  };
  DriveRef drv;
  std::string path;  // DirLoc::path
  uint64_t at = 0;   // DirLoc::at
  // The listing this is a subdirectory of, whose chain begins this one's,
  // so the block holds only the rest; null: the block holds it all (or,
  // with upGone, rare does). A listing that outlives its parent (a search
  // holds it across dirCacheReset) is given its whole chain first.
  const DirList* up = nullptr;
  // One block: the slots of the directory entries in listing order, the
  // chain (from up's on), the entries, and the names not inline (each a
  // 4-byte length, then its bytes).
  std::unique_ptr<char[]> block;
  Ents ents;                      // in the order searches report them
  std::unique_ptr<Rare> rare;     // null when it would be empty
  uint32_t nSub = 0;              // directory entries
  uint32_t nChain = 0;            // the chain's ids in the block
  bool ok = false;                // the directory could be read
  bool unread = false;            // exists but could not be read
  bool used = false;              // first use had (the searching thread only)
  bool walked = false;            // first wildcard search had (likewise)
  bool upGone = false;            // the chain is rare's
  std::atomic<bool> done{false};  // listed
  int waiters = 0;                // threads waiting for it to be done (mu)

  DirList() = default;
  DirList(const DirList&) = delete;
  DirList& operator=(const DirList&) = delete;
  // Dropped only while no listing thread is at work (prefetchEnd).
  ~DirList();

  Sub* subs() const { return (Sub*)block.get(); }
  const DirId* chain() const { return (const DirId*)(block.get() + nSub * sizeof(Sub)); }
  std::string_view name(size_t i) const {
    const Ent& e = ents[i];
    return e.flags & Ent::kLong ? pooled(e.nm) : std::string_view(e.nm, e.len);
  }
  // The backend's own name when it is not the reported one, else empty.
  std::string_view host(size_t i) const {
    const Ent& e = ents[i];
    if (!(e.flags & Ent::kHost)) return std::string_view();
    return pooled(e.attr & kAttrDir ? subs()[e.aux].host : e.aux);
  }
  // The entry as its backend made it.
  DirEnt ent(size_t i) const;
  // The whole chain (drive.h: Listing::chain).
  void chainOf(std::vector<DirId>* out) const;
  // The listing of directory entry i, once a path went through it.
  std::atomic<DirList*>& subOf(size_t i) const { return subs()[ents[i].aux].sub; }

 private:
  const char* pool() const { return (const char*)(ents.p + ents.n); }
  std::string_view pooled(uint32_t at) const {
    uint32_t n;
    std::memcpy(&n, pool() + at, 4);
    return std::string_view(pool() + at + 4, n);
  }
  std::string_view pooled(const char* nm) const {
    uint32_t at;
    std::memcpy(&at, nm, 4);
    return pooled(at);
  }
};

// A drive's root listing, made and filled now.
ListRef listRoot(const DriveRef& drv, DirLoc loc);

// The searching thread's use of a listing: the first gives out its lines
// and counts it when unreadable; the first with walk (a search with a
// wildcard is to run over it) gives out its nameWarn lines. Returns l.
const ListRef& useList(const ListRef& l, bool walk = false);

// The listing of l's entry i (a directory), made or waited for; not yet
// used.
ListRef subList(DirList& l, size_t i);

// The entry a component names (the rule in drive.h), or -1. hint, when
// given, is kept by the caller between lookups in one listing (0 at first):
// it makes lookups in name order cheap, and never changes their answer.
long lookup(const DirList& l, const std::string& comp, size_t* hint = nullptr);

}  // namespace plat
