// The tdrdiff command line and run, through the program: banner, usage,
// options, argument checks, every fatal exit, timings, and that no index
// file outlives a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "btree/btree.h"
#include "tests/support/tdr_fixture.h"

namespace fs = std::filesystem;

namespace {

const char kBanner[] = "Synchronize arvid tape. Version 2.0.\n";
const char kUsageText[] =
    "Usage: tdrdiff [-cx] disk-directory tdr-file tdr-dir out-file\n"
    "\t-xdir - exclude path (specify relative path)\n"
    "\t        for indirect file use @filename\n"
    "\t-c - don't delete files from the tape\n"
    "\t-a - append commands to output file\n"
    "\t-s - silent\n"
    "\n"
    "\terrorlevel 0 -> everything ok\n";
const char kIndex[] = "S Y N C. BT";

// Drive C: holds DATA\F.TXT (differs from the tape) and DATA\SUB\G.TXT
// (new); the tape holds \BACKUP\F.TXT and \BACKUP\SUB.
struct TapeRun {
  ScratchDir d;
  std::string work = d / "work";
  TapeRun() {
    fs::create_directories(d / "c/DATA/SUB");
    fs::create_directories(work);
    writeText(d / "c/DATA/F.TXT", "new");
    writeText(d / "c/DATA/SUB/G.TXT", "g");
    TdrBuild b;
    b.dir(0, "").dir(1, "BACKUP").file("F.TXT", 0x21, 1, 1, 3).dir(2, "SUB", 0x10);
    b.write(work + "/t.tdr");
  }
  RunResult run(const std::vector<std::string>& args) {
    return runProg(binPath("tdrdiff"), args, work, {"TDRDIFF_DRIVE_C=" + (d / "c"), "TZ=UTC"});
  }
  std::string script(const char* name = "out") { return readText(work + "/" + name); }
  bool indexLeft() { return fs::exists(work + "/" + kIndex); }
};

TEST(Driver, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"C:\\DATA\\", "t.tdr", "\\BACKUP"},
      {"-q", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"},
      {"-s", "-a", "-q", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"},
      {"-", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"},
      {"-s", "-c", "C:\\DATA\\", "t.tdr", "\\BACKUP"},
  };
  TapeRun s;
  for (const auto& args : cases) {
    RunResult r = s.run(args);
    EXPECT_EQ(r.code, 1) << args.size();
    EXPECT_EQ(r.out, std::string(kBanner) + kUsageText);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(s.indexLeft());
  }
}

struct FailCase {
  std::vector<std::string> args;
  int code;
  std::string err;
};

TEST(Driver, FatalErrorsLeaveNoIndexFile) {
  TapeRun s;
  writeText(s.work + "/short.tdr", "too short");
  TdrBuild past;  // a file entry beyond the end: read fails mid-pass
  past.dir(0, "").dir(1, "BACKUP").file("F.TXT");
  past.img.dirs[1].firstFile = 40;
  past.write(s.work + "/past.tdr");
  const std::string bad = "bad disk directory (no trailing \\ or not abs path) '";
  const FailCase cases[] = {
      {{"C:\\DATA", "t.tdr", "\\B", "out"}, 255, bad + "C:\\DATA'\n"},
      {{"data\\", "t.tdr", "\\B", "out"}, 255, bad + "DATA\\'\n"},
      {{"c:\\data\\..\\", "t.tdr", "\\B", "out"}, 255, bad + "C:\\DATA\\..\\'\n"},
      {{"", "t.tdr", "\\B", "out"}, 255, bad + "'\n"},
      {{"C:\\NONE\\", "t.tdr", "\\B", "out"}, 255, "can't find disk directory 'C:\\NONE\\'\n"},
      {{"C:\\DATA\\F.TXT\\", "t.tdr", "\\B", "out"},
       255,
       "can't find disk directory 'C:\\DATA\\F.TXT\\'\n"},
      {{"-x@nolist", "C:\\DATA\\", "t.tdr", "\\B", "out"},
       255,
       "can't open indirect file nolist\n"},
      {{"C:\\DATA\\", "none.tdr", "\\B", "out"}, 1, "Can't open TDR file none.tdr\n"},
      {{"C:\\DATA\\", "short.tdr", "\\B", "out"}, 1, "Can't read TDR file\n"},
      {{"C:\\DATA\\", "past.tdr", "\\BACKUP", "out"}, 1, "Can't read TDR file\n"},
      {{"C:\\DATA\\", "t.tdr", "\\B", "nodir/out"}, 255, "can't open output file\n"},
      {{"C:\\DATA\\", "t.tdr", "\\B", "/dev/full"}, 255, "can't write output file\n"},
  };
  for (const FailCase& c : cases) {
    RunResult r = s.run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args[1] << " " << c.args[3];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
    EXPECT_FALSE(s.indexLeft()) << c.args[1];
  }
}

TEST(Driver, LeftoverIndexFileBlocksTheRun) {
  TapeRun s;
  writeText(s.work + "/" + kIndex, "someone's");
  RunResult r = s.run({"C:\\DATA\\", "t.tdr", "\\BACKUP", "out"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.err, std::string("class bTree: ") + bTree::errMessage(6) +
                       "\ncan't create temporary b-tree\n");
  EXPECT_EQ(readText(s.work + "/" + kIndex), "someone's");
}

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::string prior;  // out-file before the run
  std::string script;
};

TEST(Driver, OptionsAndArguments) {
  const std::string del = " DEL tp:\\BACKUP\\F.TXT /R\r\n";
  const std::string copyF = "copy C:\\DATA\\F.TXT tp:\\BACKUP\\F.TXT /R/H/O\r\n";
  const std::string copyG = "copy C:\\DATA\\SUB\\G.TXT tp:\\BACKUP\\SUB\\G.TXT /R/H/O\r\n";
  const std::string all = del + copyF + copyG;
  const RunCase cases[] = {
      {"plain", {"C:\\DATA\\", "t.tdr", "\\BACKUP", "out"}, "OLD\r\n", all},
      {"lower case, trailing backslash", {"c:\\data\\", "t.tdr", "\\backup\\", "out"}, "", all},
      {"-a appends", {"-a", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"}, "OLD\r\n", "OLD\r\n" + all},
      {"-c", {"-c", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"}, "", copyF + copyG},
      {"-cx is -c alone", {"-cx", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"}, "", copyF + copyG},
      {"-x", {"-xsub", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"}, "", del + copyF},
      {"-x@", {"-x@list", "-xnone", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"}, "", copyG},
      {"late '-' argument is positional, fifth ignored",
       {"C:\\DATA\\", "t.tdr", "\\BACKUP", "-out", "extra"},
       "",
       ""},
      {"tdr-dir not on the tape",
       {"C:\\DATA\\", "t.tdr", "\\NEW", "out"},
       "",
       "MD tp:\\NEW\r\ncopy C:\\DATA\\F.TXT tp:\\NEW\\F.TXT /R/H/O\r\n"
       "copydir C:\\DATA\\SUB tp:\\NEW\\SUB /R/H/O\r\n"},
      {"tape root",
       {"C:\\DATA\\", "t.tdr", "\\", "out"},
       "",
       " RD tp:\\BACKUP /C/R/H\r\ncopy C:\\DATA\\F.TXT tp:\\F.TXT /R/H/O\r\n"
       "copydir C:\\DATA\\SUB tp:\\SUB /R/H/O\r\n"},
  };
  for (const RunCase& c : cases) {
    TapeRun s;
    writeText(s.work + "/list", "; skip\r\nF.TXT\r\n");
    writeText(s.work + "/out", c.prior);
    RunResult r = s.run(c.args);
    EXPECT_EQ(r.code, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    if (c.args[3] == "-out")
      EXPECT_EQ(s.script("-out"), all) << c.name;
    else
      EXPECT_EQ(s.script(), c.script) << c.name;
    EXPECT_FALSE(s.indexLeft()) << c.name;
  }
}

TEST(Driver, TimingMessages) {
  const std::string total = "Total execution time: [0-9]+ seconds\n";
  const std::regex verbose(std::string(kBanner) +
                           "Looking through TDR file\\.\\.\\.\n"
                           "([^\n]*\r)*\nExecution time: [0-9]+ seconds\n"
                           "Looking for new files\\.\\.\\.\n"
                           "New files execution time: [0-9]+ seconds\n" +
                           total);
  const std::regex silent(kBanner + total);
  TapeRun s;
  RunResult r = s.run({"C:\\DATA\\", "t.tdr", "\\BACKUP", "out"});
  EXPECT_TRUE(std::regex_match(r.out, verbose)) << r.out;
  for (const char* opt : {"-s", "-silent"}) {
    r = s.run({opt, "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"});
    EXPECT_TRUE(std::regex_match(r.out, silent)) << opt << ": " << r.out;
  }
}

}  // namespace
