// Find: look a key up and hand back a copy of its entry in entBuf.
//
// A search starts where the previous find or insert of the tree ended:
// first the remembered leaf and its parent alone (findCached), then from the
// root, trying the position each inner page was left at before halving its
// range, and, in a leaf reached through the remembered path, starting at
// the previous key's slot (the resume start). The leaf search steps over a
// group of slots with equal shared at once (their run) and compares only
// the bytes beyond the prefix the key is known to share.
//
// Internal steps give 1 found, 0 not found or not applicable, -1 failure.
#include "btree/btree.h"
#include "btree/errors.h"
#include "btree/page.h"

namespace {

// Copies the whole entry of slot i of an inner page into buf; 0 when it is
// too large for buf (the page is then bad).
int copyWhole(bTree* t, const uint8_t* pg, int i, uint8_t* buf) {
  const uint8_t* e = slotEnt(pg, i);
  int z = entrySize(e);
  if (z > bTree::kMaxEnt) {
    t->fail(eBadFile);
    return 0;
  }
  std::memcpy(buf, e, z);
  return 1;
}

}  // namespace

uint8_t* bTree::find(const uint8_t* key) {
  if (!cache) return nullptr;
  // After a failed write or a half-done insertion the pages may disagree.
  if (cache->halt == 2) {
    fail(eBadFile);
    return nullptr;
  }
  curEntry = key;
  if (pgCnt == 0) return nullptr;
  viaCache = 0;
  int r = 0, fromRoot = 1;
  if (depth >= 2) {
    r = findCached();
    poolUsed = 0;
    fromRoot = r == 0 && !leafSearched;
  }
  if (fromRoot) {
    leafSearched = 0;
    PAGE* p = fetchPage(rootPg);
    if (!p) {
      // Emptied here too, or a file whose root keeps failing would use
      // the pool up and turn its 20 into 17.
      poolUsed = 0;
      return nullptr;
    }
    path[0].pageNo = rootPg;
    path[0].rec = p;
    depth = 1;
    pathTop = &path[0];
    r = findDescend(p);
  }
  poolUsed = 0;
  leafSearched = r == 0;
  found = r == 1;
  return r == 1 ? entBuf : nullptr;
}

int bTree::findCached() {
  leafSearched = 0;
  pathTop = &path[depth - 1];
  PAGE* l = fetchPage(pathTop->pageNo);
  if (!l) return -1;
  if (pgChild0(l->pageBuf) != 0) return 0;
  PathEnt* up = pathTop - 1;
  PAGE* q = fetchPage(up->pageNo);
  if (!q) return -1;
  pathTop->rec = l;
  up->rec = q;
  const uint8_t* qp = q->pageBuf;
  int s = up->pos;
  // A path that no longer matches the pages (the parent is no inner page,
  // or names another child there) is not used.
  if (s < 0 || s >= pgCount(qp) || pgChild0(qp) == 0 || childAt(qp, s) != l->pageNo) return 0;
  int c = compareKeys(curEntry, slotEnt(qp, s));
  if (c > 0) return 0;
  if (c == 0) {
    if (!copyWhole(this, qp, s, entBuf)) return -1;
    depth--;
    return 1;
  }
  if (s == 0) return 0;
  c = compareKeys(curEntry, slotEnt(qp, s - 1));
  if (c < 0) return 0;
  if (c == 0) {
    if (!copyWhole(this, qp, s - 1, entBuf)) return -1;
    depth--;
    up->pos = (int16_t)(s - 1);
    return 1;
  }
  leafSearched = 1;
  viaCache = 1;
  return findLeaf(l);
}

int bTree::findDescend(PAGE* p) {
  for (;;) {
    const uint8_t* pg = p->pageBuf;
    if (pgChild0(pg) == 0) return findLeaf(p);
    int x;
    if (searchInner(pg, curEntry, pathTop->pos, &x)) {
      if (!copyWhole(this, pg, x, entBuf)) return -1;
      pathTop->pos = (int16_t)x;
      return 1;
    }
    p = pushChild(x);
    if (!p) return -1;
  }
}

// X(i) = shared of slot i, S(i) = its run. m is the number of leading bytes
// the key is known to share with the entry before slot i.
int bTree::findLeaf(PAGE* p) {
  const uint8_t* pg = p->pageBuf;
  int n = pgCount(pg);
  int i = 0, m = 0, lim = n, j;
  int r;
  if (found && viaCache && pathTop->pos >= 0 && pathTop->pos < n) {
    int pp = pathTop->pos;
    r = compareSuffix(curEntry, entBuf, 0);
    if (r == 0) {
      j = pp;
      goto hit;
    }
    if (r > 0) {
      i = pp;
      m = slotShared(pg, pp) < r - 1 ? slotShared(pg, pp) : r - 1;
    } else {
      lim = pp;
    }
  }
  for (;;) {
    while (i < lim && slotShared(pg, i) > m) i += slotRun(pg, i) + 1;
    if (i >= lim || slotShared(pg, i) < m) {
      pathTop->pos = (int16_t)(i < lim ? i : lim);
      return 0;
    }
    int last = i + slotRun(pg, i);
    if (last >= lim) last = lim - 1;
    r = compareSuffix(curEntry, slotEnt(pg, last), m);
    if (r == 0) {
      j = last;
      goto hit;
    }
    if (r > 0) {
      i = last + 1;
      m += r - 1;
      continue;
    }
    // Below the run's last entry: it is in the run or absent. The run's
    // entries all store their key from byte m on, so m holds for each.
    for (j = i; j < last; j++) {
      r = compareSuffix(curEntry, slotEnt(pg, j), m);
      if (r == 0) goto hit;
      if (r < 0) break;
    }
    pathTop->pos = (int16_t)j;
    return 0;
  }
hit:
  const uint8_t* e = slotEnt(pg, j);
  // The copy is the search key and the stored data; both bounds hold in a
  // sound page, the second also when the path was left stale by a failure.
  if (entrySize(e) + slotShared(pg, j) > kMaxEnt ||
      keyPartSize(curEntry) + 2 + dataLen(e) > kMaxEnt) {
    fail(eBadFile);
    return 0;
  }
  std::memcpy(entBuf, curEntry, keyPartSize(curEntry));
  copyData(entBuf, e);
  pathTop->pos = (int16_t)j;
  return 1;
}
