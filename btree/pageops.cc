// Operations that change one page: putting an entry into a leaf with prefix
// compression, putting a whole entry with its child, replacing an entry,
// rebuilding a leaf entry whole, and the request for a new root.
//
// Every operation keeps the page in the layout of btreeint.h and the record's
// freeBytes exact, and sets the record's modified flag; the caller reports
// the change with releasePage. An entry that does not fit is parked: its
// slot gets offset 0, the entry (in the form it would be stored in) goes to
// a shared key buffer named by the record's parked, and freeBytes goes
// below 0 until the caller splits the page.
//
// A leaf stores curEntry without the s key bytes it shares with the entry
// before it ("cut form": tag, keyLen - s, key bytes from s on, dataLen,
// data). The cut form is written straight to its place, so the caller's
// record is never touched.
//
// Results: 1 done (placed or parked), -1 failed with the page unchanged and
// the error reported.
#include "btree/btreeint.h"

namespace {

// Writes e without its first s key bytes to dst (which may be e itself).
void putCut(uint8_t* dst, const uint8_t* e, int s) {
  uint8_t tag = e[0];
  uint16_t kl = keyLen(e);
  int rest = entrySize(e) - 3 - s;
  std::memmove(dst + 3, e + 3 + s, rest);
  dst[0] = tag;
  putW(dst + 1, (uint16_t)(kl - s));
}

// Adds k to the offset of every slot, end slot included, that lies below
// lim; a parked slot (offset 0) stays parked.
void shiftOffsets(uint8_t* pg, uint16_t lim, uint16_t k) {
  int n = pgCount(pg);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // A slot read as one little-endian word holds its offset in the upper
  // half: a loop the compiler can run over several slots at once.
  uint8_t* q = slotAt(pg, 0);
  uint32_t lo = 1u << 16, hi = (uint32_t)lim << 16, add = (uint32_t)k << 16;
  for (int j = 0; j <= n; j++, q += 4) {
    uint32_t v;
    std::memcpy(&v, q, 4);
    v += v - lo < hi - lo ? add : 0;
    std::memcpy(q, &v, 4);
  }
#else
  for (int j = 0; j <= n; j++) {
    uint16_t o = slotOff(pg, j);
    if (o != 0 && o < lim) setSlotOff(pg, j, (uint16_t)(o + k));
  }
#endif
}

// Room for the slot moved up by one from i on, end slot included.
void openSlot(uint8_t* pg, int i) {
  int n = pgCount(pg);
  std::memmove(slotAt(pg, i + 1), slotAt(pg, i), 4 * (n - i + 1));
}

}  // namespace

void bTreeInt::dropKeyBytes(PAGE* p, uint16_t o, uint16_t k) {
  uint8_t* pg = p->pageBuf;
  uint8_t tag = pg[o];
  uint16_t kl = keyLen(pg + o);
  pg[o + k] = tag;
  putW(pg + o + k + 1, (uint16_t)(kl - k));
  uint16_t a = areaStart(pg);
  std::memmove(pg + a + k, pg + a, o - a);
  shiftOffsets(pg, (uint16_t)(o + k), k);
  p->freeBytes = (int16_t)(p->freeBytes + k);
}

int bTreeInt::putLeafEntry(bTree* tr, PAGE* p, int i, int s) {
  uint8_t* pg = p->pageBuf;
  const uint8_t* e = curEntry;
  int n = pgCount(pg);
  int z = curSize - s;
  if (p->freeBytes < 0 || s > keyLen(e)) {
    tr->fail(eBadFile);
    return -1;
  }
  // The entry now in slot i follows the new one; when it shares more with
  // the new key than with its old predecessor it is stored shorter.
  int t = 0;
  if (i < n && slotShared(pg, i) == s) {
    const uint8_t* x = slotEnt(pg, i);
    int r = compareRest(keyBytes(x), keyLen(x), keyBytes(e) + s, keyLen(e) - s);
    if (r > 1) t = s + r - 1;
  }
  // shared is one byte: keys with 256 or more leading bytes in common
  // cannot be kept apart in a leaf, so such an insert is refused whole.
  if (s > 255 || t > 255) {
    tr->fail(eKeyLarge);
    return -1;
  }
  int gain = t > s ? t - s : 0;
  int park = p->freeBytes + gain - (z + 4) < 0;
  uint16_t kb = 0;
  if (park && (kb = tr->takeKeyBuf()) == 0xFFFF) return -1;

  p->modified = 1;
  if (gain) {
    dropKeyBytes(p, slotOff(pg, i), (uint16_t)gain);
    setShared(pg, i, (uint8_t)t);
  }
  uint16_t a = areaStart(pg);
  openSlot(pg, i);
  p->freeBytes = (int16_t)(p->freeBytes - (z + 4));
  if (park) {
    setSlotOff(pg, i, 0);
    putCut(keyBuf(kb), e, s);
    p->parked = kb;
  } else {
    a = (uint16_t)(a - z);
    putCut(pg + a, e, s);
    setSlotOff(pg, i, a);
  }
  putW(slotAt(pg, n + 1), 0);
  setSlotOff(pg, n + 1, a);
  setShared(pg, i, (uint8_t)s);

  // run bytes, on the positions after the move (n is the old count).
  if (i < n) {
    int f = i + 1;
    setRun(pg, f,
           f + 1 <= n && slotShared(pg, f + 1) == slotShared(pg, f) ? slotRun(pg, f + 1) + 1 : 0);
    setRun(pg, i, slotShared(pg, f) == s ? slotRun(pg, f) + 1 : 0);
  } else {
    setRun(pg, i, 0);
  }
  if (i > 0) {
    int v = slotShared(pg, i - 1) == s ? slotRun(pg, i) + 1 : 0;
    uint8_t sh = slotShared(pg, i - 1);
    for (int k = i - 1; k >= 0 && slotShared(pg, k) == sh; k--) setRun(pg, k, (uint8_t)v++);
  }
  setCount(pg, (uint16_t)(n + 1));
  return 1;
}

