// Find on trees built page by page: from the root, along the remembered
// path, with the resume start and run skipping, and on bad pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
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

std::string dataFor(const std::string& k) { return "d" + k; }

size_t common(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) n++;
  return n;
}

class FindTest : public ::testing::Test {
 protected:
  ScratchDir scratch{"btfind"};
  fs::path dir{scratch.path};
  bTreeInt* t = nullptr;
  std::set<std::string> stored;
  uint16_t nextPg = 1;

  void SetUp() override {
    gErr.clear();
    t = new bTreeInt((dir / "t.bt").string().c_str(), 256, rec);
    ASSERT_EQ(t->create(256), 1);
    ASSERT_EQ(t->open(20, 0), 1);
  }
  // Its file goes too: a test may set up afresh.
  void TearDown() override {
    delete t;
    fs::remove(dir / "t.bt");
  }

  // A leaf holding keys (sorted), put in the given order of indexes.
  uint16_t leaf(const std::vector<std::string>& keys, std::vector<int> order = {}) {
    if (order.empty())
      for (size_t i = 0; i < keys.size(); i++) order.push_back((int)i);
    PAGE* p = t->initPage(nextPg);
    EXPECT_TRUE(p);
    setChild0(p->pageBuf, 0);
    std::vector<std::string> in;
    for (int k : order) {
      const std::string& key = keys[k];
      int i = (int)(std::lower_bound(in.begin(), in.end(), key) - in.begin());
      int s = i ? (int)common(in[i - 1], key) : 0;
      Bytes e = entry(key, dataFor(key), 1);
      curEntry = &e[0];
      curSize = (uint16_t)e.size();
      EXPECT_EQ(bTreeInt::putLeafEntry(t, p, i, s), 1);
      EXPECT_GE(p->freeBytes, 0) << "leaf too full";
      in.insert(in.begin() + i, key);
      stored.insert(key);
    }
    t->releasePage(p);
    t->poolUsed = 0;
    return nextPg++;
  }

  // An inner page: child0, then (separator, child) pairs.
  uint16_t inner(uint16_t child0, const std::vector<std::pair<std::string, uint16_t>>& seps) {
    PAGE* p = t->initPage(nextPg);
    EXPECT_TRUE(p);
    setChild0(p->pageBuf, child0);
    for (size_t i = 0; i < seps.size(); i++) {
      Bytes e = entry(seps[i].first, dataFor(seps[i].first), 2);
      EXPECT_EQ(bTreeInt::putEntry(t, p, (int)i, &e[0], seps[i].second), 1);
      stored.insert(seps[i].first);
    }
    t->releasePage(p);
    t->poolUsed = 0;
    return nextPg++;
  }

  // A tree over sorted keys: leaves of per keys with one separator
  // between neighbours, inner pages of up to fan children, until one page.
  void tree(const std::vector<std::string>& keys, size_t per, size_t fan, std::mt19937* rng) {
    std::vector<uint16_t> kids;
    std::vector<std::string> seps;
    for (size_t i = 0; i < keys.size();) {
      size_t end = std::min(keys.size(), i + per);
      if (end == keys.size() - 1) end++;
      std::vector<std::string> part(keys.begin() + i, keys.begin() + end);
      std::vector<int> order;
      for (size_t k = 0; k < part.size(); k++) order.push_back((int)k);
      if (rng) std::shuffle(order.begin(), order.end(), *rng);
      kids.push_back(leaf(part, order));
      i = end;
      if (i < keys.size()) seps.push_back(keys[i++]);
    }
    while (kids.size() > 1) {
      std::vector<uint16_t> up;
      std::vector<std::string> upSeps;
      for (size_t c = 0; c < kids.size();) {
        size_t end = std::min(kids.size(), c + fan);
        std::vector<std::pair<std::string, uint16_t>> s;
        for (size_t k = c + 1; k < end; k++) s.push_back({seps[k - 1], kids[k]});
        up.push_back(inner(kids[c], s));
        c = end;
        if (c < kids.size()) upSeps.push_back(seps[c - 1]);
      }
      kids = up;
      seps = upSeps;
    }
    t->rootPg = kids[0];
    t->pgCnt = (uint16_t)(nextPg - 1);
    t->keyCnt = (uint32_t)stored.size();
  }

