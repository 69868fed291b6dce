// Key comparison, entry cutting and copying, the check of a page read from
// the file, and the searches of an inner page and of a leaf. Layouts are in
// btreeint.h.
#include "btree/btreeint.h"

namespace {

// Length of the common prefix of a and b, both at least n bytes long. Eight
// bytes at a time; on a little-endian host the lowest differing bit of two
// words names the first differing byte, and a tail of fewer than eight is
// compared as the last eight, which overlap bytes already found equal.
int mismatch(const uint8_t* a, const uint8_t* b, int n) {
  int j = 0;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  auto differ = [&](int at) {
    uint64_t x, y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    return x == y ? -1 : at + __builtin_ctzll(x ^ y) / 8;
  };
  for (; j + 8 <= n; j += 8) {
    int d = differ(j);
    if (d >= 0) return d;
  }
  if (j < n && n >= 8) {
    int d = differ(n - 8);
    return d >= 0 ? d : n;
  }
#else
  while (j + 8 <= n) {
    uint64_t x, y;
    std::memcpy(&x, a + j, 8);
    std::memcpy(&y, b + j, 8);
    if (x != y) break;
    j += 8;
  }
#endif
  while (j < n && a[j] == b[j]) j++;
  return j;
}

}  // namespace

int compareKeys(const uint8_t* a, const uint8_t* b) {
  int la = keyLen(a), lb = keyLen(b);
  int m = la < lb ? la : lb;
  int j = mismatch(keyBytes(a), keyBytes(b), m);
  if (j < m) return keyBytes(a)[j] > keyBytes(b)[j] ? 1 : -1;
  // Full ints: the length difference keeps its sign for any record.
  return la - lb;
}

int compareRest(const uint8_t* a, int ra, const uint8_t* b, int lb) {
  // Nothing left of a is simply the shorter remainder: below a non-empty
  // stored key, equal to an empty one (so the empty key can be found).
  int m = ra < lb ? ra : lb;
  int j = mismatch(a, b, m);
  if (j < m) return a[j] > b[j] ? j + 1 : -(j + 1);
  if (ra == lb) return 0;
  return ra > lb ? m + 1 : -(m + 1);
}

int compareSuffix(const uint8_t* a, const uint8_t* b, int n) {
  return compareRest(keyBytes(a) + n, keyLen(a) - n, keyBytes(b), keyLen(b));
}

uint8_t* cutPrefix(uint8_t* e, int n) {
  uint8_t tag = e[0];
  uint16_t kl = keyLen(e);
  e[n] = tag;
  putW(e + n + 1, (uint16_t)(kl - n));
  return e + n;
}

void copyData(uint8_t* dst, const uint8_t* src) {
  std::memmove(dst + 3 + keyLen(dst), src + 3 + keyLen(src), dataLen(src) + 2);
}

int copyKeyBytes(uint8_t* dst, int n, const uint8_t* pg, uint16_t o) {
  std::memcpy(dst, pg + o + 3, n);
  return n;
}

// What every operation relies on, so that nothing reads or writes outside
// the page: the slots and end slot fit, the entry area lies in the page and
// leaves the spare slot, each entry lies whole between areaStart and the
// end, and the entries tile the area: each starts where another ends, none
// overlaps another (the page operations move the bytes between areaStart
// and an entry, which must hold whole entries only). In a leaf, slot 0 shares
// nothing, each shared is at most the full key length of the entry before
// (so the left-out bytes can be rebuilt), a rebuilt entry stays within
// maxEnt, and no run exceeds the slots that follow with its shared value
// (a higher one would make the search step past its run). An inner page
// names a child in every slot.
int pageSound(const uint8_t* pg, uint16_t pgSz, uint16_t maxEnt) {
  uint32_t n = pgCount(pg);
  if (8 + 4 * n > pgSz) return 0;
  uint32_t a = areaStart(pg);
  if (a > pgSz || a < 4 * n + 12) return 0;
  int leaf = pgChild0(pg) == 0;
  // One bit per offset 0 .. pgSz: where an entry starts, where one ends.
  // The entries tile the area when no two start or end at one place and
  // the starts with pgSz are the ends with areaStart: from areaStart each
  // end is the next start up to pgSz, and any entry off that chain would
  // have to end where another, lower one starts, and so on without end.
  uint64_t starts[(0x7FFF + 64) / 64], ends[(0x7FFF + 64) / 64];
  uint32_t words = (pgSz + 64u) / 64;
  std::memset(starts, 0, words * 8);
  std::memset(ends, 0, words * 8);
  uint32_t prevFull = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t o = slotOff(pg, (int)i);
    if (o < a || o + 5 > pgSz) return 0;
    uint32_t kl = keyLen(pg + o);
    if (o + 5 + kl > pgSz) return 0;
    uint32_t sz = kl + dataLen(pg + o) + 5;
    if (o + sz > pgSz) return 0;
    uint32_t e = o + sz;
    uint64_t sb = (uint64_t)1 << (o % 64), eb = (uint64_t)1 << (e % 64);
    if ((starts[o / 64] & sb) || (ends[e / 64] & eb)) return 0;
    starts[o / 64] |= sb;
    ends[e / 64] |= eb;
    if (leaf) {
      uint32_t sh = slotShared(pg, (int)i);
      if (i == 0 ? sh != 0 : sh > prevFull) return 0;
      if (sz + sh > maxEnt) return 0;
      prevFull = sh + kl;
    } else {
      if (slotChild(pg, (int)i) == 0 || sz > maxEnt) return 0;
    }
  }
  starts[pgSz / 64] |= (uint64_t)1 << (pgSz % 64);
  ends[a / 64] |= (uint64_t)1 << (a % 64);
  if (std::memcmp(starts, ends, words * 8) != 0) return 0;
  if (leaf && n > 0) {
    uint32_t c = 0;  // slots after i with the same shared, without a break
    if (slotRun(pg, (int)n - 1) != 0) return 0;
    for (int i = (int)n - 2; i >= 0; i--) {
      c = slotShared(pg, i + 1) == slotShared(pg, i) ? c + 1 : 0;
      if (slotRun(pg, i) > c) return 0;
    }
  }
  return 1;
}

