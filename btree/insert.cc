// Insert: along the remembered path when the last leaf can take the entry
// without a split, else by a descent from the root that splits overflowing
// pages on its way back up.
//
// An insertion never stops halfway through a split: before the first page
// is changed it works out, from entry sizes alone, which pages on the path
// the change will split, and fails with 17 when the PAGE records left could
// not carry those splits (two records each) and a new root (one more).
#include <cstring>

#include "btree/btree.h"
#include "btree/errors.h"
#include "btree/page.h"
#include "btree/split.h"

namespace {

const int kRecords = bTree::kPoolBytes / bTree::kPageRecBytes - 1;  // 19 per operation

int min(int a, int b) { return a < b ? a : b; }

// The change about to be made to page pr at path level lv: put (or replace
// at) slot i an entry stored in z bytes, whole in zf bytes; a put into a leaf
// lets the following entry store gain bytes fewer. Walks up the path while
// the page at hand would overflow, each time sending up the separator its
// split would choose, and reports 17 when the splits and a new root need
// more records than are left. 1 when they fit.
int recordsSuffice(bTree* t, PAGE* pr, int lv, int i, int put, int z, int zf, int gain) {
  int left = kRecords - t->poolUsed / bTree::kPageRecBytes;
  int need = 0;
  for (;;) {
    const uint8_t* pg = pr->pageBuf;
    int n = pgCount(pg);
    int leaf = pgChild0(pg) == 0;
    int cost = put ? z + 4 - gain : z - entrySize(slotEnt(pg, i));
    if (pr->freeBytes - cost >= 0) break;
    need += 2;
    if (lv == 0) {
      need++;
      break;
    }
    if (need > left) break;
    // Slot k of the page as changed holds old slot old(k), or the new entry.
    auto old = [&](int k) { return put && k > i ? k - 1 : k; };
    auto sz = [&](int k) {
      if (k == i) return z;
      int v = entrySize(slotEnt(pg, old(k)));
      return put && k == i + 1 ? v - gain : v;
    };
    int s = splitPoint(n + (put ? 1 : 0), t->pgSz, sz);
    if (s < 1) break;  // the split itself refuses this page (20)
    // The separator goes up whole. Leaving bytes out of a leaf entry never
    // changes its whole size, so the old slot gives it.
    int sep = s == i ? zf : entrySize(slotEnt(pg, old(s))) + (leaf ? slotShared(pg, old(s)) : 0);
    lv--;
    pr = t->path[lv].rec;
    i = t->path[lv].pos;
    put = 1;
    z = zf = sep;
    gain = 0;
  }
  if (need <= left) return 1;
  t->fail(ePageMem);
  return 0;
}

// The run-skipping search of leaf pg for key over slots i .. lim-1, where
// the key is above the entry before slot i and agrees with it in *m bytes.
// 0: the key equals the entry of slot *x; 1: it belongs at slot *x, and *m
// is then its common prefix with the entry before that slot; -1: it would
// go at lim while toEnd is 0.
int leafPlace(const uint8_t* pg, const uint8_t* key, int i, int lim, int* m, int* x, int toEnd) {
  int n = pgCount(pg);
  for (;;) {
    while (i < lim && slotShared(pg, i) > *m) i += slotRun(pg, i) + 1;
    if (i >= lim) {
      *x = lim;
      return toEnd ? 1 : -1;
    }
    *x = i;
    if (slotShared(pg, i) < *m) return 1;
    int e = min(i + slotRun(pg, i), n - 1);
    int r = compareSuffix(key, slotEnt(pg, e), *m);
    if (r == 0) {
      *x = e;
      return 0;
    }
    if (r < 0) break;
    *m += r - 1;
    i = e + 1;
  }
  // Below the last entry of the run: scan it from its first slot.
  for (;; (*x)++) {
    if (*x >= lim) return toEnd ? 1 : -1;
    if (slotShared(pg, *x) != *m) return 1;
    int r = compareSuffix(key, slotEnt(pg, *x), *m);
    if (r <= 0) return r < 0;
    *m += r - 1;
  }
}

// The resume start from the previous key (entBuf), which stood at slot p
// of leaf pg: 0 when the key equals it, with *m its shared; else 1 with the
// slot *i and prefix *m to search from, and below the previous key *lim cut
// to p when cut is set.
int resumeAt(const uint8_t* pg, const uint8_t* key, const uint8_t* prev, int p, int* i, int* m,
             int* lim, int cut) {
  int r = compareSuffix(key, prev, 0);
  if (r > 0) {
    *i = p;
    *m = min(slotShared(pg, p), r - 1);
  } else if (r == 0) {
    *m = slotShared(pg, p);
    return 0;
  } else if (cut) {
    *lim = p;
  }
  return 1;
}

// Puts the entry being inserted at slot x of leaf p (put set: a new key,
// counted in keyCnt) or replaces the equal key there; m is the prefix it
// shares with the key before it. -1 on failure, with keyCnt as it was.
int placeInLeaf(bTree* t, PAGE* p, int x, int m, int put) {
  if (!put) return t->replaceLeafEntry(p, x, m);
  t->keyCnt++;
  if (t->putLeafEntry(p, x, m) < 0) {
    t->keyCnt--;
    return -1;
  }
  return 1;
}

// Whether the operation's pages hold changes not yet handed to the cache.
int pendingChange(const bTree* t) {
  int n = min(t->poolUsed / bTree::kPageRecBytes, kRecords);
  for (int k = 0; k < n; k++)
    if (t->pagePool[k].modified) return 1;
  return 0;
}

}  // namespace