// Replaces entry i by curEntry without its first s key bytes; the slot's
// first word (child, or shared and run) stays.
int bTreeInt::replaceCut(bTree* t, PAGE* p, int i, int s) {
  uint8_t* pg = p->pageBuf;
  p->modified = 1;
  uint32_t o = slotOff(pg, i);
  uint32_t a = areaStart(pg);
  uint32_t y = 0;
  int ok = p->freeBytes >= 0 && o >= a && o + 5 <= t->pgSz && s <= keyLen(curEntry);
  if (ok) {
    uint32_t kl = keyLen(pg + o);
    ok = o + 5 + kl <= t->pgSz;
    if (ok) y = kl + dataLen(pg + o) + 5;
  }
  if (!ok || y > kMaxEnt || o + y > t->pgSz) {
    t->fail(eBadFile);
    return -1;
  }
  int z = curSize - s;
  if ((int)y == z) {
    putCut(pg + o, curEntry, s);
    return 1;
  }
  int park = p->freeBytes - (z - (int)y) < 0;
  uint16_t kb = 0;
  if (park && (kb = t->takeKeyBuf()) == 0xFFFF) return -1;
  // Squeeze the old entry out: the entries placed below it move up.
  if (o > a) {
    std::memmove(pg + a + y, pg + a, o - a);
    shiftOffsets(pg, (uint16_t)o, (uint16_t)y);
  } else {
    setAreaStart(pg, (uint16_t)(a + y));
  }
  p->freeBytes = (int16_t)(p->freeBytes - (z - (int)y));
  if (park) {
    setSlotOff(pg, i, 0);
    putCut(keyBuf(kb), curEntry, s);
    p->parked = kb;
  } else {
    uint16_t na = (uint16_t)(areaStart(pg) - z);
    setAreaStart(pg, na);
    putCut(pg + na, curEntry, s);
    setSlotOff(pg, i, na);
  }
  return 1;
}

int bTreeInt::replaceEntry(bTree* t, PAGE* p, int i) { return replaceCut(t, p, i, 0); }

int bTreeInt::replaceLeafEntry(bTree* t, PAGE* p, int i, int s) { return replaceCut(t, p, i, s); }

int bTreeInt::putEntry(bTree* t, PAGE* p, int i, uint8_t* e, uint16_t child) {
  int z = entrySize(e);
  if (z > kMaxEnt) {
    t->fail(eBadFile);
    return -1;
  }
  if (!p) {
    // The root was split: the entry waits in rootSep for the new root.
    std::memmove(rootSep, e, z);
    newRootRight = child;
    newRootPending = 1;
    return 1;
  }
  uint8_t* pg = p->pageBuf;
  if (p->freeBytes < 0) {
    t->fail(eBadFile);
    return -1;
  }
  int park = p->freeBytes - (z + 4) < 0;
  uint16_t kb = 0;
  if (park && (kb = t->takeKeyBuf()) == 0xFFFF) return -1;
  p->modified = 1;
  uint16_t a = areaStart(pg);
  openSlot(pg, i);
  setCount(pg, (uint16_t)(pgCount(pg) + 1));
  p->freeBytes = (int16_t)(p->freeBytes - (z + 4));
  if (park) {
    setSlotOff(pg, i, 0);
    std::memmove(keyBuf(kb), e, z);
    p->parked = kb;
  } else {
    a = (uint16_t)(a - z);
    std::memmove(pg + a, e, z);
    setSlotOff(pg, i, a);
    setAreaStart(pg, a);
  }
  setSlotChild(pg, i, child);
  return 1;
}

uint8_t* bTreeInt::expandLeafEntry(bTree* t, PAGE* p, int i) {
  uint8_t* pg = p->pageBuf;
  const uint8_t* e = slotEnt(pg, i);
  int sh = i == 0 ? 0 : slotShared(pg, i);
  if (entrySize(e) + sh > kMaxEnt) {
    t->fail(eBadFile);
    return nullptr;
  }
  // The left-out bytes, gathered backwards: each earlier slot u with a
  // smaller shared than the last one noted holds the key bytes from
  // shared(u) up to that shared.
  uint8_t* k = leafEntry + 3;
  int h = sh;
  for (int u = i - 1; u >= 0 && h > 0; u--) {
    int su = slotShared(pg, u);
    if (su < h) {
      copyKeyBytes(k + su, h - su, pg, slotOff(pg, u));
      h = su;
    }
  }
  if (h > 0) {
    t->fail(eBadFile);
    return nullptr;
  }
  std::memmove(k + sh, e + 3, entrySize(e) - 3);
  leafEntry[0] = e[0];
  putW(leafEntry + 1, (uint16_t)(sh + keyLen(e)));
  return leafEntry;
}
