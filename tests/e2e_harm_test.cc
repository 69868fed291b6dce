// No silent harm: the programs run as a user runs them, on the mistakes and
// unlucky hosts that could end with a script deleting tape data, copying
// the wrong thing or leaving files out without a word. One table per kind
// of answer: lose nothing, refuse, say what was left out, clear words.
#ifndef _WIN32  // fork, capabilities, closed descriptors, images made with mtools
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"
#include "tests/support/fatimg.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kIndex[] = "S Y N C. BT";

// A program of the build run in cwd with this process's environment less
// TZ and any TDRDIFF_ variable, then TZ=kE2eTz and env. setup runs in the child
// just before the exec (after its standard streams are in place).
RunResult spawn(const std::string& name, const std::vector<std::string>& args,
                const std::string& cwd, const std::vector<std::string>& env = {},
                const std::function<void()>& setup = {}) {
  std::vector<std::string> e;
  for (char** v = environ; *v; v++)
    if (std::strncmp(*v, "TDRDIFF_", 8) != 0 && std::strncmp(*v, "TZ=", 3) != 0) e.push_back(*v);
  e.push_back(std::string("TZ=") + kE2eTz);
  e.insert(e.end(), env.begin(), env.end());
  std::string prog = binPath(name);
  std::vector<char*> av{(char*)prog.c_str()}, ev;
  for (const std::string& a : args) av.push_back((char*)a.c_str());
  av.push_back(nullptr);
  for (const std::string& v : e) ev.push_back((char*)v.c_str());
  ev.push_back(nullptr);
  ScratchDir cap;
  std::string out = cap / "out", err = cap / "err";
  RunResult r;
  pid_t pid = fork();
  if (pid == 0) {
    int i = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int x = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0 || x < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(x, 2) < 0 ||
        chdir(cwd.c_str()) != 0)
      _exit(120);
    alarm(300);  // a hang fails the test instead of stopping the suite
    if (setup) setup();
    execve(prog.c_str(), av.data(), ev.data());
    _exit(121);
  }
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid)
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = readText(out);
  r.err = readText(err);
  return r;
}

