// tdrmake (a host tree to a TDR file) and tdrdump (a TDR file listed).
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/tdr_fixture.h"

namespace fs = std::filesystem;

namespace {

// 2020-05-06 07:08:10 local time: the runs' TZ=UTC on POSIX.
const time_t kStamp = localMoment(2020, 5, 6, 7, 8, 10, 0);

void stampFile(const std::string& p) { ASSERT_TRUE(setStamp(p, kStamp)) << p; }

void makeTree(const ScratchDir& d) {
  fs::create_directories(d / "data/Sub/Deeper");
  fs::create_directories(d / "data/empty");
  fs::create_directories(d / "data/.git");
  writeText(d / "data/a.txt", "abc");
  writeText(d / "data/Sub/f.txt", "0123456789");
  writeText(d / "data/Sub/Deeper/g", "");
  writeText(d / "data/.hidden", "x");
  writeText(d / "data/longername.txt", "x");
  fs::permissions(d / "data/a.txt", fs::perms::owner_write, fs::perm_options::remove);
  for (const char* p : {"data/a.txt", "data/Sub/f.txt", "data/Sub/Deeper/g", "data/Sub/Deeper",
                        "data/Sub", "data/empty"})
    stampFile(d / p);
}

const char kDump[] =
    "D..... 1980-00-00 00:00:00          0 \\\n"
    "D..... 1980-00-00 00:00:00          0 \\BACKUP\n"
    "D..... 1980-00-00 00:00:00          0 \\BACKUP\\DAY1\n"
    ".R..A. 2020-05-06 07:08:10          3 \\BACKUP\\DAY1\\A.TXT\n"
    "D..... 2020-05-06 07:08:10          0 \\BACKUP\\DAY1\\EMPTY\n"
    "D..... 2020-05-06 07:08:10          0 \\BACKUP\\DAY1\\SUB\n"
    "....A. 2020-05-06 07:08:10         10 \\BACKUP\\DAY1\\SUB\\F.TXT\n"
    "D..... 2020-05-06 07:08:10          0 \\BACKUP\\DAY1\\SUB\\DEEPER\n"
    "....A. 2020-05-06 07:08:10          0 \\BACKUP\\DAY1\\SUB\\DEEPER\\G\n";

// The tree's long and dot names are read as a POSIX host reads them.
TEST(TdrMake, SnapshotListedByTdrDump) {
  HOST_ONLY_POSIX();
  ScratchDir d;
  makeTree(d);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
  } cases[] = {
      {{d / "data", d / "t.tdr", "\\backup\\day1\\"}, {"TZ=UTC"}},
      {{"-f", "c:\\DATA", d / "t.tdr", "\\BACKUP\\DAY1"}, {"TZ=UTC", "TDRDIFF_DRIVE_C=" + d.path}},
  };
  for (const Case& c : cases) {
    RunResult m = runProg(binPath("tdrmake"), c.args, d.path, c.env);
    EXPECT_EQ(m.code, 0) << c.args[0] << m.err;
    EXPECT_NE(m.err.find("skipping '"), std::string::npos) << m.err;
    EXPECT_NE(m.err.find("skipping '" + d / "data/longername.txt" + "': not a DOS name\n"),
              std::string::npos)
        << m.err;
    RunResult r = runProg(binPath("tdrdump"), {d / "t.tdr"}, d.path, {"TZ=UTC"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kDump) << c.args[0];
    EXPECT_EQ(r.err, "");
  }
}

TEST(TdrMake, Errors) {
  ScratchDir d;
  fs::create_directories(d / "data");
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{d / "data"}, "Usage: tdrmake"},
      {{d / "none", d / "t.tdr"}, "tdrmake: can't find disk directory"},
      {{d / "data", d / "t.tdr", "\\TOOLONGNAME"}, "tdrmake: tape directory name 'TOOLONGNAME'"},
      {{d / "data", d / "no/t.tdr"}, "tdrmake: can't write"},
  };
  for (const Case& c : cases) {
    RunResult r = runProg(binPath("tdrmake"), c.args, d.path);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
}

#ifndef _WIN32
// A directory the host cannot read (a path longer than it allows) looks
// empty to the search: no TDR file is written that lists it so. The path
// shown keeps disk-dir as it was given, in UTF-8.
TEST(TdrMake, UnreadableDirectoryWritesNoFile) {
  ScratchDir d;
  const std::string top = d / "Документы";
  fs::create_directories(top);
  makeDeepChain(top, 480);
  RunResult r = runProg(binPath("tdrmake"), {top, d / "t.tdr"}, d.path);
  removeDeepChain(top, 480);
  EXPECT_EQ(r.code, 1);
  std::string dosTop = top;
  std::replace(dosTop.begin(), dosTop.end(), '/', '\\');
  const std::string want = "\ntdrmake: can't read disk directory at '" + dosTop + "\\LEVEL100\\";
  EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(d / "t.tdr"));
}
#endif

