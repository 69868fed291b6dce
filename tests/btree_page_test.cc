// Entries, key comparison, the page check, page access and the operations
// that change one page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/btreeint.h"
#include "btree/errors.h"
#include "tests/support/entries.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

std::vector<int> gErr;
void rec(int16_t c) { gErr.push_back(c); }

// A page in plain memory with its record, as initPage leaves it.
struct MemPage {
  Bytes buf;
  PAGE rec;
  explicit MemPage(uint16_t pgSz, uint16_t child0 = 0) : buf(pgSz, 0xEE) {
    setChild0(&buf[0], child0);
    setCount(&buf[0], 0);
    putW(slotAt(&buf[0], 0), 0);
    setAreaStart(&buf[0], pgSz);
    rec = PAGE{&buf[0], (int16_t)(pgSz - 12), 1, 0, 0};
  }
  uint8_t* pg() { return &buf[0]; }
};

// Full key of leaf slot i, rebuilt from shared and the stored bytes.
std::string fullKey(const uint8_t* pg, int i) {
  std::string k;
  for (int j = 0; j <= i; j++) k = k.substr(0, slotShared(pg, j)) + keyOf(slotEnt(pg, j));
  return k;
}

size_t common(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) n++;
  return n;
}

bTreeInt* gTree;

// Puts key into the leaf the way insertion does: at its sorted slot, with
// the prefix it shares with the entry before.
int putLeaf(MemPage& p, const std::string& key, const std::string& data = "") {
  Bytes e = entry(key, data);
  int n = pgCount(p.pg()), i = 0;
  while (i < n && fullKey(p.pg(), i) < key) i++;
  int s = i ? (int)common(fullKey(p.pg(), i - 1), key) : 0;
  curEntry = &e[0];
  curSize = (uint16_t)e.size();
  return bTreeInt::putLeafEntry(gTree, &p.rec, i, s);
}

struct Leaf {
  std::vector<std::string> stored;
  std::vector<int> shared, run;
};

Leaf leafOf(const uint8_t* pg) {
  Leaf l;
  for (int i = 0; i < pgCount(pg); i++) {
    l.stored.push_back(keyOf(slotEnt(pg, i)));
    l.shared.push_back(slotShared(pg, i));
    l.run.push_back(slotRun(pg, i));
  }
  return l;
}

class PageTest : public ::testing::Test {
 protected:
  ScratchDir scratch{"btpage"};
  fs::path dir{scratch.path};
  bTreeInt* t = nullptr;
  void SetUp() override {
    gErr.clear();
    t = new bTreeInt((dir / "t.bt").string().c_str(), 2048, rec);
    gTree = t;
  }
  // Its file goes too: a test may set up afresh.
  void TearDown() override {
    delete t;
    fs::remove(dir / "t.bt");
  }
  void openFile(uint16_t pgSz) {
    ASSERT_EQ(t->create(pgSz), 1);
    ASSERT_EQ(t->open(20, 0), 1);
  }
};

}  // namespace