std::vector<std::string> linesOf(const std::string& s) {
  std::vector<std::string> v;
  for (size_t at = 0; at < s.size();) {
    size_t nl = s.find('\n', at);
    if (nl == std::string::npos) nl = s.size();
    v.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return v;
}

// Whether some line of text begins with head and holds every one of parts.
bool hasLine(const std::string& text, const std::string& head,
             const std::vector<std::string>& parts) {
  for (const std::string& l : linesOf(text)) {
    if (l.rfind(head, 0) != 0) continue;
    bool all = true;
    for (const std::string& p : parts) all &= l.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) r.insert(e.path().filename().string());
  return r;
}

// Drive C: is s/c, with DATA\F.TXT changed (3 bytes) against the tape's
// \BACKUP\F.TXT (1 byte); runs happen in s/work, whose out-file is "out".
struct Site {
  ScratchDir s;
  std::string c = s / "c", work = s / "work";
  DiskTree disk{c};
  TapeTree tape;
  const std::string prior = "OLD\r\n";
  const std::string lines =
      crlf({R"( DEL tp:\BACKUP\F.TXT)", R"(copy C:\DATA\F.TXT tp:\BACKUP\F.TXT /R/H/O)"});
  Site() {
    fs::create_directories(work);
    disk.file("DATA/F.TXT", 3);
    tape.file(R"(\BACKUP\F.TXT)", 0x20, 1);
  }
  std::string tdr() const { return s / "t.tdr"; }
  void writeTape() const { tape.write(tdr()); }
  std::vector<std::string> driveC() const { return {"TDRDIFF_DRIVE_C=" + c}; }
  RunResult run(const std::vector<std::string>& args, std::vector<std::string> env = {},
                const std::function<void()>& setup = {}) const {
    std::vector<std::string> e = driveC();
    e.insert(e.end(), env.begin(), env.end());
    return spawn("tdrdiff", args, work, e, setup);
  }
  std::string out(const char* name = "out") const { return readText(work + "/" + name); }
  bool indexLeft() const { return fs::exists(work + "/" + kIndex); }
};

// A FAT12 floppy image holding DATA\F.TXT, made once per test that needs it.
std::string makeFloppy(const ScratchDir& s, const char* name = "disk.img") {
  std::string img = s / name;
  makeVolume(img, 12, 1440);
  FatVol v{img, s.path};
  v.dir("DATA");
  v.file("DATA/F.TXT", 3);
  return img;
}

// --- Lose nothing ---------------------------------------------------------

// An out-file that is a file some drive maps is refused before a byte is
// written, however it is named; so is a tdrmake output over one.
TEST(HarmLoseNothing, OutFileThatIsAMappedImage) {
  Site site;
  site.writeTape();
  const std::string img = makeFloppy(site.s);
  const std::vector<uint8_t> before = fileBytes(img);
  fs::create_hard_link(img, site.s / "hard.img");
  fs::create_symlink(img, site.s / "soft.img");
  struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
  } cases[] = {
      {"the disk directory's drive",
       {"D:\\DATA\\", site.tdr(), "\\BACKUP", img},
       {"TDRDIFF_DRIVE_D=" + img}},
      {"the same under -a",
       {"-a", "D:\\DATA\\", site.tdr(), "\\BACKUP", img},
       {"TDRDIFF_DRIVE_D=" + img}},
      {"named with its volume",
       {"D:\\DATA\\", site.tdr(), "\\BACKUP", img},
       {"TDRDIFF_DRIVE_D=" + img + "@1"}},
      {"through a hard link",
       {"D:\\DATA\\", site.tdr(), "\\BACKUP", site.s / "hard.img"},
       {"TDRDIFF_DRIVE_D=" + img}},
      {"through a symbolic link",
       {"-a", "D:\\DATA\\", site.tdr(), "\\BACKUP", site.s / "soft.img"},
       {"TDRDIFF_DRIVE_D=" + img}},
      {"another drive's image",
       {"C:\\DATA\\", site.tdr(), "\\BACKUP", img},
       {"TDRDIFF_DRIVE_E=" + img}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(img, before);
    RunResult r = site.run(c.args, c.env);
    EXPECT_EQ(r.code, 255) << r.err;
    EXPECT_TRUE(hasLine(r.err, "output file is the same file as ", {})) << r.err;
    EXPECT_TRUE(fileBytes(img) == before) << "the image was written";
    EXPECT_FALSE(site.indexLeft());
  }

  // tdrmake: never over a mapped image, over an existing file only with -f.
  const std::string old = site.s / "old.tdr", someone = "someone's tape directory";
  struct {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string file;  // what must stay as it was, or change under -f
  } mk[] = {
      {"image as the TDR file", {"D:\\DATA", img, "\\BACKUP"}, 1, img},
      {"image as the TDR file, -f", {"-f", "D:\\DATA", img, "\\BACKUP"}, 1, img},
      {"image through a link, -f", {"-f", "D:\\DATA", site.s / "soft.img", "\\BACKUP"}, 1, img},
      {"existing TDR file", {"D:\\DATA", old, "\\BACKUP"}, 1, old},
      {"existing TDR file, -f", {"-f", "D:\\DATA", old, "\\BACKUP"}, 0, old},
  };
  for (const auto& c : mk) {
    SCOPED_TRACE(c.what);
    writeBytes(img, before);
    writeText(old, someone);
    std::vector<uint8_t> was = fileBytes(c.file);
    RunResult r = spawn("tdrmake", c.args, site.work, {"TDRDIFF_DRIVE_D=" + img});
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code) {
      EXPECT_TRUE(fileBytes(c.file) == was) << "written over";
      EXPECT_NE(r.err, "");
      EXPECT_NE(r.err.rfind("Usage:", 0), 0u) << "refused for its usage, not for the file";
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(readText(old), someone);
      EXPECT_EQ(spawn("tdrdump", {old}, site.work).code, 0);
    }
    EXPECT_TRUE(fileBytes(img) == before);
  }
}

