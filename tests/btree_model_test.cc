// The bTree against std::map: random workloads of inserts, replacements and
// finds over several page sizes, each file checked whole afterwards, read
// back read-only, and built twice to show the bytes depend on the inserts
// alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/btreeint.h"
#include "btree/check.h"
#include "tests/support/entries.h"
#include "tests/support/tdr_fixture.h"

namespace fs = std::filesystem;

namespace {

int lastErr = 0;
void noteErr(int16_t code) { lastErr = code; }

typedef std::mt19937 Rng;
unsigned pick(Rng& r, unsigned n) { return r() % n; }

// Key generators: each call gives the next key of its workload.
enum Kind { kRandom, kAscending, kDescending, kDosPaths, kPrefixes, kKinds, kLong = kKinds };
const char* const kKindName[] = {"random",    "ascending", "descending",
                                 "dos paths", "prefixes",  "long keys"};

struct Keys {
  explicit Keys(Kind k) : kind(k) {}
  Kind kind;
  unsigned seq = 0;
  std::string base;  // kPrefixes: the key the others are prefixes or variants of

  std::string next(Rng& r) {
    switch (kind) {
      case kRandom: {
        // A tiny alphabet with bytes above 127 and NUL: many shared
        // prefixes, keys that are prefixes of others, unsigned order.
        static const char alpha[] = {'A', 'B', 'C', '\0', '\x80', '\xFF'};
        std::string k(1 + pick(r, 16), 'A');
        for (char& c : k) c = alpha[pick(r, sizeof alpha)];
        return k;
      }
      case kAscending:
      case kDescending: {
        char b[16];
        unsigned n = kind == kAscending ? seq : 9999999 - seq;
        seq += 1 + pick(r, 3);
        snprintf(b, sizeof b, "N%07u", n);
        return b;
      }
      case kDosPaths: {
        static const char* const dirs[] = {"DOS",   "WINDOWS", "SYSTEM", "TEMP",
                                           "GAMES", "D",       "DATA1"};
        static const char* const exts[] = {".EXE", ".TXT", ".C", "", ".BAK"};
        std::string k;
        for (unsigned d = pick(r, 5); d > 0; d--) k += std::string("\\") + dirs[pick(r, 7)];
        k += "\\F";
        for (unsigned n = pick(r, 7); n > 0; n--) k += (char)('A' + pick(r, 4));
        return k + exts[pick(r, 5)];
      }
      case kPrefixes: {
        if (base.empty())
          for (int i = 0; i < 40; i++) base += (char)('P' + pick(r, 2));
        std::string k = base.substr(0, 1 + pick(r, 40));
        if (pick(r, 3) == 0) k[pick(r, (unsigned)k.size())] = 'Q';
        return k;
      }
      default: {
        // Keys of 200 to 370 bytes, many pairs sharing 256 or more.
        if (base.empty())
          for (int i = 0; i < 350; i++) base += (char)('L' + pick(r, 2));
        std::string k = base.substr(0, 200 + pick(r, 150));
        for (unsigned n = 1 + pick(r, 20); n > 0; n--) k += (char)('a' + pick(r, 3));
        return k;
      }
    }
  }
};

class Model : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string path(const std::string& n) { return dir / n; }

  std::map<std::string, std::string> model;  // key to data
  std::map<std::string, uint8_t> tags;       // key to the tag it was stored with

  // Finds key in the tree and compares with the model.
  void expectFind(bTreeInt& t, const std::string& k) {
    Bytes rec = keyRec(k);
    const uint8_t* e = t.find(rec.data());
    auto m = model.find(k);
    if (m == model.end()) {
      EXPECT_EQ(e, nullptr) << "found an absent key";
      return;
    }
    ASSERT_NE(e, nullptr) << "lost a stored key";
    EXPECT_EQ(keyOf(e), k);
    EXPECT_EQ(dataOf(e), m->second);
  }

  // k is new and shares 256 or more leading bytes with a key beside it.
  bool sharesLong(const std::string& k) {
    auto hi = model.lower_bound(k);
    if (hi != model.end() && hi->first == k) return false;
    auto common = [&](const std::string& o) {
      size_t n = 0;
      while (n < k.size() && n < o.size() && k[n] == o[n]) n++;
      return n;
    };
    return (hi != model.end() && common(hi->first) >= 256) ||
           (hi != model.begin() && common(std::prev(hi)->first) >= 256);
  }

