// Insert: along the remembered path when the last leaf can take the entry
// without a split, else by a descent from the root that splits overflowing
// pages on its way back up.
//
// An insertion never stops halfway through a split: before the first page
// is changed it works out, from entry sizes alone, which pages on the path
// the change will split, and fails with 17 when the PAGE records left could
// not carry those splits (two records each) and a new root (one more), or
// with 39 when the file has no page numbers left for them.
#include <cstring>

#include "btree/btreeint.h"

namespace {

const int kRecords = bTreeInt::kPoolBytes / bTreeInt::kPageRecBytes - 1;  // 19 per operation
const int kMaxPages = 0xFFFE;  // pages in use besides page 0

}  // namespace

// The change about to be made to page pr at path level lv: put (or replace
// at) slot i an entry stored in z bytes, whole in zf bytes; a put into a leaf
// lets the following entry store gain bytes fewer. Walks up the path while
// the page at hand would overflow, each time sending up the separator its
// split would choose, and reports 17 when the splits and a new root need
// more records than are left. 1 when they fit.
int bTreeInt::recordsSuffice(bTree* t, PAGE* pr, int lv, int i, int put, int z, int zf, int gain) {
  int left = kRecords - t->poolUsed / kPageRecBytes;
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
  if (need > left) {
    t->fail(ePageMem);
    return 0;
  }
  // Each split takes two pages and gives one back, a new root takes one:
  // at the peak need / 2 + 1 more pages are in use. Page numbers are 16-bit
  // and 0xFFFF names none, so a tree holds at most 0xFFFE pages; beyond
  // that the insertion is refused before it changes a page.
  if (need && t->pgCnt + need / 2 + 1 > kMaxPages) {
    t->fail(eNoSpace);
    return 0;
  }
  return 1;
}

// Puts the entry being inserted at slot x of leaf p (put set: a new key,
// counted in keyCnt) or replaces the equal key there; m is the prefix it
// shares with the key before it. -1 on failure, with keyCnt as it was.
int bTreeInt::placeInLeaf(bTree* t, PAGE* p, int x, int m, int put) {
  if (!put) return replaceLeafEntry(t, p, x, m);
  t->keyCnt++;
  if (putLeafEntry(t, p, x, m) < 0) {
    t->keyCnt--;
    return -1;
  }
  return 1;
}

// Whether the operation's pages hold changes not yet handed to the cache.
int bTreeInt::pendingChange(const bTree* t) {
  int n = t->poolUsed / kPageRecBytes;
  if (n > kRecords) n = kRecords;
  for (int k = 0; k < n; k++)
    if (t->pagePool[k].modified) return 1;
  return 0;
}

int bTree::insert(const uint8_t* rec, uint16_t dLen, const uint8_t* data) {
  if (mode & 1) {
    fail(eReadOnly);
    return 0;
  }
  if (!cache) return 0;
  if (cache->stopped()) {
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
    std::memmove(insEntry, rec, kp);
    putW(insEntry + kp, dLen);
    if (dLen) std::memmove(insEntry + kp + 2, data, dLen);
    curEntry = insEntry;
  }
  curSize = (uint16_t)size;
  // Parked entries live only within one insertion, so every key buffer is
  // free when one starts, even after an insertion that failed holding one.
  for (uint16_t i = 0; i < kKeyBufs; i++) keyMark[i] = i;
  shapeChanged = 0;
  pastPg = 0;

  int r = kStepNo, changed = 0;
  if (depth >= 2) {
    r = insertCached();
    changed = r == kStepFail && bTreeInt::pendingChange(this);
    poolUsed = 0;
  }
  if (r == kStepNo) {
    shapeChanged = 0;
    newRootPending = 0;
    if (pgCnt == 0) {
      uint16_t g = allocPage();
      PAGE* p = g ? initPage(g) : nullptr;
      if (p) {
        keyCnt++;
        if (bTreeInt::putEntry(this, p, 0, (uint8_t*)curEntry, 0) < 0) {
          keyCnt--;
          p = nullptr;
        }
      }
      if (p) {
        setChild0(p->pageBuf, 0);
        rootPg = g;
        releasePage(p);
      }
      r = p ? kStepDone : kStepFail;
    } else {
      PAGE* p = bTreeInt::fetchRoot(this);
      r = p && insertDescend(p, rootPg, nullptr, 0) == kStepDone ? kStepDone : kStepFail;
    }
    if (r == kStepDone && newRootPending && !growRoot()) r = kStepFail;
  }

  // An insertion that fails after it began to change the tree (a page
  // made, freed or changed in place) leaves it half done: the tree then
  // writes nothing more, so the file keeps its not-closed flag.
  if (r != kStepDone && (changed || shapeChanged || bTreeInt::pendingChange(this))) cache->stop();
  poolUsed = 0;
  // After a failure the remembered path and entBuf no longer agree: the
  // next operation starts from the root.
  if (r != kStepDone || shapeChanged) {
    found = 0;
    depth = 0;
    shapeSound = r == kStepDone;
    return r == kStepDone;
  }
  found = 1;
  std::memmove(entBuf, rec, kp);
  return 1;
}