int bTree::insert(const uint8_t* rec, uint16_t dLen, const uint8_t* data) {
  if (mode & 1) {
    fail(eReadOnly);
    return 0;
  }
  if (!cache) return 0;
  if (cache->halt == 2) {
    fail(eBadFile);
    return 0;
  }
  viaCache = 0;
  int kp = keyPartSize(rec);
  // keyLen alone is checked first: dataLen of a complete entry is read only
  // when it lies inside an entry the tree could take.
  int size = dLen == 0xFFFF ? (kp + 2 > maxEntSz ? kp + 2 : entrySize(rec)) : kp + 2 + dLen;
  if (size > maxEntSz) {
    fail(eKeyLarge);
    return 0;
  }
  if (dLen == 0xFFFF) {
    curEntry = rec;
  } else {
    std::memmove(workEntry, rec, kp);
    putW(workEntry + kp, dLen);
    if (dLen) std::memmove(workEntry + kp + 2, data, dLen);
    curEntry = workEntry;
  }
  curSize = (uint16_t)size;
  // Parked entries live only within one insertion, so every key buffer is
  // free when one starts, even after an insertion that failed holding one.
  for (uint16_t i = 0; i < kKeyBufs; i++) keyMark[i] = i;
  shapeChanged = 0;

  int r = 0, changed = 0;
  if (depth >= 2) {
    r = insertCached();
    changed = r < 0 && pendingChange(this);
    poolUsed = 0;
  }
  if (r == 0) {
    shapeChanged = 0;
    newRootPending = 0;
    if (pgCnt == 0) {
      uint16_t g = allocPage();
      PAGE* p = g ? initPage(g) : nullptr;
      if (p) {
        keyCnt++;
        if (putEntry(p, 0, (uint8_t*)curEntry, 0) < 0) {
          keyCnt--;
          p = nullptr;
        }
      }
      if (p) {
        setChild0(p->pageBuf, 0);
        rootPg = g;
        releasePage(p);
      }
      r = p ? 1 : -1;
    } else {
      PAGE* p = fetchPage(rootPg);
      if (p) {
        path[0].pageNo = rootPg;
        path[0].rec = p;
        depth = 1;
        pathTop = &path[0];
      }
      r = p && insertDescend(p, rootPg, nullptr, 0) == 0 ? 1 : -1;
    }
    if (r == 1 && newRootPending && !growRoot()) r = -1;
  }

  // An insertion that fails after it began to change the tree (a page
  // made, freed or changed in place) leaves it half done: the tree then
  // writes nothing more, so the file keeps its not-closed flag.
  if (r != 1 && (changed || shapeChanged || pendingChange(this))) cache->halt = 2;
  poolUsed = 0;
  // After a failure the remembered path and entBuf no longer agree: the
  // next operation starts from the root.
  if (r != 1 || shapeChanged) {
    found = 0;
    depth = 0;
    return r == 1;
  }
  found = 1;
  std::memmove(entBuf, rec, kp);
  return 1;
}

