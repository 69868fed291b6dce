// tdrdiff with one listing thread and with eight: the same exit code,
// standard output, standard error and script, byte for byte, on trees with
// the oddities that give messages (names DOS cannot hold, host names equal
// but for case, links that loop or lead nowhere, unreadable directories),
// missing and changed directories, excluded subtrees and new directories.
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"

namespace {

// Many directories, so the listing threads have work to race over.
void wideTree(const ScratchDir& s, TapeTree& t) {
  DiskTree d(s.path);
  for (int a = 0; a < 12; a++) {
    std::string top = "DATA/AREA" + std::to_string(a);
    std::string tt = "\\BACKUP\\AREA" + std::to_string(a);
    for (int b = 0; b < 6; b++) {
      std::string sub = top + "/SUB" + std::to_string(b);
      std::string ts = tt + "\\SUB" + std::to_string(b);
      for (int f = 0; f < 8; f++) {
        std::string n = "F" + std::to_string(f) + ".TXT";
        d.file(sub + "/" + n, (uint32_t)(f + a));
        // Every third file changed on disk since, every fifth gone.
        if ((a + b + f) % 5 != 0)
          t.file(ts + "\\" + n, 0x20, (uint32_t)(f + a + ((a + f) % 3 == 0)));
      }
    }
  }
  d.dir("DATA/AREA1/SUB2/lower");
  d.file("DATA/AREA1/SUB2/lower/mixed.Txt", 4);
  d.file("DATA/AREA2/dup.txt", 1);
  d.file("DATA/AREA2/DUP.TXT", 2);
  d.file("DATA/AREA2/Dup.Txt", 3);
  d.dir("DATA/AREA3/CaseDir");
  d.dir("DATA/AREA3/casedir");
  d.file("DATA/AREA3/casedir/IN.TXT", 1);
  d.file("DATA/AREA4/bad:name", 1);
  d.file("DATA/AREA4/SUB1/q?", 1);
  d.link(".", "DATA/AREA5/SELF");
  d.link("../..", "DATA/AREA5/SUB0/UP");
  d.link("nowhere", "DATA/AREA5/DANGLING");
  d.dir("DATA/NEWDIR/DEEP");
  d.file("DATA/NEWDIR/DEEP/N.TXT", 9);
  d.remove("DATA/AREA6/SUB3");
  d.file("DATA/AREA6/SUB3", 5);  // a directory on tape, a file on disk
  d.remove("DATA/AREA7/SUB4");   // gone with its files
  t.dir("\\BACKUP\\AREA6\\SUB3");
  t.file("\\BACKUP\\AREA6\\SUB3\\OLD.TXT", 0x20, 1);
  t.dir("\\BACKUP\\GONE\\DEEPER");
  t.file("\\BACKUP\\GONE\\DEEPER\\X.TXT", 0x20, 1);
  t.file("\\BACKUP\\AREA2\\DUP.TXT", 0x20, 2);
  t.file("\\BACKUP\\AREA3\\CASEDIR\\IN.TXT", 0x20, 1);
}

// Standard output with its one clock reading taken out (-s leaves no
// other): a run may cross a second where another does not.
std::string untimed(const std::string& out) {
  return std::regex_replace(out, std::regex("time: [0-9]+ seconds"), "time: N seconds");
}

TEST(E2eThreads, OneThreadAndEightSayTheSame) {
  struct {
    const char* name;
    std::vector<std::string> opts;
    int deep;  // an unreadable chain below DATA\AREA0 (0: none)
    int code;
  } cases[] = {
      {"wide", {"-s"}, 0, 0},
      {"wide, excluded, no deletes", {"-s", "-xAREA1\\SUB2", "-x*\\SUB5", "-c"}, 0, 0},
      {"unreadable on both passes' way", {"-s"}, 480, 255},
      {"unreadable, excluded", {"-s", "-xAREA0\\LEVEL100"}, 480, 0},
  };
  for (const auto& c : cases) {
    ScratchDir s;
    TapeTree t;
    wideTree(s, t);
    if (c.deep) {
      makeDeepChain(s / "DATA/AREA0", c.deep);
      std::string tape = "\\BACKUP\\AREA0";
      for (int i = 0; i < c.deep; i++) tape += "\\LEVEL100";
      t.file(tape + "\\KEPT.TXT", 0x20, 0);
    }
    t.write(s / "tape.tdr");
    std::vector<std::string> args = c.opts;
    for (const char* a : {"C:\\DATA\\", "", "\\BACKUP"}) args.push_back(a);
    args[args.size() - 2] = s / "tape.tdr";
    TdrdiffRun one = runTdrdiff(args, s.path, nullptr, {"TDRDIFF_THREADS=1"});
    EXPECT_EQ(one.r.code, c.code) << c.name << "\n" << one.r.err;
    EXPECT_FALSE(one.indexLeft) << c.name;
    // Several runs: the threads' timing differs from run to run.
    for (int run = 0; run < 3; run++) {
      TdrdiffRun eight = runTdrdiff(args, s.path, nullptr, {"TDRDIFF_THREADS=8"});
      EXPECT_EQ(eight.r.code, one.r.code) << c.name;
      EXPECT_EQ(untimed(eight.r.out), untimed(one.r.out)) << c.name;
      EXPECT_EQ(eight.r.err, one.r.err) << c.name;
      EXPECT_EQ(eight.script, one.script) << c.name;
      EXPECT_FALSE(eight.indexLeft) << c.name;
    }
    if (c.deep) removeDeepChain(s / "DATA/AREA0", c.deep);
  }
}

}  // namespace
