// The index file: the 39-byte header, create, open with attach, close and
// the header flush, and files that are not sound index files.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/btreeint.h"
#include "btree/errors.h"
#include "gtest/gtest.h"
#include "tests/support/fault_env.h"
#include "tests/support/host.h"

namespace {

using Tree = std::unique_ptr<bTreeInt>;
const int16_t kCreate = (int16_t)0x8000;
const int16_t kTemp = 0x4000;

std::string w16(uint16_t v) { return std::string{(char)(v & 0xFF), (char)(v >> 8)}; }

// A header as a file holds it.
std::string header(uint16_t pgSz, uint8_t notClosed = 0, uint16_t freePg = 0, uint16_t rootPg = 0,
                   uint32_t keyCnt = 0, uint16_t pgCnt = 0) {
  std::string h = w16(freePg) + w16(pgSz) + w16(rootPg) + w16((uint16_t)keyCnt) +
                  w16((uint16_t)(keyCnt >> 16)) + w16(pgCnt) + (char)notClosed;
  h += std::string("B-tree v 1.5 index header") + '\0';
  return h;
}

class IndexFile : public StoreTest {
 protected:
  std::vector<Tree> trees;
  void TearDown() override {
    trees.clear();
    StoreTest::TearDown();
  }
  bTreeInt* tree(const char* name = "IDX", uint16_t pgSz = 2048) {
    trees.emplace_back(new bTreeInt(name, pgSz, logErr));
    return trees.back().get();
  }
};

TEST_F(IndexFile, CreateWritesTheHeaderOnly) {
  struct {
    uint16_t pgSz;
    int16_t code;
  } cases[] = {{38, ePgSz}, {0, ePgSz}, {0x8000, ePgSz}, {39, 0}, {2048, 0}, {0x7FFF, 0}};
  for (auto& k : cases) {
    errLog().clear();
    std::string name = "C" + std::to_string(k.pgSz);
    bTreeInt* t = tree(name.c_str());
    int ok = t->create(k.pgSz);
    EXPECT_EQ(ok, k.code == 0) << k.pgSz;
    EXPECT_EQ(t->err, k.code);
    EXPECT_EQ(t->cache, nullptr);
    if (ok) {
      EXPECT_TRUE(errLog().empty());
      EXPECT_EQ(readText(name), header(k.pgSz));
    } else {
      EXPECT_EQ(errLog(), std::vector<int16_t>{k.code});
      EXPECT_FALSE(fileThere(name));
    }
  }
}

TEST_F(IndexFile, CreateNeverReusesAFile) {
  writeText("IDX", "someone's");
  ASSERT_TRUE(makeLink("IDX", "LNK"));
  for (const char* name : {"IDX", "LNK"}) {
    errLog().clear();
    bTreeInt* t = tree(name);
    EXPECT_EQ(t->create(2048), 0);
    EXPECT_EQ(t->err, eExists);
    EXPECT_EQ(errLog(), std::vector<int16_t>{eExists});
  }
  // Should the file appear after the existence test, the exclusive
  // creation still refuses it, and a link is not written through.
  fe.existsSays = 0;
  for (const char* name : {"IDX", "LNK"}) {
    errLog().clear();
    bTreeInt* t = tree(name);
    EXPECT_EQ(t->create(2048), 0);
    EXPECT_EQ(errLog(), std::vector<int16_t>{eOpen});
    EXPECT_EQ(t->open(0, kCreate | kTemp), 0);
  }
  fe.existsSays = -1;
  EXPECT_EQ(readText("IDX"), "someone's");
}

TEST_F(IndexFile, ToolsIndexLifecycle) {
  // Create with 2048-byte pages, open temporary with no cache size.
  bTreeInt* t = tree("S Y N C. BT");
  ASSERT_EQ(t->create(2048), 1);
  EXPECT_EQ(readText("S Y N C. BT"), header(2048));
  ASSERT_EQ(t->open(0, kTemp), 1);
  EXPECT_EQ(t->maxEntSz, 512);
  EXPECT_EQ(t->depth, 0);
  EXPECT_GE(t->cache->cachSz, 20);
  // It grows in large steps, ahead of its pages, with zero bytes.
  EXPECT_EQ(t->cache->aheadPg, 0);
  EXPECT_EQ(t->cache->growBy, bTreeInt::kTempGrowBy);
  std::string h = header(2048, 1);
  EXPECT_EQ(readText("S Y N C. BT"), h + std::string(2048 - 39 + bTreeInt::kTempGrowBy, '\0'));
  // Dirty pages are dropped and the file goes.
  std::memset(t->cache->getPage(1, 1), 'x', 2048);
  long w = fe.made[FaultEnv::kWrite];
  EXPECT_EQ(t->close(), 1);
  EXPECT_EQ(fe.made[FaultEnv::kWrite], w);
  EXPECT_EQ(t->cache, nullptr);
  EXPECT_FALSE(fileThere("S Y N C. BT"));
  EXPECT_TRUE(errLog().empty());
}

TEST_F(IndexFile, TemporaryTreeGrowthKeepsItsBytes) {
  // The same inserts into a tree growing in steps and one growing page by
  // page: the pages written are the same bytes, the steps add only zeros,
  // and the tree answers alike.
  const char* names[] = {"STEP", "PAGE"};
  std::string file[2];
  for (int k = 0; k < 2; k++) {
    bTreeInt* t = tree(names[k]);
    ASSERT_EQ(t->create(2048), 1);
    ASSERT_EQ(t->open(20, kTemp), 1);
    if (k == 1) t->cache->growAhead(0, 0);
    auto rec = [](int i) {
      std::string p = "\\DIR" + std::to_string(i % 37) + "\\F" + std::to_string(i * 7919 % 30000);
      std::vector<uint8_t> r(3 + p.size(), 0);
      r[1] = (uint8_t)p.size();
      std::memcpy(r.data() + 3, p.data(), p.size());
      return r;
    };
    for (int i = 0; i < 30000; i++) {
      std::vector<uint8_t> r = rec(i);
      ASSERT_EQ(t->insert(r.data(), 0, r.data()), 1) << i;
    }
    for (int i = 0; i < 30000; i += 7) EXPECT_NE(t->find(rec(i).data()), nullptr) << i;
    ASSERT_EQ(t->cache->flush(0), 1);
    file[k] = readText(names[k]);
    EXPECT_EQ(t->cache->fileEnd % 2048, 0);
    EXPECT_GE((int32_t)file[k].size(), t->cache->fileEnd);
  }
  ASSERT_GT(file[1].size(), 2048u + bTreeInt::kTempGrowBy);  // past its first step
  EXPECT_EQ(file[0].size() % 2048, 0u);
  EXPECT_GE(file[0].size(), file[1].size());
  EXPECT_EQ(file[0].substr(0, file[1].size()), file[1]);
  EXPECT_EQ(file[0].find_first_not_of('\0', file[1].size()), std::string::npos);
  EXPECT_TRUE(errLog().empty());
}

TEST_F(IndexFile, OpenCreatesWhenAsked) {
  bTreeInt* t = tree("NEW", 1024);
  EXPECT_EQ(t->open(0, 0), 0);
  EXPECT_EQ(t->err, eNotFound);
  EXPECT_EQ(errLog(), std::vector<int16_t>{eNotFound});
  EXPECT_FALSE(fileThere("NEW"));

  // A missing file is created with the handle's page size, left open and
  // marked not closed on disk; a writable tree grows 32768 bytes beyond
  // its whole pages.
  ASSERT_EQ(t->open(0, kCreate), 1);
  std::string s = readText("NEW");
  EXPECT_EQ(s.substr(0, 39), header(1024, 1));
  EXPECT_EQ(s.size(), 1024u + 32768u);
  EXPECT_EQ(t->cache->aheadPg, 10);
  EXPECT_EQ(t->cache->growBy, 32768);
  ASSERT_EQ(t->close(), 1);
  const std::string closed = header(1024) + std::string(1024 - 39, '\0');
  EXPECT_EQ(readText("NEW"), closed);
  // Open again while open: the tree is closed first, then reopened.
  ASSERT_EQ(t->open(0, 0), 1);
  ASSERT_EQ(t->open(0, 0), 1);
  ASSERT_EQ(t->close(), 1);
  EXPECT_EQ(readText("NEW"), closed);
}

TEST_F(IndexFile, MaxEntrySize) {
  struct {
    uint16_t pgSz, maxEntSz;
  } cases[] = {{2048, 512}, {4096, 773}, {3095, 773}, {3099, 773}, {3092, 773}, {100, 25}};
  for (auto& k : cases) {
    std::string name = "M" + std::to_string(k.pgSz);
    bTreeInt* t = tree(name.c_str(), k.pgSz);
    ASSERT_EQ(t->open(0, kCreate | kTemp), 1);
    EXPECT_EQ(t->maxEntSz, k.maxEntSz) << k.pgSz;
    EXPECT_EQ(t->pgSz, k.pgSz);
  }
}

TEST_F(IndexFile, PageSizeComesFromTheHeader) {
  writeText("IDX", header(512) + std::string(1000, '\0'));
  bTreeInt* t = tree("IDX", 2048);
  ASSERT_EQ(t->open(0, 0), 1);
  EXPECT_EQ(t->pgSz, 512);
  EXPECT_EQ(t->maxEntSz, 128);
  EXPECT_EQ(t->cache->pgSz, 512);
  ASSERT_EQ(t->close(), 1);
  EXPECT_EQ(readText("IDX").size(), 1536u);  // whole pages
}

TEST_F(IndexFile, CacheSizeLimits) {
  struct {
    int16_t mode;
    int16_t slots;
    uint32_t freeMem;
    int ok;
  } cases[] = {
      {0, 10, plat::kFreeMemory, 0},
      {0, 19, plat::kFreeMemory, 0},
      {0, 20, plat::kFreeMemory, 1},
      {bTree::kModeRO, 2, plat::kFreeMemory, 0},
      {bTree::kModeRO, 3, plat::kFreeMemory, 1},
      {0, 0, 2064 * 29, 0},  // two thirds hold 19 slots
      {0, 0, 2064 * 31, 1},  // 20
      {bTree::kModeRO, 0, 2064 * 5, 1},
  };
  for (auto& k : cases) {
    writeText("IDX", header(2048) + std::string(2048 - 39, 'z'));
    const std::string before = readText("IDX");
    errLog().clear();
    fe.freeMem = k.freeMem;
    bTreeInt* t = tree();
    EXPECT_EQ(t->open(k.slots, k.mode), k.ok) << k.mode << " " << k.slots;
    if (k.ok) {
      EXPECT_NE(t->cache, nullptr);
      t->close();
    } else {
      EXPECT_EQ(t->err, eSmallCache);
      EXPECT_EQ(errLog(), std::vector<int16_t>{eSmallCache});
      EXPECT_EQ(t->cache, nullptr);
      // Nothing reached the file: it opens as before.
      EXPECT_EQ(readText("IDX"), before);
    }
    trees.clear();
  }
}

TEST_F(IndexFile, CacheThatCannotBeMade) {
  writeText("IDX", header(2048));
  fe.freeMem = 2064 * 20;  // a given 20 slots need 16 bytes more
  bTreeInt* t = tree();
  EXPECT_EQ(t->open(20, 0), 0);
  // The cache's own code, then the tree's; neither is stored.
  EXPECT_EQ(errLog(), (std::vector<int16_t>{eCacheMem, eCacheMem}));
  EXPECT_EQ(t->err, 0);
  EXPECT_EQ(t->cache, nullptr);
  EXPECT_EQ(readText("IDX"), header(2048));
  fe.freeMem = plat::kFreeMemory;
  EXPECT_EQ(t->open(20, 0), 1);  // the cause removed, it opens
}

TEST_F(IndexFile, CloseWritesTheHeaderAndKeepsPageZero) {
  const std::string rest(2048 - 39, 'r');
  writeText("IDX", header(2048) + rest + std::string(2048, 'p'));
  bTreeInt* t = tree();
  ASSERT_EQ(t->open(0, 0), 1);
  EXPECT_EQ(readText("IDX")[12], 1);
  t->freePg = 0x0102;
  t->rootPg = 0x0304;
  t->keyCnt = 0x05060708;
  t->pgCnt = 0x090A;
  uint8_t* p = t->cache->getPage(1, 0);
  p[5] = 'D';
  t->cache->markDirty(p);
  ASSERT_EQ(t->close(), 1);
  std::string s = readText("IDX");
  EXPECT_EQ(s.substr(0, 39), header(2048, 0, 0x0102, 0x0304, 0x05060708, 0x090A));
  EXPECT_EQ(s.substr(39, 2048 - 39), rest);
  std::string page1(2048, 'p');
  page1[5] = 'D';
  EXPECT_EQ(s.substr(2048), page1);
  EXPECT_TRUE(errLog().empty());

  // The fields come back at the next open.
  ASSERT_EQ(t->open(0, 0), 1);
  EXPECT_EQ(t->freePg, 0x0102);
  EXPECT_EQ(t->rootPg, 0x0304);
  EXPECT_EQ(t->keyCnt, 0x05060708u);
  EXPECT_EQ(t->pgCnt, 0x090A);
}

TEST_F(IndexFile, AbandonedFileIsRefused) {
  bTreeInt* t = tree();
  ASSERT_EQ(t->open(0, kCreate), 1);
  // The file as a crash leaves it: the not-closed flag on disk (a copy, as
  // the writer still holds the file's lock).
  const std::string left = readText("IDX");
  ASSERT_EQ(left[12], 1);
  writeText("LEFT", left);
  bTreeInt* u = tree("LEFT");
  for (int16_t mode : {(int16_t)0, (int16_t)bTree::kModeRO}) {
    errLog().clear();
    EXPECT_EQ(u->open(0, mode), 0);
    EXPECT_EQ(u->err, eNotClosed);
    EXPECT_EQ(errLog(), std::vector<int16_t>{eNotClosed});
    EXPECT_EQ(u->cache, nullptr);
  }
  EXPECT_EQ(readText("LEFT"), left);
}

TEST_F(IndexFile, ReadOnlyLeavesTheFileAsItWas) {
  // A file of a few pages, closed cleanly, of a size that is not the
  // growth of a writable open; read-only with or without kModeCreate.
  writeText("IDX", header(2048) + std::string(2048 - 39, 'h') + std::string(3 * 2048 + 100, 'q'));
  const std::string before = readText("IDX");
  for (int16_t mode : {(int16_t)bTree::kModeRO, (int16_t)(bTree::kModeRO | kCreate)}) {
    SCOPED_TRACE(mode);
    bTreeInt* t = tree();
    ASSERT_EQ(t->open(3, mode), 1);
    EXPECT_EQ(t->cache->file->writable, 0);
    EXPECT_EQ(t->cache->cachSz, 3);
    EXPECT_EQ(t->cache->aheadPg, 0);
    // Other readers share the file.
    bTreeInt* u = tree();
    EXPECT_EQ(u->open(3, bTree::kModeRO), 1);
    for (uint16_t p = 0; p < 4; p++) ASSERT_NE(t->cache->getPage(p, 0), nullptr);
    t->keyCnt = 99;
    EXPECT_EQ(t->flushHeader(1), 1);
    EXPECT_EQ(t->close(), 1);
    EXPECT_EQ(readText("IDX"), before);
    trees.clear();
  }
  EXPECT_TRUE(errLog().empty());

  // A file it has to make, or one create made, is the header create
  // writes, and stays so.
  for (int made : {0, 1}) {
    SCOPED_TRACE(made);
    bTreeInt* t = tree("NEW", 1024);
    if (made) {
      ASSERT_EQ(t->create(1024), 1);
    }
    ASSERT_EQ(t->open(3, bTree::kModeRO | kCreate), 1);
    EXPECT_EQ(t->cache->file->writable, 0);
    EXPECT_EQ(readText("NEW"), header(1024));
    EXPECT_EQ(t->close(), 1);
    EXPECT_EQ(readText("NEW"), header(1024));
    ASSERT_EQ(t->open(0, 0), 1);
    EXPECT_EQ(t->close(), 1);
    EXPECT_EQ(readText("NEW"), header(1024) + std::string(1024 - 39, '\0'));
    trees.clear();
    ASSERT_EQ(std::remove("NEW"), 0);
  }
  EXPECT_TRUE(errLog().empty());
}

TEST_F(IndexFile, NotAnIndexFile) {
  std::string sig = header(2048);
  std::string noNul = sig;
  noNul[38] = 'x';
  std::string badSig = sig;
  badSig[20] = 'V';
  struct {
    const char* what;
    std::string bytes;
    int16_t code;  // reported
    int16_t err;   // stored
  } cases[] = {
      {"empty", "", eRead, 0},
      {"short header", sig.substr(0, 38), eRead, 0},
      {"bad signature", badSig, eBadHdr, eBadHdr},
      {"signature not ended", noNul, eBadHdr, eBadHdr},
      {"page size 38", header(38), eBadHdr, eBadHdr},
      {"page size 0", header(0), eBadHdr, eBadHdr},
      {"page size 32768", header(0x8000), eBadHdr, eBadHdr},
      {"page size 65535", header(0xFFFF), eBadHdr, eBadHdr},
      {"text", std::string(4000, 'A'), eBadHdr, eBadHdr},
      // Counts that would give a silent answer: keys without pages (an
      // insert would overwrite them), pages without a root.
      {"keys, no pages", header(2048, 0, 0, 1, 7, 0) + std::string(4096 - 39, 'p'), eBadHdr,
       eBadHdr},
      {"pages, root 0", header(2048, 0, 0, 0, 7, 1) + std::string(4096 - 39, 'p'), eBadHdr,
       eBadHdr},
  };
  for (auto& k : cases) {
    writeText("IDX", k.bytes);
    errLog().clear();
    bTreeInt* t = tree();
    EXPECT_EQ(t->open(0, 0), 0) << k.what;
    EXPECT_EQ(errLog(), std::vector<int16_t>{k.code}) << k.what;
    EXPECT_EQ(t->err, k.err) << k.what;
    EXPECT_EQ(t->cache, nullptr);
    EXPECT_EQ(readText("IDX"), k.bytes) << k.what;
    trees.clear();
  }
}

TEST_F(IndexFile, TemporaryTreeLeavesNoFileWhenItsOpenFails) {
  // The tool creates the file and then opens it temporary; whatever stops
  // the open, the file does not stay.
  bTreeInt* t = tree("S Y N C. BT");
  ASSERT_EQ(t->create(2048), 1);
  EXPECT_EQ(t->open(10, kTemp), 0);
  EXPECT_EQ(t->err, eSmallCache);
  EXPECT_FALSE(fileThere("S Y N C. BT"));
}

}  // namespace
