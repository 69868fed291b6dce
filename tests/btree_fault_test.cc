// Every operation of the store and the index file, run with the k-th host
// call failing for k = 1, 2, ... until it completes; again with every call
// from the k-th on failing (a full disk, a lost drive); and with the k-th
// memory request failing. Each run must fail cleanly: a failure is
// reported (the failing call's code first; once, when only one call
// failed), nothing is leaked, a temporary tree leaves no file, and an index
// file that was there is still usable.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/btreeint.h"
#include "btree/check.h"
#include "btree/errors.h"
#include "gtest/gtest.h"
#include "tests/support/fault_env.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::unique_ptr<bTreeInt>;
const int16_t kCreate = (int16_t)0x8000;
const int16_t kTemp = 0x4000;
const char kName[] = "S Y N C. BT";

// The codes a failing host call of each kind can lead to first: a
// transfer's own code, or 39 when the call belongs to a size change.
std::set<int16_t> firstCodes(int kind) {
  switch (kind) {
    case FaultEnv::kOpen:
      return {eOpen};
    case FaultEnv::kSeek:
      return {eSeek, eNoSpace};
    case FaultEnv::kRead:
      return {eRead};
    case FaultEnv::kWrite:
      return {eWrite, eNoSpace};
    case FaultEnv::kLength:
    case FaultEnv::kSetLength:
      return {eNoSpace};
    case FaultEnv::kClose:
      return {eClose};
    case FaultEnv::kLock:
      return {eInUse};
  }
  return {eNoMem, eAlloc, eCacheMem, eNoSpace};  // memory
}

struct Op {
  const char* name;
  int temp;                            // the tree is temporary: no file may stay
  std::string fixture;                 // the index file before the operation, "" for none
  std::function<void(Tree&)> prepare;  // runs without faults
  std::function<int(Tree&)> run;       // the operation under test: 1 or 0
  int keepsFile;                       // a failed run leaves the fixture byte for byte
  uint16_t pgSz = 2048;                // of the handle, for a file the operation creates
};

// A cleanly closed index file of four 2048-byte pages.
std::string fourPages() {
  std::string h = std::string(2, '\0') + std::string{0, 8} + std::string(8, '\0');
  h += '\0';
  h += std::string("B-tree v 1.5 index header") + '\0';
  std::string s = h + std::string(2048 - 39, '\0');
  for (char c : {'a', 'b', 'c'}) s += std::string(2048, c);
  return s;
}

std::string created() { return fourPages().substr(0, 39); }

int openWith(Tree& t, int16_t slots, int16_t mode) { return t->open(slots, mode); }

int touchPages(Tree& t) {
  for (uint16_t p = 1; p <= 3; p++) {
    uint8_t* b = t->cache->getPage(p, 0);
    if (!b) return 0;
    b[7] = 'X';
    t->cache->markDirty(b);
  }
  for (uint16_t p = 4; p <= 30; p++) {
    uint8_t* b = t->cache->getPage(p, 1);
    if (!b) return 0;
    std::memset(b, 'n', 2048);
  }
  return 1;
}

// Inserts keys from..to-1 ("k" and the number); 1 when all went in.
int insertKeys(Tree& t, int from, int to) {
  for (int i = from; i < to; i++) {
    std::string k = "k" + std::to_string(i * 37 % 1000);
    std::vector<uint8_t> rec = {0, (uint8_t)k.size(), 0};
    rec.insert(rec.end(), k.begin(), k.end());
    if (!t->insert(rec.data(), 4, (const uint8_t*)"data")) return 0;
  }
  return 1;
}

std::vector<Op> ops() {
  auto none = [](Tree&) {};
  auto open0 = [](Tree& t) { ASSERT_EQ(t->open(20, 0), 1); };
  return {
      {"create", 0, "", none, [](Tree& t) { return t->create(2048); }, 0},
      {"create then open temporary", 1, "", none,
       [](Tree& t) { return t->create(2048) && openWith(t, 0, kTemp); }, 0},
      {"open temporary", 1, created(), none, [](Tree& t) { return openWith(t, 0, kTemp); }, 0},
      {"open writable, new file", 0, created(), none, [](Tree& t) { return openWith(t, 20, 0); },
       1},
      {"open writable", 0, fourPages(), none, [](Tree& t) { return openWith(t, 20, 0); }, 1},
      {"open creating", 0, "", none, [](Tree& t) { return openWith(t, 20, kCreate); }, 0},
      {"open creating temporary", 1, "", none,
       [](Tree& t) { return openWith(t, 20, kCreate | kTemp); }, 0},
      {"open read-only", 0, fourPages(), none,
       [](Tree& t) { return openWith(t, 3, bTree::kModeRO); }, 1},
      {"pages, growth and flush", 0, fourPages(), open0,
       [](Tree& t) { return touchPages(t) && t->cache->flush(0); }, 0},
      {"growth of a temporary tree", 1, fourPages(),
       [](Tree& t) { ASSERT_EQ(t->open(20, kTemp), 1); }, touchPages, 0},
      {"close", 0, fourPages(),
       [](Tree& t) {
         ASSERT_EQ(t->open(20, 0), 1);
         ASSERT_EQ(touchPages(t), 1);
       },
       [](Tree& t) { return t->close(); }, 0},
      {"close temporary", 1, fourPages(),
       [](Tree& t) {
         ASSERT_EQ(t->open(20, kTemp), 1);
         ASSERT_EQ(touchPages(t), 1);
       },
       [](Tree& t) { return t->close(); }, 0},
      {"closeAll", 0, fourPages(), open0, [](Tree&) { return bTree::closeAll(); }, 0},
      // Splits, new roots and the free-page list on small pages.
      {"inserts with splits", 0, "",
       [](Tree& t) {
         ASSERT_EQ(t->open(20, kCreate), 1);
         ASSERT_EQ(insertKeys(t, 0, 150), 1);
         ASSERT_EQ(t->close(), 1);
         ASSERT_EQ(t->open(20, 0), 1);
       },
       [](Tree& t) { return insertKeys(t, 150, 210); }, 0, 128},
  };
}

