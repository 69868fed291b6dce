// The tdrdiff command line and run, through the program: banner, usage,
// options, argument checks, every fatal exit, timings, and that no index
// file outlives a run.
#include <gtest/gtest.h>
#ifndef _WIN32  // a run in a forked child
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <new>
#include <regex>
#include <string>

#include "btree/btree.h"
#include "tests/support/tdr_fixture.h"
#include "tool/driver.h"

namespace fs = std::filesystem;

#if defined(__GNUC__) && !defined(__clang__)
// The replacements below pair malloc with free, which GCC cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// The heap as the tool's operator new sees it, on every thread: once
// newsLeft reaches 0, every request fails, as on a host whose memory has
// run out. -1: never.
static std::atomic<long> newsLeft(-1);

// One request granted: 1, or 0 once they have run out.
static int takeNew() {
  long k = newsLeft.load();
  while (k > 0 && !newsLeft.compare_exchange_weak(k, k - 1)) {
  }
  return k != 0;
}

void* operator new(size_t n) {
  for (;;) {
    if (takeNew())
      if (void* p = std::malloc(n ? n : 1)) return p;
    std::new_handler h = std::get_new_handler();
    if (!h) std::abort();
    h();
  }
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return operator new(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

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
      // --help and --version are the help only alone.
      {"--help", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"},
      {"-s", "--help"},
      {"--version", "--help"},
      {"--HELP"},
      {"--", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"},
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

// --help alone: the banner, the usage text, then every option, variable
// and exit code; --version alone: the banner, then the version. Exit 0,
// nothing on standard error, no file made.
TEST(Driver, HelpAndVersion) {
  TapeRun s;
  RunResult r = s.run({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  const std::string head = std::string(kBanner) + kUsageText;
  ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
  const std::string rest = r.out.substr(head.size());
  for (const char* w :
       {"\t-xPATH ", "\t-x@FILE ", "\t-c ", "\t-a ", "\t-s ", "\t--help ", "\t--version ",
        "\tTDRDIFF_DRIVE_X ", "\tTDRDIFF_THREADS ", "\tTZ ", "\t0 ", "\t1 ", "\t255 ", "\t128+n "})
    EXPECT_NE(rest.find(w), std::string::npos) << w << " in\n" << rest;
  r = s.run({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // The full version, whose major.minor the banner shows.
  EXPECT_TRUE(
      std::regex_match(r.out, std::regex(std::string(kBanner) + "tdrdiff 2\\.0\\.[0-9]+\n")))
      << r.out;
  EXPECT_EQ(std::distance(fs::directory_iterator(s.work), fs::directory_iterator()), 1);  // t.tdr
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
       "can't open indirect file nolist\nnolist: No such file or directory\n"},
      {{"C:\\DATA\\", "t.tdr", "\\B\r\n DEL tp:\\X", "out"},
       255,
       "bad tape directory '\\B\\x0D\\x0A DEL TP:\\X'\n"},
      {{"C:\\DATA\\", "t.tdr", "\\B\tX", "out"}, 255, "bad tape directory '\\B\\x09X'\n"},
      {{"C:\\DATA\\", "none.tdr", "\\B", "out"},
       1,
       "Can't open TDR file none.tdr\nnone.tdr: No such file or directory\n"},
      {{"C:\\DATA\\", "short.tdr", "\\B", "out"},
       1,
       "Can't read TDR file\nshort.tdr: shorter than a TDR file's header\n"},
      {{"C:\\DATA\\", "past.tdr", "\\BACKUP", "out"},
       1,
       "Can't read TDR file\npast.tdr: it ends too soon\n"},
      {{"C:\\DATA\\", "t.tdr", "\\B", "nodir/out"},
       255,
       "can't open output file\nnodir/out: No such file or directory\n"},
      {{"C:\\DATA\\", "t.tdr", "\\B", ""},
       255,
       "can't open output file\n: No such file or directory\n"},
      {{"C:\\DATA\\", "t.tdr", "\\B", "/dev/full"},
       255,
       "tape directory '\\B' is not on the tape: the script makes it and copies the whole disk "
       "directory\ncan't write output file\n/dev/full: No space left on device\n"},
  };
  for (const FailCase& c : cases) {
    RunResult r = s.run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args[1] << " " << c.args[3];
    // A Windows host has no device of that name: the file named, whatever
    // its reason.
    const size_t named = c.err.find("/dev/full") + 9;
    if (kWinHost && c.args.back() == "/dev/full") {
      EXPECT_EQ(r.err.substr(0, named), c.err.substr(0, named));
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
    EXPECT_FALSE(s.indexLeft()) << c.args[1];
  }
}

TEST(Driver, LeftoverIndexFileBlocksTheRun) {
  TapeRun s;
  writeText(s.work + "/" + kIndex, "someone's");
  RunResult r = s.run({"C:\\DATA\\", "t.tdr", "\\BACKUP", "out"});
  EXPECT_EQ(r.code, 255);
  // Which file, where, and what to do about it.
  EXPECT_EQ(r.err,
            std::string("class bTree: ") + bTree::errMessage(6) +
                "\ncan't create temporary b-tree\n'S Y N C. BT' is in the working directory " +
                fs::canonical(s.work).string() +
                ": another run may hold it; remove it when none does\n");
  EXPECT_EQ(readText(s.work + "/" + kIndex), "someone's");
}

// An out-file that is a file the run reads or makes would destroy it: it
// is refused, by what file it is, not by how it is named, before anything
// is written.
TEST(Driver, OutFileThatIsAnotherArgumentIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string what;
  } cases[] = {
      {{"C:\\DATA\\", "t.tdr", "\\BACKUP", "t.tdr"}, "the TDR file"},
      {{"-a", "C:\\DATA\\", "t.tdr", "\\BACKUP", "t.tdr"}, "the TDR file"},
      {{"C:\\DATA\\", "t.tdr", "\\BACKUP", "./sub/../t.tdr"}, "the TDR file"},
      {{"C:\\DATA\\", "t.tdr", "\\BACKUP", "hard.tdr"}, "the TDR file"},
      {{"C:\\DATA\\", "t.tdr", "\\BACKUP", "soft.tdr"}, "the TDR file"},
      {{"C:\\DATA\\", "soft.tdr", "\\BACKUP", "t.tdr"}, "the TDR file"},
      {{"-x@list", "C:\\DATA\\", "t.tdr", "\\BACKUP", "list"}, "indirect file list"},
      {{"-x@list", "-x@./list2", "-a", "C:\\DATA\\", "t.tdr", "\\BACKUP", "list2"},
       "indirect file ./list2"},
      {{"C:\\DATA\\", "t.tdr", "\\BACKUP", kIndex}, "the temporary b-tree"},
  };
  for (const Case& c : cases) {
    TapeRun s;
    fs::create_directory(s.work + "/sub");
    fs::create_hard_link(s.work + "/t.tdr", s.work + "/hard.tdr");
    ASSERT_TRUE(makeLink("t.tdr", s.work + "/soft.tdr"));
    writeText(s.work + "/list", "SUB\r\n");
    writeText(s.work + "/list2", "X\r\n");
    const std::string tdr = s.script("t.tdr");
    RunResult r = s.run(c.args);
    EXPECT_EQ(r.code, 255) << c.args.back();
    EXPECT_EQ(r.err, "output file is the same file as " + c.what + "\n");
    EXPECT_EQ(s.script("t.tdr"), tdr) << c.args.back();
    EXPECT_EQ(s.script("list"), "SUB\r\n");
    EXPECT_EQ(s.script("list2"), "X\r\n");
    EXPECT_FALSE(s.indexLeft()) << c.args.back();
  }
  // A device read as a list and written as the script destroys nothing.
  TapeRun s;
  RunResult r = s.run({"-x@/dev/null", "C:\\DATA\\", "t.tdr", "\\BACKUP", "/dev/null"});
  EXPECT_EQ(r.code, 0) << r.err;
}

// A run that does not end with 0 leaves its out-file as it found it: the
// script's delete lines come first, and half a script would delete tape
// files whose copies never come.
TEST(Driver, FailedRunCutsTheOutFileBack) {
  TapeRun s;
  TdrBuild late;  // \BACKUP\F.TXT gets its delete line, then a level jump
  late.dir(0, "").dir(1, "BACKUP").file("F.TXT", 0x21, 1, 1, 3).dir(2, "SUB").dir(4, "X");
  late.write(s.work + "/late.tdr");
  TdrBuild deep;  // a tape path past 32,767 bytes after the delete line
  deep.dir(0, "").dir(1, "BACKUP").file("F.TXT", 0x21, 1, 1, 3);
  for (int lev = 2; lev <= 3700; lev++) deep.dir((uint16_t)lev, "ABCDEFGH");
  deep.write(s.work + "/deep.tdr");
  writeText(s.work + "/list", "NONE\r\n");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"C:\\DATA\\", "late.tdr", "\\BACKUP", "out"},
       1,
       "Can't read TDR file\nlate.tdr: a directory record lies more than one level below the one "
       "before it\n"},
      {{"C:\\DATA\\", "deep.tdr", "\\BACKUP", "out"},
       1,
       "Can't read TDR file\ndeep.tdr: a tape path in it is longer than 32767 bytes\n"},
      {{"C:\\DATA\\", "t.tdr", "\\BACKUP", "t.tdr"},
       255,
       "output file is the same file as the TDR file\n"},
      {{"-x@list", "C:\\DATA\\", "t.tdr", "\\BACKUP", "list"},
       255,
       "output file is the same file as indirect file list\n"},
  };
  for (const Case& c : cases)
    for (const char* prior : {"", "OLD\r\n"}) {
      const std::string out = c.args.back();
      std::vector<std::string> args = c.args;
      if (*prior) args.insert(args.begin(), "-a");
      if (out == "out") writeText(s.work + "/out", *prior ? "OLD\r\n" : "SOMETHING\r\n");
      const std::string before = s.script(out.c_str());
      RunResult r = s.run(args);
      EXPECT_EQ(r.code, c.code) << c.args[1] << " " << prior;
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(s.script(out.c_str()), before) << c.args[1] << " " << prior;
      EXPECT_FALSE(s.indexLeft());
    }
}

// Indirect files: a read error is not the end of the list, and a line has
// a bound, so no file can make the run take memory without end.
TEST(Driver, IndirectFileThatCannotBeRead) {
  TapeRun s;
  fs::create_directory(s.work + "/dir");
  writeText(s.work + "/long", std::string(65537, 'A') + "\r\n");
  writeText(s.work + "/longest", "X\n" + std::string(65536, 'A') + "\r\nSUB\n");
  writeText(s.work + "/endless", std::string(200000, 'B'));
  // UTF-16 (with its mark, as Windows editors and shells save it) would
  // lose every pattern; a NUL inside a line would cut SUB\X to SUB.
  const char utf16[] =
      "\xFF\xFE"
      "F\0.\0T\0X\0T\0\r\0\n\0";
  const char inner0[] = "F.TXT\r\nSUB\0\\X\r\n";
  writeText(s.work + "/utf16", std::string(utf16, sizeof utf16 - 1));
  writeText(s.work + "/inner0", std::string(inner0, sizeof inner0 - 1));
  const FailCase cases[] = {
      // Windows opens no directory as a file.
      {{"-x@dir", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"},
       255,
       kWinHost ? "can't open indirect file dir\ndir: Permission denied\n"
                : "can't read indirect file dir\n"},
      {{"-x@long", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"},
       255,
       "line too long in indirect file long\n"},
      {{"-x@endless", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"},
       255,
       "line too long in indirect file endless\n"},
      {{"-x@/dev/zero", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"},
       255,
       "line too long in indirect file /dev/zero\n"},
      {{"-x@utf16", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"},
       255,
       "can't read indirect file utf16\nutf16: a NUL byte in line 1: not a text file (UTF-16?)\n"},
      {{"-x@inner0", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"},
       255,
       "can't read indirect file inner0\ninner0: a NUL byte in line 2: not a text file "
       "(UTF-16?)\n"},
      {{"-x@longest", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"}, 0, ""},
  };
  for (const FailCase& c : cases) {
    writeText(s.work + "/out", "OLD\r\n");
    RunResult r = s.run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(s.indexLeft()) << c.args[0];
  }
  EXPECT_EQ(s.script(),
            " DEL tp:\\BACKUP\\F.TXT /R\r\ncopy C:\\DATA\\F.TXT tp:\\BACKUP\\F.TXT /R/H/O\r\n");
}

#ifndef _WIN32  // each run a forked child
// Memory that runs out at any request of the tool: one line, 255, no
// index left, the out-file as it was. The k-th request fails, for k from
// the first on until the run needs no more.
TEST(Driver, OutOfMemoryAnywhere) {
  TapeRun s;
  const std::string err = s.d / "err";
  int done = 0;
  for (long k = 0; !done && k < 1000000; k += 1 + k / 16) {
    writeText(s.work + "/out", "OLD\r\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (null < 0 || e < 0 || dup2(null, 1) < 0 || dup2(e, 2) < 0 || chdir(s.work.c_str()) != 0)
        _exit(120);
      setenv("TDRDIFF_DRIVE_C", (s.d / "c").c_str(), 1);
      setenv("TZ", "UTC", 1);
      char* argv[] = {(char*)"tdrdiff", (char*)"-a",       (char*)"C:\\DATA\\",
                      (char*)"t.tdr",   (char*)"\\BACKUP", (char*)"out",
                      nullptr};
      newsLeft = k;
      int rc = tdrdiffMain(6, argv);
      newsLeft = -1;
      _exit(rc);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "k " << k << " status " << st << ": " << readText(err);
    EXPECT_FALSE(s.indexLeft()) << "k " << k;
    if (WEXITSTATUS(st) == 0) {
      done = 1;
      EXPECT_NE(s.script(), "OLD\r\n");
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(st), 255) << "k " << k;
    EXPECT_EQ(readText(err), "out of memory\n") << "k " << k;
    EXPECT_EQ(s.script(), "OLD\r\n") << "k " << k;
  }
  EXPECT_TRUE(done);
}
#endif  // _WIN32

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::string prior;  // out-file before the run
  std::string script;
  std::string err = "";  // standard error: what the run went on without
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
       "",
       "ignoring what follows out-file: 'extra' (options go before disk-directory)\n"},
      {"tdr-dir not on the tape",
       {"C:\\DATA\\", "t.tdr", "\\NEW", "out"},
       "",
       "MD tp:\\NEW\r\ncopy C:\\DATA\\F.TXT tp:\\NEW\\F.TXT /R/H/O\r\n"
       "copydir C:\\DATA\\SUB tp:\\NEW\\SUB /R/H/O\r\n",
       "tape directory '\\NEW' is not on the tape: the script makes it and copies the whole disk "
       "directory\n"},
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
    EXPECT_EQ(r.err, c.err) << c.name;
    if (c.args[3] == "-out")
      EXPECT_EQ(s.script("-out"), all) << c.name;
    else
      EXPECT_EQ(s.script(), c.script) << c.name;
    EXPECT_FALSE(s.indexLeft()) << c.name;
  }
}

// A pattern no relative path can match leaves nothing out: the run goes
// on as asked, with a line saying so.
TEST(Driver, ExclusionsThatLeaveNothingOut) {
  const std::string all =
      " DEL tp:\\BACKUP\\F.TXT /R\r\n"
      "copy C:\\DATA\\F.TXT tp:\\BACKUP\\F.TXT /R/H/O\r\n"
      "copy C:\\DATA\\SUB\\G.TXT tp:\\BACKUP\\SUB\\G.TXT /R/H/O\r\n";
  const struct {
    const char* opt;
    std::string err;
  } cases[] = {
      {"-x\\sub", "exclusion '\\SUB' leaves nothing out: a relative path begins with no '\\'\n"},
      {"-xSUB\\\\", "exclusion 'SUB\\' leaves nothing out: a relative path ends with no '\\'\n"},
      {"-xSUB\\\\G.TXT",
       "exclusion 'SUB\\\\G.TXT' leaves nothing out: a relative path holds no empty name\n"},
      {"-xsub/g.txt", "exclusion 'SUB/G.TXT' leaves nothing out: no name holds '/'\n"},
      {"-xC:\\DATA\\F.TXT", "exclusion 'C:\\DATA\\F.TXT' leaves nothing out: no name holds ':'\n"},
      {"-x@tab", "exclusion 'F.TXT\\x09' leaves nothing out: no name holds '\\x09'\n"},
      {"-x@cr", "exclusion 'F.TXT\\x0D' leaves nothing out: no name holds '\\x0D'\n"},
  };
  for (const auto& c : cases) {
    TapeRun s;
    writeText(s.work + "/tab", "F.TXT\t\r\n");
    writeText(s.work + "/cr", "F.TXT\r");  // its last line: no LF, so the CR stays
    RunResult r = s.run({c.opt, "-s", "C:\\DATA\\", "t.tdr", "\\BACKUP", "out"});
    EXPECT_EQ(r.code, 0) << c.opt;
    EXPECT_EQ(r.err, c.err) << c.opt;
    EXPECT_EQ(s.script(), all) << c.opt;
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