// A run that does not end with 0 leaves the out-file byte for byte as it
// was, in both modes, and no new file beside it; one that ends with 0
// keeps the out-file's permission bits, and a link stays a link.
TEST(HarmLoseNothing, FailedRunLeavesTheOutFile) {
  Site site;
  site.writeTape();
  TdrBuild late;  // a delete line, then a level jump: the TDR file is unreadable
  late.dir(0, "").dir(1, "BACKUP").file("F.TXT", 0x21, 1, 1, 3).dir(2, "SUB").dir(4, "X");
  late.write(site.s / "late.tdr");
  TdrBuild gone;  // 400 delete lines: more than the file-size limit below
  gone.dir(0, "").dir(1, "BACKUP");
  for (int i = 0; i < 400; i++) gone.file("GONE" + std::to_string(1000 + i) + ".DAT");
  gone.write(site.s / "gone.tdr");
  auto fsize = [] {
    struct rlimit l = {8192, 8192};
    setrlimit(RLIMIT_FSIZE, &l);
  };
  struct {
    const char* what;
    std::vector<std::string> opts;
    std::string tdr;
    std::function<void()> setup;
    int code;
    bool absent = false;  // no out-file before the run: none after it either
  } cases[] = {
      {"unreadable TDR file", {}, site.s / "late.tdr", {}, 1},
      {"unreadable TDR file, -a", {"-a"}, site.s / "late.tdr", {}, 1},
      {"a write past the file-size limit", {}, site.s / "gone.tdr", fsize, 255},
      {"a write past the file-size limit, -a", {"-a"}, site.s / "gone.tdr", fsize, 255},
      {"unreadable TDR file, no out-file", {}, site.s / "late.tdr", {}, 1, true},
      {"unreadable TDR file, -a, no out-file", {"-a"}, site.s / "late.tdr", {}, 1, true},
      {"a write past the file-size limit, -a, no out-file",
       {"-a"},
       site.s / "gone.tdr",
       fsize,
       255,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(site.work + "/out");
    if (!c.absent) writeText(site.work + "/out", site.prior);
    std::vector<std::string> args = c.opts;
    args.insert(args.end(), {"C:\\DATA\\", c.tdr, "\\BACKUP", "out"});
    RunResult r = site.run(args, {}, c.setup);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (!c.absent) {
      EXPECT_EQ(site.out(), site.prior);
    }
    EXPECT_EQ(namesIn(site.work),
              c.absent ? std::set<std::string>{} : std::set<std::string>{"out"});
  }

  // Ends with 0: the mode stays, a link leads where it led.
  writeText(site.work + "/out", site.prior);
  ASSERT_TRUE(setMode(site.work + "/out", 0640));
  RunResult r = site.run({"C:\\DATA\\", site.tdr(), "\\BACKUP", "out"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(site.out(), site.lines);
  struct stat st;
  ASSERT_EQ(stat((site.work + "/out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  fs::create_directories(site.s / "kept");
  writeText(site.s / "kept/script.bat", site.prior);
  fs::create_symlink(site.s / "kept/script.bat", site.work + "/link.bat");
  r = site.run({"C:\\DATA\\", site.tdr(), "\\BACKUP", "link.bat"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(site.work + "/link.bat"));
  EXPECT_EQ(readText(site.s / "kept/script.bat"), site.lines);
  r = site.run({"C:\\DATA\\", site.s / "late.tdr", "\\BACKUP", "link.bat"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(readText(site.s / "kept/script.bat"), site.lines);
  EXPECT_EQ(namesIn(site.s / "kept"), std::set<std::string>{"script.bat"});
}

// A directory that can be listed but not searched hides every entry's
// attributes: the run ends as for an unreadable directory, nothing written.
TEST(HarmLoseNothing, DirectoryListableButNotSearchable) {
  Site site;
  site.disk.file("DATA/SUB/G.TXT", 1);
  site.tape.file(R"(\BACKUP\SUB\G.TXT)", 0x20, 1);
  site.writeTape();
  // Root searches any directory: the run drops the capabilities that let it.
  auto asOwner = [] {
    if (geteuid() != 0) return;
    prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
  };
  const std::string sub = site.c + "/DATA/SUB";
  ASSERT_TRUE(setMode(sub, 0644));
  // /usr/bin/test -e on an entry of the directory, under the same drop.
  pid_t pid = fork();
  if (pid == 0) {
    asOwner();
    execl("/usr/bin/test", "test", "-e", (sub + "/G.TXT").c_str(), (char*)nullptr);
    _exit(2);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) {
    setMode(sub, 0755);
    GTEST_SKIP() << "this host lets the tests search a directory without search permission";
  }
  for (const char* mode : {"", "-a"}) {
    SCOPED_TRACE(mode);
    writeText(site.work + "/out", site.prior);
    std::vector<std::string> args = {"C:\\DATA\\", site.tdr(), "\\BACKUP", "out"};
    if (*mode) args.insert(args.begin(), mode);
    RunResult r = site.run(args, {}, asOwner);
    EXPECT_EQ(r.code, 255) << r.err;
    EXPECT_TRUE(hasLine(r.err, "can't read disk directory at 'C:\\DATA\\SUB", {})) << r.err;
    EXPECT_EQ(site.out(), site.prior);
    EXPECT_FALSE(site.indexLeft());
  }
  setMode(sub, 0755);
}

// Host names equal but for case: both passes see the one name the listing
// reports (the upper-case one, else the smallest), so the tape's lower-case
// name is compared with that entry's contents.
TEST(HarmLoseNothing, CaseEqualHostNames) {
  struct {
    const char* what;
    const char* oldName;  // equal to the tape's entry
    const char* newName;  // reported, changed since
  } cases[] = {
      {"upper-case name reported", "readme", "README"},
      {"smallest name reported", "readme", "Readme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Site site;
    site.disk.file(std::string("DATA/") + c.oldName, 4);
    site.disk.file(std::string("DATA/") + c.newName, 9);
    site.tape.file(R"(\BACKUP\readme)", 0x20, 4);
    site.writeTape();
    RunResult r = site.run({"C:\\DATA\\", site.tdr(), "\\BACKUP", "out"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(
        hasLine(r.err, "skipping '" + site.c + "/DATA/" + c.oldName + "': same DOS name", {}))
        << r.err;
    EXPECT_EQ(site.out(), crlf({R"( DEL tp:\BACKUP\F.TXT)", R"( DEL tp:\BACKUP\readme)",
                                R"(copy C:\DATA\F.TXT tp:\BACKUP\F.TXT /R/H/O)",
                                R"(copy C:\DATA\README tp:\BACKUP\README /R/H/O)"}));
  }
}

// Started with its standard streams closed, the run puts nothing of its
// own into the files it opens: the script holds the lines alone.
TEST(HarmLoseNothing, ClosedStandardStreams) {
  Site site;
  site.disk.file("DATA/A:B", 1);  // a warning for standard error
  site.writeTape();
  const std::string tdrBytes = readText(site.tdr());
  for (const char* mode : {"", "-a"}) {
    SCOPED_TRACE(mode);
    writeText(site.work + "/out", *mode ? site.prior : "");
    std::vector<std::string> args = {"C:\\DATA\\", site.tdr(), "\\BACKUP", "out"};
    if (*mode) args.insert(args.begin(), mode);
    RunResult r = site.run(args, {}, [] {
      close(0);
      close(1);
      close(2);
    });
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(site.out(), (*mode ? site.prior : "") + site.lines);
    EXPECT_EQ(readText(site.tdr()), tdrBytes);
    EXPECT_FALSE(site.indexLeft());
  }
}

// --- Refuse what cannot give a sound script -------------------------------

// Each a clear message naming what is wrong, exit 255, nothing written.
TEST(HarmRefuse, ArgumentsNoScriptCouldServe) {
  Site site;
  site.disk.file("MY DATA/F.TXT", 3);
  site.tape.file(R"(\A B\F1.TXT)", 0x20, 1);
  site.writeTape();
  const std::string img = makeFloppy(site.s);
  writeText(site.work + "/blank.lst", "\\\r\n");
  const std::string at = "image '" + img;
  struct {
    const char* what;
    std::vector<std::string> args;  // the out-file is added
    std::string needle;             // some line holds it
    std::vector<std::string> env = {};
  } cases[] = {
      {"disk directory holding a blank", {"C:\\MY DATA\\", site.tdr(), "\\BACKUP"}, "MY DATA"},
      {"tdr-dir holding a blank", {"C:\\DATA\\", site.tdr(), "\\A B"}, "\\A B"},
      {"tdr-dir without its leading backslash", {"C:\\DATA\\", site.tdr(), "BACKUP"}, "BACKUP"},
      // An unset variable, not the tape root ('\\').
      {"empty tdr-dir", {"C:\\DATA\\", site.tdr(), ""}, "bad tape directory ''"},
      {"tdr-dir with the script's prefix",
       {"C:\\DATA\\", site.tdr(), "tp:\\BACKUP"},
       "TP:\\BACKUP"},
      {"tdr-dir with two trailing backslashes",
       {"C:\\DATA\\", site.tdr(), "\\BACKUP\\\\"},
       "\\BACKUP\\"},
      {"tdr-dir with an empty component", {"C:\\DATA\\", site.tdr(), "\\\\BACKUP"}, "\\\\BACKUP"},
      {"tdr-dir ending in .", {"C:\\DATA\\", site.tdr(), "\\BACKUP\\."}, "\\BACKUP\\."},
      {"tdr-dir ending in ..", {"C:\\DATA\\", site.tdr(), "\\BACKUP\\.."}, "\\BACKUP\\.."},
      {"tdr-dir with a wildcard", {"C:\\DATA\\", site.tdr(), "\\BACKUP\\*"}, "\\BACKUP\\*"},
      {"tdr-dir with a ?", {"C:\\DATA\\", site.tdr(), "\\BACK?P"}, "\\BACK?P"},
      {"tdr-dir with a /", {"C:\\DATA\\", site.tdr(), "\\BACKUP/X"}, "\\BACKUP/X"},
      {"tdr-dir with a :", {"C:\\DATA\\", site.tdr(), "\\BACKUP:"}, "\\BACKUP:"},
      {"tdr-dir that is a file on the tape",
       {"C:\\DATA\\", site.tdr(), "\\BACKUP\\F.TXT"},
       "bad tape directory '\\BACKUP\\F.TXT': '\\BACKUP\\F.TXT' is a file on the tape"},
      {"tdr-dir below a file on the tape",
       {"C:\\DATA\\", site.tdr(), "\\backup\\f.txt\\SUB"},
       "'\\BACKUP\\F.TXT' is a file on the tape"},
      {"unmapped drive", {"Q:\\TMP\\", site.tdr(), "\\BACKUP"}, "TDRDIFF_DRIVE_Q"},
      {"unmapped drive, lower case", {"q:\\tmp\\", site.tdr(), "\\BACKUP"}, "TDRDIFF_DRIVE_Q"},
      {"empty exclusion", {"-x", "C:\\DATA\\", site.tdr(), "\\BACKUP"}, ""},
      {"exclusion of a backslash", {"-x\\", "C:\\DATA\\", site.tdr(), "\\BACKUP"}, ""},
      {"exclusion of blanks", {"-x  ", "C:\\DATA\\", site.tdr(), "\\BACKUP"}, ""},
      {"empty exclusion in an indirect file",
       {"-x@blank.lst", "C:\\DATA\\", site.tdr(), "\\BACKUP"},
       ""},
      {"image volume @0",
       {"D:\\DATA\\", site.tdr(), "\\BACKUP"},
       at,
       {"TDRDIFF_DRIVE_D=" + img + "@0"}},
      {"image volume @-1",
       {"D:\\DATA\\", site.tdr(), "\\BACKUP"},
       at,
       {"TDRDIFF_DRIVE_D=" + img + "@-1"}},
      {"image volume @01",
       {"D:\\DATA\\", site.tdr(), "\\BACKUP"},
       at,
       {"TDRDIFF_DRIVE_D=" + img + "@01"}},
      {"image volume @1x",
       {"D:\\DATA\\", site.tdr(), "\\BACKUP"},
       at,
       {"TDRDIFF_DRIVE_D=" + img + "@1x"}},
      {"image volume @",
       {"D:\\DATA\\", site.tdr(), "\\BACKUP"},
       at,
       {"TDRDIFF_DRIVE_D=" + img + "@"}},
      {"image volume past the range",
       {"D:\\DATA\\", site.tdr(), "\\BACKUP"},
       at,
       {"TDRDIFF_DRIVE_D=" + img + "@99999999999"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(site.work + "/out", site.prior);
    std::vector<std::string> args = c.args;
    args.push_back("out");
    RunResult r = site.run(args, c.env);
    EXPECT_EQ(r.code, 255) << r.err;
    EXPECT_NE(r.err, "");
    EXPECT_TRUE(hasLine(r.err, "", {c.needle})) << r.err;
    EXPECT_EQ(site.out(), site.prior);
    EXPECT_FALSE(site.indexLeft());
  }

  // A path without a drive still starts at the host root.
  std::string dos = site.c + "/DATA/";
  for (char& ch : dos)
    if (ch == '/') ch = '\\';
  RunResult r = site.run({dos, site.tdr(), "\\BACKUP", "out"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::string up = dos;
  for (char& ch : up)
    if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 'a' + 'A');
  EXPECT_EQ(site.out(),
            crlf({R"( DEL tp:\BACKUP\F.TXT)", "copy " + up + R"(F.TXT tp:\BACKUP\F.TXT /R/H/O)"}));
}

// --- Say what was left out ------------------------------------------------

// Each run goes on and ends 0; standard error says what got no line.
TEST(HarmLeftOut, EntriesWithoutALineAreNamed) {
  struct Case {
    const char* what;
    std::function<void(const DiskTree&)> disk;  // under DATA/
    std::function<void(TapeTree&)> tape;
    std::vector<std::string> head;  // options, before the four arguments
    std::vector<std::string> tail;  // after them
    std::vector<std::string> env;
    std::string want;                              // the script
    std::vector<std::vector<std::string>> warned;  // lines beginning "skipping" holding these
    std::vector<std::string> said;                 // some line holds each
    const char* tdrDir = "\\BACKUP";
  };
  const std::string base =
      crlf({R"( DEL tp:\BACKUP\F.TXT)", R"(copy C:\DATA\F.TXT tp:\BACKUP\F.TXT /R/H/O)"});
  const std::string c = "@C@";  // stands for drive C:'s host directory
  const Case cases[] = {
      {"tape and disk entries holding a blank",
       [](const DiskTree& d) {
         d.file("MY FILE.TXT", 2);
         d.dir("NEW DIR");
       },
       [](TapeTree& t) {
         t.file(R"(\BACKUP\MY FILE.TXT)", 0x20, 1);
         t.file(R"(\BACKUP\OLD FILE)", 0x20, 1);
         t.file(R"(\BACKUP\OLD DIR\X)", 0x20, 1);
       },
       {},
       {},
       {},
       base,
       {{"OLD FILE"}, {"OLD DIR"}, {"NEW DIR"}, {"MY FILE.TXT"}},
       {}},
      {"host names beginning with a dot",
       [](const DiskTree& d) {
         d.file(".profile", 1);
         d.dir(".git/objects");
       },
       [](TapeTree&) {},
       {},
       {},
       {},
       base,
       {{c + "/DATA/.profile': not a DOS name"}, {c + "/DATA/.git': not a DOS name"}},
       {}},
      {"tape name beginning with a dot, changed on disk",
       [](const DiskTree& d) { d.file(".PRO", 2); },
       [](TapeTree& t) { t.file(R"(\BACKUP\.PRO)", 0x20, 1); },
       {},
       {},
       {},
       base,
       {{"tape entry '\\BACKUP\\.PRO': not a usable name"}, {c + "/DATA/.PRO': not a DOS name"}},
       {}},
      {"a name listed twice in a tape directory",
       [](const DiskTree& d) { d.file("README", 5); },
       [](TapeTree& t) {
         t.file(R"(\BACKUP\README)", 0x20, 5);
         t.file(R"(\BACKUP\README)", 0x20, 6);
       },
       {},
       {},
       {},
       base,
       {{"README"}},
       {}},
      {"a name listed twice, in two spellings",
       [](const DiskTree& d) { d.file("README", 5); },
       [](TapeTree& t) {
         t.file(R"(\BACKUP\README)", 0x20, 5);
         t.file(R"(\BACKUP\readme)", 0x20, 6);
       },
       {},
       {},
       {},
       base,
       {{"readme"}},
       {}},
      {"a name listed twice, in two spellings beyond ASCII",
       [](const DiskTree& d) { d.file("ОТЧЕТ", 5); },
       [](TapeTree& t) {
         t.file("\\BACKUP\\\x8E\x92\x97\x85\x92", 0x20, 5);  // ОТЧЕТ in 866's bytes
         t.file("\\BACKUP\\\xAE\xE2\xE7\xA5\xE2", 0x20, 6);  // отчет
       },
       {},
       {},
       {"TDRDIFF_CODEPAGE=866"},
       base,
       {{"'\\BACKUP\\отчет': listed twice"}},
       {}},
      {"a directory listed twice in a tape directory",
       [](const DiskTree& d) { d.file("DOCS/A", 1); },
       [](TapeTree& t) {
         t.file(R"(\BACKUP\DOCS\A)", 0x20, 1);
         t.file(R"(\BACKUP\DOCS\GONE)", 0x20, 1);
         t.file(R"(\BACKUP\DOCS\SUB\OLD)", 0x20, 1);
         t.file(R"(\BACKUP\docs\B)", 0x20, 1);
       },
       {},
       {},
       {},
       base,
       {{"'\\BACKUP\\docs': listed twice"}},
       {}},
      {"a directory listed twice, changed on disk",
       [](const DiskTree& d) { d.file("DOCS/A", 1); },
       [](TapeTree& t) {
         t.dir(R"(\BACKUP\DOCS)", 0x11);
         t.file(R"(\BACKUP\DOCS\A)", 0x20, 1);
         t.file(R"(\BACKUP\docs\B)", 0x20, 1);
       },
       {},
       {},
       {},
       crlf({R"( DEL tp:\BACKUP\F.TXT)", R"(copydir C:\DATA\DOCS tp:\BACKUP\DOCS /R/H/O)",
             R"(copy C:\DATA\F.TXT tp:\BACKUP\F.TXT /R/H/O)"}),
       {{"'\\BACKUP\\docs': listed twice"}},
       {}},
      {"a directory above tdr-dir listed twice",
       [](const DiskTree& d) { d.file("G", 1); },
       [](TapeTree& t) {
         t.file(R"(\A\B\G)", 0x20, 1);
         t.file(R"(\a\B\G)", 0x20, 2);
         t.file(R"(\a\B\GONE)", 0x20, 1);
       },
       {},
       {},
       {},
       crlf({R"(copy C:\DATA\F.TXT tp:\A\B\F.TXT /R/H/O)"}),
       {{"'\\a': listed twice"}},
       {},
       "\\A\\B"},
      {"a file and a directory of one name, a directory on disk",
       [](const DiskTree& d) { d.file("X/Y", 1); },
       [](TapeTree& t) {
         t.file(R"(\BACKUP\x)", 0x20, 1);
         t.file(R"(\BACKUP\X\Y)", 0x20, 1);
       },
       {},
       {},
       {},
       crlf({R"( DEL tp:\BACKUP\F.TXT)", R"(copy C:\DATA\F.TXT tp:\BACKUP\F.TXT /R/H/O)",
             R"(copydir C:\DATA\X tp:\BACKUP\X /R/H/O)"}),
       {{"'\\BACKUP\\X': listed twice"}},
       {}},
      {"a file and a directory of one name, the file on disk",
       [](const DiskTree& d) { d.file("X", 1); },
       [](TapeTree& t) {
         t.file(R"(\BACKUP\X)", 0x20, 1);
         t.file(R"(\BACKUP\X\Y)", 0x20, 1);
       },
       {},
       {},
       {},
       base,
       {{"'\\BACKUP\\X': listed twice"}},
       {}},
      {"tdr-dir not on the tape",
       [](const DiskTree& d) { d.file("SUB/G", 1); },
       [](TapeTree&) {},
       {},
       {},
       {},
       crlf({R"(MD tp:\NEW)", R"(copy C:\DATA\F.TXT tp:\NEW\F.TXT /R/H/O)",
             R"(copydir C:\DATA\SUB tp:\NEW\SUB /R/H/O)"}),
       {},
       {"\\NEW"},
       "\\NEW"},
      {"tdr-dir beyond ASCII not on the tape",
       [](const DiskTree&) {},
       [](TapeTree&) {},
       {},
       {},
       {"TDRDIFF_CODEPAGE=866"},
       crlf({"MD tp:\\\x80\x90\x95\x88\x82",  // АРХИВ in 866's bytes
             "copy C:\\DATA\\F.TXT tp:\\\x80\x90\x95\x88\x82\\F.TXT /R/H/O"}),
       {},
       {"tape directory '\\АРХИВ' is not on the tape"},
       "\\архив"},
      {"an extra argument",
       [](const DiskTree&) {},
       [](TapeTree&) {},
       {},
       {"extra"},
       {},
       base,
       {},
       {"extra"}},
      {"an option after the arguments does not act",
       [](const DiskTree&) {},
       [](TapeTree&) {},
       {},
       {"-c"},
       {},
       base,
       {},
       {"-c"}},
      {"TDRDIFF_THREADS not a number",
       [](const DiskTree&) {},
       [](TapeTree&) {},
       {},
       {},
       {"TDRDIFF_THREADS=abc"},
       base,
       {},
       {"TDRDIFF_THREADS"}},
      {"TDRDIFF_THREADS 0",
       [](const DiskTree&) {},
       [](TapeTree&) {},
       {},
       {},
       {"TDRDIFF_THREADS=0"},
       base,
       {},
       {"TDRDIFF_THREADS"}},
      {"TDRDIFF_THREADS 65",
       [](const DiskTree&) {},
       [](TapeTree&) {},
       {},
       {},
       {"TDRDIFF_THREADS=65"},
       base,
       {},
       {"TDRDIFF_THREADS"}},
      {"TDRDIFF_THREADS negative",
       [](const DiskTree&) {},
       [](TapeTree&) {},
       {},
       {},
       {"TDRDIFF_THREADS=-2"},
       base,
       {},
       {"TDRDIFF_THREADS"}},
      {"TDRDIFF_THREADS with a tail",
       [](const DiskTree&) {},
       [](TapeTree&) {},
       {},
       {},
       {"TDRDIFF_THREADS=4x"},
       base,
       {},
       {"TDRDIFF_THREADS"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Site site;
    site.disk.dir("DATA");
    k.disk(DiskTree(site.c + "/DATA"));
    k.tape(site.tape);
    site.writeTape();
    std::vector<std::string> args = k.head;
    args.insert(args.end(), {"C:\\DATA\\", site.tdr(), k.tdrDir, "out"});
    args.insert(args.end(), k.tail.begin(), k.tail.end());
    RunResult r = site.run(args, k.env);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(site.out(), k.want);
    EXPECT_NE(r.err, "");
    for (std::vector<std::string> w : k.warned) {
      for (std::string& p : w)
        if (p.rfind(c, 0) == 0) p = site.c + p.substr(c.size());
      EXPECT_TRUE(hasLine(r.err, "skipping ", w)) << w[0] << " in\n" << r.err;
    }
    for (const std::string& s : k.said)
      EXPECT_TRUE(hasLine(r.err, "", {s})) << s << " in\n" << r.err;
    EXPECT_FALSE(site.indexLeft());
  }
}

// Short names in an image that DOS would not take on a command line: left
// out with the image's own warning, as the tape side leaves them out.
TEST(HarmLeftOut, ImageNamesNoCommandLineTakes) {
  ScratchDir s;
  const std::string img = s / "vol.img";
  makeVolume(img, 12, 1440);
  FatVol v{img, s.path};
  v.file("OK.TXT", 1);
  const char* bad[] = {"X/Y", "X|Y", "X>Y"};
  for (int i = 0; i < 3; i++) v.file("XQ" + std::to_string(i), 1);
  // Each XQn becomes one of the names mtools would not make.
  std::vector<uint8_t> b = fileBytes(img);
  for (int i = 0; i < 3; i++) {
    std::string name11 = "XQ" + std::to_string(i) + "        ";
    auto it = std::search(b.begin(), b.end(), name11.begin(), name11.end());
    ASSERT_NE(it, b.end()) << name11;
    std::string raw = std::string(bad[i]) + "        ";
    patchBytes(img, (uint64_t)(it - b.begin()), std::vector<uint8_t>(raw.begin(), raw.end()));
  }
  TapeTree t;
  t.dir("\\BACKUP");
  t.write(s / "t.tdr");
  fs::create_directories(s / "work");
  RunResult r = spawn("tdrdiff", {"C:\\", s / "t.tdr", "\\BACKUP", "out"}, s / "work",
                      {"TDRDIFF_DRIVE_C=" + img});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readText(s / "work/out"), crlf({R"(copy C:\OK.TXT tp:\BACKUP\OK.TXT /R/H/O)"}));
  for (const char* n : bad)
    EXPECT_TRUE(hasLine(r.err, "skipping '", {n, "not a DOS name"})) << n << " in\n" << r.err;
}

// --- Clear words ----------------------------------------------------------

// The failure's own first line as it stands, then the file and the host's
// reason.
TEST(HarmClearWords, FailuresSayWhichFileAndWhy) {
  Site site;
  site.writeTape();
  writeText(site.work + "/short.tdr", "too short");
  fs::create_directories(site.work + "/dir.tdr");
  struct {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string first;                  // the first line of standard error
    std::vector<std::string> then;      // the rest holds each
    std::function<void()> before = {};  // in the working directory
  } cases[] = {
      {"out-file in a missing directory",
       {"C:\\DATA\\", site.tdr(), "\\BACKUP", "nodir/s.txt"},
       255,
       "can't open output file",
       {"nodir/s.txt", "No such file or directory"}},
      {"missing TDR file",
       {"C:\\DATA\\", "none.tdr", "\\BACKUP", "out"},
       1,
       "Can't open TDR file none.tdr",
       {"none.tdr", "No such file or directory"}},
      {"TDR file that is a directory",
       {"C:\\DATA\\", "dir.tdr", "\\BACKUP", "out"},
       1,
       "Can't read TDR file",
       {"dir.tdr", "Is a directory"}},
      {"TDR file too short",
       {"C:\\DATA\\", "short.tdr", "\\BACKUP", "out"},
       1,
       "Can't read TDR file",
       {"short.tdr"}},
      {"missing indirect file",
       {"-x@nolist", "C:\\DATA\\", site.tdr(), "\\BACKUP", "out"},
       255,
       "can't open indirect file nolist",
       {"No such file or directory"}},
      {"index file left by another run",
       {"C:\\DATA\\", site.tdr(), "\\BACKUP", "out"},
       255,
       "class bTree: file already exist",
       {"can't create temporary b-tree\n", site.work, kIndex},
       [&] { writeText(site.work + "/" + kIndex, "someone's"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(site.work + "/out", site.prior);
    if (c.before) c.before();
    RunResult r = site.run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::vector<std::string> l = linesOf(r.err);
    EXPECT_GE(l.size(), 2u) << r.err;
    EXPECT_EQ(l.empty() ? "" : l[0], c.first);
    std::string rest = r.err.substr(l.empty() ? 0 : l[0].size() + 1);
    for (const std::string& p : c.then)
      EXPECT_NE(rest.find(p), std::string::npos) << p << " in\n" << r.err;
    EXPECT_EQ(site.out(), site.prior);
    std::remove((site.work + "/" + kIndex).c_str());
  }
}

// --help alone: the usage text, then every option, variable and exit code,
// exit 0; --version: the version, exit 0. For each program.
TEST(HarmClearWords, HelpAndVersion) {
  struct {
    const char* prog;
    std::string usage;               // as the program's usage error gives it
    std::vector<std::string> after;  // each later in the help
  } cases[] = {
      {"tdrdiff",
       "Usage: tdrdiff [-cx] disk-directory tdr-file tdr-dir out-file\n"
       "\t-xdir - exclude path (specify relative path)\n"
       "\t        for indirect file use @filename\n"
       "\t-c - don't delete files from the tape\n"
       "\t-a - append commands to output file\n"
       "\t-s - silent\n"
       "\n"
       "\terrorlevel 0 -> everything ok\n",
       {"-x@", "-c", "-a", "-s", "TDRDIFF_DRIVE_", "TDRDIFF_THREADS", "255", "128"}},
      {"tdrmake", "Usage: tdrmake [-f] DISK-DIR TDR-FILE [TAPE-DIR]\n", {"-f", "TDRDIFF_DRIVE_"}},
      {"tdrdump", "Usage: tdrdump TDR-FILE\n", {"1"}},
      {"bttool",
       "usage: bttool create FILE [PGSZ] | load FILE [CACHE] | find FILE | check FILE | dump "
       "FILE\n",
       {"create", "load", "find", "check", "dump", "1"}},
  };
  ScratchDir s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prog);
    RunResult r = spawn(c.prog, {"--help"}, s.path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    size_t at = r.out.find(c.usage);
    EXPECT_NE(at, std::string::npos) << r.out;
    std::string rest = at == std::string::npos ? "" : r.out.substr(at + c.usage.size());
    for (const std::string& a : c.after) EXPECT_NE(rest.find(a), std::string::npos) << a;
    r = spawn(c.prog, {"--version"}, s.path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("2.0"), std::string::npos) << r.out;
  }
}

// An indirect file may begin with a byte-order mark; a run of '*' matches
// as one does.
TEST(HarmClearWords, IndirectFileAndPatterns) {
  Site site;
  site.disk.file("DATA/SUB/G.TXT", 1);
  site.tape.file(R"(\BACKUP\SUB\G.TXT)", 0x20, 2);
  site.writeTape();
  const std::string sub = crlf(
      {R"( DEL tp:\BACKUP\SUB\G.TXT)", R"(copy C:\DATA\SUB\G.TXT tp:\BACKUP\SUB\G.TXT /R/H/O)"});
  writeText(site.work + "/bom.lst",
            "\xEF\xBB\xBF"
            "F.TXT\r\n");
  writeText(site.work + "/bom2.lst",
            "\xEF\xBB\xBF"
            "SUB\nF.TXT\n");
  std::string stars = "F" + std::string(65000, '*') + ".TXT";
  writeText(site.work + "/stars.lst", stars + "\r\n");
  struct {
    std::vector<std::string> opts;
    std::string want;
  } cases[] = {
      {{"-x@bom.lst"}, sub},   {{"-x@bom2.lst"}, ""}, {{"-xF**.T***"}, sub},
      {{"-x@stars.lst"}, sub}, {{"-x**F*"}, sub},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opts[0].substr(0, 20));
    std::vector<std::string> args = c.opts;
    args.insert(args.end(), {"C:\\DATA\\", site.tdr(), "\\BACKUP", "out"});
    RunResult r = site.run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(site.out(), c.want);
  }
}

}  // namespace

#endif  // _WIN32