class Faults : public StoreTest {
 protected:
  enum Mode { kOneCall, kFromCall, kMemory };

  // Runs op with the k-th host call (or allocation) failing, from k = 1 on;
  // returns the number of runs in which something failed.
  int sweep(const Op& op, Mode mode) {
    const bool memory = mode == kMemory;
    int runs = 0;
    for (long k = 1;; k++) {
      std::string at = std::string(op.name) +
                       (memory ? ", allocation "
                        : mode ? ", calls from "
                               : ", call ") +
                       std::to_string(k);
      SCOPED_TRACE(at);
      if (k > 2000) {
        ADD_FAILURE() << "never completes";
        return runs;
      }
      for (auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
      if (!op.fixture.empty()) writeText(kName, op.fixture);
      errLog().clear();
      fe.failNth(0);
      fe.allocFailAt = 0;
      fe.freeMem = 200000;  // caches of no given size: 64 slots, quickly made
      Tree t(new bTreeInt(kName, op.pgSz, logErr));
      op.prepare(t);
      if (HasFatalFailure()) return runs;

      if (memory)
        fe.allocFailAt = fe.allocs + k;
      else
        fe.failNth(k, FaultEnv::kAllIo | FaultEnv::kLock, mode == kFromCall);
      testing::internal::CaptureStderr();
      int r = op.run(t);
      std::string err = testing::internal::GetCapturedStderr();
      int kind = memory ? (fe.allocs >= fe.allocFailAt ? -1 : 0) : fe.tripped;
      fe.failNth(0);
      fe.allocFailAt = 0;
      std::vector<int16_t> codes = errLog();
      // A failed close goes to the default printer; alone, it is the first.
      if (err.find("class bTree: file close error\n") != std::string::npos)
        codes.insert(codes.empty() ? codes.begin() : codes.end(), eClose);

      if (!kind) {
        EXPECT_EQ(r, 1);
        EXPECT_TRUE(codes.empty());
        t.reset();
        EXPECT_EQ(fe.blocks(), 0u);
        return runs;
      }
      runs++;
      if (!r) {
        // Reported, first by the failing call's own code, and that once.
        if (codes.empty()) {
          ADD_FAILURE() << "failure not reported";
        } else {
          // When every call from the k-th on fails, the first may fail
          // unseen (a best-effort fill) and a later one report.
          std::set<int16_t> first = firstCodes(kind);
          if (mode == kFromCall) first = {eOpen, eClose, eSeek, eRead, eWrite, eNoSpace, eInUse};
          EXPECT_TRUE(first.count(codes[0])) << "first code " << codes[0];
          if (mode != kFromCall) {
            EXPECT_EQ(std::count(codes.begin(), codes.end(), codes[0]), 1) << codes[0];
          }
        }
        // When every call fails, even the cut back to the old size may: the
        // file may then keep zero bytes beyond its old end.
        std::string now = readText(kName);
        if (op.keepsFile && mode != kFromCall) {
          EXPECT_TRUE(now == op.fixture) << "file changed";
        } else if (op.keepsFile) {
          EXPECT_TRUE(now.compare(0, op.fixture.size(), op.fixture) == 0 &&
                      now.find_first_not_of('\0', op.fixture.size()) == std::string::npos)
              << "file changed";
        }
      }
      if (op.temp && !t->cache) {
        EXPECT_FALSE(fileThere(kName));
      }
      t.reset();
      EXPECT_EQ(fe.blocks(), 0u) << "leak";
      if (op.temp) {
        EXPECT_FALSE(fileThere(kName));
      }
      // A file that is left is still a sound index file, or none at all.
      if (!op.temp && fileThere(kName)) {
        Tree u(new bTreeInt(kName, 2048, logErr));
        int16_t flag = readText(kName).size() > 12 ? readText(kName)[12] : -1;
        EXPECT_NE(flag, -1) << "a file left that holds no header";
        if (flag == 0) {
          EXPECT_EQ(u->open(20, 0), 1) << "left file does not open";
        }
      }
    }
  }
};

TEST_F(Faults, EveryHostCallFailing) {
  for (const Op& op : ops()) {
    EXPECT_GT(sweep(op, kOneCall), 0) << op.name;
  }
}

TEST_F(Faults, EveryHostCallFailingFromSomePointOn) {
  for (const Op& op : ops()) sweep(op, kFromCall);
}

TEST_F(Faults, EveryAllocationFailing) {
  for (const Op& op : ops()) sweep(op, kMemory);
}

// Inserts that split pages and the close after them, with the k-th host
// call failing (or every call from the k-th on), on a file of keys and on
// a file just created. Whatever fails, the file left is sound with every
// key it held and every key that went in, or it keeps its not-closed flag,
// so the next open refuses it (13) and the checker names it. After a page
// write failed nothing more is written: not the pages, not the header, not
// the cut at close, not by a later insert.
TEST_F(Faults, InsertsAndCloseLeaveASoundOrAnAbandonedFile) {
  auto keyOf = [](int i) { return "k" + std::to_string(i * 37 % 1000); };
  auto put = [&](bTree& t, int i) {
    std::string k = keyOf(i);
    std::vector<uint8_t> rec = {0, (uint8_t)k.size(), 0};
    rec.insert(rec.end(), k.begin(), k.end());
    return t.insert(rec.data(), 4, (const uint8_t*)"data");
  };
  std::string keysFile;
  {
    Tree t(new bTreeInt(kName, 128, logErr));
    ASSERT_EQ(t->open(20, kCreate), 1);
    for (int i = 0; i < 150; i++) ASSERT_EQ(put(*t, i), 1);
    ASSERT_EQ(t->close(), 1);
    keysFile = readText(kName);
    fs::remove(kName);
    Tree u(new bTreeInt(kName, 128, logErr));
    ASSERT_EQ(u->create(128), 1);
  }
  const std::string fixtures[] = {keysFile, readText(kName)};
  for (const std::string& fixture : fixtures) {
    const int before = &fixture == &fixtures[0] ? 150 : 0;
    for (int from = 0; from <= 1; from++) {
      for (long k = 1;; k++) {
        SCOPED_TRACE(std::string(before ? "keys" : "new file") +
                     (from ? ", calls from " : ", call ") + std::to_string(k));
        ASSERT_LT(k, 3000) << "never completes";
        writeText(kName, fixture);
        errLog().clear();
        fe.failNth(0);
        std::vector<int> in;  // keys that went in
        int closed;
        {
          Tree t(new bTreeInt(kName, 128, logErr));
          ASSERT_EQ(t->open(20, 0), 1);
          fe.failNth(k, FaultEnv::kAllIo, from);
          int i = before;
          for (; i < before + 60 && put(*t, i); i++) in.push_back(i);
          if (i < before + 60 && put(*t, i)) in.push_back(i);  // once more after a failure
          closed = t->close();
        }
        int tripped = fe.tripped;
        std::map<int, long> made = fe.made, atTrip = fe.madeAtTrip;
        std::vector<int16_t> codes = errLog();
        fe.failNth(0);
        if (!tripped) {
          EXPECT_EQ(closed, 1);
          EXPECT_EQ(in.size(), 60u);
          EXPECT_TRUE(codes.empty());
        }
        std::string now = readText(kName);
        ASSERT_GT(now.size(), 12u);
        std::string fault;
        std::set<std::string> keys;
        int sound = checkIndex(
            kName, &fault, nullptr,
            [&](const std::string& key, uint8_t, const std::string&) { keys.insert(key); });
        if (now[12] == 0) {
          ASSERT_EQ(sound, 1) << fault;
          for (int j = 0; j < before; j++) EXPECT_TRUE(keys.count(keyOf(j))) << keyOf(j);
          for (int j : in) EXPECT_TRUE(keys.count(keyOf(j))) << keyOf(j);
          EXPECT_FALSE(std::count(codes.begin(), codes.end(), eWrite)) << "a write failed";
        } else {
          EXPECT_EQ(closed, 0);
          EXPECT_NE(fault.find("not-closed flag set"), std::string::npos) << fault;
          errLog().clear();
          Tree u(new bTreeInt(kName, 128, logErr));
          EXPECT_EQ(u->open(20, 0), 0);
          EXPECT_EQ(errLog(), std::vector<int16_t>{eNotClosed});
        }
        if (!from && std::count(codes.begin(), codes.end(), eWrite)) {
          EXPECT_EQ(made[FaultEnv::kWrite], atTrip[FaultEnv::kWrite]) << "written after";
          EXPECT_EQ(made[FaultEnv::kSetLength], atTrip[FaultEnv::kSetLength]) << "cut after";
        }
        if (!tripped) break;
      }
    }
  }
}

}  // namespace
