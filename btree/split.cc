// Page split, new root and the free-page list.
//
// Free pages are kept in a list that lives in the free pages themselves;
// its head is the header's freePg (0 = empty). A free-list page (pgSz
// bytes, words 16-bit little-endian):
//
//   0        listCount  page numbers held here, 0 .. pgSz/2 - 4
//   2        listNext   the next free-list page, 0 = none
//   4 + 2*k  number k   a free page, k = 0 .. listCount-1
//   the rest            zero bytes (the page is cleared when freed)
//
// Every page on the list is free: the list pages and the pages whose
// numbers they hold. A page that is freed is cleared at once; it joins the
// head list page as a number while that page has room, else it becomes the
// new head. Allocation takes the number stored last, and a list page with no
// numbers left is handed out itself, so freed pages come back most recent
// first. pgCnt counts the pages in use, not the free ones.
//
// A split copies an overflowing page into two fresh pages: the right one
// is taken first, then the left one; entry s (splitPoint) goes up to the
// parent, or waits in rootSep for a new root, and the old page is freed.
// In a leaf the separator and the right page's first entry are rebuilt
// whole, since the bytes they leave out belong to entries that are no
// longer before them.
#include <cstring>

#include "btree/btreeint.h"
#include "store/pagecache.h"

int bTree::splitPage(PAGE* p, uint16_t g, PAGE* q, int j) {
  uint8_t* pg = p->pageBuf;
  int n = pgCount(pg);
  int leaf = pgChild0(pg) == 0;
  auto ent = [&](int k) -> const uint8_t* {
    uint16_t o = slotOff(pg, k);
    return o ? pg + o : keyBuf(p->parked);
  };
  int s = splitPoint(n, pgSz, [&](int k) { return entrySize(ent(k)); });

  // Everything that could make the split give up is checked before a page
  // is taken: no entry above the limit, none rebuilt above it, and room in
  // the right page for what it receives.
  int bad = s < 1;
  int right = 0;
  for (int k = 0; !bad && k < n; k++) {
    int v = entrySize(ent(k));
    if (leaf && (k == s || k == s + 1)) v += slotShared(pg, k);
    bad = v > kMaxEnt;
    if (k > s) right += v + 4;
  }
  if (bad || right + 12 > pgSz) {
    fail(eBadFile);
    return kStepFail;
  }

  uint16_t d = allocPage();
  PAGE* r = d ? initPage(d) : nullptr;
  if (!r) return kStepFail;
  uint16_t f = allocPage();
  PAGE* l = f ? initPage(f) : nullptr;
  if (!l) return kStepFail;
  uint8_t* rp = r->pageBuf;
  uint8_t* lp = l->pageBuf;

  // The left page: entries 0 .. s-1 as they are stored, slot words kept.
  int t = pgSz;
  for (int k = 0; k < s; k++) {
    const uint8_t* e = ent(k);
    int v = entrySize(e);
    t -= v;
    std::memmove(lp + t, e, v);
    putW(slotAt(lp, k), getW(slotAt(pg, k)));
    setSlotOff(lp, k, (uint16_t)t);
  }
  setChild0(lp, pgChild0(pg));
  setCount(lp, (uint16_t)s);
  putW(slotAt(lp, s), 0);
  setAreaStart(lp, (uint16_t)t);
  l->freeBytes = (int16_t)(t - 4 * s - 12);

  const uint8_t* sep = ent(s);
  if (leaf) {
    // The last run of the left page lost its continuation to the right.
    uint8_t sh = slotShared(lp, s - 1);
    for (int k = s - 1, c = 0; k >= 0 && slotShared(lp, k) == sh; k--, c++)
      setRun(lp, k, (uint8_t)c);
    if (!bTreeInt::expandLeafEntry(this, l, s - 1)) return kStepFail;
    int ss = slotShared(pg, s);
    if (ss > keyLen(leafEntry)) {
      fail(eBadFile);
      return kStepFail;
    }
    std::memmove(leafEntry + 3 + ss, sep + 3, entrySize(sep) - 3);
    leafEntry[0] = sep[0];
    putW(leafEntry + 1, (uint16_t)(ss + keyLen(sep)));
    sep = leafEntry;
  }
  if (bTreeInt::putEntry(this, q, j, (uint8_t*)sep, d) < 0) return kStepFail;
  if (!q)
    newRootLeft = f;
  else if (j == 0)
    setChild0(q->pageBuf, f);
  else
    setSlotChild(q->pageBuf, j - 1, f);

  // The right page: entries s+1 .. n-1; in a leaf the first one whole.
  setChild0(rp, leaf ? 0 : slotChild(pg, s));
  int u = pgSz, c = 0;
  for (int k = s + 1; k < n; k++, c++) {
    const uint8_t* e = ent(k);
    int v = entrySize(e);
    if (leaf && k == s + 1) {
      int sh = slotShared(pg, k);
      if (sh > keyLen(leafEntry)) {
        fail(eBadFile);
        return kStepFail;
      }
      u -= v + sh;
      uint8_t* x = rp + u;
      x[0] = e[0];
      putW(x + 1, (uint16_t)(sh + keyLen(e)));
      copyKeyBytes(x + 3, sh, leafEntry, 0);
      std::memmove(x + 3 + sh, e + 3, v - 3);
      putW(slotAt(rp, c), 0);  // shared 0, run 0
    } else {
      u -= v;
      std::memmove(rp + u, e, v);
      putW(slotAt(rp, c), getW(slotAt(pg, k)));
    }
    setSlotOff(rp, c, (uint16_t)u);
  }
  setCount(rp, (uint16_t)c);
  putW(slotAt(rp, c), 0);
  setAreaStart(rp, (uint16_t)u);
  r->freeBytes = (int16_t)(u - 4 * c - 12);

  if (p->freeBytes < 0) giveKeyBuf(p->parked);
  // The overflowing page, with its parked slot, must never reach the file.
  cache->clearDirty(pg);
  p->modified = 0;
  if (!freePage(g)) return kStepFail;
  // The two new pages are checked as they are released (debug builds).
  releasePage(r);
  releasePage(l);
  return kStepDone;
}

