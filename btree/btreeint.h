// The B-tree library's own view of itself: the meaning of the handle's
// private fields, the page records and path stack, the layout of entries,
// index pages and the index header, and the small functions every page
// operation uses. Included by the library's files and by white-box tests,
// never by a user (btree/btree.h is the contract).
//
// Fields of bTree, in this order:
//   pgSz      page size
//   cache     the page cache of the open file; null while closed
//   pgCnt     pages in use besides page 0
//   keyCnt    entries in the tree
//   freePg    first page of the free-page list, 0 = empty
//   rootPg    root page; meaningful while pgCnt is not 0
//   regSlot   registry position; kNotReg when not registered
//   mode      the mode of the last open
//   err       code of the last tree-level failure
//   maxEntSz  largest entry the tree takes: pgSz / 4, at most kMaxEnt
//   depth     levels of the remembered path in use; 0: none
//   path      the remembered search path, root first; a level (PathEnt):
//             pageNo, rec (its PAGE record, valid only until the pool is
//             reset) and pos (the child position taken, or the slot found
//             or where the key belongs)
//   entBuf    the entry found, or the key of the last insertion
//   found     entBuf holds the key at the remembered leaf position
//   fileName  the index file's name
//   pagePool  20 PAGE records
//   poolUsed  bytes of the pool handed out (kPageRecBytes each)
//   errFn     the error callback
//
// Constants: kMaxEnt (773) is the largest entry ever stored or rebuilt;
// each PAGE record counts kPageRecBytes (9) against kPoolBytes (180), so
// the 20th request of one operation fails; kKeyBufs (4) key buffers of
// kMaxEnt bytes are shared by all trees; kHdrSz (39) is the index header;
// a temporary tree's file grows kTempGrowBy (256 KiB) beyond its whole
// pages at a time.
//
// Entries.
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
// larger than kMaxEnt (773) is ever stored or rebuilt.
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

#include "btree/btree.h"
#include "btree/errors.h"
#include "platform/le.h"
#include "store/pagecache.h"

// A page in use by one find or insert. Records come from the tree's pool and
// are all given back at once when the operation ends.
struct PAGE {
  uint8_t* pageBuf;   // the page's buffer in the page cache
  int16_t freeBytes;  // areaStart - 4*count - 12; negative: an entry is parked
  uint16_t pageNo;
  uint8_t modified;  // changed and not yet reported to the cache
  uint16_t parked;   // key buffer holding the parked entry (when freeBytes < 0)
};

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

// Searches leaf pg for key with the run-skipping search, comparing only the
// bytes beyond the prefix the key is known to share. With a resume start
// (p >= 0: prev, the previous key, stood at slot p < count) the search
// begins there when the key is above prev; below it, the search covers
// slots 0 .. p-1 alone when cut is set, else the whole leaf.
// kLeafEq: the key equals the entry of slot *x. kLeafAt: it belongs at slot
// *x, before the search's end. kLeafEnd: it belongs at the end of the
// search, *x (the count, or p when cut). *m is the prefix the key shares
// with the entry before slot *x (for kLeafEq: that slot's shared).
enum { kLeafEq, kLeafAt, kLeafEnd };
int leafSearch(const uint8_t* pg, const uint8_t* key, const uint8_t* prev, int p, int cut, int* x,
               int* m);

// The split point of an overflowing page, shared by the split itself and by
// the insert's count of the splits an insertion can cause. Entries 0 ..
// s-1 of the page go to the left page, entry s goes up as the separator,
// the rest to the right page: s is the first entry for which the stored
// sizes of entries 0 .. s, plus 2 bytes for each, reach half the page.
// sz(k) gives the stored size of entry k of the n entries.
//
// In pages below about 150 bytes that rule can pick the last entry, which
// would leave the right page empty; the split point is then n - 2, so the
// right page keeps one entry. A result below 1 means the page cannot be
// split (no page of a sound tree).
template <class Sz>
int splitPoint(int n, uint16_t pgSz, Sz sz) {
  int t = pgSz, b = pgSz / 2, k = 0;
  for (; k < n; k++) {
    int v = sz(k);
    b += 2;
    if (b >= t - v) break;
    t -= v;
  }
  return k < n - 1 ? k : n - 2;
}

