// Page splits, the new root and the free-page list, checked byte by byte
// in the pages they leave.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/btreeint.h"
#include "btree/check.h"
#include "btree/errors.h"
#include "tests/support/entries.h"
#include "tests/support/fault_env.h"

namespace {

namespace fs = std::filesystem;

class SplitTest : public StoreTest {
 protected:
  bTreeInt* t = nullptr;
  void open(uint16_t pgSz) {
    t = new bTreeInt("t.bt", pgSz, logErr);
    ASSERT_EQ(t->create(pgSz), 1);
    ASSERT_EQ(t->open(20, 0), 1);
  }
  void TearDown() override {
    delete t;
    StoreTest::TearDown();
  }
  int put(const std::string& key, const std::string& data = "") {
    Bytes r = keyRec(key);
    return t->insert(&r[0], (uint16_t)data.size(), (const uint8_t*)data.data());
  }
  uint8_t* page(uint16_t n) { return t->cache->getPage(n, 0); }
  int found(const std::string& key) { return t->find(&keyRec(key)[0]) != nullptr; }
};

struct SlotWant {
  std::string stored;  // stored key bytes
  int shared, run;
};

void expectLeaf(const uint8_t* pg, const std::vector<SlotWant>& want) {
  EXPECT_EQ(pgChild0(pg), 0);
  ASSERT_EQ((size_t)pgCount(pg), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keyOf(slotEnt(pg, (int)i)), want[i].stored);
    EXPECT_EQ(slotShared(pg, (int)i), want[i].shared);
    EXPECT_EQ(slotRun(pg, (int)i), want[i].run);
  }
}

}  // namespace

// Seven entries of 31 bytes overflow a 256-byte page: three go left, the
// fourth up, three right. Right page 2 is taken before left page 3, and the
// new root takes page 1 back from the free list.
TEST_F(SplitTest, FirstSplitOfOnePageTree) {
  open(256);
  std::string data(25, 'x');
  ASSERT_EQ(put("A", data), 1);
  EXPECT_EQ(t->found, 0);  // the first page was allocated
  EXPECT_EQ(t->depth, 0);
  for (std::string k : {"B", "C", "D", "E", "F"}) ASSERT_EQ(put(k, data), 1);
  EXPECT_EQ(t->pgCnt, 1);
  EXPECT_EQ(t->depth, 1);
  ASSERT_EQ(put("G", data), 1);

  EXPECT_EQ(t->rootPg, 1);
  EXPECT_EQ(t->pgCnt, 3);
  EXPECT_EQ(t->freePg, 0);
  EXPECT_EQ(t->keyCnt, 7u);
  EXPECT_EQ(t->found, 0);
  EXPECT_EQ(t->depth, 0);

  const uint8_t* root = page(1);
  EXPECT_EQ(pgChild0(root), 3);
  ASSERT_EQ(pgCount(root), 1);
  EXPECT_EQ(slotChild(root, 0), 2);
  EXPECT_EQ(slotOff(root, 0), 256 - 31);
  EXPECT_EQ(keyOf(slotEnt(root, 0)), "D");
  EXPECT_EQ(areaStart(root), 256 - 31);

  // Entries lie from the top of the page down, in slot order.
  const uint8_t* left = page(3);
  expectLeaf(left, {{"A", 0, 2}, {"B", 0, 1}, {"C", 0, 0}});
  for (int i = 0; i < 3; i++) EXPECT_EQ(slotOff(left, i), 256 - 31 * (i + 1));
  EXPECT_EQ(areaStart(left), 256 - 93);
  // The right page's first run starts at 0: lower than the true count.
  const uint8_t* right = page(2);
  expectLeaf(right, {{"E", 0, 0}, {"F", 0, 1}, {"G", 0, 0}});
  EXPECT_EQ(areaStart(right), 256 - 93);

  for (std::string k : {"A", "B", "C", "D", "E", "F", "G"}) EXPECT_TRUE(found(k)) << k;
  ASSERT_EQ(t->close(), 1);
  std::string f = readText("t.bt");
  // A writable tree's logical size runs 10 pages ahead of its last new page.
  ASSERT_EQ(f.size(), (3u + 10 + 1) * 256);
  const uint8_t* h = (const uint8_t*)f.data();
  EXPECT_EQ(getW(h), 0);       // freePg
  EXPECT_EQ(getW(h + 4), 1);   // rootPg
  EXPECT_EQ(getW(h + 6), 7);   // keyCnt
  EXPECT_EQ(getW(h + 10), 3);  // pgCnt
  EXPECT_EQ(h[12], 0);         // notClosed
}

