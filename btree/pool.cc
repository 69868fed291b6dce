// Page access: PAGE records from the tree's pool, pages fetched or made
// empty through the cache, and the four shared key buffers. The page
// layout is in btreeint.h.
#include <cassert>
#include <cstring>

#include "btree/btreeint.h"
#include "store/pagecache.h"

PAGE* bTree::takePageRecord() {
  // The use stays at the full size once reached, so every later request of
  // the same operation fails too (and the count cannot wrap).
  if (poolUsed < kPoolBytes) poolUsed += kPageRecBytes;
  if (poolUsed >= kPoolBytes) {
    fail(ePageMem);
    return nullptr;
  }
  return &pagePool[poolUsed / kPageRecBytes - 1];
}

namespace {

// Pages found sound since they were last read from the file. A page that
// stays in the cache changes only through the tree's own page operations
// and splits, which keep it sound, so it is not checked again on every
// fetch; debug builds check every page a change leaves behind (see
// releasePage). Direct-mapped on the page number and keyed by tree and
// buffer.
// A page rewritten outside the page operations (made, freed, or a page of
// the free list) is forgotten. The whole memo is emptied on every open,
// when buffer addresses may repeat, and when a tree fetches with an empty
// path (after a failure), but for right after an insertion that changed
// the shape: its pages were left sound.
struct Checked {
  const bTree* t;
  const uint8_t* buf;
  uint16_t pg;
};
// Enough for the inner pages and the leaves in use of a large tree.
const int kChecked = 256;
Checked checked[kChecked];

}  // namespace

void forgetChecked() { std::memset(checked, 0, sizeof checked); }

void bTree::forgetPage(uint16_t n) {
  Checked& c = checked[n % kChecked];
  if (c.t == this && c.pg == n) c = Checked{};
}

PAGE* bTree::fetchPage(uint16_t n) {
  if (n == 0) return nullptr;
  PAGE* r = takePageRecord();
  if (!r) return nullptr;
  // No tree page lies above topPg: such a number (a root or child of a
  // damaged file) is refused before it is read.
  if (!cache || n > topPg) {
    fail(eBadFile);
    return nullptr;
  }
  if (depth == 0) {
    if (!shapeSound) forgetChecked();
    shapeSound = 0;
  }
  Checked& c = checked[n % kChecked];
  uint8_t* p;
  if (c.t == this && c.pg == n && cache->holds(c.buf, n)) {
    // The slot still holds the page it held when found sound, and until
    // the memo is emptied only this function reads the tree's pages into
    // slots (checking what it read): what the cache would hand back,
    // without walking its hash chain.
    p = (uint8_t*)c.buf;
    cache->touch(p);
  } else {
    // A miss fills the least recently used slot from the file, so a page
    // handed back in that slot may be fresh from the file.
    const uint8_t* lru = cache->nextVictim();
    p = cache->getPage(n, 0);
    if (!p) {
      fail(eBadFile);
      return nullptr;
    }
    // A page of the file is trusted only once it is sound: a damaged or
    // hostile page would otherwise lead a later step outside its buffer.
    if (p == lru || c.t != this || c.buf != p || c.pg != n) {
      if (!pageSound(p, pgSz, maxEntSz)) {
        c = Checked{};
        fail(eBadFile);
        return nullptr;
      }
      c = Checked{this, p, n};
    }
  }
  r->pageNo = n;
  r->pageBuf = p;
  r->freeBytes = (int16_t)pageFree(p);
  r->modified = 0;
  r->parked = 0;
  return r;
}

PAGE* bTree::pushChild(int x) {
  // A sound tree is never deeper than the path stack (the records of one
  // insertion stop its growth near 7 levels): deeper means child pointers
  // that loop.
  if (depth >= kPathLen) {
    fail(eBadFile);
    return nullptr;
  }
  uint16_t ch = childAt(pathTop->rec->pageBuf, x);
  PAGE* c = fetchPage(ch);
  if (!c) return nullptr;
  pathTop->pos = (int16_t)x;
  pathTop = &path[depth++];
  pathTop->pageNo = ch;
  pathTop->rec = c;
  return c;
}

PAGE* bTree::initPage(uint16_t n) {
  forgetPage(n);
  PAGE* r = takePageRecord();
  if (!r) return nullptr;
  if (n > topPg) topPg = n;
  r->modified = 1;
  r->pageNo = n;
  uint8_t* p = cache ? cache->getPage(n, 1) : nullptr;
  if (!p) return nullptr;
  // Made here and filled by the page operations, which leave it sound; an
  // insertion that fails half way stops the tree.
  checked[n % kChecked] = Checked{this, p, n};
  setCount(p, 0);
  putW(slotAt(p, 0), 0);
  setAreaStart(p, pgSz);
  r->pageBuf = p;
  r->freeBytes = (int16_t)(pgSz - 12);
  r->parked = 0;
  return r;
}

void bTree::releasePage(PAGE* p) {
  if (!p->modified) return;
  // Every change reaches the cache through here, and pages once found
  // sound are not checked again when fetched: debug builds make sure the
  // change left the page sound.
  assert(pageSound(p->pageBuf, pgSz, maxEntSz));
  cache->markDirty(p->pageBuf);
  p->modified = 0;
}

uint16_t bTree::takeKeyBuf() {
  for (uint16_t& m : keyMark) {
    if (m == 0xFFFF) continue;
    uint16_t pos = m;
    m = 0xFFFF;
    return pos;
  }
  fail(eKeyMem);
  return 0xFFFF;
}

void giveKeyBuf(uint16_t pos) {
  for (uint16_t& m : keyMark) {
    if (m != 0xFFFF) continue;
    m = pos;
    return;
  }
}
