// Page access: PAGE records from the tree's pool, pages fetched or made
// empty through the cache, and the four shared key buffers. The page
// layout is in page.h.
#include "btree/btree.h"
#include "btree/errors.h"
#include "btree/page.h"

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

PAGE* bTree::fetchPage(uint16_t n) {
  if (n == 0) return nullptr;
  PAGE* r = takePageRecord();
  if (!r) return nullptr;
  uint8_t* p = cache ? cache->getPage(n, 0) : nullptr;
  if (!p) {
    fail(eBadFile);
    return nullptr;
  }
  // A page of the file is trusted only once it is sound: a damaged or
  // hostile page would otherwise lead a later step outside its buffer.
  if (!pageSound(p, pgSz, maxEntSz)) {
    fail(eBadFile);
    return nullptr;
  }
  r->pageNo = n;
  r->pageBuf = p;
  r->freeBytes = (int16_t)pageFree(p);
  r->modified = 0;
  r->parked = 0;
  return r;
}

PAGE* bTree::initPage(uint16_t n) {
  PAGE* r = takePageRecord();
  if (!r) return nullptr;
  r->modified = 1;
  r->pageNo = n;
  uint8_t* p = cache ? cache->getPage(n, 1) : nullptr;
  if (!p) return nullptr;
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

void bTree::giveKeyBuf(uint16_t pos) {
  for (uint16_t& m : keyMark) {
    if (m != 0xFFFF) continue;
    m = pos;
    return;
  }
}