  // Finds key and checks the answer against what was stored.
  void expectFind(const std::string& key) {
    SCOPED_TRACE(key);
    Bytes k = keyRec(key, 9);
    uint8_t* r = t->find(&k[0]);
    if (!stored.count(key)) {
      EXPECT_FALSE(r);
      return;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r, t->entBuf);
    EXPECT_EQ(keyOf(r), key);
    EXPECT_EQ(dataOf(r), dataFor(key));
    EXPECT_EQ(t->found, 1);
  }
  uint8_t* findKey(const std::string& key) {
    static Bytes k;
    k = keyRec(key);
    return t->find(&k[0]);
  }
};

std::vector<std::string> dosKeys(int n) {
  std::vector<std::string> v;
  for (int d = 0; d < n / 10; d++)
    for (int f = 0; f < 10; f++)
      v.push_back("\\D" + std::to_string(d % 7) + "\\S" + std::to_string(d) + "\\F" +
                  std::to_string(f) + ".TXT");
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST_F(FindTest, NotOpenOrEmpty) {
  EXPECT_FALSE(findKey("A"));
  bTreeInt closed("nothing.bt", 256, rec);
  EXPECT_FALSE(closed.find(&keyRec("A")[0]));
  EXPECT_TRUE(gErr.empty());
}

// Every stored key is found and every absent one is not, in ascending,
// descending and random order, over trees of two and three levels with
// leaves filled in random order; absent keys fall below, between (also as
// prefixes and extensions of stored keys) and above.
TEST_F(FindTest, AgainstModel) {
  struct {
    size_t per, fan;
  } shapes[] = {{6, 4}, {4, 3}};
  for (auto& sh : shapes) {
    SCOPED_TRACE(sh.per);
    TearDown();
    SetUp();
    stored.clear();
    nextPg = 1;
    std::mt19937 rng(7);
    std::vector<std::string> keys = dosKeys(150);
    tree(keys, sh.per, sh.fan, &rng);
    std::vector<std::string> probe = keys;
    for (auto& k : keys) {
      probe.push_back(k.substr(0, k.size() - 1));
      probe.push_back(k + "X");
    }
    probe.push_back("");
    probe.push_back("\\");
    probe.push_back("~");
    std::sort(probe.begin(), probe.end());
    for (auto& k : probe) expectFind(k);
    std::reverse(probe.begin(), probe.end());
    for (auto& k : probe) expectFind(k);
    std::shuffle(probe.begin(), probe.end(), rng);
    for (auto& k : probe) expectFind(k);
    EXPECT_TRUE(gErr.empty());
  }
}

// Root page 4 over leaves 1 (A..), 2 (B..), 3 (C..) with separators B and C.
// rootPg is spoilt after the first find, so only answers that do not start
// from the root can succeed.
TEST_F(FindTest, RememberedPath) {
  uint16_t a = leaf({"A1", "A2", "A3"});
  uint16_t b = leaf({"BA", "BB", "BC", "BD", "BE"});
  uint16_t c = leaf({"CA", "CB"});
  uint16_t r = inner(a, {{"B", b}, {"C", c}});
  t->rootPg = r;
  t->pgCnt = 4;
  ASSERT_TRUE(findKey("BB"));
  ASSERT_EQ(t->depth, 2);
  EXPECT_EQ(t->path[0].pos, 1);
  EXPECT_EQ(t->path[1].pos, 1);
  t->rootPg = 0;

  struct {
    std::string key;
    bool hit;
    int depth, leafSearched;
  } steps[] = {
      {"BD", true, 2, 0},    // the same leaf, through its parent
      {"BBB", false, 2, 1},  // between the separators: absent without a root search
      {"BD", true, 2, 0},   {"C", true, 1, 0},  // the upper separator, copied from the parent
      {"BA", false, 1, 0},                      // the path now ends at the root: the root is needed
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.key);
    uint8_t* e = findKey(s.key);
    EXPECT_EQ(e != nullptr, s.hit);
    EXPECT_EQ(t->depth, s.depth);
    EXPECT_EQ(leafSearched, s.leafSearched);
    if (e) {
      EXPECT_EQ(dataOf(e), dataFor(s.key));
    }
  }
  t->rootPg = r;
  ASSERT_TRUE(findKey("BA"));
  t->rootPg = 0;
  EXPECT_TRUE(findKey("B"));  // the lower separator
  EXPECT_EQ(t->depth, 1);
  EXPECT_EQ(t->path[0].pos, 0);

  // A leftmost or rightmost leaf is never searched through its parent.
  for (std::string k : {"A2", "CB"}) {
    t->rootPg = r;
    ASSERT_TRUE(findKey(k)) << k;
    t->rootPg = 0;
    EXPECT_FALSE(findKey(k)) << k;
  }
  EXPECT_TRUE(gErr.empty());
}