  // Inserts k with data d, by key record or as a complete entry, and keeps
  // the model in step with what the tree says it did.
  void insert(bTreeInt& t, Rng& r, const std::string& k, const std::string& d) {
    uint8_t tag = (uint8_t)pick(r, 256);
    int whole = pick(r, 8) == 0;
    int size = (int)(k.size() + d.size() + 5);
    Bytes rec = whole ? entry(k, d, tag) : keyRec(k, tag);
    lastErr = 0;
    int ok = whole ? t.insert(rec.data(), 0xFFFF, nullptr)
                   : t.insert(rec.data(), (uint16_t)d.size(), (const uint8_t*)d.data());
    if (size > t.maxEntSz) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(lastErr, 18);
    } else if (!ok) {
      // Refusals that leave the tree as it was, which the check and the
      // read-back at the end confirm: not enough PAGE records for every
      // split this insert would need (small pages, deep tree), or a key
      // sharing more bytes with a neighbour than shared can record.
      if (lastErr == 18)
        EXPECT_TRUE(sharesLong(k)) << "refused as too large";
      else
        EXPECT_TRUE(lastErr == 17 && t.pgSz <= 128) << "insert failed with " << lastErr;
    } else {
      EXPECT_EQ(lastErr, 0);
      model[k] = d;
      tags[k] = tag;
    }
  }

  // One workload: n inserts (some replacing, some one byte too large) with
  // finds of stored and absent keys in between. finds 0: no finds at all;
  // reopenAt: close and open again after that many inserts (0: never).
  void workload(bTreeInt& t, Kind kind, unsigned seed, int n, int finds, int reopenAt = 0,
                int16_t cachSz = 0) {
    Rng r(seed), rf(seed + 1);  // finds draw from their own stream
    Keys gen(kind);
    std::vector<std::string> keys;
    for (int i = 0; i < n; i++) {
      if (reopenAt && i == reopenAt) {
        ASSERT_EQ(t.close(), 1);
        ASSERT_EQ(t.open(cachSz, 0), 1);
      }
      std::string k =
          !keys.empty() && pick(r, 6) == 0 ? keys[pick(r, (unsigned)keys.size())] : gen.next(r);
      int room = (int)t.maxEntSz - (int)k.size() - 5;
      std::string d;
      if (room >= 0) {
        // Data up to the exact limit, now and then one byte past it.
        int len = pick(r, 10) == 0 ? room + (int)pick(r, 2) : (int)pick(r, room / 4 + 1);
        for (int j = 0; j < len; j++) d += (char)('a' + pick(r, 26));
      }
      insert(t, r, k, d);
      if (HasFatalFailure()) return;
      keys.push_back(k);
      if (finds && pick(rf, 3) == 0) {
        std::string q = keys[pick(rf, (unsigned)keys.size())];
        switch (pick(rf, 4)) {
          case 0:
            q += '\0';
            break;  // just above a key
          case 1:
            q = q.substr(0, q.size() - 1);
            break;  // a prefix
          case 2:
            q += 'A';
            break;  // a longer key
          default:
            break;  // stored
        }
        expectFind(t, q);
        if (HasFatalFailure()) return;
      }
    }
  }

  // Checks the closed file whole, then reads every key back read-only.
  void verifyFile(const std::string& file, CheckStats* st) {
    std::string fault;
    auto m = model.begin();
    int wrong = 0;  // entries shown, so one fault does not flood the log
    auto each = [&](const std::string& k, uint8_t tag, const std::string& d) {
      bool same = m != model.end() && m->first == k;
      if ((!same || m->second != d || tags[k] != tag) && wrong++ < 3)
        ADD_FAILURE() << "stored entry differs from the model at a key of " << k.size() << " bytes"
                      << (same ? " (tag or data)" : "");
      if (same) ++m;
    };
    ASSERT_EQ(checkIndex(file.c_str(), &fault, st, each), 1) << fault;
    EXPECT_EQ(st->keys, model.size());
    EXPECT_EQ(wrong, 0);
    bTreeInt t(file.c_str(), 2048, noteErr);
    ASSERT_EQ(t.open(0, bTree::kModeRO), 1);
    for (auto& m : model) {
      expectFind(t, m.first);
      expectFind(t, m.first + '\x01');
      if (HasFatalFailure()) return;
    }
  }
};