TEST(KeyFunctions, Compare) {
  struct {
    std::string a, b;
    int keys;
    int n, suffix;  // compareSuffix(a, b, n), b taken as stored bytes
  } cases[] = {
      {"AB", "AB", 0, 0, 0},       {"AB", "ABCD", -2, 0, -3},  {"ABCD", "AB", 2, 0, 3},
      {"AC", "ABZZZ", 1, 0, 2},    {"\x80", "\x7f", 1, 0, 1},  {"", "A", -1, 0, -1},
      {"", "", 0, 0, 0},  // two empty remainders are equal: the empty key is found
      {"ABCDE", "CDX", -1, 2, -3}, {"ABCDE", "CDE", -1, 2, 0}, {"ABCDE", "CD", -1, 2, 3},
      {"AB", "C", -1, 2, -1},      {"AB", "", 2, 2, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    Bytes a = entry(c.a, ""), b = entry(c.b, "");
    EXPECT_EQ(compareKeys(&a[0], &b[0]), c.keys);
    EXPECT_EQ(compareSuffix(&a[0], &b[0], c.n), c.suffix);
  }
}

TEST(KeyFunctions, CutAndCopy) {
  Bytes e = entry("ABCDE", "xy", 9);
  uint8_t* c = cutPrefix(&e[0], 2);
  EXPECT_EQ(c, &e[2]);
  EXPECT_EQ(c[0], 9);
  EXPECT_EQ(keyOf(c), "CDE");
  EXPECT_EQ(dataOf(c), "xy");
  EXPECT_EQ(entrySize(c), 5 + 3 + 2);

  Bytes dst(32, 0), src = entry("QQ", "data");
  Bytes k = entry("KEY", "");
  std::copy(k.begin(), k.begin() + 6, dst.begin());
  copyData(&dst[0], &src[0]);
  EXPECT_EQ(keyOf(&dst[0]), "KEY");
  EXPECT_EQ(dataOf(&dst[0]), "data");
}

// The AB, ABC, ABD, B leaf comes out the same whatever the order of the
// puts, which exercises the re-compression of the following entry.
TEST_F(PageTest, LeafWorkedExampleAnyOrder) {
  std::vector<std::string> keys = {"AB", "ABC", "ABD", "B"};
  std::sort(keys.begin(), keys.end());
  do {
    std::string order;
    for (auto& k : keys) order += k + " ";
    SCOPED_TRACE(order);
    MemPage p(2048);
    for (auto& k : keys) ASSERT_EQ(putLeaf(p, k, "d" + k), 1);
    Leaf l = leafOf(p.pg());
    EXPECT_EQ(l.stored, (std::vector<std::string>{"AB", "C", "D", "B"}));
    EXPECT_EQ(l.shared, (std::vector<int>{0, 2, 2, 0}));
    EXPECT_EQ(l.run, (std::vector<int>{0, 1, 0, 0}));
    EXPECT_EQ(pageSound(p.pg(), 2048, 773), 1);
    EXPECT_EQ(p.rec.freeBytes, pageFree(p.pg()));
    EXPECT_EQ(p.rec.modified, 1);

    uint8_t* w = bTreeInt::expandLeafEntry(t, &p.rec, 3);
    ASSERT_TRUE(w);
    EXPECT_EQ(keyOf(w), "B");
    EXPECT_EQ(dataOf(w), "dB");
    w = bTreeInt::expandLeafEntry(t, &p.rec, 2);
    ASSERT_TRUE(w);
    EXPECT_EQ(keyOf(w), "ABD");
    EXPECT_EQ(dataOf(w), "dABD");
  } while (std::next_permutation(keys.begin(), keys.end()));
}

TEST_F(PageTest, PutLeafEntryCases) {
  struct {
    std::vector<std::string> before;
    std::string key;
    Leaf after;
    int freeDelta;  // change of freeBytes by the put
  } cases[] = {
      {{"AB", "AC"}, "AB1", {{"AB", "1", "C"}, {0, 2, 1}, {0, 0, 0}}, -(6 + 4)},
      // The old first entry now follows and shares 3 bytes: it stores D.
      {{"ABCD"}, "ABC", {{"ABC", "D"}, {0, 3}, {0, 0}}, -(8 + 4) + 3},
      {{"BC"}, "B", {{"B", "C"}, {0, 1}, {0, 0}}, -(6 + 4) + 1},
      {{"XA", "XB", "XC"}, "XAB", {{"XA", "B", "B", "C"}, {0, 2, 1, 1}, {0, 0, 1, 0}}, -(6 + 4)},
      // At the end nothing is re-compressed.
      {{"A", "B"}, "C", {{"A", "B", "C"}, {0, 0, 0}, {2, 1, 0}}, -(6 + 4)},
      // A run grows backwards over the slots before.
      {{"K1", "K2", "K4"}, "K3", {{"K1", "2", "3", "4"}, {0, 1, 1, 1}, {0, 2, 1, 0}}, -(6 + 4)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.key);
    MemPage p(2048);
    for (auto& k : c.before) ASSERT_EQ(putLeaf(p, k), 1);
    int f0 = p.rec.freeBytes;
    ASSERT_EQ(putLeaf(p, c.key), 1);
    Leaf l = leafOf(p.pg());
    EXPECT_EQ(l.stored, c.after.stored);
    EXPECT_EQ(l.shared, c.after.shared);
    EXPECT_EQ(l.run, c.after.run);
    EXPECT_EQ(p.rec.freeBytes - f0, c.freeDelta);
    EXPECT_EQ(pageSound(p.pg(), 2048, 773), 1);
  }
}

// Entries lie in the order they were placed; re-compressing one moves the
// entries placed below it up by the bytes it gave up.
TEST_F(PageTest, EntryAreaBytes) {
  MemPage p(2048);
  ASSERT_EQ(putLeaf(p, "ABCD", "1"), 1);
  ASSERT_EQ(putLeaf(p, "B", "2"), 1);
  ASSERT_EQ(putLeaf(p, "ABC", "3"), 1);
  Bytes cut = entry("D", "1"), b = entry("B", "2"), abc = entry("ABC", "3");
  Bytes want;
  for (Bytes* e : {&abc, &b, &cut}) want.insert(want.end(), e->begin(), e->end());
  uint16_t a = areaStart(p.pg());
  EXPECT_EQ(a, 2048 - want.size());
  EXPECT_EQ(Bytes(p.buf.begin() + a, p.buf.end()), want);
  EXPECT_EQ(slotOff(p.pg(), 0), a);
  EXPECT_EQ(slotOff(p.pg(), 1), 2048 - cut.size());
  EXPECT_EQ(slotOff(p.pg(), 2), a + abc.size());
  EXPECT_EQ(getW(slotAt(p.pg(), 3)), 0);  // end slot bytes 0-1
}

// 52 bytes are free in an empty 64-byte page: an entry of 48 bytes and its
// slot fit exactly, one of 49 is parked.
TEST_F(PageTest, ExactFitAndPark) {
  bTreeInt small((dir / "s.bt").string().c_str(), 64, rec);
  for (int size : {48, 49}) {
    SCOPED_TRACE(size);
    MemPage p(64);
    Bytes e = entry(std::string(size - 5, 'k'), "");
    curEntry = &e[0];
    curSize = (uint16_t)size;
    ASSERT_EQ(bTreeInt::putLeafEntry(&small, &p.rec, 0, 0), 1);
    EXPECT_EQ(pgCount(p.pg()), 1);
    if (size == 48) {
      EXPECT_EQ(p.rec.freeBytes, 0);
      EXPECT_EQ(slotOff(p.pg(), 0), 16);
      EXPECT_EQ(areaStart(p.pg()), 16);
    } else {
      EXPECT_EQ(p.rec.freeBytes, -1);
      EXPECT_EQ(slotOff(p.pg(), 0), 0);
      EXPECT_EQ(areaStart(p.pg()), 64);
      uint8_t* kb = keyBuf(p.rec.parked);
      EXPECT_EQ(Bytes(kb, kb + size), e);
      giveKeyBuf(p.rec.parked);
    }
  }
  EXPECT_TRUE(gErr.empty());
}

// Replacing an inner entry keeps every slot's child; same size rewrites in
// place, another size squeezes the old bytes out and puts the new entry at
// the new areaStart.
TEST_F(PageTest, ReplaceEntry) {
  struct {
    std::string data;
    bool inPlace;
  } cases[] = {{"22", true}, {"2222222", false}, {"", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.data);
    MemPage p(2048, 50);
    std::vector<std::string> keys = {"K1", "K2", "K3"};
    for (int i = 0; i < 3; i++) {
      Bytes e = entry(keys[i], "dd");
      ASSERT_EQ(bTreeInt::putEntry(t, &p.rec, i, &e[0], (uint16_t)(51 + i)), 1);
    }
    // K2 was placed second: it lies between K3 (below) and K1 (above).
    uint16_t offs[3] = {slotOff(p.pg(), 0), slotOff(p.pg(), 1), slotOff(p.pg(), 2)};
    Bytes e = entry("K2", c.data, 7);
    curEntry = &e[0];
    curSize = (uint16_t)e.size();
    ASSERT_EQ(bTreeInt::replaceEntry(t, &p.rec, 1), 1);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(keyOf(slotEnt(p.pg(), i)), keys[i]);
      EXPECT_EQ(slotChild(p.pg(), i), 51 + i);
    }
    EXPECT_EQ(dataOf(slotEnt(p.pg(), 1)), c.data);
    EXPECT_EQ(slotEnt(p.pg(), 1)[0], 7);
    EXPECT_EQ(pgChild0(p.pg()), 50);
    EXPECT_EQ(p.rec.freeBytes, pageFree(p.pg()));
    EXPECT_EQ(pageSound(p.pg(), 2048, 773), 1);
    if (c.inPlace) {
      for (int i = 0; i < 3; i++) EXPECT_EQ(slotOff(p.pg(), i), offs[i]);
    } else {
      EXPECT_EQ(slotOff(p.pg(), 1), areaStart(p.pg()));
      EXPECT_EQ(slotOff(p.pg(), 0), offs[0]);
    }
  }
}