// A TDR file that cannot be written whole (here: past the file-size
// limit) is not left behind, where the next try without -f would take it
// for a tape's; and with -f the file there (perhaps a tape's only copy)
// stays as it was, through a link too.
TEST(TdrMake, FileCutShortIsRemoved) {
  HOST_ONLY_POSIX();
  ScratchDir d;
  fs::create_directories(d / "data");
  for (int i = 0; i < 40; i++) writeText(d / ("data/f" + std::to_string(i)), "");
  const std::string old = "an old TDR file";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool there;
  } cases[] = {
      {"new file", {d / "data", d / "t.tdr"}, false},
      {"over a file", {"-f", d / "data", d / "t.tdr"}, true},
      {"over a link", {"-f", d / "data", d / "link.tdr"}, true},
  };
  fs::create_symlink("t.tdr", d / "link.tdr");
  for (const Case& c : cases) {
    fs::remove(d / "t.tdr");
    if (c.there) writeText(d / "t.tdr", old);
    std::vector<std::string> args = {"-c", "ulimit -f 1; exec \"$0\" \"$@\"", binPath("tdrmake")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runProg("/bin/sh", args, d.path);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.err, "tdrmake: can't write '" + c.args.back() + "'\n") << c.name;
    EXPECT_EQ(fs::exists(d / "t.tdr"), c.there) << c.name;
    if (c.there) {
      EXPECT_EQ(readText(d / "t.tdr"), old) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(d / "link.tdr")) << c.name;
    EXPECT_FALSE(fs::exists(d / "t.tdr.new")) << c.name;
  }
  // Written whole, it takes the old one's place, where the link leads.
  RunResult r = runProg(binPath("tdrmake"), {"-f", d / "data", d / "link.tdr"}, d.path);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(d / "link.tdr"));
  EXPECT_EQ(fs::file_size(d / "t.tdr"), (uintmax_t)(kTdrHdrSz + kTdrDirSz + 40 * kTdrEntSz));
  EXPECT_FALSE(fs::exists(d / "t.tdr.new"));
}

// --help alone: the usage text, then every option, variable and exit code;
// --version alone: the version. Exit 0, nothing on standard error or on
// disk. Among other arguments they are neither.
TEST(TdrTools, HelpAndVersion) {
  ScratchDir d;
  struct Case {
    const char* prog;
    std::string usage;  // as the usage error gives it, and its first line
    std::vector<std::string> words;
  } cases[] = {
      {"tdrmake",
       "Usage: tdrmake [-f] DISK-DIR TDR-FILE [TAPE-DIR]\n",
       {"\t--help ", "\t--version ", "\tTDRDIFF_DRIVE_X ", "\tTDRDIFF_CODEPAGE ", "\tTZ ", "\t0 ",
        "\t1 "}},
      {"tdrdump",
       "Usage: tdrdump TDR-FILE\n",
       {"\t-r ", "\t--help ", "\t--version ", "\tTDRDIFF_CODEPAGE ", "\t0 ", "\t1 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prog);
    RunResult r = runProg(binPath(c.prog), {"--help"}, d.path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    RunResult bad = runProg(binPath(c.prog), {}, d.path);
    EXPECT_EQ(bad.code, 1);
    ASSERT_EQ(bad.err.compare(0, c.usage.size(), c.usage), 0) << bad.err;
    ASSERT_EQ(r.out.compare(0, bad.err.size(), bad.err), 0) << r.out;
    for (const std::string& w : c.words)
      EXPECT_NE(r.out.find(w, bad.err.size()), std::string::npos) << w << " in\n" << r.out;
    r = runProg(binPath(c.prog), {"--version"}, d.path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex(std::string(c.prog) + " \\(tdrdiff\\) 2\\.0\\.[0-9]+\n")))
        << r.out;
    for (const char* a : {"--help", "--version"}) {
      r = runProg(binPath(c.prog), {a, "x", "y"}, d.path);
      EXPECT_EQ(r.code, 1) << a;
      EXPECT_EQ(r.out, "") << a;
    }
  }
  EXPECT_TRUE(fs::is_empty(d.path));
}

TEST(TdrDump, BadInputGetsAClearError) {
  ScratchDir d;
  TdrBuild ok;
  ok.dir(0, "").file("A.TXT").dir(1, "SUB").file("B.TXT");
  TdrBuild jump;
  jump.dir(0, "").dir(2, "X");
  TdrBuild twoDirs;
  twoDirs.dir(0, "").dir(1, "SUB");
  TdrBuild past;
  past.dir(0, "").file("A.TXT");
  past.img.dirs[0].firstFile = 9;
  struct Case {
    const char* name;
    TdrBuild tdr;
    size_t cut;
    std::string out, err;
  } cases[] = {
      {"short header", ok, 50, "", "shorter than its 116-byte header\n"},
      {"record cut", twoDirs, kTdrHdrSz + 60, "D..... 1980-00-00 00:00:00          0 \\\n",
       "directory record cut short at area offset 40\n"},
      {"level jump", jump, (size_t)-1, "D..... 1980-00-00 00:00:00          0 \\\n",
       "directory record deeper than its parent at area offset 40\n"},
      {"entry past the end", past, (size_t)-1, "D..... 1980-00-00 00:00:00          0 \\\n",
       "file entry beyond the end of the file: index 9\n"},
  };
  for (const Case& c : cases) {
    c.tdr.write(d / "t.tdr", c.cut);
    RunResult r = runProg(binPath("tdrdump"), {d / "t.tdr"}, d.path);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "tdrdump: " + (d / "t.tdr") + ": " + c.err) << c.name;
  }
  RunResult r = runProg(binPath("tdrdump"), {d / "none"}, d.path);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "tdrdump: can't open '" + (d / "none") + "'\n");
  // A directory opens on a POSIX host but cannot be read: not "shorter".
  if (!kWinHost) {
    r = runProg(binPath("tdrdump"), {d.path}, d.path);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "tdrdump: " + d.path + ": Is a directory\n");
  }
}

// A listing that cannot be written whole is a failure, not exit 0.
TEST(TdrDump, ListingNotWrittenFails) {
  HOST_ONLY_POSIX();
  ScratchDir d;
  TdrBuild b;
  b.dir(0, "").file("A.TXT");
  b.write(d / "t.tdr");
  RunResult r = runProg(
      "/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", binPath("tdrdump"), d / "t.tdr"}, d.path);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "tdrdump: can't write the listing\n");
}

}  // namespace