int searchInner(const uint8_t* pg, const uint8_t* key, int h, int* x) {
  int n = pgCount(pg);
  int lo = 0, hi = n - 1;
  if (0 < h && h < n) {
    int c = compareKeys(key, slotEnt(pg, h - 1));
    if (c == 0) {
      *x = h - 1;
      return 1;
    }
    if (c > 0)
      lo = h;
    else
      hi = h - 1;
  }
  if (hi - lo < 8) {
    for (int i = lo; i <= hi; i++) {
      int c = compareKeys(key, slotEnt(pg, i));
      if (c == 0) {
        *x = i;
        return 1;
      }
      if (c < 0) {
        *x = i;
        return 0;
      }
    }
    *x = hi + 1;
    return 0;
  }
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = compareKeys(key, slotEnt(pg, mid));
    if (c == 0) {
      *x = mid;
      return 1;
    }
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  *x = lo;
  return 0;
}

namespace {

// The first stored key byte of leaf slot j, -1 when it stores none. Within
// the page even then: an entry is at least 5 bytes long.
int firstByte(const uint8_t* pg, int j) {
  const uint8_t* e = slotEnt(pg, j);
  return keyLen(e) ? keyBytes(e)[0] : -1;
}

}  // namespace

// s is the number of leading bytes the key shares with the entry before
// slot i, and the key is above that entry (at slot 0: s = 0).
int leafSearch(const uint8_t* pg, const uint8_t* key, const uint8_t* prev, int p, int cut, int* x,
               int* m) {
  int n = pgCount(pg);
  int i = 0, lim = n, s = 0;
  const uint8_t* kb = keyBytes(key);
  int kl = keyLen(key);
  if (p >= 0) {
    int r = compareSuffix(key, prev, 0);
    if (r == 0) {
      *x = p;
      *m = slotShared(pg, p);
      return kLeafEq;
    }
    // Above prev, which is the entry of slot p: the search goes on after it.
    if (r > 0) {
      i = p + 1;
      s = r - 1;
    } else {
      if (cut) lim = p;
      // Below prev, sharing c bytes with it: the slots before p that share
      // at least c bytes with their predecessor hold entries that agree
      // with prev beyond what the entry before them does. The first slot
      // back that shares fewer has that entry below the key, sharing
      // exactly its shared with the key: the search starts there.
      int c = -r - 1;
      i = p;
      while (i > 0 && slotShared(pg, i) >= c) i--;
      s = slotShared(pg, i);
    }
  }
  for (;;) {
    // A slot that shares more with the entry before it than the key does
    // is below the key, and so is its whole run.
    int sh = 0;
    while (i < lim && (sh = slotShared(pg, i)) > s) i += slotRun(pg, i) + 1;
    *m = s;
    if (i >= lim) {
      *x = lim;
      return kLeafEnd;
    }
    *x = i;
    if (sh < s) return kLeafAt;
    // The run's entries all store their key from byte s on, their first
    // stored bytes rising: the key's byte there finds its place among them,
    // and only an entry with the same byte is compared in full.
    int last = i + slotRun(pg, i) < lim ? i + slotRun(pg, i) : lim - 1;
    if (s < kl) {
      int b = kb[s];
      if (firstByte(pg, last) < b) {
        i = last + 1;
        continue;
      }
      while (firstByte(pg, i) < b) i++;
      *x = i;
      if (firstByte(pg, i) > b) return kLeafAt;
    }
    const uint8_t* e = slotEnt(pg, i);
    int r = compareRest(kb + s, kl - s, keyBytes(e), keyLen(e));
    if (r == 0) return kLeafEq;
    if (r < 0) return kLeafAt;
    s += r - 1;
    i++;
  }
}