// The index header: the first 39 bytes of page 0 (the rest of page 0 is not
// used and survives the header flush). Little-endian.
//
//   offset size field
//   0      2    freePg     first page of the free-page list, 0 = empty
//   2      2    pgSz       page size in bytes, 39 .. 32767
//   4      2    rootPg     root page; meaningful while pgCnt is not 0
//   6      4    keyCnt     entries in the tree
//   10     2    pgCnt      pages in use besides page 0
//   12     1    notClosed  1 while a writable tree has the file open
//   13     26   signature  "B-tree v 1.5 index header" and a NUL
//
// Page sizes above 32767 cannot be carried: a page's free-byte count and
// its entry offsets are 16-bit signed, and the cache's slot size is a
// 16-bit word.
struct IdxHdr {
  uint16_t freePg, pgSz, rootPg;
  uint32_t keyCnt;
  uint16_t pgCnt;
  uint8_t notClosed;
};
enum { kMinPgSz = 39, kMaxPgSz = 0x7FFF };
// Decodes h; 1 when it carries the signature.
int getHdr(const uint8_t* h, IdxHdr* x);
// Writes x and the signature to h (all 39 bytes).
void putHdr(uint8_t* h, const IdxHdr& x);
inline int pgSzOk(uint16_t pgSz) { return pgSz >= kMinPgSz && pgSz <= kMaxPgSz; }

// Results of the insertion's steps.
enum { kStepFail = -1, kStepNo = 0, kStepDone = 1 };

// The library's access to a tree's private part, and the white-box tests'.
// The steps, in brief (files: pool.cc page access, pageops.cc page
// operations, find.cc, insert.cc, split.cc, file.cc):
// - fail: err = code and errFn(code).
// - fetchPage checks a page that may have just been read from the file and
//   refuses a bad one with 20. pushChild descends from the page of pathTop
//   to its child for child position x: fetches the child, leaves x as
//   pathTop's pos and pushes the child's level; null on failure (20 when
//   the path stack is full). releasePage reports a changed page dirty.
// - A find or insertion deeper than the path stack fails with 20.
struct bTreeInt : bTree {
  using bTree::bTree;
  using bTree::kHdrSz;
  using bTree::kKeyBufs;
  using bTree::kMaxEnt;
  using bTree::kMaxTrees;
  using bTree::kNotReg;
  using bTree::kPageRecBytes;
  using bTree::kPathLen;
  using bTree::kPoolBytes;
  using bTree::kTempGrowBy;
  using bTree::PathEnt;

  using bTree::cache;
  using bTree::depth;
  using bTree::entBuf;
  using bTree::err;
  using bTree::errFn;
  using bTree::fileName;
  using bTree::found;
  using bTree::freePg;
  using bTree::keyCnt;
  using bTree::maxEntSz;
  using bTree::mode;
  using bTree::pagePool;
  using bTree::path;
  using bTree::pgCnt;
  using bTree::pgSz;
  using bTree::poolUsed;
  using bTree::regSlot;
  using bTree::rootPg;
  using bTree::topPg;

  using bTree::allocPage;
  using bTree::attach;
  using bTree::fail;
  using bTree::fetchPage;
  using bTree::findCached;
  using bTree::findDescend;
  using bTree::findLeaf;
  using bTree::flushHeader;
  using bTree::freePage;
  using bTree::growRoot;
  using bTree::initPage;
  using bTree::insertCached;
  using bTree::insertDescend;
  using bTree::insertLeaf;
  using bTree::pushChild;
  using bTree::readOnly;
  using bTree::releasePage;
  using bTree::splitPage;
  using bTree::takeKeyBuf;
  using bTree::takePageRecord;
  using bTree::temporary;

  // Operations that change one page of tree t (pageops.cc), on curEntry and
  // curSize: 1 done (placed or parked), -1 failed with the page unchanged.
  // putLeafEntry puts curEntry at slot i of a leaf, sharing s bytes with the
  // entry before it, and refuses with 18 a key that would share 256 or more
  // bytes with a neighbour; replaceLeafEntry replaces entry i so. putEntry
  // puts e whole at slot i with its child, or (p null) keeps it in rootSep
  // for a new root; replaceEntry replaces entry i of an inner page.
  // expandLeafEntry rebuilds leaf entry i whole in leafEntry (null when it
  // cannot); dropKeyBytes leaves out k more key bytes of the entry at o.
  static int putLeafEntry(bTree* t, PAGE* p, int i, int s);
  static int replaceLeafEntry(bTree* t, PAGE* p, int i, int s);
  static int putEntry(bTree* t, PAGE* p, int i, uint8_t* e, uint16_t child);
  static int replaceEntry(bTree* t, PAGE* p, int i);
  static uint8_t* expandLeafEntry(bTree* t, PAGE* p, int i);
  static void dropKeyBytes(PAGE* p, uint16_t o, uint16_t k);