// A leaf of shared prefixes: the separator and the right page's first entry
// go whole, the left page's last run is counted again, later runs are kept.
TEST_F(SplitTest, LeafSplitRebuildsWholeKeys) {
  open(128);
  for (int i = 1; i <= 8; i++) ASSERT_EQ(put("\\DIR\\F0" + std::to_string(i) + ".TXT"), 1);
  ASSERT_EQ(t->pgCnt, 3);
  const uint8_t* root = page(t->rootPg);
  ASSERT_EQ(pgCount(root), 1);
  EXPECT_EQ(keyOf(slotEnt(root, 0)), "\\DIR\\F05.TXT");
  expectLeaf(page(pgChild0(root)),
             {{"\\DIR\\F01.TXT", 0, 0}, {"2.TXT", 7, 2}, {"3.TXT", 7, 1}, {"4.TXT", 7, 0}});
  expectLeaf(page(slotChild(root, 0)),
             {{"\\DIR\\F06.TXT", 0, 0}, {"7.TXT", 7, 1}, {"8.TXT", 7, 0}});
  for (int i = 1; i <= 8; i++) EXPECT_TRUE(found("\\DIR\\F0" + std::to_string(i) + ".TXT")) << i;
}

// Ascending keys in small pages until the root has split as an inner page.
// Its five separators of 22 bytes split 2 / 1 / 2: the new root holds the
// middle one, which neither half keeps; the left half keeps the old
// leftmost child (page 3, the left page of the first split) and the right
// half starts with the separator's former child.
TEST_F(SplitTest, InnerSplitMakesTreeDeeper) {
  open(128);
  std::vector<std::string> keys;
  std::string data(12, 'd');
  for (int i = 0;; i++) {
    ASSERT_LT(i, 2000);
    keys.push_back("K" + std::to_string(1000 + i));
    ASSERT_EQ(put(keys.back(), data), 1);
    const uint8_t* r = page(t->rootPg);
    if (pgChild0(r) && pgChild0(page(pgChild0(r)))) break;
  }
  const uint8_t* root = page(t->rootPg);
  EXPECT_EQ(t->rootPg, 1);
  ASSERT_EQ(pgCount(root), 1);
  std::string sep = keyOf(slotEnt(root, 0));
  const uint8_t* left = page(pgChild0(root));
  const uint8_t* right = page(slotChild(root, 0));
  ASSERT_EQ(pgCount(left), 2);
  ASSERT_EQ(pgCount(right), 2);
  EXPECT_EQ(pgChild0(left), 3);
  EXPECT_LT(keyOf(slotEnt(left, 1)), sep);
  EXPECT_GT(keyOf(slotEnt(right, 0)), sep);
  const uint8_t* mid = page(pgChild0(right));
  ASSERT_EQ(pgChild0(mid), 0);
  EXPECT_GT(keyOf(slotEnt(mid, 0)), sep);
  EXPECT_LT(keyOf(slotEnt(mid, 0)), keyOf(slotEnt(right, 0)));
  for (auto& k : keys) EXPECT_TRUE(found(k)) << k;
  ASSERT_EQ(t->close(), 1);
  std::string fault;
  CheckStats st;
  EXPECT_EQ(checkIndex("t.bt", &fault, &st), 1) << fault;
  EXPECT_EQ(st.depth, 3);
  EXPECT_EQ(st.keys, keys.size());
}

// The free list in 64-byte pages, whose list pages hold 28 numbers: pages
// freed join the head page as numbers, a full head makes the freed page the
// new head, and allocation hands back the number stored last, then the
// empty head page itself.
TEST_F(SplitTest, AllocAndFreePages) {
  open(64);
  t->pgCnt = 40;  // pages 1 .. 40 in use
  struct Op {
    int freeNo;         // page to free, or 0 to allocate
    int got;            // page allocated (or result of freePage)
    int freePg, pgCnt;  // afterwards
  };
  std::vector<Op> ops = {
      {0, 41, 0, 41}, {7, 1, 7, 40}, {0, 7, 0, 41},  // a lone freed page comes straight back
      {7, 1, 7, 40},  {9, 1, 7, 39},
  };
  for (int g = 10; g <= 36; g++) ops.push_back({g, 1, 7, 39 - (g - 9)});  // head 7 fills up
  ops.push_back({37, 1, 37, 11});  // 7 is full: 37 becomes the head
  ops.push_back({38, 1, 37, 10});
  ops.push_back({0, 38, 37, 11});
  ops.push_back({0, 37, 7, 12});  // the empty head page itself
  ops.push_back({0, 36, 7, 13});
  for (auto& o : ops) {
    SCOPED_TRACE(std::to_string(o.freeNo) + " -> " + std::to_string(o.got));
    int got = o.freeNo ? t->freePage((uint16_t)o.freeNo) : t->allocPage();
    EXPECT_EQ(got, o.got);
    EXPECT_EQ(t->freePg, o.freePg);
    EXPECT_EQ(t->pgCnt, o.pgCnt);
  }
  // Page 7 holds 9 .. 35; the slot of 36, handed out, keeps its old bytes.
  const uint8_t* l = page(7);
  EXPECT_EQ(getW(l), 27);
  EXPECT_EQ(getW(l + 2), 0);
  for (int k = 0; k < 28; k++) EXPECT_EQ(getW(l + 4 + 2 * k), 9 + k) << k;
  EXPECT_EQ(getW(l + 60), 0);
  // A freed page is cleared and names the list head of its time.
  const uint8_t* p9 = page(9);
  EXPECT_EQ(getW(p9), 0);
  EXPECT_EQ(getW(p9 + 2), 7);
  for (int b = 4; b < 64; b++) EXPECT_EQ(p9[b], 0) << b;

  EXPECT_EQ(t->freePage(0), 0);
  EXPECT_EQ(t->err, eBadFile);
  EXPECT_EQ(errCount(eBadFile), 1);
}

