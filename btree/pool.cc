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

// Where the tree's pages lie in its cache, and which of them were found
// sound since they were last read from the file: direct-mapped on the page
// number, one entry a page for trees of up to kSeen pages. An entry is
// trusted only while the slot it names still holds its page, so the
// cache's own lookup (a walk of a hash chain) is needed only for a page
// the tree has not got since it was last read. Every page the tree gets
// goes through seenPage, which keeps the entries exact: a page read into a
// slot is entered as not yet sound.
//
// A page that stays in the cache changes only through the tree's own page
// operations and splits, which keep it sound, so it is not checked again on
// every fetch; debug builds check every page a change leaves behind (see
// releasePage). A page rewritten outside the page operations (made, freed,
// or a page of the free list) loses its mark. Entries belong to one open of
// one tree (gen): every open, and a fetch with an empty path (after a
// failure, but for right after an insertion that changed the shape, whose
// pages were left sound), starts the tree's entries afresh.
struct Seen {
  uint32_t gen;   // the open the entry belongs to; 0: none
  uint16_t pg;    // the page
  uint16_t slot;  // the cache slot holding it; kSound: found sound
};
const uint16_t kSound = 0x8000;
const int kSeen = 32768;
Seen seen[kSeen];
uint32_t lastGen;
uint32_t treeGen[bTreeInt::kMaxTrees];

}  // namespace

void forgetChecked(uint8_t reg) {
  // A number handed out twice could let one open trust another's entries:
  // before the numbers run out, every entry goes and every tree is
  // numbered anew.
  if (lastGen == UINT32_MAX) {
    std::memset(seen, 0, sizeof seen);
    lastGen = 0;
    for (uint32_t& g : treeGen) g = ++lastGen;
  }
  treeGen[reg] = ++lastGen;
}

void bTree::forgetPage(uint16_t n) {
  Seen& e = seen[n % kSeen];
  if (e.gen == treeGen[regSlot] && e.pg == n) e.slot &= (uint16_t)~kSound;
}

uint8_t* bTreeInt::seenPage(bTree* t, uint16_t n, int isNew, int* sound) {
  Seen& e = seen[n % kSeen];
  uint32_t g = treeGen[t->regSlot];
  pageCache* c = t->cache;
  if (e.gen == g && e.pg == n) {
    uint8_t* b = c->slotBuf(e.slot & (uint16_t)~kSound);
    // What the cache's lookup would do on finding the page.
    if (c->holds(b, n)) {
      c->touch(b);
      if (isNew) c->markDirty(b);
      *sound = (e.slot & kSound) != 0;
      return b;
    }
  }
  *sound = 0;
  uint8_t* b = c->getPage(n, isNew);
  if (!b) return nullptr;
  e = Seen{g, n, pageCache::descOf(b)->self};
  return b;
}

uint8_t* bTreeInt::newPage(bTree* t, uint16_t n) {
  uint8_t* b = t->cache->getNewPage(n);
  if (b) seen[n % kSeen] = Seen{treeGen[t->regSlot], n, pageCache::descOf(b)->self};
  return b;
}

void bTreeInt::markSound(uint16_t n) { seen[n % kSeen].slot |= kSound; }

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
    if (!shapeSound) forgetChecked(regSlot);
    shapeSound = 0;
  }
  int sound;
  uint8_t* p = bTreeInt::seenPage(this, n, 0, &sound);
  if (!p) {
    fail(eBadFile);
    return nullptr;
  }
  // A page of the file is trusted only once it is sound: a damaged or
  // hostile page would otherwise lead a later step outside its buffer.
  if (!sound) {
    if (!pageSound(p, pgSz, maxEntSz)) {
      fail(eBadFile);
      return nullptr;
    }
    bTreeInt::markSound(n);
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
  // A page allocPage has just put past all the tree had was never got
  // since the open: the cache holds none.
  int above = n == pastPg;
  pastPg = 0;
  forgetPage(n);
  PAGE* r = takePageRecord();
  if (!r) return nullptr;
  if (n > topPg) topPg = n;
  r->modified = 1;
  r->pageNo = n;
  int sound;
  uint8_t* p = !cache  ? nullptr
               : above ? bTreeInt::newPage(this, n)
                       : bTreeInt::seenPage(this, n, 1, &sound);
  if (!p) return nullptr;
  // Made here and filled by the page operations, which leave it sound; an
  // insertion that fails half way stops the tree.
  bTreeInt::markSound(n);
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
