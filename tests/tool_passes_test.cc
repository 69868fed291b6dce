// The parts of the two passes that a whole run cannot pin down: the
// progress line's clock rule and letters, paths too long for an index
// key, and an index that fails under the disk pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "btree/btree.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/env.h"
#include "tests/support/fault_env.h"
#include "tests/support/tdr_fixture.h"
#include "tool/passes.h"
#include "tool/run.h"
#include "tool/runend.h"

namespace fs = std::filesystem;

namespace {

// Drive C: is a scratch tree; the kept-files index is a temporary tree in
// it; the script goes to a file there.
struct Passes : testing::Test {
  ScratchDir d;
  std::string out = d / "out";
  ::Run run;
  void SetUp() override {
    fs::create_directories(d / "c");
    setVar("TDRDIFF_DRIVE_C", (d / "c").c_str());
    plat::dirCacheReset();
    run.set.diskDir = "C:\\";
    run.set.diskDirLen = 3;
    run.set.tdrDir = "\\T";
    run.set.outName = out.c_str();
    run.index.reset(new bTree((d / "S Y N C. BT").c_str(), 2048));
    ASSERT_TRUE(run.index->create(2048));
    ASSERT_TRUE(run.index->open(0, bTree::kModeTemp));
    run.set.keptIndex = run.index.get();
    run.script.open(run.files);
  }
  void TearDown() override {
    run.script.close();
    run.set.keptIndex = nullptr;
    run.index.reset();
  }
  std::string script() {
    run.script.close();
    std::string s = readText(out);
    run.set.append = 1;
    run.script.open(run.files);
    return s;
  }
};

TEST_F(Passes, ProgressLineLettersAndWidth) {
  struct Case {
    uint8_t attr;
    const char* letters;
  } cases[] = {{0x00, "......"}, {0x3F, "DRHSAL"}, {0x21, ".R..A."}, {0x08, ".....L"}};
  for (const Case& c : cases) {
    run.tape.lastProgress = 0;
    TdrEntry e = tdrEnt("GONE", c.attr);
    testing::internal::CaptureStdout();
    checkTapeEntry(run, "\\GONE", &e);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(c.letters) + " \\GONE" + std::string(60, ' ') + "\r");
  }
  run.tape.lastProgress = 0;
  std::string longRel = "\\" + std::string(70, 'X');
  TdrEntry e = tdrEnt("X", 0x20);
  testing::internal::CaptureStdout();
  checkTapeEntry(run, longRel.c_str(), &e);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "....A. " + longRel + "\r");
}

TEST_F(Passes, AtMostOneProgressLineASecond) {
  TdrEntry e = tdrEnt("GONE", 0x20);
  // Retried when the clock ticks between the calls.
  for (int tries = 0; tries < 5; tries++) {
    run.tape.lastProgress = 0;
    int32_t before = plat::clockSeconds();
    testing::internal::CaptureStdout();
    checkTapeEntry(run, "\\A", &e);
    checkTapeEntry(run, "\\B", &e);
    checkTapeEntry(run, "\\C", &e);
    std::string out = testing::internal::GetCapturedStdout();
    if (plat::clockSeconds() != before) continue;
    EXPECT_EQ(out, "....A. \\A" + std::string(63, ' ') + "\r");
    EXPECT_EQ(run.tape.lastProgress, before);
    return;
  }
  ADD_FAILURE() << "the clock never stood still for three calls";
}

TEST_F(Passes, SilentRunStillFollowsTheClock) {
  run.set.verbose = 0;
  run.tape.lastProgress = 0;
  TdrEntry e = tdrEnt("GONE", 0x20);
  int32_t before = plat::clockSeconds();
  testing::internal::CaptureStdout();
  checkTapeEntry(run, "\\GONE", &e);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_GE(run.tape.lastProgress, before);
  EXPECT_EQ(script(), " DEL tp:\\T\\GONE\r\n");
}

