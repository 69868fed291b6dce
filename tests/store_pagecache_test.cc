// pageCache: slot layout and sizing, hashing, recency, flushing, the growth
// of the file and its cut at close.
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "store/errors.h"
#include "store/pagecache.h"
#include "tests/support/fault_env.h"

namespace {

// Page p of a fixture file is filled with the byte 'a' + p % 26.
std::string pages(int n, int pgSz) {
  std::string s;
  for (int p = 0; p < n; p++) s += std::string(pgSz, (char)('a' + p % 26));
  return s;
}

class PageCache : public StoreTest {
 protected:
  pageCache* c = nullptr;

  void TearDown() override {
    if (c && c->file) c->flush(-1);
    pageCache::destroy(c);
    StoreTest::TearDown();
  }

  // Opens name through a fresh cache; c->file is null when that failed.
  void open(const char* name, uint16_t pgSz, int16_t slots, int writable = 1) {
    blockFile* f = blockFile::make();
    f->open(name, writable, logErr);
    ASSERT_NE(f->fd, -1);
    c = pageCache::make();
    c->open(f, pgSz, slots, logErr);
  }
  // What attach does for a writable, non-temporary tree.
  void lookAhead() {
    c->aheadPg = 10;
    c->growBy = 32768;
    c->setEnd(fe.length(c->file->fd));
  }
  long reads() { return fe.made[FaultEnv::kRead]; }
  long writes() { return fe.made[FaultEnv::kWrite]; }
  int slotOf(uint8_t* buf) { return (int)((buf - c->slotBuf(0)) / c->slotSz); }
};

TEST_F(PageCache, SlotLayoutAndSize) {
  struct {
    uint16_t pgSz;
    int16_t slots;
    uint16_t slotSz;
  } cases[] = {{2048, 20, 2064}, {100, 5, 128}, {39, 3, 64}, {4096, 2, 4112}};
  for (auto& k : cases) {
    writeText("F", pages(4, k.pgSz));
    fe.sizes.clear();
    open("F", k.pgSz, k.slots);
    ASSERT_NE(c->file, nullptr);
    const size_t sz = fe.sizes.back();  // after the file and cache objects
    EXPECT_EQ(sz, (size_t)k.slotSz * k.slots + 16) << k.pgSz;
    EXPECT_EQ(c->cachSz, k.slots);
    EXPECT_EQ(c->slotSz, k.slotSz);
    EXPECT_EQ(c->pgSz, k.pgSz);
    for (int i = 0; i < k.slots; i++) {
      uint8_t* b = c->slotBuf(i);
      EXPECT_EQ((uintptr_t)b % 16, 0u);
      EXPECT_EQ(b - c->mem, (long)((c->slots - c->mem) + i * k.slotSz + 16));
      EXPECT_LE(b + k.pgSz, c->mem + sz);
      EXPECT_EQ(pageCache::descOf(b), c->slotDesc(i));
    }
    // Transfers move exactly the page size, not the rounded buffer.
    uint8_t* p = c->getPage(2, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[k.pgSz - 1], 'c');
    std::memset(p, 'X', k.pgSz);
    c->markDirty(p);
    EXPECT_EQ(c->flush(1), 1);
    EXPECT_EQ(readText("F"),
              pages(2, k.pgSz) + std::string(k.pgSz, 'X') + pages(4, k.pgSz).substr(3 * k.pgSz));
    pageCache::destroy(c);
    c = nullptr;
  }
  EXPECT_TRUE(errLog().empty());
}

TEST_F(PageCache, NoCountTakesTwoThirdsOfFreeMemory) {
  writeText("F", pages(1, 2048));
  fe.freeMem = 1000000;
  open("F", 2048, 0);
  ASSERT_NE(c->file, nullptr);
  EXPECT_EQ(fe.sizes.back(), 1000000u - 333333u);
  EXPECT_EQ(c->cachSz, (int16_t)((666667 - (c->slots - c->mem)) / 2064));
  EXPECT_GE(c->cachSz, 322);
}

TEST_F(PageCache, OpenFailures) {
  // Given a count, free memory must be above the need: (2048+16)*20+16.
  const uint32_t need = 2064 * 20 + 16;
  struct {
    uint32_t free;
    long allocFail;
    int16_t slots;
    int16_t code;
  } cases[] = {
      {need, 0, 20, eCacheMem},
      {need + 1, 0, 20, 0},
      {24, 0, 0, eCacheMem},  // two thirds of it (16) are not above the 16 for alignment
      {need + 1, 1, 20, eAlloc},
  };
  writeText("F", pages(1, 2048));
  for (auto& k : cases) {
    errLog().clear();
    fe.freeMem = k.free;
    fe.allocFailAt = k.allocFail ? fe.allocs + 3 : 0;  // after the file and cache objects
    open("F", 2048, k.slots);
    if (k.code == 0) {
      EXPECT_NE(c->file, nullptr);
      EXPECT_TRUE(errLog().empty());
      c->flush(-1);
    } else {
      EXPECT_EQ(c->file, nullptr) << k.free;
      EXPECT_EQ(c->mem, nullptr);
      EXPECT_EQ(errLog(), std::vector<int16_t>{k.code}) << k.free;
    }
    pageCache::destroy(c);
    c = nullptr;
    EXPECT_EQ(fe.blocks(), 0u);  // the file object went with the failure
  }

  // The file cannot be brought to whole pages: 39.
  errLog().clear();
  fe.freeMem = plat::kFreeMemory;
  fe.allocFailAt = 0;
  writeText("G", "short");
  blockFile* f = blockFile::make();
  f->open("G", 1, logErr);
  fe.failNth(1, FaultEnv::kSetLength | FaultEnv::kWrite, 1);
  c = pageCache::make();
  c->open(f, 2048, 20, logErr);
  EXPECT_EQ(c->file, nullptr);
  EXPECT_EQ(errLog(), std::vector<int16_t>{eNoSpace});
  fe.failNth(0);
  EXPECT_EQ(readText("G"), "short");
}

TEST_F(PageCache, FreshCacheHandsOutSlotsLastFirst) {
  writeText("F", pages(8, 64));
  open("F", 64, 4);
  for (int p = 1; p <= 4; p++) EXPECT_EQ(slotOf(c->getPage(p, 0)), 4 - p);
  EXPECT_EQ(c->lruTail, 0);
  EXPECT_EQ(c->lruHead, 3);  // page 1, now the least recently used
}

TEST_F(PageCache, OpenLeavesTheBlockUntouched) {
  // Only the ring's two ends are written at open; a slot's descriptor is
  // made when it comes up for use, so the kernel need not make the pages
  // of a large block that a small run never uses. The ring still hands
  // out every slot, last first, then reuses the least recently used.
  writeText("F", pages(40, 64));
  open("F", 64, 30);
  const std::string zero(16, '\0');
  for (int i = 1; i < 29; i++) EXPECT_EQ(std::string((const char*)c->slotDesc(i), 16), zero) << i;
  for (int p = 1; p <= 30; p++) EXPECT_EQ(slotOf(c->getPage(p, 0)), 30 - p) << p;
  std::vector<int> order;
  uint16_t s = c->lruHead;
  for (int i = 0; i < 30; i++, s = c->slotDesc(s)->lNext) order.push_back(c->slotDesc(s)->pgNo);
  EXPECT_EQ(s, c->lruHead);
  for (int i = 0; i < 30; i++) EXPECT_EQ(order[i], i + 1);
  long r = reads();
  c->getPage(31, 0);
  EXPECT_EQ(slotOf(c->getPage(31, 0)), 29);  // page 1's slot
  EXPECT_EQ(reads(), r + 1);
}

TEST_F(PageCache, LeastRecentlyUsedIsReplaced) {
  writeText("F", pages(8, 64));
  struct {
    int hit;      // page got again before the fifth page, 0 for none
    int evicted;  // page that must be read again afterwards
    int kept;
  } cases[] = {{0, 1, 2}, {1, 2, 1}};
  for (auto& k : cases) {
    open("F", 64, 4);
    for (int p = 1; p <= 4; p++) c->getPage(p, 0);
    if (k.hit) {
      long r = reads();
      c->getPage(k.hit, 0);
      EXPECT_EQ(reads(), r);
    }
    c->getPage(5, 0);
    long r = reads();
    uint8_t* kept = c->getPage(k.kept, 0);
    EXPECT_EQ(reads(), r) << "kept page read again";
    EXPECT_EQ(kept[0], 'a' + k.kept);
    uint8_t* ev = c->getPage(k.evicted, 0);
    EXPECT_EQ(reads(), r + 1) << "evicted page not read";
    EXPECT_EQ(ev[63], 'a' + k.evicted);
    c->flush(1);
    pageCache::destroy(c);
    c = nullptr;
  }
}

TEST_F(PageCache, TouchAndRingLinks) {
  writeText("F", pages(8, 64));
  open("F", 64, 4);
  uint8_t* b[5];
  for (int p = 1; p <= 4; p++) b[p] = c->getPage(p, 0);
  // Touch the head (page 1), a middle slot (page 3) and the tail (page 3
  // again): 2 then 4 are the least recently used.
  c->touch(b[1]);
  c->touch(b[3]);
  c->touch(b[3]);
  std::vector<int> order;
  uint16_t s = c->lruHead;
  for (int i = 0; i < 4; i++, s = c->slotDesc(s)->lNext) {
    order.push_back(c->slotDesc(s)->pgNo);
    EXPECT_EQ(c->slotDesc(c->slotDesc(s)->lNext)->lPrev, s);
  }
  EXPECT_EQ(s, c->lruHead);
  EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3}));
  EXPECT_EQ(c->slotDesc(c->lruHead)->lPrev, c->lruTail);
}