// The same key again is answered from the previous key's slot; with entry
// 0 of the leaf spoilt (same lengths, so the page stays sound) a scan from
// slot 0 would miss it.
TEST_F(FindTest, ResumeStart) {
  uint16_t a = leaf({"A1"});
  uint16_t b = leaf({"BA", "BB", "BC", "BD", "BE"});
  uint16_t c = leaf({"CA"});
  t->rootPg = inner(a, {{"B", b}, {"C", c}});
  t->pgCnt = 4;
  ASSERT_TRUE(findKey("BD"));  // from the root: no resume start
  ASSERT_TRUE(findKey("BD"));  // cached leaf, previous key: found at once
  uint8_t* pg = t->cache->getPage(b, 0);
  uint8_t* e0 = slotEnt(pg, 0);
  e0[3] = e0[4] = 'Z';  // "BA" becomes "ZZ"
  EXPECT_TRUE(findKey("BD"));
  EXPECT_EQ(t->path[1].pos, 3);
  e0[3] = 'B';
  e0[4] = 'A';
  // Below the previous key the search is limited to the slots before it.
  EXPECT_TRUE(findKey("BC"));
  EXPECT_EQ(t->path[1].pos, 2);
  EXPECT_FALSE(findKey("BBA"));
  EXPECT_EQ(t->path[1].pos, 2);
}

// A leaf with long runs and nested groups: every key is found and an
// absent key leaves pos at the slot where it belongs.
TEST_F(FindTest, RunSkipping) {
  std::vector<std::string> keys = {"P0", "P1", "P1A", "P1AA", "P1AB", "P1B", "P2",
                                   "P3", "P4", "P5",  "P6",   "Q",    "QQ"};
  t->rootPg = leaf(keys);
  t->pgCnt = 1;
  uint8_t* pg = t->cache->getPage(t->rootPg, 0);
  EXPECT_EQ(slotRun(pg, 1), 0);  // P1 (shared 1) is followed by P1A (shared 2)
  EXPECT_EQ(slotRun(pg, 6), 4);  // P2 .. P6 share 1 byte with their predecessor
  for (auto& k : keys) expectFind(k);
  struct {
    std::string key;
    int pos;
  } absent[] = {{"", 0},    {"P", 0},   {"P00", 1}, {"P1AAA", 4}, {"P1AC", 5}, {"P1C", 6},
                {"P35", 8}, {"P7", 11}, {"QA", 12}, {"QQQ", 13},  {"R", 13}};
  for (auto& a : absent) {
    SCOPED_TRACE(a.key);
    EXPECT_FALSE(findKey(a.key));
    EXPECT_EQ(t->depth, 1);
    EXPECT_EQ(t->path[0].pos, a.pos);
  }
}

// The empty key is found like any other, and a stored tag is replaced by
// the search key's in a leaf but kept in an inner page.
TEST_F(FindTest, EmptyKeyAndTags) {
  uint16_t a = leaf({"", "A"});
  uint16_t b = leaf({"N"});
  t->rootPg = inner(a, {{"M", b}});
  t->pgCnt = 3;
  Bytes k = keyRec("", 5);
  uint8_t* e = t->find(&k[0]);
  ASSERT_TRUE(e);
  EXPECT_EQ(keyLen(e), 0);
  EXPECT_EQ(e[0], 5);
  EXPECT_EQ(dataOf(e), dataFor(""));
  k = keyRec("M", 5);
  e = t->find(&k[0]);
  ASSERT_TRUE(e);
  EXPECT_EQ(e[0], 2);
}