// In a leaf the replacement is stored cut to the slot's shared, and the
// caller's record is left as it was.
TEST_F(PageTest, ReplaceLeafEntry) {
  MemPage p(2048);
  for (auto k : {"AB", "ABC", "ABD"}) ASSERT_EQ(putLeaf(p, k, "x"), 1);
  Bytes e = entry("ABC", "longer data"), keep = e;
  curEntry = &e[0];
  curSize = (uint16_t)e.size();
  ASSERT_EQ(bTreeInt::replaceLeafEntry(t, &p.rec, 1, 2), 1);
  EXPECT_EQ(e, keep);
  Leaf l = leafOf(p.pg());
  EXPECT_EQ(l.stored, (std::vector<std::string>{"AB", "C", "D"}));
  EXPECT_EQ(l.shared, (std::vector<int>{0, 2, 2}));
  EXPECT_EQ(l.run, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(dataOf(slotEnt(p.pg(), 1)), "longer data");
  EXPECT_EQ(pageSound(p.pg(), 2048, 773), 1);
}

// An old entry reaching past the page is reported, the page kept.
TEST_F(PageTest, ReplaceBadOldEntry) {
  MemPage p(2048, 50);
  Bytes e = entry("K1", "dd");
  ASSERT_EQ(bTreeInt::putEntry(t, &p.rec, 0, &e[0], 51), 1);
  putW(slotEnt(p.pg(), 0) + 1, 900);
  Bytes before = p.buf;
  curEntry = &e[0];
  curSize = (uint16_t)e.size();
  EXPECT_EQ(bTreeInt::replaceEntry(t, &p.rec, 0), -1);
  EXPECT_EQ(p.buf, before);
  EXPECT_EQ(gErr, std::vector<int>{eBadFile});
  EXPECT_EQ(t->err, eBadFile);
}

TEST_F(PageTest, NewRootRequest) {
  newRootPending = 0;
  Bytes e = entry("SEP", "d");
  ASSERT_EQ(bTreeInt::putEntry(t, nullptr, 0, &e[0], 7), 1);
  EXPECT_EQ(newRootPending, 1);
  EXPECT_EQ(newRootRight, 7);
  EXPECT_EQ(Bytes(rootSep, rootSep + e.size()), e);
  newRootPending = 0;
  Bytes big = entry(std::string(800, 'z'), "");
  EXPECT_EQ(bTreeInt::putEntry(t, nullptr, 0, &big[0], 7), -1);
  EXPECT_EQ(newRootPending, 0);
  EXPECT_EQ(gErr, std::vector<int>{eBadFile});
}

// shared is one byte: a put whose new slot, or whose re-compressed next
// slot, would need 256 is refused with the page unchanged.
TEST_F(PageTest, SharedLimit) {
  std::string base(256, 'p');
  struct {
    std::vector<std::string> before;
    std::string key;
  } cases[] = {
      {{base + "A"}, base + "B"},       // new slot would share 256
      {{"A", base + "B"}, base + "A"},  // next slot would share 256
  };
  for (auto& c : cases) {
    gErr.clear();
    MemPage p(2048);
    for (auto& k : c.before) ASSERT_EQ(putLeaf(p, k), 1);
    Bytes before = p.buf;
    int f0 = p.rec.freeBytes;
    EXPECT_EQ(putLeaf(p, c.key), -1);
    EXPECT_EQ(p.buf, before);
    EXPECT_EQ(p.rec.freeBytes, f0);
    EXPECT_EQ(gErr, std::vector<int>{eKeyLarge});
  }
  MemPage p(2048);  // 255 is still recorded
  ASSERT_EQ(putLeaf(p, std::string(255, 'p') + "A"), 1);
  ASSERT_EQ(putLeaf(p, std::string(255, 'p') + "B"), 1);
  EXPECT_EQ(slotShared(p.pg(), 1), 255);
}

// Each fault of a page read from the file, made in an otherwise sound page.
TEST(PageCheck, Faults) {
  MemPage leaf(256), inner(256, 9);
  gTree = nullptr;
  {
    bTreeInt t("unused.bt", 256, rec);
    gTree = &t;
    for (auto k : {"AB", "ABC", "ABD", "B"}) ASSERT_EQ(putLeaf(leaf, k, "d"), 1);
    for (int i = 0; i < 3; i++) {
      Bytes e = entry("K" + std::to_string(i), "");
      ASSERT_EQ(bTreeInt::putEntry(&t, &inner.rec, i, &e[0], (uint16_t)(10 + i)), 1);
    }
  }
  ASSERT_EQ(pageSound(leaf.pg(), 256, 64), 1);
  ASSERT_EQ(pageSound(inner.pg(), 256, 64), 1);
  struct {
    const char* what;
    bool isLeaf;
    void (*spoil)(uint8_t* pg);
  } cases[] = {
      {"count past the page", true, [](uint8_t* pg) { setCount(pg, 70); }},
      {"areaStart past the page", true, [](uint8_t* pg) { setAreaStart(pg, 300); }},
      {"no spare slot", true, [](uint8_t* pg) { setAreaStart(pg, 27); }},
      {"offset below areaStart", true, [](uint8_t* pg) { setSlotOff(pg, 1, areaStart(pg) - 1); }},
      {"entry past the end", true, [](uint8_t* pg) { putW(slotEnt(pg, 0) + 1, 250); }},
      {"gap in the area", true, [](uint8_t* pg) { setAreaStart(pg, areaStart(pg) - 1); }},
      // Entries of equal size: the sizes still add up to the area.
      {"two slots on one entry", true, [](uint8_t* pg) { setSlotOff(pg, 2, slotOff(pg, 1)); }},
      {"entries overlap", false,
       [](uint8_t* pg) {
         // Entry 1 (5 bytes, an empty key) lies inside the data of entry 0
         // (11 bytes at 240): 16 bytes in all, as the area from 240 holds.
         std::memset(pg + 4, 0, 252);
         setCount(pg, 2);
         const uint8_t e0[11] = {0, 1, 0, 'A', 5, 0, 7, 0, 0, 0, 0};
         std::memcpy(pg + 240, e0, sizeof e0);
         setSlotChild(pg, 0, 5);
         setSlotOff(pg, 0, 240);
         setSlotChild(pg, 1, 6);
         setSlotOff(pg, 1, 246);
         setAreaStart(pg, 240);
       }},
      {"shared in slot 0", true, [](uint8_t* pg) { setShared(pg, 0, 1); }},
      {"shared above the key before", true, [](uint8_t* pg) { setShared(pg, 1, 3); }},
      {"run too high", true, [](uint8_t* pg) { setRun(pg, 1, 2); }},
      {"run in the last slot", true, [](uint8_t* pg) { setRun(pg, 3, 1); }},
      {"child 0", false, [](uint8_t* pg) { setSlotChild(pg, 2, 0); }},
      {"entry above the limit", false,
       [](uint8_t* pg) {
         // Grow entry 0 by 60 data bytes taken from the free area.
         uint8_t* e = slotEnt(pg, 0);
         uint16_t a = areaStart(pg);
         std::memmove(pg + a - 60, pg + a, e - pg - a + 3 + keyLen(e) + 2);
         for (int i = 0; i <= pgCount(pg); i++)
           if (slotOff(pg, i) <= e - pg) setSlotOff(pg, i, slotOff(pg, i) - 60);
         e -= 60;
         putW(e + 3 + keyLen(e), (uint16_t)(dataLen(e) + 60));
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = c.isLeaf ? leaf.buf : inner.buf;
    c.spoil(&b[0]);
    EXPECT_EQ(pageSound(&b[0], 256, 64), 0);
  }
}

TEST_F(PageTest, RecordPoolAndKeyBuffers) {
  openFile(256);
  for (int i = 0; i < 19; i++) ASSERT_TRUE(t->takePageRecord()) << i;
  EXPECT_TRUE(gErr.empty());
  EXPECT_FALSE(t->takePageRecord());
  EXPECT_FALSE(t->takePageRecord());
  EXPECT_EQ(gErr, (std::vector<int>{ePageMem, ePageMem}));
  t->poolUsed = 0;
  EXPECT_TRUE(t->takePageRecord());

  gErr.clear();
  uint16_t got[4];
  for (auto& g : got) ASSERT_NE(g = t->takeKeyBuf(), 0xFFFF);
  EXPECT_EQ(t->takeKeyBuf(), 0xFFFF);
  EXPECT_EQ(gErr, std::vector<int>{eKeyMem});
  giveKeyBuf(got[2]);
  EXPECT_EQ(t->takeKeyBuf(), got[2]);
  for (auto g : got) giveKeyBuf(g);
}

TEST_F(PageTest, FetchInitRelease) {
  openFile(2048);
  EXPECT_FALSE(t->fetchPage(0));
  EXPECT_EQ(t->poolUsed, 0);
  PAGE* p = t->initPage(1);
  ASSERT_TRUE(p);
  EXPECT_EQ(pgCount(p->pageBuf), 0);
  EXPECT_EQ(areaStart(p->pageBuf), 2048);
  EXPECT_EQ(p->freeBytes, 2048 - 12);
  EXPECT_EQ(p->modified, 1);
  // Three entries filling 900 .. 2047 of an inner page.
  setChild0(p->pageBuf, 5);
  int sizes[] = {382, 383, 383};
  for (int i = 0; i < 3; i++) {
    Bytes e = entry("K" + std::to_string(i), std::string(sizes[i] - 7, 'd'));
    ASSERT_EQ(bTreeInt::putEntry(t, p, i, &e[0], 6), 1);
  }
  ASSERT_EQ(areaStart(p->pageBuf), 900);
  t->releasePage(p);
  EXPECT_EQ(p->modified, 0);
  EXPECT_EQ(pageCache::descOf(p->pageBuf)->dirty, 1);
  t->poolUsed = 0;
  PAGE* q = t->fetchPage(1);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->freeBytes, 876);
  EXPECT_EQ(q->modified, 0);
  EXPECT_TRUE(gErr.empty());

  // The same page spoilt: the read gives 20 instead of a record.
  setSlotChild(q->pageBuf, 1, 0);
  EXPECT_FALSE(t->fetchPage(1));
  EXPECT_EQ(gErr, std::vector<int>{eBadFile});
  EXPECT_EQ(t->err, eBadFile);
}