int bTree::growRoot() {
  newRootPending = 0;
  uint16_t g = allocPage();
  PAGE* r = g ? initPage(g) : nullptr;
  if (!r || bTreeInt::putEntry(this, r, 0, rootSep, newRootRight) < 0) return 0;
  setChild0(r->pageBuf, newRootLeft);
  rootPg = g;
  releasePage(r);
  return 1;
}

namespace {

// Whether the n bytes at p are all zero: the first is, and each equals the
// next (one memcmp, as fast as the library's own compare).
int zero(const uint8_t* p, int n) {
  return n <= 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

// Whether page p holds zero bytes only, but for the word at offset w (w at
// or past the end: none).
int emptyBut(const uint8_t* p, uint16_t pgSz, int w) {
  if (w >= pgSz) return zero(p, pgSz);
  return zero(p, w) && zero(p + w + 2, pgSz - w - 2);
}

}  // namespace

// Page n read as a page of the free list, or null after reporting. It must
// look as freePage leaves one: from offset 4 the numbers ever stored there
// (none 0, none above topPg) and zero bytes behind them, a count no higher
// than the numbers, and a next page other than itself and not above topPg.
// A tree page never looks so: the unused word 0 of its end slot comes
// before its areaStart, and its entries fill its end.
uint8_t* bTreeInt::listPage(bTree* t, uint16_t n) {
  if (n == 0 || n > t->topPg) {
    t->fail(eBadFile);
    return nullptr;
  }
  int sound;
  uint8_t* lp = seenPage(t, n, 0, &sound);
  if (!lp) return nullptr;
  int room = t->pgSz / 2 - 4, k = 0;
  for (; k < room && getW(lp + 4 + 2 * k) != 0; k++)
    if (getW(lp + 4 + 2 * k) > t->topPg) break;
  uint16_t next = getW(lp + 2);
  if ((k < room && getW(lp + 4 + 2 * k) != 0) || getW(lp) > k || next == n || next > t->topPg ||
      !emptyBut(lp + 4 + 2 * k, (uint16_t)(t->pgSz - 4 - 2 * k), t->pgSz)) {
    t->fail(eBadFile);
    return nullptr;
  }
  return lp;
}

// Neither the header nor the free list is taken on trust: a page handed
// out must be free, or a damaged file would have it overwritten while the
// tree still uses it. Past the pages in use a page the file already holds
// must be empty (no tree page is); a number on the list must name a page
// cleared by freePage; a list page must look like one.
uint16_t bTree::allocPage() {
  shapeChanged = 1;
  // Page numbers are 16-bit, and 0xFFFF names none: past page 65534 the
  // file can hold no more.
  if (freePg == 0 && pgCnt >= 0xFFFE) {
    fail(eNoSpace);
    return 0;
  }
  pgCnt++;
  if (freePg == 0) {
    if (pgCnt > topPg) {
      topPg = pgCnt;
      pastPg = pgCnt;
      return pgCnt;
    }
    int sound;
    uint8_t* p = bTreeInt::seenPage(this, pgCnt, 2, &sound);
    if (!p) return 0;
    if (!emptyBut(p, pgSz, pgSz)) {
      fail(eBadFile);
      return 0;
    }
    return pgCnt;
  }
  uint8_t* lp = bTreeInt::listPage(this, freePg);
  if (!lp) return 0;
  uint16_t cnt = getW(lp);
  if (cnt == 0) {
    uint16_t g = freePg;
    freePg = getW(lp + 2);
    return g;
  }
  uint16_t g = getW(lp + 4 + 2 * (cnt - 1));
  int sound;
  uint8_t* fp = g != freePg ? bTreeInt::seenPage(this, g, 2, &sound) : nullptr;
  if (!fp || !emptyBut(fp, pgSz, 2)) {
    if (fp || g == freePg) fail(eBadFile);
    return 0;
  }
  cache->markDirty(lp);
  forgetPage(freePg);
  putW(lp, (uint16_t)(cnt - 1));
  return g;
}

int bTree::freePage(uint16_t g) {
  if (g == 0 || g == freePg) {
    fail(eBadFile);
    return 0;
  }
  // The head of the list is checked before the page is cleared.
  uint8_t* hp = nullptr;
  if (freePg != 0 && !(hp = bTreeInt::listPage(this, freePg))) return 0;
  int sound;
  uint8_t* pg = bTreeInt::seenPage(this, g, 0, &sound);
  if (!pg) return 0;
  std::memset(pg, 0, pgSz);
  putW(pg + 2, freePg);
  cache->markDirty(pg);
  forgetPage(g);
  pgCnt--;
  if (hp) {
    cache->markDirty(hp);
    forgetPage(freePg);
    uint16_t cnt = getW(hp);
    if (cnt < pgSz / 2 - 4) {
      putW(hp + 4 + 2 * cnt, g);
      putW(hp, (uint16_t)(cnt + 1));
      return 1;
    }
  }
  freePg = g;
  return 1;
}