// A page the header or the free list offers while it is still in use is
// refused with 20 and left as it is: past the pages in use a page the file
// holds must be empty, a number on the list must name a cleared page, and
// a list page must look like one. Pages 1 .. 3 are leaves, page 4 a list
// page naming page 5, page 6 empty.
TEST_F(SplitTest, AllocRefusesPagesInUse) {
  struct Case {
    const char* what;
    int freePg, pgCnt, number;  // the header and page 4's one number
    int freeNo;                 // 0: allocate, else free this page
    int got;                    // the page handed out, 0 when refused
  } cases[] = {
      {"sound: the number", 4, 3, 5, 0, 5},        {"sound: past the pages in use", 0, 5, 5, 0, 6},
      {"count short: a leaf next", 0, 2, 5, 0, 0}, {"head is a leaf", 2, 3, 5, 0, 0},
      {"number is a leaf", 4, 3, 3, 0, 0},         {"number past the file", 4, 3, 9, 0, 0},
      {"head past the file", 9, 3, 5, 0, 0},       {"freed into a leaf head", 2, 3, 5, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delete t;
    fs::remove("t.bt");
    open(64);
    for (uint16_t n = 1; n <= 3; n++) {
      PAGE* p = t->initPage(n);
      ASSERT_TRUE(p);
      t->releasePage(p);
    }
    for (uint16_t n = 4; n <= 6; n++) std::memset(t->cache->getPage(n, 1), 0, 64);
    putW(page(4), 1);
    putW(page(4) + 4, (uint16_t)c.number);
    t->poolUsed = 0;
    t->topPg = 6;
    t->freePg = (uint16_t)c.freePg;
    t->pgCnt = (uint16_t)c.pgCnt;
    std::vector<std::string> before;
    for (uint16_t n = 1; n <= 6; n++) before.emplace_back((const char*)page(n), 64);
    errLog().clear();
    int got = c.freeNo ? t->freePage((uint16_t)c.freeNo) : t->allocPage();
    EXPECT_EQ(got, c.freeNo && c.got ? 1 : c.got);
    if (c.got) continue;
    EXPECT_EQ(errLog(), std::vector<int16_t>{eBadFile});
    for (uint16_t n = 1; n <= 6; n++)
      EXPECT_EQ(std::string((const char*)page(n), 64), before[n - 1]) << "page " << n;
  }
}

// In the smallest pages the half-page rule would pick the last entry and
// leave the right page empty; the split keeps one entry there instead.
TEST_F(SplitTest, SmallestPagesKeepAnEntryRight) {
  open(39);  // 27 free bytes: two entries of 6 bytes fit, a third does not
  for (std::string k : {"A", "B", "C"}) ASSERT_EQ(put(k), 1);
  const uint8_t* root = page(t->rootPg);
  ASSERT_EQ(pgCount(root), 1);
  EXPECT_EQ(keyOf(slotEnt(root, 0)), "B");
  expectLeaf(page(pgChild0(root)), {{"A", 0, 0}});
  expectLeaf(page(slotChild(root, 0)), {{"C", 0, 0}});
  std::string more = "DEFGHIJKLMNOPQRSTUVWXYZ";
  for (char c : more) ASSERT_EQ(put(std::string(1, c)), 1) << c;
  for (char c : "ABC" + more) EXPECT_TRUE(found(std::string(1, c))) << c;
  ASSERT_EQ(t->close(), 1);
  std::string fault;
  EXPECT_EQ(checkIndex("t.bt", &fault), 1) << fault;
}