TEST_F(Model, RandomWorkloadsAgainstMap) {
  const uint16_t sizes[] = {64, 128, 256, 512, 2048};
  int deepest = 0;
  for (uint16_t pgSz : sizes) {
    for (int kind = 0; kind < kKinds; kind++) {
      unsigned seed = 1000 * pgSz + kind;
      SCOPED_TRACE(std::string(kKindName[kind]) + ", page size " + std::to_string(pgSz) +
                   ", seed " + std::to_string(seed));
      std::string file = path("m" + std::to_string(seed) + ".bt");
      model.clear();
      tags.clear();
      {
        bTreeInt t(file.c_str(), pgSz, noteErr);
        ASSERT_EQ(t.create(pgSz), 1);
        ASSERT_EQ(t.open(20, 0), 1);
        workload(t, (Kind)kind, seed, 2000, 1);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(t.close(), 1);
      }
      CheckStats st;
      verifyFile(file, &st);
      ASSERT_FALSE(HasFatalFailure());
      if (pgSz == 256 && st.depth > deepest) deepest = st.depth;
      fs::remove(file);
    }
  }
  EXPECT_GE(deepest, 3) << "small pages should have made deep trees";

  // Long keys need the largest entries, so the largest page size.
  unsigned seed = 4096;
  SCOPED_TRACE("long keys, page size 4096, seed 4096");
  std::string file = path("long.bt");
  model.clear();
  tags.clear();
  {
    bTreeInt t(file.c_str(), 4096, noteErr);
    ASSERT_EQ(t.create(4096), 1);
    ASSERT_EQ(t.open(20, 0), 1);
    workload(t, kLong, seed, 1000, 1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(t.close(), 1);
  }
  CheckStats st;
  verifyFile(file, &st);
  EXPECT_GE(st.depth, 2);
}

// A tree page's free area (and the unused first word of its end slot) is
// the only part of the file left open; the free-list pages are found from
// the header.
std::string maskedImage(const std::string& file) {
  std::string f = readText(file);
  if (f.size() < 39) return f;
  uint16_t pgSz = getW((const uint8_t*)f.data() + 2);
  size_t pages = f.size() / pgSz;
  std::vector<int> free(pages, 0);
  for (uint16_t n = getW((const uint8_t*)f.data()); n != 0 && n < pages && !free[n];) {
    const uint8_t* pg = (const uint8_t*)f.data() + (size_t)n * pgSz;
    free[n] = 1;
    for (unsigned k = 0; k < getW(pg); k++)
      if (getW(pg + 4 + 2 * k) < pages) free[getW(pg + 4 + 2 * k)] = 1;
    n = getW(pg + 2);
  }
  for (size_t n = 1; n < pages; n++) {
    if (free[n]) continue;
    uint8_t* pg = (uint8_t*)&f[n * pgSz];
    size_t from = 4 + 4 * (size_t)pgCount(pg);
    size_t to = from + 4 <= pgSz ? areaStart(pg) : 0;
    for (size_t o = from; o < to && o < pgSz; o++) pg[o] = 0;
  }
  return f;
}

// The same inserts give the same file, whatever the cache size, the finds
// in between and a close and open halfway.
TEST_F(Model, SameInsertsSameFile) {
  const struct {
    Kind kind;
    uint16_t pgSz;
  } runs[] = {{kRandom, 256}, {kDosPaths, 256}, {kAscending, 64}, {kPrefixes, 2048}};
  for (auto run : runs) {
    unsigned seed = 77 + run.kind;
    uint16_t pg = run.pgSz;
    SCOPED_TRACE(std::string(kKindName[run.kind]) + ", page size " + std::to_string(pg) +
                 ", seed " + std::to_string(seed));
    std::string a = path("a.bt"), b = path("b.bt");
    fs::remove(a);
    fs::remove(b);
    model.clear();
    tags.clear();
    {
      bTreeInt t(a.c_str(), pg, noteErr);
      ASSERT_EQ(t.create(pg), 1);
      ASSERT_EQ(t.open(20, 0), 1);
      workload(t, run.kind, seed, 1500, 1);
      ASSERT_EQ(t.close(), 1);
    }
    model.clear();
    tags.clear();
    {
      bTreeInt t(b.c_str(), pg, noteErr);
      ASSERT_EQ(t.create(pg), 1);
      ASSERT_EQ(t.open(0, 0), 1);
      workload(t, run.kind, seed, 1500, 0, 700);
      ASSERT_EQ(t.close(), 1);
    }
    ASSERT_FALSE(HasFatalFailure());
    std::string fa = maskedImage(a), fb = maskedImage(b);
    ASSERT_EQ(fa.size(), fb.size());
    for (size_t p = 0; p < fa.size(); p += pg)
      ASSERT_EQ(fa.compare(p, pg, fb, p, pg), 0) << "page " << p / pg << " differs";
  }
}

}  // namespace