// Bad pages read from the file give 20 "index file is bad" and no answer:
// a loop of child pointers deeper than the path stack, and pages spoilt on
// disk.
TEST_F(FindTest, BadPages) {
  uint16_t a = leaf({"A1", "A2"});
  uint16_t b = leaf({"BA", "BB", "BC"});
  uint16_t r = inner(a, {{"B", b}});
  t->rootPg = r;
  t->pgCnt = 3;
  ASSERT_EQ(t->close(), 1);
  fs::path file = dir / "t.bt";
  Bytes img(fs::file_size(file));
  {
    std::ifstream in(file, std::ios::binary);
    in.read((char*)&img[0], img.size());
  }
  struct {
    const char* what;
    uint16_t page;
    void (*spoil)(uint8_t* pg, uint16_t self);
  } cases[] = {
      {"none", 0, [](uint8_t*, uint16_t) {}},
      {"child loop", r, [](uint8_t* pg, uint16_t self) { setSlotChild(pg, 0, self); }},
      {"inner child 0", r, [](uint8_t* pg, uint16_t) { setSlotChild(pg, 0, 0); }},
      {"offset past the page", b, [](uint8_t* pg, uint16_t) { setSlotOff(pg, 1, 254); }},
      {"count past the page", b, [](uint8_t* pg, uint16_t) { setCount(pg, 70); }},
      {"run too high", b, [](uint8_t* pg, uint16_t) { setRun(pg, 1, 5); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    gErr.clear();
    Bytes bad = img;
    if (c.page) c.spoil(&bad[c.page * 256], c.page);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write((const char*)&bad[0], bad.size());
    }
    ASSERT_EQ(t->open(3, bTree::kModeRO), 1);
    uint8_t* e = findKey("BB");
    if (c.page) {
      EXPECT_FALSE(e);
      EXPECT_EQ(gErr, std::vector<int>{eBadFile});
      EXPECT_EQ(t->err, eBadFile);
    } else {
      EXPECT_TRUE(e);
      EXPECT_TRUE(gErr.empty());
    }
    EXPECT_LE(t->depth, bTreeInt::kPathLen);
    ASSERT_EQ(t->close(), 1);
  }
}

// A page found sound once is checked again when it comes back from the
// file: here the file is spoilt behind the tree's back while it is open,
// and the page is read again after the 3-slot cache has let it go. Refused
// once, it is refused on every later fetch.
TEST_F(FindTest, PageReadAgainIsChecked) {
  uint16_t a = leaf({"A1"}), b = leaf({"BA", "BB"}), c = leaf({"CA"}), d = leaf({"DA"});
  t->rootPg = inner(a, {{"B", b}, {"C", c}, {"D", d}});
  t->pgCnt = 5;
  ASSERT_EQ(t->close(), 1);
  ASSERT_EQ(t->open(3, bTree::kModeRO), 1);
  ASSERT_TRUE(findKey("BB"));
  {
    std::fstream f(dir / "t.bt", std::ios::binary | std::ios::in | std::ios::out);
    uint8_t cnt[2];
    putW(cnt, 70);
    f.seekp(b * 256 + 2);
    f.write((const char*)cnt, 2);
  }
  ASSERT_TRUE(findKey("BA"));  // still the page in the cache
  for (auto k : {"CA", "DA", "A1"}) ASSERT_TRUE(findKey(k)) << k;
  EXPECT_TRUE(gErr.empty());
  EXPECT_FALSE(findKey("BB"));
  EXPECT_EQ(gErr, std::vector<int>{eBadFile});
  // The refused page stays in its slot; the next fetch must not trust it.
  EXPECT_FALSE(findKey("BB"));
  EXPECT_EQ(gErr, (std::vector<int>{eBadFile, eBadFile}));
}

// The empty key through the public operations: stored once, found, and a
// second insert replaces it, also after splits have moved it.
TEST_F(FindTest, EmptyKeyInserted) {
  auto put = [&](const std::string& k, const std::string& d) {
    Bytes r = keyRec(k);
    return t->insert(&r[0], (uint16_t)d.size(), (const uint8_t*)d.data());
  };
  ASSERT_EQ(put("", "one"), 1);
  for (int i = 0; i < 200; i++) ASSERT_EQ(put("K" + std::to_string(i), "x"), 1);
  ASSERT_GT(t->pgCnt, 3);
  ASSERT_EQ(put("", "two"), 1);
  EXPECT_EQ(t->keyCnt, 201u);
  uint8_t* e = findKey("");
  ASSERT_TRUE(e);
  EXPECT_EQ(dataOf(e), "two");
  EXPECT_TRUE(gErr.empty());
}

// The leaf search that find and insert share, on leaves built by hand from
// sorted keys: every probe, from every resume start and with and without
// the cut below the previous key, against the place the sorted keys give.
// The leaves hold long runs (equal shared), keys that are prefixes of
// others, the empty key and bytes 0x00 and 0xFF at the boundaries.
Bytes handLeaf(const std::vector<std::string>& keys) {
  Bytes b(2048, 0);
  uint8_t* pg = &b[0];
  int n = (int)keys.size();
  uint16_t a = 2048;
  for (int i = 0; i < n; i++) {
    int sh = i ? (int)common(keys[i - 1], keys[i]) : 0;
    Bytes e = entry(keys[i].substr(sh), "");
    a = (uint16_t)(a - e.size());
    std::copy(e.begin(), e.end(), pg + a);
    setSlotOff(pg, i, a);
    setShared(pg, i, (uint8_t)sh);
  }
  for (int i = n - 1; i >= 0; i--)
    setRun(pg, i,
           i + 1 < n && slotShared(pg, i + 1) == slotShared(pg, i) ? slotRun(pg, i + 1) + 1 : 0);
  setCount(pg, (uint16_t)n);
  putW(slotAt(pg, n), 0);
  setAreaStart(pg, a);
  return b;
}

TEST(LeafSearch, HandBuiltLeaves) {
  const std::vector<std::vector<std::string>> leaves = {
      {"A"},
      {"", "A", "AB", "ABC", "ABD", "AC", "B"},
      // One run of nine (shared 4), then a break and a second run.
      {"DIR\\A", "DIR\\B", "DIR\\C", "DIR\\D", "DIR\\E", "DIR\\F", "DIR\\G", "DIR\\H", "DIR\\I",
       "DIR\\IX", "DIR\\IY", "DIR\\IZ", "E"},
      // Runs that end where a deeper prefix begins, and 0x00 / 0xFF bytes.
      {std::string("K\x00", 2), "K\x01", std::string("K\x01\x00", 3), "K\x01\xFF", "K\x02", "K\xFF",
       "K\xFF\xFF", "L"},
      {"P1", "P2", "P3", "P30", "P31", "P32", "P4", "P5", "Q1", "Q2"},
  };
  for (const auto& keys : leaves) {
    ASSERT_TRUE(std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<std::string>()) ==
                keys.end());
    Bytes b = handLeaf(keys);
    const uint8_t* pg = &b[0];
    ASSERT_EQ(pageSound(pg, 2048, 773), 1);
    std::set<std::string> probes(keys.begin(), keys.end());
    for (const std::string& k : keys) {
      probes.insert(k + std::string(1, '\0'));
      probes.insert(k + "\xFF");
      probes.insert(k + "0");
      if (!k.empty()) {
        probes.insert(k.substr(0, k.size() - 1));
        std::string lo = k, hi = k;
        lo.back()--;
        hi.back()++;
        probes.insert(lo + "\xFF");
        probes.insert(hi);
      }
    }
    probes.insert("");
    probes.insert("\xFF\xFF\xFF");
    int n = (int)keys.size();
    for (const std::string& probe : probes) {
      Bytes key = keyRec(probe);
      int at = (int)(std::lower_bound(keys.begin(), keys.end(), probe) - keys.begin());
      int eq = at < n && keys[at] == probe;
      for (int p = -1; p < n; p++) {
        Bytes prev = keyRec(p >= 0 ? keys[p] : "");
        for (int cut = 0; cut <= 1; cut++) {
          int x = -1, m = -1;
          int r = leafSearch(pg, &key[0], &prev[0], p, cut, &x, &m);
          int lim = p >= 0 && cut && probe < keys[p] ? p : n;
          std::string where = "probe '" + probe + "' from " + std::to_string(p) +
                              (cut ? " cut" : "") + " in a leaf of " + std::to_string(n);
          EXPECT_EQ(r, eq ? kLeafEq : at < lim ? kLeafAt : kLeafEnd) << where;
          EXPECT_EQ(x, at) << where;
          // The prefix shared with the entry before the place (for an
          // equal key: the slot's shared), exactly: insertion stores it.
          int want = eq ? slotShared(pg, at) : at ? (int)common(keys[at - 1], probe) : 0;
          EXPECT_EQ(m, want) << where;
        }
      }
    }
  }
}
