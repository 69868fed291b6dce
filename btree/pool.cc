// Page access: PAGE records from the tree's pool, pages fetched or made
// empty through the cache, and the four shared key buffers.
//
// The page words used here: count at offset 2, and the end slot at
// 4 + 4 * count, whose bytes 2-3 hold areaStart (see page.h).
#include "btree/btree.h"
#include "btree/errors.h"

namespace {

uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
void put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

}  // namespace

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
  // A page whose slots would run past its end, or whose entry area starts
  // outside it, is not a page of this tree: reading on would leave the
  // buffer.
  uint32_t cnt = get16(p + 2);
  if (8 + 4 * cnt > pgSz) {
    fail(eBadFile);
    return nullptr;
  }
  uint32_t area = get16(p + 4 + 4 * cnt + 2);
  if (area > pgSz || area < 4 * cnt + 12) {
    fail(eBadFile);
    return nullptr;
  }
  r->pageNo = n;
  r->pageBuf = p;
  r->freeBytes = (int16_t)(area - 4 * cnt - 12);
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
  put16(p + 2, 0);
  put16(p + 4, 0);
  put16(p + 6, pgSz);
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
