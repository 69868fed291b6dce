// Insert: limits and refusals, replacement of stored keys, the PAGE record
// budget of deep trees, and failures met on the way.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/btreeint.h"
#include "btree/check.h"
#include "btree/errors.h"
#include "tests/support/entries.h"
#include "tests/support/fault_env.h"

namespace {

class InsertTest : public StoreTest {
 protected:
  bTreeInt* t = nullptr;
  void open(uint16_t pgSz, int16_t mode = 0) {
    delete t;
    t = new bTreeInt("t.bt", pgSz, logErr);
    ASSERT_EQ(t->create(pgSz), 1);
    ASSERT_EQ(t->open(20, mode), 1);
  }
  void TearDown() override {
    delete t;
    StoreTest::TearDown();
  }
  int put(const std::string& key, const std::string& data = "", uint8_t tag = 0) {
    Bytes r = keyRec(key, tag);
    return t->insert(&r[0], (uint16_t)data.size(), (const uint8_t*)data.data());
  }
  // The data stored under key, or "-" when it is absent.
  std::string get(const std::string& key) {
    uint8_t* e = t->find(&keyRec(key)[0]);
    return e ? dataOf(e) : "-";
  }
  uint8_t* page(uint16_t n) { return t->cache->getPage(n, 0); }
  // The entry stored under key, read from the pages: "tag:data", or "-".
  std::string stored(const std::string& key) {
    Bytes k = keyRec(key);
    uint16_t n = t->rootPg;
    for (int lv = 0; lv < bTreeInt::kPathLen; lv++) {
      const uint8_t* pg = page(n);
      const uint8_t* e = nullptr;
      if (pgChild0(pg)) {
        int x;
        if (!searchInner(pg, &k[0], 0, &x)) {
          n = childAt(pg, x);
          continue;
        }
        e = slotEnt(pg, x);
      } else {
        std::string full;
        for (int i = 0; !e && i < pgCount(pg); i++) {
          full = full.substr(0, slotShared(pg, i)) + keyOf(slotEnt(pg, i));
          if (full == key) e = slotEnt(pg, i);
        }
      }
      return e ? std::to_string(e[0]) + ":" + dataOf(e) : "-";
    }
    return "-";
  }
  void expectSound(int depthAtMost = 10) {
    ASSERT_EQ(t->close(), 1);
    std::string fault;
    CheckStats st;
    EXPECT_EQ(checkIndex("t.bt", &fault, &st), 1) << fault;
    EXPECT_LE(st.depth, depthAtMost);
  }
};

}  // namespace

// With 2048-byte pages the limit is 512 bytes, in both forms of the record.
TEST_F(InsertTest, EntrySizeLimit) {
  open(2048);
  struct {
    int whole;  // 1: a complete entry (dataLen 0xFFFF); 0: key record and data
    size_t size;
    int ok;
  } cases[] = {{0, 512, 1}, {0, 513, 0}, {1, 512, 1}, {1, 513, 0}};
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.whole) + " " + std::to_string(c.size));
    std::string key = "K" + std::to_string(n++), data(c.size - 5 - key.size(), 'd');
    uint32_t keys = t->keyCnt;
    int r;
    if (c.whole) {
      Bytes e = entry(key, data, 7);
      r = t->insert(&e[0], 0xFFFF, nullptr);
    } else {
      r = put(key, data, 7);
    }
    EXPECT_EQ(r, c.ok);
    EXPECT_EQ(t->keyCnt, keys + c.ok);
    EXPECT_EQ(get(key), c.ok ? data : "-");
    if (!c.ok) {
      EXPECT_EQ(t->err, eKeyLarge);
    }
  }
  EXPECT_EQ(errCount(eKeyLarge), 2);
  // A complete entry whose keyLen alone is past the limit is refused
  // without its dataLen being read.
  Bytes huge = keyRec("");
  putW(&huge[1], 0xFFF0);
  EXPECT_EQ(t->insert(&huge[0], 0xFFFF, nullptr), 0);
  EXPECT_EQ(errCount(eKeyLarge), 3);
  expectSound();
}