int bTree::insertCached() {
  PAGE *l, *q;
  int r = openCached(&l, &q);
  if (r != kStepDone) return r;
  PathEnt* up = pathTop - 1;
  uint8_t* lp = l->pageBuf;
  uint8_t* qp = q->pageBuf;
  int s = up->pos, qn = pgCount(qp), n = pgCount(lp);
  if (l->freeBytes - curSize - 4 <= 0 || n == 0) return kStepNo;

  if (0 < s && s < qn) {
    // A place strictly inside the leaf's keys is right whatever the
    // separators are; only at either end of the leaf do they decide.
    int pos = pathTop->pos, x, m;
    int k = leafSearch(lp, curEntry, entBuf, found && pos >= 0 && pos < n ? pos : -1, 1, &x, &m);
    int inside = k == kLeafEq || (0 < x && x < n);
    int c = inside ? 0 : compareKeys(curEntry, slotEnt(qp, s));
    if (c > 0) return kStepNo;
    if (c < 0) {
      c = compareKeys(curEntry, slotEnt(qp, s - 1));
      if (c < 0) return kStepNo;
      if (c == 0) s--;
    }
    if (inside || c > 0) return bTreeInt::placeFound(this, l, q, s, x, m, k != kLeafEq);
    // Equal to a separator: replaced in the parent when it has room.
    if (q->freeBytes - curSize <= 0) return kStepNo;
    if (bTreeInt::replaceEntry(this, q, s) < 0) return kStepFail;
    releasePage(q);
    depth--;
    pathTop = up;
    up->pos = (int16_t)s;
    return kStepDone;
  }

  // The leftmost or rightmost child: only a place strictly inside the
  // leaf's own keys is taken; behind its last entry no separator bounds it.
  if (compareKeys(curEntry, slotEnt(lp, 0)) < 0) return kStepNo;
  int pos = pathTop->pos, x, m;
  int k = leafSearch(lp, curEntry, entBuf, found && pos >= 0 && pos < n ? pos : -1, 0, &x, &m);
  if (k == kLeafEnd) return kStepNo;
  if (bTreeInt::placeInLeaf(this, l, x, m, k == kLeafAt) < 0) return kStepFail;
  pathTop->pos = (int16_t)x;
  releasePage(l);
  return kStepDone;
}

int bTree::insertDescend(PAGE* p, uint16_t g, PAGE* q, int c) {
  uint8_t* pg = p->pageBuf;
  if (pgChild0(pg) == 0) return insertLeaf(p, q, c);
  int x;
  if (searchInner(pg, curEntry, pathTop->pos, &x)) {
    pathTop->pos = (int16_t)x;
    if (!bTreeInt::recordsSuffice(this, p, (int)(pathTop - path), x, 0, curSize, curSize, 0))
      return kStepFail;
    if (bTreeInt::replaceEntry(this, p, x) < 0) return kStepFail;
  } else {
    PAGE* cp = pushChild(x);
    if (!cp) return kStepFail;
    uint16_t ch = pathTop->pageNo;
    if (insertDescend(cp, ch, p, x) != kStepDone) return kStepFail;
  }
  if (p->freeBytes >= 0) {
    releasePage(p);
    return kStepDone;
  }
  return splitPage(p, g, q, c);
}

int bTree::insertLeaf(PAGE* p, PAGE* q, int c) {
  int n = pgCount(p->pageBuf), pos = pathTop->pos, x, m;
  int from = found && viaCache && pos >= 0 && pos < n ? pos : -1;
  int put = leafSearch(p->pageBuf, curEntry, entBuf, from, 1, &x, &m) != kLeafEq;
  return bTreeInt::placeFound(this, p, q, c, x, m, put);
}

// Puts the entry being inserted into leaf p at slot x, where the leaf
// search found its place (put) or its equal key (m as the search gave it),
// and splits p when it overflows: p is child c of page q (null: p is the
// root).
int bTreeInt::placeFound(bTree* t, PAGE* p, PAGE* q, int c, int x, int m, int put) {
  uint8_t* pg = p->pageBuf;
  int n = pgCount(pg);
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
    if (!recordsSuffice(t, p, (int)(pathTop - t->path), x, put, curSize - m, curSize, gain))
      return kStepFail;
  }
  if (placeInLeaf(t, p, x, m, put) < 0) return kStepFail;
  if (p->freeBytes < 0) return t->splitPage(p, p->pageNo, q, c);
  t->releasePage(p);
  return kStepDone;
}
