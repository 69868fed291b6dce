// The bTree handle: error texts and the default printer, the registry of
// 16, names, the shared key buffers, the destructor and closeAll.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/btreeint.h"
#include "btree/errors.h"
#include "gtest/gtest.h"
#include "tests/support/fault_env.h"

namespace {

using Tree = std::unique_ptr<bTreeInt>;

class Handle : public StoreTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(treeCnt, 0) << "trees left registered";
    EXPECT_EQ(keyBufs, nullptr);
    StoreTest::TearDown();
  }
};

TEST(ErrMessage, AllTexts) {
  // Byte for byte, trailing blanks of 37 and 38 included.
  const char* const want[42] = {
      "no error",
      "bad bTree variable declaration",
      "no memory",
      "too many trees",
      "not enough memory",
      "too little page size",
      "file already exist",
      "file not found",
      "file write error",
      "file read error",
      "file create error",
      "file open error",
      "bad B-tree header",
      "B-tree not closed",
      "cache not created successfully",
      "flush index file error",
      "memory allocation error (for key)",
      "memory allocation error (for struct PAGE)",
      "attempt to insert too large key",
      "attempt to write opn in RO mode",
      "index file is bad",
      "no disk space",
      "ctrlBreak pressed",
      "bad file variable declaration",
      "file create error",
      "file open error",
      "file close error",
      "file seek error",
      "file read error",
      "file write error",
      "file not open successfully",
      "bad cache variable declaration",
      "all pages locked: can't allocate new one",
      "error during call farmalloc()",
      "attempt to flush in locked pgs exist",
      "write page error",
      "read page error",
      "cache not created successfully     ",
      "no enough memory to allocate cache ",
      "no disk space",
      "page structure is corrupted",
      "file in use",
  };
  for (int c = 0; c <= 41; c++) EXPECT_STREQ(bTree::errMessage(c), want[c]) << c;
  for (int c : {-1, 42, -32768, 32767}) EXPECT_STREQ(bTree::errMessage(c), "unknown error") << c;
}

TEST(ErrMessage, DefaultPrinter) {
  struct {
    int16_t code;
    const char* out;
  } cases[] = {
      {6, "class bTree: file already exist\n"},
      {38, "class bTree: no enough memory to allocate cache \n"},
      {99, "class bTree: unknown error\n"},
  };
  for (auto& k : cases) {
    testing::internal::CaptureStderr();
    defErrFn(k.code);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), k.out);
  }
}

TEST_F(Handle, RegistryHoldsSixteen) {
  std::vector<Tree> t;
  for (int i = 0; i < 16; i++) {
    t.emplace_back(new bTreeInt(("T" + std::to_string(i)).c_str(), 2048, logErr));
    EXPECT_EQ(t.back()->regSlot, i);
  }
  EXPECT_TRUE(errLog().empty());
  Tree extra(new bTreeInt("X", 2048, logErr));
  EXPECT_EQ(extra->err, eTooMany);
  EXPECT_EQ(errLog(), std::vector<int16_t>{eTooMany});
  EXPECT_EQ(extra->regSlot, bTreeInt::kNotReg);
  EXPECT_EQ(treeCnt, 16);
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(treeTab[i], t[i].get());
    EXPECT_STREQ(t[i]->fileName, ("T" + std::to_string(i)).c_str());
    EXPECT_EQ(t[i]->err, 0);
  }
  // The refused handle cannot be used and goes without a trace.
  EXPECT_EQ(extra->open(0, (int16_t)0x8000), 0);
  EXPECT_FALSE(fileThere("X"));
  extra.reset();
  EXPECT_EQ(treeCnt, 16);

  // A freed position is the first taken again.
  t[5].reset();
  Tree again(new bTreeInt("A", 2048, logErr));
  EXPECT_EQ(again->regSlot, 5);
  EXPECT_EQ(treeTab[5], again.get());
}