int bTree::insertCached() {
  pathTop = &path[depth - 1];
  PAGE* l = fetchPage(pathTop->pageNo);
  if (!l) return -1;
  uint8_t* lp = l->pageBuf;
  if (pgChild0(lp) != 0) return 0;
  PathEnt* up = pathTop - 1;
  PAGE* q = fetchPage(up->pageNo);
  if (!q) return -1;
  pathTop->rec = l;
  up->rec = q;
  if (l->freeBytes - curSize - 4 <= 0) return 0;
  uint8_t* qp = q->pageBuf;
  int s = up->pos, qn = pgCount(qp), n = pgCount(lp);
  // A path that does not lead from the parent to this leaf is not used.
  if (pgChild0(qp) == 0 || s < 0 || s > qn || childAt(qp, s) != pathTop->pageNo || n == 0) return 0;

  if (0 < s && s < qn) {
    int c = compareKeys(curEntry, slotEnt(qp, s));
    if (c > 0) return 0;
    if (c < 0) {
      c = compareKeys(curEntry, slotEnt(qp, s - 1));
      if (c < 0) return 0;
      if (c > 0) {
        viaCache = 1;
        return insertLeaf(l, q, s) == 0 ? 1 : -1;
      }
      s--;
    }
    // Equal to a separator: replaced in the parent when it has room.
    if (q->freeBytes - curSize <= 0) return 0;
    if (replaceEntry(q, s) < 0) return -1;
    releasePage(q);
    depth--;
    pathTop = up;
    up->pos = (int16_t)s;
    return 1;
  }

  // The leftmost or rightmost child: only a place strictly inside the
  // leaf's own keys is taken; behind its last entry no separator bounds it.
  if (compareKeys(curEntry, slotEnt(lp, 0)) < 0) return 0;
  int i = 0, m = 0, lim = n, x = pathTop->pos;
  int put = 1;
  if (found && x >= 0 && x < n) put = resumeAt(lp, curEntry, entBuf, x, &i, &m, &lim, 0);
  if (put) put = leafPlace(lp, curEntry, i, lim, &m, &x, 0);
  if (put < 0) return 0;
  if (placeInLeaf(this, l, x, m, put) < 0) return -1;
  pathTop->pos = (int16_t)x;
  releasePage(l);
  return 1;
}

int bTree::insertDescend(PAGE* p, uint16_t g, PAGE* q, int c) {
  uint8_t* pg = p->pageBuf;
  if (pgChild0(pg) == 0) return insertLeaf(p, q, c);
  int x;
  if (searchInner(pg, curEntry, pathTop->pos, &x)) {
    pathTop->pos = (int16_t)x;
    if (!recordsSuffice(this, p, (int)(pathTop - path), x, 0, curSize, curSize, 0)) return -1;
    if (replaceEntry(p, x) < 0) return -1;
  } else {
    PAGE* cp = pushChild(x);
    if (!cp) return -1;
    uint16_t ch = pathTop->pageNo;
    if (insertDescend(cp, ch, p, x) != 0) return -1;
  }
  if (p->freeBytes >= 0) {
    releasePage(p);
    return 0;
  }
  return splitPage(p, g, q, c);
}

int bTree::insertLeaf(PAGE* p, PAGE* q, int c) {
  uint8_t* pg = p->pageBuf;
  int n = pgCount(pg);
  int i = 0, m = 0, lim = n, x = pathTop->pos;
  int put = 1;
  if (found && viaCache && x >= 0 && x < n)
    put = resumeAt(pg, curEntry, entBuf, x, &i, &m, &lim, 1);
  if (put) put = leafPlace(pg, curEntry, i, lim, &m, &x, 1);
  pathTop->pos = (int16_t)x;
  {
    // What the change costs the leaf: a put lets the entry that follows
    // leave out the bytes it now shares with the new key as well (worked
    // out only when the page could overflow).
    int gain = 0;
    if (put && x < n && slotShared(pg, x) == m && p->freeBytes < curSize - m + 4) {
      const uint8_t* e = slotEnt(pg, x);
      int r = compareRest(keyBytes(e), keyLen(e), keyBytes(curEntry) + m, keyLen(curEntry) - m);
      if (r > 1) gain = r - 1;
    }
    if (!recordsSuffice(this, p, (int)(pathTop - path), x, put, curSize - m, curSize, gain))
      return -1;
  }
  if (placeInLeaf(this, p, x, m, put) < 0) return -1;
  if (p->freeBytes < 0) return splitPage(p, p->pageNo, q, c);
  releasePage(p);
  return 0;
}