TEST_F(PageCache, PagesThirtyTwoApartShareAChain) {
  writeText("F", pages(100, 64));
  open("F", 64, 4);
  const int nos[] = {3, 35, 67, 99};
  for (int p : nos) ASSERT_NE(c->getPage(p, 0), nullptr);
  long r = reads();
  for (int p : nos) EXPECT_EQ(c->getPage(p, 0)[0], 'a' + p % 26) << p;
  EXPECT_EQ(reads(), r);
  int inChain = 0;
  for (uint16_t s = c->hash[3]; s != pageCache::kNone; s = c->slotDesc(s)->hNext) inChain++;
  EXPECT_EQ(inChain, 4);
  // A fifth page of the chain replaces the oldest; the rest stay found.
  c->getPage(131, 0);  // chain 3 as well
  EXPECT_EQ(c->getPage(35, 0)[0], 'a' + 35 % 26);
  EXPECT_EQ(reads(), r + 1);
}

TEST_F(PageCache, NewPageThenReadGivesTheSameBuffer) {
  writeText("F", pages(4, 64));
  open("F", 64, 4);
  long r = reads();
  uint8_t* n = c->getPage(2, 1);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(pageCache::descOf(n)->dirty, 1);
  std::memset(n, 'N', 64);
  EXPECT_EQ(c->getPage(2, 0), n);
  EXPECT_EQ(reads(), r);
  EXPECT_EQ(n[0], 'N');
  // A hit with isNew 1 marks the page dirty without any file access.
  c->flush(0);
  EXPECT_EQ(pageCache::descOf(n)->dirty, 0);
  long w = writes();
  EXPECT_EQ(c->getPage(2, 1), n);
  EXPECT_EQ(pageCache::descOf(n)->dirty, 1);
  EXPECT_EQ(writes(), w);
  EXPECT_EQ(reads(), r);
}