TEST_F(Handle, FreshHandle) {
  Tree t(new bTreeInt("IDX", 1024, nullptr));
  EXPECT_EQ(t->errFn, defErrFn);
  EXPECT_EQ(t->pgSz, 1024);
  EXPECT_EQ(t->err, 0);
  EXPECT_EQ(t->cache, nullptr);
  EXPECT_EQ(t->depth, 1);
  EXPECT_EQ(t->found, 0);
  EXPECT_EQ(t->poolUsed, 0);
  EXPECT_NE(t->pagePool, nullptr);
  EXPECT_FALSE(fileThere("IDX"));  // construction makes no file
}

TEST_F(Handle, KeyBuffersLiveFromFirstTreeToLast) {
  EXPECT_EQ(keyBufs, nullptr);
  Tree a(new bTreeInt("A", 2048, logErr));
  ASSERT_NE(keyBufs, nullptr);
  EXPECT_EQ(std::count(fe.sizes.begin(), fe.sizes.end(), (size_t)3092), 1);
  for (uint16_t i = 0; i < 4; i++) EXPECT_EQ(keyMark[i], i);
  uint8_t* first = keyBufs;
  Tree b(new bTreeInt("B", 2048, logErr));
  EXPECT_EQ(keyBufs, first);
  keyMark[2] = 0xFFFF;  // taken by an operation of a
  a.reset();
  EXPECT_EQ(keyBufs, first);
  b.reset();
  EXPECT_EQ(keyBufs, nullptr);
  EXPECT_EQ(fe.blocks(), 0u);
  Tree c(new bTreeInt("C", 2048, logErr));
  EXPECT_NE(keyBufs, nullptr);
  for (uint16_t i = 0; i < 4; i++) EXPECT_EQ(keyMark[i], i);
  EXPECT_EQ(std::count(fe.sizes.begin(), fe.sizes.end(), (size_t)3092), 2);
}

TEST_F(Handle, ConstructionShortOfMemory) {
  struct {
    long failAt;  // which allocation of the constructor fails
    int registered;
  } cases[] = {{1, 0}, {2, 0}, {3, 1}};  // the pool, the key buffers, the name
  for (auto& k : cases) {
    errLog().clear();
    fe.allocFailAt = fe.allocs + k.failAt;
    Tree t(new bTreeInt("NAME", 2048, logErr));
    fe.allocFailAt = 0;
    EXPECT_EQ(t->err, eNoMem) << k.failAt;
    EXPECT_EQ(errLog(), std::vector<int16_t>{eNoMem});
    EXPECT_EQ(t->regSlot != bTreeInt::kNotReg, k.registered == 1) << k.failAt;
    EXPECT_EQ(t->fileName, nullptr);
    // Without a registry position or a name the tree opens nothing.
    EXPECT_EQ(t->open(0, (int16_t)0x8000), 0);
    EXPECT_EQ(t->cache, nullptr);
    t.reset();
    EXPECT_EQ(treeCnt, 0);
    EXPECT_EQ(fe.blocks(), 0u) << k.failAt;
  }
  // A name can still be given later.
  fe.allocFailAt = fe.allocs + 3;
  Tree t(new bTreeInt("NAME", 2048, logErr));
  fe.allocFailAt = 0;
  EXPECT_EQ(t->setName("LATER"), 1);
  EXPECT_EQ(t->open(0, (int16_t)0x8000), 1);
  EXPECT_TRUE(fileThere("LATER"));
}

TEST_F(Handle, TemporaryNames) {
  Tree a(new bTreeInt(nullptr, 2048, logErr)), b(new bTreeInt(nullptr, 2048, logErr));
  ASSERT_NE(a->fileName, nullptr);
  ASSERT_NE(b->fileName, nullptr);
  EXPECT_EQ(std::strlen(a->fileName), 12u);
  EXPECT_STRNE(a->fileName, b->fileName);
  EXPECT_EQ(a->open(0, (int16_t)0xC000), 1);  // create and temporary
  std::string name = a->fileName;
  EXPECT_TRUE(fileThere(name));
  // Every new temporary name is fresh.
  std::set<std::string> seen;
  for (int i = 0; i < 300; i++) {
    ASSERT_EQ(b->setName(nullptr), 1);
    EXPECT_NE(b->fileName, name);
    seen.insert(b->fileName);
  }
  EXPECT_EQ(seen.size(), 300u);
  a.reset();
  EXPECT_FALSE(fileThere(name));
}

