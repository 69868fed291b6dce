// Entries, index pages and the small functions every page operation uses.
//
// Entry (also the layout of the key records callers pass to find and
// insert, which stop after the key bytes). Words are 16-bit little-endian:
//
//   0          tag       1 byte, carried with the entry, never compared
//   1          keyLen    word: key bytes that follow (in a leaf: stored ones)
//   3          key       keyLen bytes, compared as unsigned bytes
//   3+keyLen   dataLen   word
//   5+keyLen   data      dataLen bytes
//
// entrySize = keyLen + dataLen + 5; keyPartSize = keyLen + 3. No entry
// larger than bTree::kMaxEnt (773) is ever stored or rebuilt.
//
// Index page (pgSz bytes; page n lies at byte n * pgSz of the file):
//
//   0            child0     word: 0 = leaf; else the leftmost child
//   2            count      word: entries in the page
//   4 + 4*i      slot i     4 bytes per entry, in ascending key order
//   4 + 4*count  end slot   bytes 0-1 unused (0); bytes 2-3: areaStart
//   areaStart .. pgSz-1     the entries, packed without gaps, in the
//                           order they were placed (not key order)
//
// Slot, inner page: word child (the subtree above entry i and below entry
// i+1), word offset. Slot, leaf page: byte shared, byte run, word offset.
// An offset of 0 marks a parked entry; it exists only in memory while an
// insertion splits the page.
//
// Leaf prefix compression: shared of slot i is the length of the common
// prefix of the full keys of entries i-1 and i (0 in slot 0), and entry i
// stores only its key bytes from position shared on, so the full key of
// entry i is the first shared(i) bytes of the full key of entry i-1 and its
// stored bytes. run of slot i counts the slots that immediately follow it
// with the same shared value (run(i) = run(i+1) + 1 when shared(i+1) ==
// shared(i), else 0); the leaf search steps over such a group at once.
// A run below that count only shortens the steps; one above it would make
// the search compare against the wrong bytes, so none is ever written.
//
// Free bytes of a page in memory (PAGE::freeBytes): areaStart - 4*count -
// 12, which keeps room for one more slot. Placing an entry of size s costs
// s + 4.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t getW(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline void putW(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

// Entry fields.
inline uint16_t keyLen(const uint8_t* e) { return getW(e + 1); }
inline const uint8_t* keyBytes(const uint8_t* e) { return e + 3; }
inline uint16_t dataLen(const uint8_t* e) { return getW(e + 3 + keyLen(e)); }
// Sizes in full int: a hostile or careless record cannot wrap them.
inline int entrySize(const uint8_t* e) { return keyLen(e) + dataLen(e) + 5; }
inline int keyPartSize(const uint8_t* e) { return keyLen(e) + 3; }

// Negative, 0 or positive as key a is below, equal to or above key b. When
// one key is a prefix of the other the result is the difference of the
// lengths, not just its sign.
int compareKeys(const uint8_t* a, const uint8_t* b);
// Compares key a from its byte n on with the whole stored key of b. A
// non-zero result r means |r| - 1 further bytes match, so the two full keys
// share n + |r| - 1 leading bytes. Two empty remainders are equal.
int compareSuffix(const uint8_t* a, const uint8_t* b, int n);
// The same comparison on bare bytes: ra bytes at a against lb bytes at b.
int compareRest(const uint8_t* a, int ra, const uint8_t* b, int lb);
// Rewrites tag and keyLen n bytes further on, so that e + n describes the
// same entry without its first n key bytes. Overwrites e[n .. n+2].
uint8_t* cutPrefix(uint8_t* e, int n);
// Writes src's dataLen and data right behind dst's key.
void copyData(uint8_t* dst, const uint8_t* src);
// Copies the first n stored key bytes of the entry at offset o of page pg.
int copyKeyBytes(uint8_t* dst, int n, const uint8_t* pg, uint16_t o);

// Page fields.
inline uint16_t pgChild0(const uint8_t* pg) { return getW(pg); }
inline uint16_t pgCount(const uint8_t* pg) { return getW(pg + 2); }
inline uint8_t* slotAt(uint8_t* pg, int i) { return pg + 4 + 4 * i; }
inline const uint8_t* slotAt(const uint8_t* pg, int i) { return pg + 4 + 4 * i; }
inline uint16_t slotOff(const uint8_t* pg, int i) { return getW(slotAt(pg, i) + 2); }
inline uint16_t slotChild(const uint8_t* pg, int i) { return getW(slotAt(pg, i)); }
inline uint8_t slotShared(const uint8_t* pg, int i) { return slotAt(pg, i)[0]; }
inline uint8_t slotRun(const uint8_t* pg, int i) { return slotAt(pg, i)[1]; }
inline uint16_t areaStart(const uint8_t* pg) { return slotOff(pg, pgCount(pg)); }
// The entry of slot i (not for a parked slot).
inline uint8_t* slotEnt(uint8_t* pg, int i) { return pg + slotOff(pg, i); }
inline const uint8_t* slotEnt(const uint8_t* pg, int i) { return pg + slotOff(pg, i); }
inline int pageFree(const uint8_t* pg) { return areaStart(pg) - 4 * pgCount(pg) - 12; }
inline void setChild0(uint8_t* pg, uint16_t c) { putW(pg, c); }
inline void setCount(uint8_t* pg, uint16_t n) { putW(pg + 2, n); }
inline void setSlotChild(uint8_t* pg, int i, uint16_t c) { putW(slotAt(pg, i), c); }
inline void setSlotOff(uint8_t* pg, int i, uint16_t o) { putW(slotAt(pg, i) + 2, o); }
inline void setShared(uint8_t* pg, int i, uint8_t s) { slotAt(pg, i)[0] = s; }
inline void setRun(uint8_t* pg, int i, uint8_t r) { slotAt(pg, i)[1] = r; }
// areaStart lives in the end slot, so it moves with count.
inline void setAreaStart(uint8_t* pg, uint16_t a) { setSlotOff(pg, pgCount(pg), a); }

// Checks a page read from the file before any operation trusts it: count,
// areaStart, every slot's offset and entry inside the page, entries (with a
// leaf's left-out prefix) at most maxEnt bytes, shared and run within what
// the slots before and after can carry, children not 0 in an inner page.
// 1 when the page can be used safely, else 0.
int pageSound(const uint8_t* pg, uint16_t pgSz, uint16_t maxEnt);

// Searches the inner page pg for key, first trying the remembered position h
// when 0 < h < count. 1: key equals the entry of slot *x; 0: *x is the child
// position (0 = child0, p = child of slot p-1).
int searchInner(const uint8_t* pg, const uint8_t* key, int h, int* x);
// The child for child position x of an inner page.
inline uint16_t childAt(const uint8_t* pg, int x) {
  return x == 0 ? pgChild0(pg) : slotChild(pg, x - 1);
}
