// blockFile: transfers and their codes, the size change, the exclusive
// creation.
#include <string>

#include "gtest/gtest.h"
#include "store/blockfile.h"
#include "store/errors.h"
#include "tests/support/fault_env.h"
#include "tests/support/host.h"

namespace {

class BlockFile : public StoreTest {
 protected:
  blockFile* f = nullptr;

  void TearDown() override {
    if (f && f->fd != -1) f->close();
    blockFile::destroy(f);
    StoreTest::TearDown();
  }
  void openRw(const char* name) {
    f = blockFile::make();
    ASSERT_NE(f, nullptr);
    f->open(name, 1, logErr);
    ASSERT_NE(f->fd, -1);
  }
};

TEST_F(BlockFile, OpenModesAndNotOpenTransfers) {
  f = blockFile::make();
  f->open("MISSING", 0, logErr);
  EXPECT_EQ(f->fd, -1);
  EXPECT_EQ(errLog(), std::vector<int16_t>{eOpen});
  EXPECT_FALSE(fileThere("MISSING"));

  // An object whose open failed answers 30 and reports nothing.
  char b[4] = {};
  EXPECT_EQ(f->read(0, 4, b), eNotOpen);
  EXPECT_EQ(f->write(0, 4, b), eNotOpen);
  EXPECT_EQ(f->setSize(10), -1);
  EXPECT_EQ(errLog().size(), 1u);
  blockFile::destroy(f);

  // Writable creates the file, and keeps an existing one as it is.
  writeText("OLD", "abc");
  f = blockFile::make();
  f->open("OLD", 1, logErr);
  ASSERT_NE(f->fd, -1);
  EXPECT_EQ(f->writable, 1);
  f->close();
  blockFile::destroy(f);
  EXPECT_EQ(readText("OLD"), "abc");
  openRw("NEW");
  EXPECT_TRUE(fileThere("NEW"));
  EXPECT_EQ(errLog().size(), 1u);
}

TEST_F(BlockFile, ExclusiveCreateRefusesFilesAndLinks) {
  writeText("TARGET", "keep");
  ASSERT_TRUE(makeLink("TARGET", "LINK"));
  ASSERT_TRUE(makeLink("NOWHERE", "DANGLE"));
  for (const char* name : {"TARGET", "LINK", "DANGLE"}) {
    errLog().clear();
    blockFile* g = blockFile::make();
    g->open(name, 1, logErr, 1);
    EXPECT_EQ(g->fd, -1) << name;
    EXPECT_EQ(errLog(), std::vector<int16_t>{eOpen}) << name;
    blockFile::destroy(g);
  }
  EXPECT_EQ(readText("TARGET"), "keep");
  EXPECT_FALSE(fileThere("NOWHERE"));
}

TEST_F(BlockFile, TransfersAndTheirCodes) {
  openRw("F");
  const blockFile::IoOp rd = &blockFile::read, wr = &blockFile::write;
  char data[] = "0123456789";
  EXPECT_EQ(f->io(5, 10, data, wr), 0);
  char back[10];
  EXPECT_EQ(f->io(5, 10, back, rd), 0);
  EXPECT_EQ(std::string(back, 10), "0123456789");
  EXPECT_EQ(readText("F"), std::string(5, '\0') + "0123456789");
  EXPECT_TRUE(errLog().empty());

  // A read that meets the end early is a short read: 28, reported once.
  EXPECT_EQ(f->read(10, 6, back), eRead);
  EXPECT_EQ(errLog(), std::vector<int16_t>{eRead});

  struct {
    int kind;
    int write;
    uint16_t code;
  } cases[] = {
      {FaultEnv::kSeek, 0, eSeek},
      {FaultEnv::kSeek, 1, eSeek},
      {FaultEnv::kRead, 0, eRead},
      {FaultEnv::kWrite, 1, eWrite},
  };
  for (auto& c : cases) {
    errLog().clear();
    fe.failNth(1, c.kind);
    EXPECT_EQ(f->io(0, 4, back, c.write ? wr : rd), c.code);
    EXPECT_EQ(errLog(), std::vector<int16_t>{(int16_t)c.code});
  }
}

TEST_F(BlockFile, SetSize) {
  openRw("F");
  ASSERT_EQ(f->write(0, 39, (void*)std::string(39, 'h').data()), 0);

  // Same length: nothing changes.
  EXPECT_EQ(f->setSize(39), 0);
  EXPECT_EQ(readText("F"), std::string(39, 'h'));

  // Extension fills with zero bytes, through pieces when the gap is larger
  // than the fill buffer.
  EXPECT_EQ(f->setSize(2048), 0);
  EXPECT_EQ(readText("F"), std::string(39, 'h') + std::string(2048 - 39, '\0'));
  ASSERT_EQ(f->write(100, 1, (void*)"x"), 0);
  fe.sizes.clear();
  long writes = fe.made[FaultEnv::kWrite];
  const int32_t big = 2048 + 61440 * 2 + 100;
  EXPECT_EQ(f->setSize(big), 0);
  std::string s = readText("F");
  ASSERT_EQ(s.size(), (size_t)big);
  EXPECT_EQ(s[100], 'x');
  EXPECT_EQ(s.find_first_not_of('\0', 101), std::string::npos);
  EXPECT_EQ(fe.sizes, std::vector<size_t>{61440});
  EXPECT_EQ(fe.made[FaultEnv::kWrite] - writes, 1 + 3);  // the last byte, then three pieces

  // Short of memory, the buffer halves until it can be had.
  fe.sizes.clear();
  fe.memCap = fe.inUse + 10000;
  ASSERT_EQ(f->write(big - 1, 1, (void*)"y"), 0);
  EXPECT_EQ(f->setSize(big + 30000), 0);
  EXPECT_EQ(fe.sizes, std::vector<size_t>{7500});
  s = readText("F");
  EXPECT_EQ(s.size(), (size_t)big + 30000);
  EXPECT_EQ(s.find_first_not_of('\0', big), std::string::npos);
  EXPECT_EQ(s[big - 1], 'y');

  // No memory at all: the length is still right.
  fe.memCap = fe.inUse;
  EXPECT_EQ(f->setSize(big + 40000), 0);
  EXPECT_EQ(readText("F").size(), (size_t)big + 40000);
  fe.memCap = SIZE_MAX;

  // Truncation.
  EXPECT_EQ(f->setSize(50), 0);
  EXPECT_EQ(readText("F").substr(0, 39), std::string(39, 'h'));
  EXPECT_EQ(readText("F").size(), 50u);
  EXPECT_TRUE(errLog().empty());
}

TEST_F(BlockFile, SetSizeFailures) {
  openRw("F");
  // -1 when the length, the truncation, the seek to the last byte or the
  // one-byte write fails; a failing fill is best effort. Nothing is
  // reported by setSize itself.
  struct {
    int kind;
    int32_t len;
    int result;
  } cases[] = {
      {FaultEnv::kLength, 100, -1},
      {FaultEnv::kSetLength, 0, -1},
      {FaultEnv::kSeek, 100, -1},
      {FaultEnv::kWrite, 100, -1},
  };
  for (auto& c : cases) {
    fe.failNth(1, c.kind);
    EXPECT_EQ(f->setSize(c.len), c.result) << c.kind;
  }
  fe.failNth(2, FaultEnv::kSeek);  // the seek back to the gap
  EXPECT_EQ(f->setSize(200), 0);
  EXPECT_EQ(readText("F").size(), 200u);
  fe.failNth(2, FaultEnv::kWrite);  // a piece of the fill
  EXPECT_EQ(f->setSize(300), 0);
  EXPECT_EQ(readText("F").size(), 300u);
  EXPECT_TRUE(errLog().empty());
}

}  // namespace