TEST_F(Handle, SetNameClosesTheOpenFile) {
  Tree t(new bTreeInt("ONE", 2048, logErr));
  ASSERT_EQ(t->open(0, (int16_t)0xC000), 1);
  EXPECT_EQ(t->setName("TWO"), 1);
  EXPECT_EQ(t->cache, nullptr);
  EXPECT_FALSE(fileThere("ONE"));  // a temporary tree's file goes with its close
  EXPECT_STREQ(t->fileName, "TWO");

  // When that close fails the name stays.
  ASSERT_EQ(t->open(0, (int16_t)0x8000), 1);
  fe.failNth(1, FaultEnv::kRead);  // page 0 for the header
  EXPECT_EQ(t->setName("THREE"), 0);
  EXPECT_STREQ(t->fileName, "TWO");
  EXPECT_EQ(t->cache, nullptr);
}

TEST_F(Handle, DestructorReportsAFailedClose) {
  Tree t(new bTreeInt("IDX", 2048, logErr));
  ASSERT_EQ(t->open(0, (int16_t)0x8000), 1);
  fe.failNth(1, FaultEnv::kRead);  // page 0 for the header
  bTree* raw = t.get();
  t.reset();
  EXPECT_EQ(errLog(), (std::vector<int16_t>{eRead, eFlush}));
  // The handle's memory is gone, so the registry no longer names it.
  for (bTree* r : treeTab) EXPECT_NE(r, raw);
}

TEST_F(Handle, CloseAll) {
  EXPECT_EQ(bTree::closeAll(), 1);  // no trees

  Tree tmp(new bTreeInt("TMP", 2048, logErr)), wr(new bTreeInt("WR", 2048, logErr)),
      ro(new bTreeInt("RO", 2048, logErr)), idle(new bTreeInt("IDLE", 2048, logErr));
  ASSERT_EQ(ro->open(0, (int16_t)0x8000), 1);
  ASSERT_EQ(ro->close(), 1);
  ASSERT_EQ(tmp->open(0, (int16_t)0xC000), 1);
  ASSERT_EQ(wr->open(0, (int16_t)0x8000), 1);
  ASSERT_EQ(ro->open(3, bTree::kModeRO), 1);
  EXPECT_EQ(readText("WR")[12], 1);

  // While it runs, a second call does nothing.
  closingAll = 1;
  EXPECT_EQ(bTree::closeAll(), 0);
  closingAll = 0;
  EXPECT_NE(tmp->cache, nullptr);

  EXPECT_EQ(bTree::closeAll(), 1);
  for (bTreeInt* t : {tmp.get(), wr.get(), ro.get(), idle.get()}) {
    EXPECT_EQ(t->cache, nullptr);
    EXPECT_EQ(treeTab[t->regSlot], t);  // still registered, name kept
    EXPECT_NE(t->fileName, nullptr);
  }
  EXPECT_FALSE(fileThere("TMP"));
  EXPECT_EQ(readText("WR")[12], 0);
  EXPECT_EQ(treeCnt, 4);
  EXPECT_TRUE(errLog().empty());

  // A close that fails makes the result 0; the others are closed all the
  // same.
  ASSERT_EQ(tmp->open(0, (int16_t)0xC000), 1);
  ASSERT_EQ(wr->open(0, 0), 1);
  fe.failNth(1, FaultEnv::kRead);  // wr's page 0 for the header
  EXPECT_EQ(bTree::closeAll(), 0);
  EXPECT_EQ(tmp->cache, nullptr);
  EXPECT_EQ(wr->cache, nullptr);
  EXPECT_FALSE(fileThere("TMP"));
}

}  // namespace