// A page the caller knows is not held is put in its chain and grown into
// the file as getPage(n, 1) does, and found again without a read.
TEST_F(PageCache, NewPageNotLookedUp) {
  writeText("F", pages(4, 64));
  open("F", 64, 4);
  long r = reads();
  uint8_t* n = c->getNewPage(35);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(pageCache::descOf(n)->dirty, 1);
  EXPECT_GE(c->logicalEnd(), 36 * 64);
  EXPECT_EQ(c->hash[3], pageCache::descOf(n)->self);
  EXPECT_EQ(c->getPage(35, 0), n);
  EXPECT_EQ(reads(), r);
}

TEST_F(PageCache, FlushModes) {
  struct {
    int how;
    int written;  // dirty pages reach the file
    int open;     // the cache stays open
  } cases[] = {{0, 1, 1}, {1, 1, 0}, {-1, 0, 0}};
  for (auto& k : cases) {
    writeText("F", pages(3, 64));
    open("F", 64, 4);
    c->setEnd(5 * 64);  // two new pages beyond the file
    uint8_t* p1 = c->getPage(1, 0);
    p1[0] = 'D';
    c->markDirty(p1);
    std::memset(c->getPage(3, 1), 'N', 64);
    c->getPage(2, 0);  // clean
    long w = writes();
    EXPECT_EQ(c->flush(k.how), 1);
    EXPECT_EQ(c->file != nullptr, k.open == 1) << k.how;
    EXPECT_EQ(writes() - w, k.written ? 2 : 0) << k.how;
    std::string want = pages(3, 64);
    if (k.written) want[64] = 'D';
    if (k.open) {
      want += std::string(64, 'N') + std::string(64, '\0');  // still at its grown size
      long r = reads();
      EXPECT_EQ(c->getPage(1, 0), p1);
      EXPECT_EQ(reads(), r);
      for (int i = 0; i < c->cachSz; i++) EXPECT_EQ(c->slotDesc(i)->dirty, 0);
      c->flush(1);
      want.resize(5 * 64);
    } else {
      // Closed and cut to the logical end.
      EXPECT_EQ(c->mem, nullptr);
      want += k.written ? std::string(64, 'N') : std::string(64, '\0');
      want += std::string(64, '\0');
    }
    EXPECT_EQ(readText("F"), want) << k.how;
    pageCache::destroy(c);
    c = nullptr;
  }
  EXPECT_TRUE(errLog().empty());
}