// Keys are kept up to 255 bytes in the index; longer paths (a host tree can
// hold them) must still be kept, found, and not copied again.
TEST_F(Passes, LongPathsAreKeptToo) {
  run.set.verbose = 0;
  for (size_t len : {200, 255, 256, 400}) {
    std::string dir;  // \DDDDDDDD\... so that the file paths are len bytes
    while (dir.size() + 9 + 6 <= len) dir += "\\DDDDDDDD";
    std::string base = std::string(len - dir.size() - 6, 'E');
    // Two names that share all but their last bytes.
    for (const char* last : {"A", "B"}) {
      std::string rel = dir + "\\" + base + last + ".TXT";
      ASSERT_EQ(rel.size(), len);
      std::string host = d / "c";
      for (char c : rel) host += c == '\\' ? '/' : c;
      fs::create_directories(fs::path(host).parent_path());
      writeText(host, "data");
      plat::dirCacheReset();
      plat::DirSearch s;
      plat::FindEntry f;
      ASSERT_TRUE(s.first(("C:" + rel).c_str(), plat::kFindMask, &f)) << len;
      TdrEntry e = tdrEnt("F.TXT", f.attr, f.time, f.date, f.size);
      EXPECT_EQ(checkTapeEntry(run, rel.c_str(), &e), 0);
    }
    for (const char* last : {"A", "B"}) {
      std::string rel = dir + "\\" + base + last + ".TXT";
      EXPECT_EQ(run.kept.has(rel.c_str()), 1) << len;
      EXPECT_EQ(checkDiskEntry(run, ("C:" + rel).c_str(), 0), 0) << len;
    }
    EXPECT_EQ(run.kept.has((dir + "\\" + base + "C.TXT").c_str()), 0) << len;
  }
  EXPECT_EQ(script(), "");
  EXPECT_EQ(checkDiskEntry(run, "C:\\NEW.TXT", 0), 0);
  EXPECT_EQ(checkDiskEntry(run, "C:\\NEWDIR", 16), 16);
  EXPECT_EQ(
      script(),
      "copy C:\\NEW.TXT tp:\\T\\NEW.TXT /R/H/O\r\ncopydir C:\\NEWDIR tp:\\T\\NEWDIR /R/H/O\r\n");
}

// A find the index cannot carry out (a page it cannot read back) tells
// nothing of whether the path was kept: the run ends, with no copy line
// written as a guess.
TEST_F(Passes, AFindTheIndexCannotAnswerEndsTheRun) {
  run.set.verbose = 0;
  // The tree's memory comes from the Env in use: the fixture's goes first,
  // and this one goes before the host's Env is back.
  run.set.keptIndex = nullptr;
  run.index.reset();
  FaultEnv fe;
  UseEnv use(&fe);
  struct DropIndex {
    ::Run& r;
    ~DropIndex() {
      r.set.keptIndex = nullptr;
      r.index.reset();
    }
  } drop{run};
  // Small pages and the least cache, so most of the tree is read back.
  run.index.reset(new bTree((d / "SMALL.BT").c_str(), 512, [](int16_t) {}));
  ASSERT_TRUE(run.index->create(512));
  ASSERT_TRUE(run.index->open(20, bTree::kModeTemp));
  run.set.keptIndex = run.index.get();
  char rel[16];
  for (int i = 0; i < 3000; i++) {
    std::snprintf(rel, sizeof rel, "\\K%05d", i);
    ASSERT_EQ(run.kept.keep(rel), 1);
  }
  EXPECT_EQ(checkDiskEntry(run, "C:\\K00001", 0), 0);
  EXPECT_EQ(checkDiskEntry(run, "C:\\NEW", 0), 0);
  fe.failNth(1, FaultEnv::kRead | FaultEnv::kSeek, 1);
  testing::internal::CaptureStderr();
  int code = 0;
  try {
    checkDiskEntry(run, "C:\\K01500", 0);
  } catch (const RunEnd& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 255);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bTree find error on '\\K01500'\n");
  fe.failNth(0);
  EXPECT_EQ(script(), "copy C:\\NEW tp:\\T\\NEW /R/H/O\r\n");
}

}  // namespace