  // The library's own helpers that work on a tree from outside its members.
  static void sigBreak(int sig);
  static blockFile* newFile(bTree* t, uint16_t pgSz);
  static void dropFile(bTree* t, blockFile* f);
  static int usable(bTree* t);
  static int openOld(bTree* t, int16_t cachSz);
  static int copyWhole(bTree* t, const uint8_t* pg, int i, uint8_t* buf);
  static int copyFound(bTree* t, PAGE* p, int x);
  static int recordsSuffice(bTree* t, PAGE* pr, int lv, int i, int put, int z, int zf, int gain);
  static int placeInLeaf(bTree* t, PAGE* p, int x, int m, int put);
  static int placeFound(bTree* t, PAGE* p, PAGE* q, int c, int x, int m, int put);
  static int replaceCut(bTree* t, PAGE* p, int i, int s);
  static int headerSane(const bTree* t);
  static int pendingChange(const bTree* t);
  static uint8_t* listPage(bTree* t, uint16_t n);
  // Page n of t's cache as pageCache::getPage(n, isNew) gives it, through
  // the memo of where t's pages lie; *sound: it was found sound since it
  // was read. markSound notes page n, just got so, as sound.
  static uint8_t* seenPage(bTree* t, uint16_t n, int isNew, int* sound);
  static void markSound(uint16_t n);
  // The same for a page the cache cannot hold (pastPg):
  // pageCache::getNewPage.
  static uint8_t* newPage(bTree* t, uint16_t n);
  // The first step of a find or insertion from the root: fetches the root
  // and makes it the path's only level; null on failure.
  static PAGE* fetchRoot(bTree* t);
};

// Library-wide state: one set for the whole program (state.cc).
extern bTree* treeTab[bTreeInt::kMaxTrees];  // the registry of live trees
extern uint8_t treeCnt;
extern uint8_t brkHooked;   // the break handler is installed
extern int16_t closingAll;  // closeAll is at work
// Host handle of the open index file of each registry position, -1 when
// none; kept for the break signal, which may only close handles.
extern volatile int brkFd[bTreeInt::kMaxTrees];
extern uint8_t* keyBufs;                      // kKeyBufs buffers of kMaxEnt bytes
extern uint16_t keyMark[bTreeInt::kKeyBufs];  // free: the buffer's position; taken: 0xFFFF
extern uint8_t hdrImage[bTreeInt::kHdrSz];
// The one find or insert at a time.
extern const uint8_t* curEntry;  // the entry being inserted, or the search key
extern uint16_t curSize;
extern uint8_t insEntry[bTreeInt::kMaxEnt];   // the entry an insert builds from key and data
extern uint8_t leafEntry[bTreeInt::kMaxEnt];  // a leaf entry rebuilt whole
extern uint8_t rootSep[bTreeInt::kMaxEnt];    // the separator waiting for a new root
extern uint8_t newRootPending;
extern uint16_t newRootRight;
extern uint16_t newRootLeft;
extern bTreeInt::PathEnt* pathTop;
extern uint8_t viaCache;      // the leaf was reached through the remembered path
extern uint8_t leafSearched;  // the remembered leaf was searched
extern uint8_t shapeChanged;  // the insertion took or freed a page
extern uint8_t shapeSound;    // the last insertion changed the shape and succeeded
extern uint16_t pastPg;       // the page allocPage just took past all pages ever in use; 0: none

// The shared key buffers.
void giveKeyBuf(uint16_t pos);
// Starts the memo of where tree reg's pages lie and which were found sound
// afresh (btree/pool.cc).
void forgetChecked(uint8_t reg);
inline uint8_t* keyBuf(uint16_t pos) { return keyBufs + pos * bTreeInt::kMaxEnt; }