TEST_F(PageCache, BlockWithoutAWholeSlot) {
  writeText("F", pages(1, 2048));
  fe.freeMem = 1500;  // two thirds: 1000 bytes, less than one slot
  open("F", 2048, 0);
  ASSERT_NE(c->file, nullptr);
  EXPECT_EQ(c->cachSz, 0);
  EXPECT_EQ(c->getPage(0, 0), nullptr);
  EXPECT_EQ(errLog(), std::vector<int16_t>{eNoCache});
  EXPECT_EQ(c->flush(1), 1);
}

TEST_F(PageCache, PageNumberOfAnEmptySlotIsRefused) {
  writeText("F", pages(4, 39));
  open("F", 39, 3);
  EXPECT_EQ(c->getPage(0xFFFF, 0), nullptr);
  EXPECT_EQ(c->getPage(0xFFFF, 1), nullptr);
  EXPECT_EQ(errLog(), (std::vector<int16_t>{eRead, eNoSpace}));
  for (uint16_t h : c->hash) EXPECT_EQ(h, pageCache::kNone);
  EXPECT_EQ(c->getPage(3, 0)[0], 'd');
}

TEST_F(PageCache, NotOpen) {
  c = pageCache::make();
  c->errFn = logErr;
  EXPECT_EQ(c->getPage(1, 0), nullptr);
  EXPECT_EQ(c->flush(0), 0);
  EXPECT_EQ(c->flush(1), 0);
  EXPECT_EQ(errLog(), (std::vector<int16_t>{eNoCache, eNoCache, eNoCache}));
  c->setErrFn(nullptr);  // does nothing while not open
  EXPECT_EQ(c->errFn, logErr);
}

TEST_F(PageCache, FailedTransfersLeaveTheSlotEmpty) {
  writeText("F", pages(8, 64));
  open("F", 64, 2);
  uint8_t* a = c->getPage(1, 0);
  a[0] = 'D';
  c->markDirty(a);
  c->getPage(2, 0);
  // Page 3 takes page 1's slot: its write-back fails, so the change is
  // lost, the slot is empty and clean and nothing is returned.
  fe.failNth(1, FaultEnv::kWrite);
  EXPECT_EQ(c->getPage(3, 0), nullptr);
  EXPECT_EQ(errLog(), std::vector<int16_t>{eWrite});
  EXPECT_EQ(pageCache::descOf(a)->pgNo, pageCache::kEmpty);
  EXPECT_EQ(pageCache::descOf(a)->dirty, 0);
  EXPECT_EQ(c->hash[1], pageCache::kNone);
  // A failing read empties the slot as well.
  errLog().clear();
  fe.failNth(1, FaultEnv::kRead);
  EXPECT_EQ(c->getPage(4, 0), nullptr);
  EXPECT_EQ(errLog(), std::vector<int16_t>{eRead});
  EXPECT_EQ(c->hash[4], pageCache::kNone);
  fe.failNth(0);
  EXPECT_EQ(c->getPage(1, 0)[0], 'b');
  // A failing write during a flush does not stop it: the other page is
  // written and both count clean. The flush says that not all got out.
  errLog().clear();
  uint8_t* p1 = c->getPage(1, 0);
  uint8_t* p2 = c->getPage(2, 0);
  p1[0] = p2[0] = 'W';
  c->markDirty(p1);
  c->markDirty(p2);
  fe.failNth(1, FaultEnv::kWrite);
  EXPECT_EQ(c->flush(0), 0);
  EXPECT_EQ(errLog(), std::vector<int16_t>{eWrite});
  EXPECT_EQ(pageCache::descOf(p1)->dirty + pageCache::descOf(p2)->dirty, 0);
  EXPECT_EQ(readText("F")[64], 'b');  // page 1, least recently used, went first
  EXPECT_EQ(readText("F")[128], 'W');
}

