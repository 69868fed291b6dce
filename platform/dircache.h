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
#include <memory>
#include <string>
#include <vector>

#include "platform/drive.h"

namespace plat {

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
  std::vector<std::string> warn;      // for standard error, at first use
  std::vector<std::string> nameWarn;  // at the first search with a wildcard
  bool unread = false;                // exists but could not be read
  std::atomic<bool> done{false};      // listed
  int waiters = 0;                    // threads waiting for it to be done (mu)
  bool used = false;                  // first use had (the searching thread only)
  bool walked = false;                // first wildcard search had (likewise)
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