// Any mode with bit 0 set refuses to insert; a tree not open says 0 and
// reports nothing.
TEST_F(InsertTest, Refusals) {
  open(256);
  ASSERT_EQ(put("A", "1"), 1);
  ASSERT_EQ(t->close(), 1);
  for (int16_t mode : {7, 1}) {
    SCOPED_TRACE(mode);
    errLog().clear();
    ASSERT_EQ(t->open(mode == 7 ? 3 : 20, mode), 1);
    EXPECT_EQ(put("B", "2"), 0);
    EXPECT_EQ(t->err, eReadOnly);
    EXPECT_EQ(errLog(), std::vector<int16_t>{eReadOnly});
    EXPECT_EQ(t->keyCnt, 1u);
    ASSERT_EQ(t->close(), 1);
  }
  errLog().clear();
  bTreeInt closed("u.bt", 256, logErr);
  EXPECT_EQ(closed.insert(&keyRec("B")[0], 0, nullptr), 0);
  EXPECT_TRUE(errLog().empty());
}

// A stored key gets the new tag and data and keyCnt stays, wherever the key
// stands: in a leaf (reached from the root, or again through the
// remembered path) or as a separator in an inner page. Data growing in
// place overflows the page at last, which then splits: a leaf, or the root
// on the way back up.
TEST_F(InsertTest, ReplaceExistingKey) {
  open(256);
  std::map<std::string, std::string> model;
  for (int i = 0; i < 60; i++) {
    std::string k = "\\D" + std::to_string(i % 7) + "\\F" + std::to_string(i) + ".TXT";
    ASSERT_EQ(put(k, "a"), 1);
    model[k] = "a";
  }
  const uint8_t* root = page(t->rootPg);
  ASSERT_EQ(pgCount(root), 4);  // two levels: the root over five leaves
  std::vector<std::string> inner, leaf;
  for (int i = 0; i < pgCount(root); i++) inner.push_back(keyOf(slotEnt(root, i)));
  const uint8_t* lf = page(slotChild(root, 1));
  ASSERT_EQ(pgChild0(lf), 0);
  std::string full;
  for (int i = 0; i < pgCount(lf); i++)
    leaf.push_back(full = full.substr(0, slotShared(lf, i)) + keyOf(slotEnt(lf, i)));

  uint8_t tag = 0;
  auto replace = [&](const std::string& key, const std::string& data) {
    SCOPED_TRACE(key + " " + data);
    ASSERT_EQ(put(key, data, ++tag), 1);
    model[key] = data;
    EXPECT_EQ(t->keyCnt, model.size());
    EXPECT_EQ(stored(key), std::to_string(tag) + ":" + data);
  };
  struct {
    std::string key, data;
  } small[] = {
      {leaf[1], "bb"},  {leaf[1], "ccc"},  // the second time through the remembered path
      {inner[1], "dd"}, {inner[1], "eee"}, {leaf[0], "f"},
  };
  for (auto& c : small) replace(c.key, c.data);
  EXPECT_EQ(t->pgCnt, 6);

  for (auto* keys : {&leaf, &inner}) {
    uint16_t pages = t->pgCnt;
    for (size_t i = 0; i < keys->size() && t->pgCnt == pages; i++)
      replace((*keys)[i],
              std::string(bTreeInt::kMaxEnt, 'g').substr(0, 64 - 5 - (*keys)[i].size()));
    EXPECT_GT(t->pgCnt, pages);
  }
  EXPECT_NE(pgChild0(page(pgChild0(page(t->rootPg)))), 0);  // three levels now
  for (auto& kv : model) EXPECT_EQ(get(kv.first), kv.second) << kv.first;
  expectSound();
}