TEST_F(PageCache, FileGrowsAheadAndIsCutAtClose) {
  const int32_t pg = 2048;
  writeText("F", pages(1, pg));
  open("F", pg, 40);
  lookAhead();
  EXPECT_EQ(fe.length(c->file->fd), pg + 32768);
  ASSERT_NE(c->getPage(1, 1), nullptr);
  EXPECT_EQ(c->fileEnd, 12 * pg);  // the new page and ten beyond it
  EXPECT_EQ(fe.length(c->file->fd), pg + 32768);
  for (int p = 2; p <= 6; p++) c->getPage(p, 1);
  // Page 6 brings the logical end (17 pages) to the file's end: the file
  // grows by 32768 bytes beyond it.
  EXPECT_EQ(c->endPg, 17);
  EXPECT_EQ(fe.length(c->file->fd), 17 * pg + 32768);

  // When the disk is full the new page is refused with 39.
  fe.failNth(1, FaultEnv::kWrite | FaultEnv::kSetLength, 1);
  for (int p = 7; p <= 22; p++) {
    uint8_t* b = c->getPage(p, 1);
    if (p < 22) {
      ASSERT_NE(b, nullptr) << p;
      std::memset(b, 'A' + p, pg);
    } else {
      EXPECT_EQ(b, nullptr);
      EXPECT_EQ(errLog(), std::vector<int16_t>{eNoSpace});
    }
  }
  fe.failNth(0);
  EXPECT_EQ(c->flush(1), 1);
  std::string s = readText("F");
  EXPECT_EQ(s.size(), (size_t)33 * pg);  // the end as last moved: page 22 and ten beyond
  EXPECT_EQ(s[21 * pg], 'A' + 21);
}

TEST_F(PageCache, WithoutLookAheadTheFileFollowsTheHighestPage) {
  writeText("F", pages(1, 64));
  open("F", 64, 3);
  for (int p : {1, 2, 5, 3}) {
    c->getPage(p, 1);
    EXPECT_EQ(fe.length(c->file->fd), 64 * (p == 3 ? 6 : p + 1)) << p;
  }
  c->flush(-1);
  EXPECT_EQ(readText("F").size(), 6u * 64);
}

// A page freed low in the file, evicted and handed out again as new must
// not pull the logical end below the pages above it: the cut at close
// would lose them.
TEST_F(PageCache, PageHandedOutAgainKeepsTheEnd) {
  const int32_t pg = 2048;
  writeText("F", pages(1, pg));
  open("F", pg, 5);
  lookAhead();
  for (int p = 1; p <= 37; p++) std::memset(c->getPage(p, 1), 'A' + p % 26, pg);
  ASSERT_EQ(c->endPg, 33);
  ASSERT_EQ(c->fileEnd, 48 * pg);
  // Page 24 was evicted long ago; 24 + 10 reaches endPg, so growth is
  // asked for with the end at page 35.
  uint8_t* b = c->getPage(24, 1);
  ASSERT_NE(b, nullptr);
  std::memset(b, '*', pg);
  EXPECT_EQ(c->fileEnd, 48 * pg);
  EXPECT_EQ(c->flush(1), 1);
  std::string s = readText("F");
  ASSERT_EQ(s.size(), (size_t)48 * pg);
  for (int p = 1; p <= 37; p++)
    EXPECT_EQ(s[p * pg + pg - 1], p == 24 ? '*' : 'A' + p % 26) << "page " << p;
}

}  // namespace
