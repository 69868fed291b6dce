// A full tape: 65,536 files (all a TDR file can index) in 256 directories
// five levels deep, disk paths beyond 80 characters. A few files changed,
// removed and added, one directory gone and one new: the script must name
// exactly those, with every other file kept through the index.
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"

namespace {

// Builds the tape and disk trees in one walk and collects the expected lines as it goes.
// Directories and files are visited in name order, so the wanted script needs no sorting.
TEST(E2eFullTape, SixtyFiveThousandFiles) {
  ScratchDir s;
  DiskTree d(s.path);
  TapeTree t;
  t.dir("\\BACKUP");
  std::vector<std::string> tapeLines, diskLines;
  const int goneLeaf = 200;
  int i = 0;
  for (int a = 0; a < 4; a++) {
    for (int b = 0; b < 4; b++)
      for (int c = 0; c < 4; c++)
        for (int e = 0; e < 4; e++) {
          // The four loop digits in base 4, 0 to 255: leaf 200 is a=3, b=0, c=2, e=0.
          int leaf = ((a * 4 + b) * 4 + c) * 4 + e;
          std::string rel = "\\LEVELONE.A0" + std::to_string(a) + "\\LEVELTWO.B0" +
                            std::to_string(b) + "\\LEVELTRI.C0" + std::to_string(c) +
                            "\\LEVELFOR.D0" + std::to_string(e) + "\\DEEPLEAF.DIR";
          std::string host = "DATA";
          for (char ch : rel) host += ch == '\\' ? '/' : ch;
          if (leaf == goneLeaf) tapeLines.push_back(" RD tp:\\BACKUP" + rel + " /C/R/H");
          // For the gone leaf only the parent is made on disk, so one RD of DEEPLEAF.DIR is
          // expected and none higher up.
          d.dir(leaf == goneLeaf ? host.substr(0, host.rfind('/')) : host);
          for (int f = 0; f < 256; f++, i++) {
            char name[16];
            std::snprintf(name, sizeof name, "FILE%04d.DAT", f);
            t.file("\\BACKUP" + rel + "\\" + name, 0x20, 0);
            // The tape entry is already added and i still advances; the RD covers these files, so
            // no DEL is expected.
            if (leaf == goneLeaf) continue;
            std::string tp = "tp:\\BACKUP" + rel + "\\" + name;
            // Size 1 on disk against 0 on tape; i = 7, 4106 and so on gives 16 files, none in the
            // gone leaf.
            if (i % 4099 == 7) {
              d.file(host + "/" + name, 1);
              tapeLines.push_back(" DEL " + tp);
              diskLines.push_back("copy C:\\DATA" + rel + "\\" + name + " " + tp + " /R/H/O");
            } else if (i % 4111 == 11) {
              tapeLines.push_back(" DEL " + tp);
            } else {
              d.file(host + "/" + name, 0);
            }
          }
          if (leaf % 64 == 5) {
            d.file(host + "/NEW.DAT", 1);
            diskLines.push_back("copy C:\\DATA" + rel + "\\NEW.DAT tp:\\BACKUP" + rel +
                                "\\NEW.DAT /R/H/O");
          }
          if (::testing::Test::HasFatalFailure()) return;
        }
    // Pushed after the whole LEVELONE.A00 subtree because NEWDIR.X sorts after LEVELTWO.
    if (a == 0) {
      d.dir("DATA/LEVELONE.A00/NEWDIR.X");
      d.file("DATA/LEVELONE.A00/NEWDIR.X/F", 1);
      diskLines.push_back(
          "copydir C:\\DATA\\LEVELONE.A00\\NEWDIR.X tp:\\BACKUP\\LEVELONE.A00\\NEWDIR.X /R/H/O");
    }
  }
  ASSERT_EQ(i, 65536);
  t.write(s / "tape.tdr");

  TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path);
  EXPECT_TRUE(cleanRun(run));
  // All tape lines come before all disk lines, and the comparison is exact, order included.
  std::vector<std::string> want = tapeLines;
  want.insert(want.end(), diskLines.begin(), diskLines.end());
  EXPECT_EQ(run.script, crlf(want));
  // 33 tape lines and 21 disk lines make 54.
  EXPECT_GT(want.size(), 40u);
}

}  // namespace
