// Find: look a key up and hand back a copy of its entry in entBuf.
//
// A search starts where the previous find or insert of the tree ended:
// first the remembered leaf and its parent alone (findCached), the leaf
// from the previous key's slot (the resume start) and the parent's
// separators only when the key falls at either end of the leaf; then from
// the root, trying the position each inner page was left at before halving
// its range. The leaf search steps over a group of slots with equal shared
// at once (their run) and compares only the bytes beyond the prefix the key
// is known to share.
//
// The search steps give 1 found, 0 not found or not applicable, -1 failure.
#include "btree/btreeint.h"

// Copies the whole entry of slot i of an inner page into buf; 0 when it is
// too large for buf (the page is then bad).
int bTreeInt::copyWhole(bTree* t, const uint8_t* pg, int i, uint8_t* buf) {
  const uint8_t* e = slotEnt(pg, i);
  int z = entrySize(e);
  if (z > kMaxEnt) {
    t->fail(eBadFile);
    return 0;
  }
  std::memcpy(buf, e, z);
  return 1;
}

PAGE* bTreeInt::fetchRoot(bTree* t) {
  PAGE* p = t->fetchPage(t->rootPg);
  if (!p) return nullptr;
  t->path[0].pageNo = t->rootPg;
  t->path[0].rec = p;
  t->depth = 1;
  pathTop = &t->path[0];
  return p;
}

uint8_t* bTree::find(const uint8_t* key) {
  if (!cache) return nullptr;
  // After a failed write or a half-done insertion the pages may disagree.
  if (cache->stopped()) {
    fail(eBadFile);
    return nullptr;
  }
  curEntry = key;
  if (pgCnt == 0) return nullptr;
  int r = 0, fromRoot = 1;
  if (depth >= 2) {
    r = findCached();
    poolUsed = 0;
    fromRoot = r == 0 && !leafSearched;
  }
  if (fromRoot) {
    leafSearched = 0;
    PAGE* p = bTreeInt::fetchRoot(this);
    if (!p) {
      // Emptied here too, or a file whose root keeps failing would use
      // the pool up and turn its 20 into 17.
      poolUsed = 0;
      return nullptr;
    }
    r = findDescend(p);
  }
  poolUsed = 0;
  leafSearched = r == 0;
  found = r == 1;
  return r == 1 ? entBuf : nullptr;
}

// The opening of a search or insertion along the remembered path, shared by
// both: fetches the last leaf of the path and its parent into *leaf and
// *parent. kStepDone when the parent still names that leaf at the position
// taken (0 .. count), kStepNo when the path is of no use, kStepFail on a
// failure.
int bTree::openCached(PAGE** leaf, PAGE** parent) {
  pathTop = &path[depth - 1];
  PAGE* l = fetchPage(pathTop->pageNo);
  if (!l) return kStepFail;
  if (pgChild0(l->pageBuf) != 0) return kStepNo;
  PathEnt* up = pathTop - 1;
  PAGE* q = fetchPage(up->pageNo);
  if (!q) return kStepFail;
  pathTop->rec = l;
  up->rec = q;
  const uint8_t* qp = q->pageBuf;
  int s = up->pos;
  // A path that no longer matches the pages (the parent is no inner page,
  // or names another child there) is not used.
  if (pgChild0(qp) == 0 || s < 0 || s > pgCount(qp) || childAt(qp, s) != l->pageNo) return kStepNo;
  *leaf = l;
  *parent = q;
  return kStepDone;
}

// The entry of slot x of leaf p (the search's kLeafEq) copied into entBuf:
// 1, or 0 after reporting a bad page.
int bTreeInt::copyFound(bTree* t, PAGE* p, int x) {
  const uint8_t* pg = p->pageBuf;
  const uint8_t* e = slotEnt(pg, x);
  // The copy is the search key and the stored data; both bounds hold in a
  // sound page, the second also when the path was left stale by a failure.
  if (entrySize(e) + slotShared(pg, x) > kMaxEnt ||
      keyPartSize(curEntry) + 2 + dataLen(e) > kMaxEnt) {
    t->fail(eBadFile);
    return 0;
  }
  pathTop->pos = (int16_t)x;
  std::memcpy(t->entBuf, curEntry, keyPartSize(curEntry));
  copyData(t->entBuf, e);
  return 1;
}

int bTree::findCached() {
  leafSearched = 0;
  PAGE *l, *q;
  int r = openCached(&l, &q);
  if (r != kStepDone) return r;
  PathEnt* up = pathTop - 1;
  const uint8_t* qp = q->pageBuf;
  int s = up->pos, x = 0, n = pgCount(l->pageBuf);
  if (s >= pgCount(qp)) return 0;
  if (s > 0) {
    // A place strictly inside the leaf's keys is the answer whatever the
    // separators are; only at either end of the leaf do they decide.
    int pos = pathTop->pos, m;
    int from = found && pos >= 0 && pos < n ? pos : -1;
    int k = leafSearch(l->pageBuf, curEntry, entBuf, from, 1, &x, &m);
    if (k == kLeafEq || (0 < x && x < n)) {
      leafSearched = 1;
      if (k == kLeafEq) return bTreeInt::copyFound(this, l, x);
      pathTop->pos = (int16_t)x;
      return 0;
    }
  }
  int c = compareKeys(curEntry, slotEnt(qp, s));
  if (c > 0) return 0;
  if (c == 0) {
    if (!bTreeInt::copyWhole(this, qp, s, entBuf)) return -1;
    depth--;
    return 1;
  }
  if (s == 0) return 0;
  c = compareKeys(curEntry, slotEnt(qp, s - 1));
  if (c < 0) return 0;
  if (c == 0) {
    if (!bTreeInt::copyWhole(this, qp, s - 1, entBuf)) return -1;
    depth--;
    up->pos = (int16_t)(s - 1);
    return 1;
  }
  leafSearched = 1;
  pathTop->pos = (int16_t)x;
  return 0;
}

int bTree::findDescend(PAGE* p) {
  for (;;) {
    const uint8_t* pg = p->pageBuf;
    if (pgChild0(pg) == 0) return findLeaf(p);
    int x;
    if (searchInner(pg, curEntry, pathTop->pos, &x)) {
      if (!bTreeInt::copyWhole(this, pg, x, entBuf)) return -1;
      pathTop->pos = (int16_t)x;
      return 1;
    }
    p = pushChild(x);
    if (!p) return -1;
  }
}

int bTree::findLeaf(PAGE* p) {
  const uint8_t* pg = p->pageBuf;
  int x, m;
  if (leafSearch(pg, curEntry, entBuf, -1, 1, &x, &m) != kLeafEq) {
    pathTop->pos = (int16_t)x;
    return 0;
  }
  return bTreeInt::copyFound(this, p, x);
}
