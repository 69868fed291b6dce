// What others can trust of an index file: one writer at a time (locks), no
// second open by name of a file create made, and the file states a power
// cut can leave, replayed from a log of every write and sync of a load.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/btreeint.h"
#include "btree/errors.h"
#include "gtest/gtest.h"
#include "tests/support/answers.h"
#include "tests/support/fault_env.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::unique_ptr<bTreeInt>;
const int16_t kCreate = bTree::kModeCreate;
const int16_t kTemp = bTree::kModeTemp;
const int16_t kRO = bTree::kModeRO;

std::string keyOf(int i) { return "key" + std::to_string(i * 7919 % 100000); }

int put(bTree& t, const std::string& k, const std::string& d) {
  std::vector<uint8_t> rec(kKeyHdr + k.size());
  keyRecord(rec.data(), k.data(), (uint16_t)k.size());
  return t.insert(rec.data(), (uint16_t)d.size(), (const uint8_t*)d.data());
}

class Crash : public StoreTest {};

// A second open of one file while the first holds it fails at once with
// 41 and changes nothing; the first goes on and loses nothing.
TEST_F(Crash, OneWriterOrReadersOnly) {
  struct {
    const char* name;
    int16_t first, second;  // kTemp: the tool's create, then a temporary open
    int refused;
  } cases[] = {
      {"writer, writer", 0, 0, 1},        {"writer, reader", 0, kRO, 1},
      {"reader, writer", kRO, 0, 1},      {"reader, reader", kRO, kRO, 0},
      {"temporary, writer", kTemp, 0, 1}, {"temporary, reader", kTemp, kRO, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("IDX");
    {
      bTree t("IDX", 512, logErr);
      ASSERT_EQ(t.open(20, kCreate), 1);
      for (int i = 0; i < 100; i++) ASSERT_EQ(put(t, keyOf(i), "old"), 1);
      ASSERT_EQ(t.close(), 1);
    }
    if (c.first == kTemp) fs::remove("IDX");
    errLog().clear();
    bTree a("IDX", 512, logErr);
    if (c.first == kTemp) {
      ASSERT_EQ(a.create(512), 1);
    }
    ASSERT_EQ(a.open(20, c.first), 1);
    const std::string before = readText("IDX");
    bTree b("IDX", 512, logErr);
    EXPECT_EQ(b.open(20, c.second), !c.refused);
    if (c.refused) {
      EXPECT_EQ(b.error(), eInUse);
      EXPECT_EQ(errLog(), std::vector<int16_t>{eInUse});
      EXPECT_STREQ(bTree::errMessage(eInUse), "file in use");
      EXPECT_EQ(readText("IDX"), before);
    }
    EXPECT_EQ(b.close(), 1);
    if (c.first == kRO) continue;
    for (int i = 100; i < 300; i++) ASSERT_EQ(put(a, keyOf(i), "new"), 1);
    if (c.first == kTemp) {
      std::vector<std::string> keys;
      for (int i = 100; i < 300; i++) keys.push_back(keyOf(i));
      for (auto& kv : answers(a, keys)) EXPECT_EQ(kv.second, "new") << kv.first;
      continue;
    }
    ASSERT_EQ(a.close(), 1);
    ASSERT_EQ(a.open(20, kRO), 1);
    std::vector<std::string> keys;
    for (int i = 0; i < 300; i++) keys.push_back(keyOf(i));
    Model got = answers(a, keys);
    for (int i = 0; i < 300; i++) EXPECT_EQ(got[keyOf(i)], i < 100 ? "old" : "new") << i;
    EXPECT_TRUE(errLog().size() <= 1u);
  }
}

// Between create and open the name may be taken over (here: the file moved
// away and another index put in its place); open works on the file create
// made and never touches what the name now stands for.
TEST_F(Crash, OpenAfterCreateUsesTheFileCreateMade) {
  {
    bTree v("VICTIM", 512, logErr);
    ASSERT_EQ(v.open(20, kCreate), 1);
    for (int i = 0; i < 50; i++) ASSERT_EQ(put(v, keyOf(i), "v"), 1);
    ASSERT_EQ(v.close(), 1);
  }
  const std::string victim = readText("VICTIM");
  for (int16_t mode : {kTemp, (int16_t)0}) {
    SCOPED_TRACE(mode);
    fs::remove("MOVED");
    bTree t("IDX", 512, logErr);
    ASSERT_EQ(t.create(512), 1);
    fs::rename("IDX", "MOVED");
    writeText("IDX", victim);
    ASSERT_EQ(t.open(20, mode), 1);
    for (int i = 0; i < 300; i++) ASSERT_EQ(put(t, keyOf(i), "t"), 1);
    ASSERT_EQ(t.close(), 1);
    if (mode == 0) {
      EXPECT_EQ(readText("IDX"), victim);
      EXPECT_GT(readText("MOVED").size(), 512u * 4);
    } else {
      EXPECT_FALSE(fileThere("IDX"));  // the temporary tree removes its name
    }
  }
  EXPECT_TRUE(errLog().empty());
}

// The order of a persistent tree's writes: the not-closed flag is synced
// before the first page goes out; at close the pages, the cut, a sync, the
// clean header, a sync. A temporary tree never syncs.
TEST_F(Crash, WritesReachStableStorageInOrder) {
  fe.logging = 1;
  {
    bTree t("IDX", 256, logErr);
    ASSERT_EQ(t.open(20, kCreate), 1);
    for (int i = 0; i < 400; i++) ASSERT_EQ(put(t, keyOf(i), "d"), 1);
    ASSERT_EQ(t.close(), 1);
  }
  std::vector<FaultEnv::IoRec> log = fe.log;
  fe.log.clear();
  auto syncAt = [&](size_t i) { return log[i].kind == FaultEnv::kSync; };
  size_t flag = 0;
  while (flag < log.size() && !(log[flag].kind == FaultEnv::kWrite && log[flag].pos == 0)) flag++;
  ASSERT_LT(flag + 1, log.size());
  EXPECT_EQ(log[flag].bytes.size(), 39u);
  EXPECT_EQ(log[flag].bytes[12], 1);
  EXPECT_TRUE(syncAt(flag + 1));
  for (size_t i = 0; i < flag; i++) EXPECT_LT(log[i].pos, 256) << "a page before the flag";
  // The close's own cut after the last sync leaves the length as it is.
  size_t n = log.size();
  while (n > 0 && !syncAt(n - 1)) n--;
  ASSERT_GT(n, 4u);
  EXPECT_EQ(log[n - 2].pos, 0);
  EXPECT_EQ(log[n - 2].bytes.size(), 256u);
  EXPECT_EQ(log[n - 2].bytes[12], 0);
  EXPECT_TRUE(syncAt(n - 3));
  EXPECT_EQ(log[n - 4].kind, FaultEnv::kSetLength);
  for (size_t i = n; i < log.size(); i++) {
    EXPECT_EQ(log[i].kind, FaultEnv::kSetLength);
    EXPECT_EQ(log[i].pos, log[n - 4].pos);
  }

  fs::remove("IDX");
  {
    bTree t("IDX", 256, logErr);
    ASSERT_EQ(t.create(256), 1);
    ASSERT_EQ(t.open(20, kTemp), 1);
    for (int i = 0; i < 400; i++) ASSERT_EQ(put(t, keyOf(i), "d"), 1);
    ASSERT_EQ(t.close(), 1);
  }
  for (const auto& r : fe.log) EXPECT_NE(r.kind, FaultEnv::kSync) << "a temporary tree synced";
  EXPECT_TRUE(errLog().empty());
}

// A failed sync is a failed write: reported (29), nothing written after
// it, the not-closed flag left on disk (but after the very last sync,
// whose header is already written).
TEST_F(Crash, FailedSyncStopsAllWriting) {
  for (long k = 1;; k++) {
    SCOPED_TRACE(k);
    ASSERT_LT(k, 10);
    fs::remove("IDX");
    errLog().clear();
    int ok;
    {
      bTree t("IDX", 256, logErr);
      ASSERT_EQ(t.create(256), 1);
      fe.failNth(k, FaultEnv::kSync);
      ok = t.open(20, 0);
      for (int i = 0; ok && i < 400; i++) ok = put(t, keyOf(i), "d");
      if (!t.close()) ok = 0;
    }
    int tripped = fe.tripped;
    std::map<int, long> made = fe.made, atTrip = fe.madeAtTrip;
    fe.failNth(0);
    if (!tripped) {
      EXPECT_EQ(ok, 1);
      break;
    }
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(errLog().size() ? errLog()[0] : 0, eWrite);
    EXPECT_EQ(made[FaultEnv::kWrite], atTrip[FaultEnv::kWrite]) << "written after";
    EXPECT_EQ(made[FaultEnv::kSetLength], atTrip[FaultEnv::kSetLength]) << "cut after";
    std::string now = readText("IDX");
    ASSERT_GT(now.size(), 12u);
    if (k < 3) {
      EXPECT_EQ(now[12], 1);
    }
  }
}

// A load into a file that holds keys, every write and sync logged, then
// the file states a power cut could leave: every prefix of the writes, and
// for each sync the writes before it with random subsets of those after
// it, up to a random cut before the next or up to the next. Each state is refused by open
// (13), or answers every find as the file before the load or as the file
// after it. Ignoring the syncs (any subset of all writes) must show a
// wrong answer: the replay sees what a missing sync lets through.
class PowerCut : public Crash {
 protected:
  std::vector<FaultEnv::IoRec> log;
  std::string base;
  std::vector<std::string> keys;
  Model before, after;

  void SetUp() override {
    Crash::SetUp();
    bTree t("IDX", 256, logErr);
    ASSERT_EQ(t.open(20, kCreate), 1);
    for (int i = 0; i < 600; i++) ASSERT_EQ(put(t, keyOf(i), "a" + std::to_string(i)), 1);
    ASSERT_EQ(t.close(), 1);
    base = readText("IDX");
    fe.logging = 1;
    ASSERT_EQ(t.open(20, 0), 1);
    // Half of the load replaces data of keys already there.
    for (int i = 300; i < 900; i++) ASSERT_EQ(put(t, keyOf(i), "b" + std::to_string(i)), 1);
    ASSERT_EQ(t.close(), 1);
    fe.logging = 0;
    log = fe.log;
    fe.log.clear();
    for (int i = 0; i < 900; i++) {
      keys.push_back(keyOf(i));
      before[keyOf(i)] = i < 600 ? "a" + std::to_string(i) : "";
      after[keyOf(i)] = i < 300 ? "a" + std::to_string(i) : "b" + std::to_string(i);
    }
  }

  // 0: refused with 13; 1: as before; 2: as after; -1: anything else.
  int judge(const std::vector<size_t>& keep) {
    writeText("STATE", replay(base, log, keep));
    errLog().clear();
    bTree t("STATE", 256, logErr);
    if (!t.open(20, kRO)) return t.error() == eNotClosed ? 0 : -1;
    Model got = answers(t, keys);
    if (!errLog().empty()) return -1;
    return got == before ? 1 : got == after ? 2 : -1;
  }

  // The states of every prefix and of random subsets after each barrier;
  // counts of each verdict (index verdict + 1).
  std::vector<int> sweep(int useSyncs, int trials) {
    std::vector<int> count(4, 0);
    std::vector<size_t> keep;
    for (size_t i = 0; i <= log.size(); i++) {
      count[judge(keep) + 1]++;
      if (i < log.size()) keep.push_back(i);
    }
    std::vector<size_t> barriers = {0};  // kept through: nothing, or a sync
    for (size_t i = 0; useSyncs && i < log.size(); i++)
      if (log[i].kind == FaultEnv::kSync) barriers.push_back(i + 1);
    std::mt19937 rng(18);
    for (size_t b = 0; b < barriers.size(); b++) {
      size_t from = barriers[b];
      size_t to = b + 1 < barriers.size() ? barriers[b + 1] : log.size();
      if (to <= from + 1) continue;
      for (int t = 0; t < trials; t++) {
        std::vector<size_t> k;
        for (size_t i = 0; i < from; i++) k.push_back(i);
        // Half of them reach the next sync: the writes just before a
        // barrier (the clean header among them) are the ones that matter.
        size_t cut = t % 2 ? to : from + 1 + rng() % (to - from);
        for (size_t i = from; i < cut; i++)
          if (rng() & 1) k.push_back(i);
        count[judge(k) + 1]++;
      }
    }
    return count;
  }
};

TEST_F(PowerCut, EveryStateIsRefusedOrAnswersAsAModel) {
  ASSERT_GT(log.size(), 20u);
  std::vector<int> c = sweep(1, 40);
  EXPECT_EQ(c[0], 0) << "states that answer wrong";
  EXPECT_GT(c[1], 0) << "refused";
  EXPECT_GT(c[2], 0) << "as before";
  EXPECT_GT(c[3], 0) << "as after";
}

TEST_F(PowerCut, WithoutTheSyncsTheReplayFindsWrongAnswers) {
  std::vector<int> c = sweep(0, 400);
  EXPECT_GT(c[0], 0) << "the replay misses lost writes";
}

}  // namespace
