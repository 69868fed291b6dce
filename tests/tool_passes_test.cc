// The parts of the two passes that a whole run cannot pin down: the
// progress line's clock rule and letters, and paths too long for an index
// key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "btree/btree.h"
#include "platform/dossearch.h"
#include "platform/env.h"
#include "tests/support/tdr_fixture.h"
#include "tool/passes.h"
#include "tool/script.h"
#include "tool/settings.h"

namespace fs = std::filesystem;

namespace {

// Drive C: is a scratch tree; the kept-files index is a temporary tree in
// it; the script goes to a file there.
struct Passes : testing::Test {
  ScratchDir d;
  bTree* t = nullptr;
  void SetUp() override {
    fs::create_directories(d / "c");
    setVar("TDRDIFF_DRIVE_C", (d / "c").c_str());
    plat::dirCacheReset();
    runSet = RunSettings();
    runSet.diskDir = "C:\\";
    runSet.diskDirLen = 3;
    runSet.tdrDir = "\\T";
    t = new bTree((d / "S Y N C. BT").c_str(), 2048);
    ASSERT_TRUE(t->create(2048));
    ASSERT_TRUE(t->open(0, bTree::kModeTemp));
    runSet.keptIndex = t;
    openOutFile((d / "out").c_str(), 0);
  }
  void TearDown() override {
    closeOutFile();
    delete t;
    runSet.keptIndex = nullptr;
  }
  std::string script() {
    closeOutFile();
    std::string s = readText(d / "out");
    openOutFile((d / "out").c_str(), 1);
    return s;
  }
};

TEST_F(Passes, ProgressLineLettersAndWidth) {
  struct Case {
    uint8_t attr;
    const char* letters;
  } cases[] = {{0x00, "......"}, {0x3F, "DRHSAL"}, {0x21, ".R..A."}, {0x08, ".....L"}};
  for (const Case& c : cases) {
    lastProgressSecond = 0;
    TdrEntry e = tdrEnt("GONE", c.attr);
    testing::internal::CaptureStdout();
    checkTapeEntry("\\GONE", &e);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(c.letters) + " \\GONE" + std::string(60, ' ') + "\r");
  }
  lastProgressSecond = 0;
  std::string longRel = "\\" + std::string(70, 'X');
  TdrEntry e = tdrEnt("X", 0x20);
  testing::internal::CaptureStdout();
  checkTapeEntry(longRel.c_str(), &e);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "....A. " + longRel + "\r");
}

TEST_F(Passes, AtMostOneProgressLineASecond) {
  TdrEntry e = tdrEnt("GONE", 0x20);
  // Retried when the clock ticks between the calls.
  for (int tries = 0; tries < 5; tries++) {
    lastProgressSecond = 0;
    int32_t before = plat::clockSeconds();
    testing::internal::CaptureStdout();
    checkTapeEntry("\\A", &e);
    checkTapeEntry("\\B", &e);
    checkTapeEntry("\\C", &e);
    std::string out = testing::internal::GetCapturedStdout();
    if (plat::clockSeconds() != before) continue;
    EXPECT_EQ(out, "....A. \\A" + std::string(63, ' ') + "\r");
    EXPECT_EQ(lastProgressSecond, before);
    return;
  }
  ADD_FAILURE() << "the clock never stood still for three calls";
}

TEST_F(Passes, SilentRunStillFollowsTheClock) {
  runSet.verbose = 0;
  lastProgressSecond = 0;
  TdrEntry e = tdrEnt("GONE", 0x20);
  int32_t before = plat::clockSeconds();
  testing::internal::CaptureStdout();
  checkTapeEntry("\\GONE", &e);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_GE(lastProgressSecond, before);
  EXPECT_EQ(script(), " DEL tp:\\T\\GONE\r\n");
}

// Keys are kept up to 255 bytes in the index; longer paths (a host tree can
// hold them) must still be kept, found, and not copied again.
TEST_F(Passes, LongPathsAreKeptToo) {
  runSet.verbose = 0;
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
      ASSERT_TRUE(s.first(("C:" + rel).c_str(), 0x37, &f)) << len;
      TdrEntry e = tdrEnt("F.TXT", f.attr, f.time, f.date, f.size);
      EXPECT_EQ(checkTapeEntry(rel.c_str(), &e), 0);
    }
    for (const char* last : {"A", "B"}) {
      std::string rel = dir + "\\" + base + last + ".TXT";
      EXPECT_EQ(isKept(rel.c_str()), 1) << len;
      EXPECT_EQ(checkDiskEntry(("C:" + rel).c_str(), 0), 0) << len;
    }
    EXPECT_EQ(isKept((dir + "\\" + base + "C.TXT").c_str()), 0) << len;
  }
  EXPECT_EQ(script(), "");
  EXPECT_EQ(checkDiskEntry("C:\\NEW.TXT", 0), 0);
  EXPECT_EQ(checkDiskEntry("C:\\NEWDIR", 16), 16);
  EXPECT_EQ(
      script(),
      "copy C:\\NEW.TXT tp:\\T\\NEW.TXT /R/H/O\r\ncopydir C:\\NEWDIR tp:\\T\\NEWDIR /R/H/O\r\n");
}

}  // namespace