// Small pages and entries near the limit make a tree deep enough that the
// splits of one insertion and a new root could need more PAGE records than
// the 19 of one operation. Those inserts fail with 17 before any page is
// changed: the tree stays sound and holds exactly the inserts that
// succeeded, and later inserts go on working.
TEST_F(InsertTest, DeepTreeRecordBudget) {
  open(128);
  std::mt19937 rng(11);
  std::map<std::string, std::string> model;
  int refused = 0, after = 0;
  for (int i = 0; i < 12000; i++) {
    char k[16];
    snprintf(k, sizeof k, "%07u", (unsigned)(rng() % 1000000));
    std::string data(rng() % 21, 'a' + i % 26);  // entries up to the limit, 32
    errLog().clear();
    uint32_t keys = t->keyCnt;
    if (put(k, data)) {
      model[k] = data;
      after += refused > 0;
    } else {
      ASSERT_EQ(errLog(), std::vector<int16_t>{ePageMem}) << i;
      EXPECT_EQ(t->keyCnt, keys);
      refused++;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(after, 0);
  EXPECT_EQ(t->keyCnt, model.size());
  for (auto& kv : model) ASSERT_EQ(get(kv.first), kv.second) << kv.first;
  expectSound(7);
}

// Keys that share 256 bytes or more cannot be told apart in a leaf: the
// second is refused whole and keyCnt is left as it was.
TEST_F(InsertTest, LongSharedPrefixRefused) {
  open(4096);
  std::string base(300, 'p');
  ASSERT_EQ(put(base + "1"), 1);
  EXPECT_EQ(put(base + "2"), 0);
  EXPECT_EQ(t->err, eKeyLarge);
  EXPECT_EQ(t->keyCnt, 1u);
  EXPECT_EQ(get(base + "1"), "");
  EXPECT_EQ(get(base + "2"), "-");
  expectSound();
}

// A page whose only child is itself: the descent stops at the path stack's
// 10 levels with 20 instead of running past it.
TEST_F(InsertTest, ChildLoopStopsAtPathStack) {
  open(256);
  ASSERT_EQ(put("M"), 1);
  uint8_t* pg = page(1);
  setChild0(pg, 1);
  setSlotChild(pg, 0, 1);
  EXPECT_EQ(put("A"), 0);
  EXPECT_EQ(t->err, eBadFile);
  EXPECT_EQ(t->depth, 0);  // the next operation starts from the root
  EXPECT_EQ(t->keyCnt, 1u);
}

// A replacement that meets an entry too large to be one of ours fails the
// step with 20 instead of going on, in a leaf and in an inner page.
TEST_F(InsertTest, BadEntryFailsReplace) {
  open(256);
  for (int inner = 0; inner < 2; inner++) {
    SCOPED_TRACE(inner);
    errLog().clear();
    std::vector<uint8_t> buf(256, 0);
    uint8_t* pg = &buf[0];
    Bytes e = entry("K", "");
    setChild0(pg, inner ? 5 : 0);
    setCount(pg, 1);
    setSlotChild(pg, 0, inner ? 6 : 0);
    setSlotOff(pg, 0, 200);
    std::copy(e.begin(), e.end(), pg + 200);
    putW(pg + 200 + 4, 0x7000);  // dataLen
    putW(slotAt(pg, 1), 0);
    setAreaStart(pg, 200);
    PAGE rec{pg, (int16_t)pageFree(pg), 9, 0, 0};

    Bytes k = entry("K", "new");
    curEntry = &k[0];
    curSize = (uint16_t)k.size();
    t->found = 0;
    t->poolUsed = 0;
    t->depth = 1;
    t->path[0] = bTreeInt::PathEnt{9, &rec, 0};
    pathTop = &t->path[0];
    EXPECT_EQ(inner ? t->insertDescend(&rec, 9, nullptr, 0) : t->insertLeaf(&rec, nullptr, 0), -1);
    EXPECT_EQ(errLog(), std::vector<int16_t>{eBadFile});
    EXPECT_EQ(t->keyCnt, 0u);
  }
}
