// tdrapply: the script reader, the lines that do not fit a tape (each with
// its message and code), the summary, the list and the tape after.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tool/scriptread.h"

namespace {

TEST(ScriptRead, Lines) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},                      // LF alone, and a last line without an end
      {"a\r\n\r\n\nb\r", {"a", "", "", "b\r"}},  // blank lines; a CR not before LF stays
      {"\r\r\n", {"\r"}},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    std::vector<std::string> got;
    size_t pos = 0, start, len;
    while (nextLine(t, &pos, &start, &len)) got.push_back(t.substr(start, len));
    EXPECT_EQ(got, c.lines) << c.text;
  }
}

TEST(ScriptRead, Shapes) {
  struct Case {
    const char* line;
    int cmd;  // -1: not a script line
    const char* disk = "";
    const char* tape = "";
  } cases[] = {
      {" DEL tp:\\B\\F.TXT", kCmdDel, "", "\\B\\F.TXT"},
      {" DEL tp:\\B\\F.TXT /R", kCmdDel, "", "\\B\\F.TXT"},
      {" DEL tp:\\B\\F.TXT /H/R", kCmdDel, "", "\\B\\F.TXT"},
      {" RD tp:\\B\\OLD /C/R/H", kCmdRd, "", "\\B\\OLD"},
      {"MD tp:\\B", kCmdMd, "", "\\B"},
      {"MD tp:", kCmdMd, "", ""},  // tdr-dir the tape root
      {"copy C:\\D\\N.C tp:\\B\\N.C /R/H/O", kCmdCopy, "C:\\D\\N.C", "\\B\\N.C"},
      {"copydir C:\\D\\P tp:\\B\\P /R/H/O", kCmdCopyDir, "C:\\D\\P", "\\B\\P"},
      {"DEL tp:\\B\\F.TXT", -1},          // the delete word has its blank
      {" del tp:\\B\\F.TXT", -1},         // words are as written
      {" DEL tp:\\B\\F.TXT /C/R/H", -1},  // another word's suffix
      {" DEL tp:\\B\\F.TXT /R ", -1},     // trailing blank
      {" RD tp:\\B\\OLD", -1},            // suffix missing
      {" DEL \\B\\F.TXT", -1},            // no "tp:"
      {" DEL tp:", -1},                   // empty tape path
      {"MD tp:\\B /R/H/O", -1},
      {"copy tp:\\B\\N.C /R/H/O", -1},  // no disk path
      {"copy  C:\\N.C tp:\\B\\N.C /R/H/O", -1},
      {"copy C:\\D\\N.C tp:\\B\\N.C", -1},
      {"copy C:\\D\\*.C tp:\\B\\N.C /R/H/O", -1},  // a wildcard is no one disk entry
      {"copy C:\\D\\N.C tp:\\B\\N.C\t/R/H/O", -1},
      {"copydirC:\\D\\P tp:\\B\\P /R/H/O", -1},
      {" DEL tp:\\B\\F\x01.TXT", -1},
      {"garbage", -1},
  };
  for (const Case& c : cases) {
    ScriptLine l;
    std::string s = c.line;
    int ok = readScriptLine(s.data(), s.size(), &l);
    EXPECT_EQ(ok, c.cmd >= 0) << c.line;
    if (!ok || c.cmd < 0) continue;
    EXPECT_EQ(l.cmd, c.cmd) << c.line;
    EXPECT_EQ(l.disk, c.disk) << c.line;
    EXPECT_EQ(l.tape, c.tape) << c.line;
  }
}

// The tape: \BACKUP with A.TXT, R.TXT (read-only), SUB\F.TXT and
// OLD\G.DAT, OLD\DEEP\H. The disk: C:\DATA with A.TXT (changed), NEW.TXT
// and PICS\P.BMP, PICS\Q\R.BMP; every stamp 2020-05-06 07:08:10.
struct Fixture {
  ScratchDir s;
  std::string tdr = s / "tape.tdr";
  Fixture() {
    Stamp st;
    TdrBuild b;
    b.dir(0, "")
        .dir(1, "BACKUP")
        .file("A.TXT", 0x20, st.time(), st.date(), 100)
        .file("R.TXT", 0x21, st.time(), st.date(), 5)
        .dir(2, "SUB")
        .file("F.TXT", 0x20, st.time(), st.date(), 2000)
        .dir(2, "OLD")
        .file("G.DAT", 0x20, st.time(), st.date(), 3000)
        .dir(3, "DEEP")
        .file("H", 0x20, st.time(), st.date(), 10);
    b.write(tdr);
    DiskTree d(s / "c/DATA");
    d.file("A.TXT", 150);
    d.file("NEW.TXT", 7);
    d.file("PICS/P.BMP", 20);
    d.file("PICS/Q/R.BMP", 30);
    for (const char* p : {"PICS/Q", "PICS", ""}) d.stamp(p, st);
  }
  RunResult apply(const std::string& script, std::vector<std::string> args = {}) {
    writeText(s / "s.txt", script);
    args.push_back("s.txt");
    args.push_back(tdr);
    return runProg(binPath("tdrapply"), args, s.path,
                   {std::string("TZ=") + kE2eTz, "TDRDIFF_DRIVE_C=" + s.path + "/c"});
  }
};

TEST(TdrApply, Misfits) {
  Fixture f;
  struct Case {
    std::vector<std::string> lines;
    int code;
    const char* err;  // the first line on standard error
  } cases[] = {
      {{"copy it all"}, 10, "s.txt:1: not a script line"},
      {{" DEL tp:BACKUP\\A.TXT"}, 11, "s.txt:1: DEL tp:BACKUP\\A.TXT: outside the TDR's root"},
      {{" DEL tp:\\BACKUP\\..\\A.TXT"},
       11,
       "s.txt:1: DEL tp:\\BACKUP\\..\\A.TXT: outside the TDR's root"},
      {{" RD tp:\\ /C/R/H"}, 11, "s.txt:1: RD tp:\\: the tape root itself"},
      {{" DEL tp:\\BACKUP\\NONE.TXT"}, 12, "s.txt:1: DEL tp:\\BACKUP\\NONE.TXT: not on the tape"},
      {{" RD tp:\\BACKUP\\NO\\SUB /C/R/H"},
       12,
       "s.txt:1: RD tp:\\BACKUP\\NO\\SUB: not on the tape"},
      // A stale script: what it removes was removed already.
      {{" DEL tp:\\BACKUP\\A.TXT", "", " DEL tp:\\BACKUP\\A.TXT"},
       12,
       "s.txt:3: DEL tp:\\BACKUP\\A.TXT: not on the tape"},
      {{" RD tp:\\BACKUP\\A.TXT /C/R/H"},
       13,
       "s.txt:1: RD tp:\\BACKUP\\A.TXT: a file, not a directory"},
      {{" DEL tp:\\BACKUP\\SUB"}, 13, "s.txt:1: DEL tp:\\BACKUP\\SUB: a directory, not a file"},
      {{"MD tp:\\BACKUP\\sub"},
       14,
       "s.txt:1: MD tp:\\BACKUP\\sub: a directory of that name is there"},
      {{"MD tp:\\BACKUP\\A.TXT"},
       14,
       "s.txt:1: MD tp:\\BACKUP\\A.TXT: a file of that name is there"},
      {{"copy C:\\DATA\\GONE.TXT tp:\\BACKUP\\GONE.TXT /R/H/O"},
       15,
       "s.txt:1: copy tp:\\BACKUP\\GONE.TXT: disk file missing"},
      {{"copy C:\\DATA\\PICS tp:\\BACKUP\\PICS /R/H/O"},
       15,
       "s.txt:1: copy tp:\\BACKUP\\PICS: disk entry is a directory"},
      {{"copydir C:\\DATA\\NEW.TXT tp:\\BACKUP\\NEW.TXT /R/H/O"},
       15,
       "s.txt:1: copydir tp:\\BACKUP\\NEW.TXT: disk entry is a file"},
      {{"copy C:\\DATA\\NEW.TXT tp:\\BACKUP\\OLD\\NO\\NEW.TXT /R/H/O"},
       16,
       "s.txt:1: copy tp:\\BACKUP\\OLD\\NO\\NEW.TXT: its directory is not on the tape"},
      {{"MD tp:\\BACKUP\\A.TXT\\X"}, 16, "s.txt:1: MD tp:\\BACKUP\\A.TXT\\X: a file is in the way"},
      // Every misfit is named; the code is the first one's.
      {{" DEL tp:\\BACKUP\\NONE", "?", " DEL tp:\\BACKUP\\A.TXT"},
       12,
       "s.txt:1: DEL tp:\\BACKUP\\NONE: not on the tape\ntdrapply: s.txt:2: not a script line"},
  };
  for (const Case& c : cases) {
    RunResult r = f.apply(crlf(c.lines), {"-o", f.s / "next.tdr"});
    EXPECT_EQ(r.code, c.code) << c.lines[0];
    EXPECT_EQ(r.err.rfind(std::string("tdrapply: ") + c.err + "\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("'" + f.s / "next.tdr" + "' not written"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("do not fit this tape (the first: line "), std::string::npos) << r.out;
    EXPECT_EQ(readText(f.s / "next.tdr"), "");
  }
}

// A delete line removes a protected file only when its suffix lets it:
// read-only needs /R, hidden or system /H/R (as tdrdiff writes them from
// the tape's attribute); a suffix that lets more still fits.
TEST(TdrApply, DeleteSuffix) {
  ScratchDir s;
  TdrBuild b;
  b.dir(0, "").dir(1, "D");
  const struct {
    const char* name;
    uint8_t attr;
    int need;         // the weakest suffix that fits: 0 none, 1 /R, 2 /H/R
    const char* why;  // the misfit of a line whose suffix is weaker
  } files[] = {
      {"P", 0x20, 0, ""},
      {"R", 0x21, 1, "a read-only file: the line needs /R"},
      {"H", 0x22, 2, "a hidden or system file: the line needs /H/R"},
      {"S", 0x24, 2, "a hidden or system file: the line needs /H/R"},
      {"RH", 0x23, 2, "a hidden or system file: the line needs /H/R"},
  };
  const char* const sufs[] = {"", " /R", " /H/R"};
  for (const auto& f : files) b.file(f.name, f.attr);
  b.write(s / "t.tdr");
  for (const auto& f : files)
    for (int k = 0; k < 3; k++) {
      int fits = k >= f.need;
      std::string line = std::string(" DEL tp:\\D\\") + f.name + sufs[k];
      writeText(s / "s.txt", crlf({line}));
      RunResult r = runProg(binPath("tdrapply"), {"-o", "n.tdr", "s.txt", "t.tdr"}, s.path);
      EXPECT_EQ(r.code, fits ? 0 : 17) << line << r.err;
      EXPECT_EQ(r.err, fits ? ""
                            : std::string("tdrapply: s.txt:1: DEL tp:\\D\\") + f.name + ": " +
                                  f.why + "\n" + "tdrapply: 'n.tdr' not written: the script " +
                                  "does not fit this tape\n")
          << line;
    }
}

const char kScript[] =
    " DEL tp:\\BACKUP\\A.TXT\r\n"
    " RD tp:\\BACKUP\\OLD /C/R/H\r\n"
    "copy C:\\DATA\\A.TXT tp:\\BACKUP\\A.TXT /R/H/O\r\n"
    "copy C:\\DATA\\NEW.TXT tp:\\BACKUP\\NEW.TXT /R/H/O\r\n"
    "copydir C:\\DATA\\PICS tp:\\BACKUP\\PICS /R/H/O\r\n"
    "MD tp:\\BACKUP\\SUB\\X\r\n";

TEST(TdrApply, SummaryListAndTapeAfter) {
  Fixture f;
  RunResult r = f.apply(kScript, {"-l", "-o", f.s / "next.tdr"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Script s.txt carried out on " + f.tdr +
                       ": 6 lines.\n"
                       "\n"
                       "line                lines    files     dirs          bytes\n"
                       " DEL  removes           1        1        0            100  (100 B)\n"
                       " RD   removes           1        2        2           3010  (2.9 KiB)\n"
                       " MD   makes             1        0        1              0  (0 B)\n"
                       " copy    puts           2        2        0            157  (157 B)\n"
                       " copydir puts           1        2        2             50  (50 B)\n"
                       "\n"
                       "The tape under \\BACKUP:\n"
                       "                             files     dirs          bytes\n"
                       " before                          5        3           5115  (5.0 KiB)\n"
                       " after                           6        4           2212  (2.2 KiB)\n"
                       "\n"
                       "Every line fits this tape.\n"
                       "\n"
                       "Entries removed, added and replaced, in tape order:\n"
                       "replaced ....A.        150 \\BACKUP\\A.TXT\n"
                       "added    ....A.          7 \\BACKUP\\NEW.TXT\n"
                       "added    D.....          0 \\BACKUP\\SUB\\X\n"
                       "removed  D.....          0 \\BACKUP\\OLD\n"
                       "removed  ....A.       3000 \\BACKUP\\OLD\\G.DAT\n"
                       "removed  D.....          0 \\BACKUP\\OLD\\DEEP\n"
                       "removed  ....A.         10 \\BACKUP\\OLD\\DEEP\\H\n"
                       "added    D.....          0 \\BACKUP\\PICS\n"
                       "added    ....A.         20 \\BACKUP\\PICS\\P.BMP\n"
                       "added    D.....          0 \\BACKUP\\PICS\\Q\n"
                       "added    ....A.         30 \\BACKUP\\PICS\\Q\\R.BMP\n");
  // Old entries in their places, new ones after them in the script's order.
  RunResult d = runProg(binPath("tdrdump"), {f.s / "next.tdr"}, f.s.path);
  EXPECT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(d.out,
            "D..... 1980-00-00 00:00:00          0 \\\n"
            "D..... 1980-00-00 00:00:00          0 \\BACKUP\n"
            "....A. 2020-05-06 07:08:10        150 \\BACKUP\\A.TXT\n"
            ".R..A. 2020-05-06 07:08:10          5 \\BACKUP\\R.TXT\n"
            "....A. 2020-05-06 07:08:10          7 \\BACKUP\\NEW.TXT\n"
            "D..... 1980-00-00 00:00:00          0 \\BACKUP\\SUB\n"
            "....A. 2020-05-06 07:08:10       2000 \\BACKUP\\SUB\\F.TXT\n"
            "D..... 1980-00-00 00:00:00          0 \\BACKUP\\SUB\\X\n"
            "D..... 2020-05-06 07:08:10          0 \\BACKUP\\PICS\n"
            "....A. 2020-05-06 07:08:10         20 \\BACKUP\\PICS\\P.BMP\n"
            "D..... 2020-05-06 07:08:10          0 \\BACKUP\\PICS\\Q\n"
            "....A. 2020-05-06 07:08:10         30 \\BACKUP\\PICS\\Q\\R.BMP\n");

  // The same script with LF ends, blank lines and no end on its last line
  // does the same.
  std::string lf = kScript;
  for (size_t at; (at = lf.find('\r')) != std::string::npos;) lf.erase(at, 1);
  lf.insert(0, "\n");
  lf.pop_back();
  RunResult r2 = f.apply(lf, {"-o", f.s / "lf.tdr"});
  EXPECT_EQ(r2.code, 0) << r2.err;
  EXPECT_NE(r2.out.find(": 7 lines (1 blank).\n"), std::string::npos) << r2.out;
  EXPECT_EQ(readText(f.s / "lf.tdr"), readText(f.s / "next.tdr"));
}

#ifndef _WIN32
// A NEW-TDR that cannot be written whole leaves the file that was there,
// and nothing beside it.
TEST(TdrApply, WriteFailures) {
  Fixture f;
  std::vector<std::string> lines;
  for (int i = 0; i < 80; i++) lines.push_back("MD tp:\\BACKUP\\N" + std::to_string(i));
  writeText(f.s / "s.txt", crlf(lines));
  writeText(f.s / "next.tdr", "the last one");
  // Files the run writes may hold 1 or 2 KiB (the shell's unit), the tape
  // after 3.6: the write past the limit fails.
  RunResult r = runProg("/bin/sh",
                        {"-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" -o next.tdr s.txt \"$1\"",
                         binPath("tdrapply"), f.tdr},
                        f.s.path);
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.err, "tdrapply: next.tdr: can't write it\n");
  EXPECT_EQ(readText(f.s / "next.tdr"), "the last one");
  EXPECT_EQ(readText(f.s / "next.tdr.new"), "");
  // Without the limit it is written in its place.
  RunResult w = f.apply(crlf(lines), {"-o", "next.tdr"});
  EXPECT_EQ(w.code, 0) << w.err;
  EXPECT_EQ(readText(f.s / "next.tdr").size(), 116u + 85 * 40 + 5 * 32);

  // Nor is one the user may not write put in its place.
  if (geteuid() != 0) {
    writeText(f.s / "next.tdr", "the last one");
    chmod((f.s / "next.tdr").c_str(), 0444);
    RunResult p = f.apply(crlf(lines), {"-o", "next.tdr"});
    EXPECT_EQ(p.code, 3) << p.err;
    EXPECT_EQ(p.err, "tdrapply: next.tdr: can't write it\n");
    EXPECT_EQ(readText(f.s / "next.tdr"), "the last one");
  }

  // A summary that cannot be written is said to be so.
  RunResult o =
      runProg("/bin/sh", {"-c", "exec \"$0\" s.txt \"$1\" >/dev/full", binPath("tdrapply"), f.tdr},
              f.s.path);
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.err, "tdrapply: can't write the summary to standard output\n");
}
#endif

// An entry the script turns from a directory into a file, or back, is
// listed where it is now and, removed, where it was: a directory with
// everything under it.
TEST(TdrApply, ListKindChanged) {
  Fixture f;
  const struct {
    std::vector<std::string> lines;
    const char* list;
  } cases[] = {
      {{" RD tp:\\BACKUP\\SUB /C/R/H", "copy C:\\DATA\\NEW.TXT tp:\\BACKUP\\SUB /R/H/O"},
       "replaced ....A.          7 \\BACKUP\\SUB\n"
       "removed  D.....          0 \\BACKUP\\SUB\n"
       "removed  ....A.       2000 \\BACKUP\\SUB\\F.TXT\n"},
      {{"copy C:\\DATA\\NEW.TXT tp:\\BACKUP\\OLD /R/H/O"},  // over the directory itself
       "replaced ....A.          7 \\BACKUP\\OLD\n"
       "removed  D.....          0 \\BACKUP\\OLD\n"
       "removed  ....A.       3000 \\BACKUP\\OLD\\G.DAT\n"
       "removed  D.....          0 \\BACKUP\\OLD\\DEEP\n"
       "removed  ....A.         10 \\BACKUP\\OLD\\DEEP\\H\n"},
      {{" DEL tp:\\BACKUP\\A.TXT", "copydir C:\\DATA\\PICS tp:\\BACKUP\\A.TXT /R/H/O"},
       "removed  ....A.        100 \\BACKUP\\A.TXT\n"
       "replaced D.....          0 \\BACKUP\\A.TXT\n"
       "added    ....A.         20 \\BACKUP\\A.TXT\\P.BMP\n"
       "added    D.....          0 \\BACKUP\\A.TXT\\Q\n"
       "added    ....A.         30 \\BACKUP\\A.TXT\\Q\\R.BMP\n"},
  };
  for (const auto& c : cases) {
    RunResult r = f.apply(crlf(c.lines), {"-l"});
    EXPECT_EQ(r.code, 0) << r.err;
    size_t at = r.out.find("in tape order:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + 15), c.list) << c.lines[0];
  }
}

// Names compare case-blind, the byte-for-byte equal spelling first, else
// the first in tape order: the same in a small directory, which is
// scanned, and in a large one, which gets a name table.
TEST(TdrApply, CaseBlindNames) {
  const struct {
    const char* line;
    const char* removed;
  } cases[] = {
      {" DEL tp:\\D\\A.TXT", "removed  ....A.          2 \\D\\A.TXT\n"},
      {" DEL tp:\\d\\a.Txt", "removed  ....A.          3 \\D\\a.Txt\n"},  // exact, though last
      {" DEL tp:\\D\\A.txt", "removed  ....A.          1 \\D\\a.txt\n"},  // none exact: the first
  };
  for (int pad : {0, 40}) {
    ScratchDir s;
    TdrBuild b;
    b.dir(0, "").dir(1, "D").file("a.txt", 0x20, 0, 0, 1).file("A.TXT", 0x20, 0, 0, 2);
    for (int i = 0; i < pad; i++) b.file("F" + std::to_string(i), 0x20);
    b.file("a.Txt", 0x20, 0, 0, 3);
    b.write(s / "t.tdr");
    for (const auto& c : cases) {
      writeText(s / "s.txt", crlf({c.line}));
      RunResult r = runProg(binPath("tdrapply"), {"-l", "s.txt", "t.tdr"}, s.path);
      EXPECT_EQ(r.code, 0) << pad << r.err;
      size_t at = r.out.find("in tape order:\n");
      ASSERT_NE(at, std::string::npos) << r.out;
      EXPECT_EQ(r.out.substr(at + 15), c.removed) << pad << c.line;
    }
  }
}

TEST(TdrApply, CommandLine) {
  Fixture f;
  writeText(f.s / "short.tdr", "TDR");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // standard output begins so
    const char* err;  // standard error begins so
  } cases[] = {
      {{"--help"}, 0, "Usage: tdrapply [-l] [-o NEW-TDR] SCRIPT TDR-FILE\n", ""},
      {{"--version"}, 0, "tdrapply (tdrdiff) 2.0.0\n", ""},
      {{}, 1, "", "Usage: tdrapply"},
      {{"s.txt"}, 1, "", "Usage: tdrapply"},
      {{"-z", "s.txt", f.tdr}, 1, "", "Usage: tdrapply"},
      {{"s.txt", f.tdr, "x"}, 1, "", "Usage: tdrapply"},
      {{"s.txt", f.tdr, "-o"}, 1, "", "Usage: tdrapply"},
      {{"none.txt", f.tdr}, 2, "", "tdrapply: can't read script 'none.txt'\n"},
      {{"s.txt", f.s / "none.tdr"}, 2, "", "tdrapply: can't open TDR file"},
      {{"s.txt", f.s / "short.tdr"}, 2, "", "tdrapply: "},
      {{"-o", f.tdr, "s.txt", f.tdr}, 3, "", "tdrapply: '"},
      {{"-o", f.s / "no/dir.tdr", "s.txt", f.tdr}, 3, "Script s.txt", "tdrapply: "},
      {{"-l", "--", "s.txt", f.tdr}, 0, "Script s.txt", ""},
  };
  writeText(f.s / "s.txt", "MD tp:\\BACKUP\\NEW\r\n");
  for (const Case& c : cases) {
    RunResult r = runProg(binPath("tdrapply"), c.args, f.s.path, {"TDRDIFF_DRIVE_C=" + f.s.path});
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.code, c.code) << what << r.err;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << what << r.out;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << what << r.err;
    if (!*c.err) {
      EXPECT_EQ(r.err, "") << what;
    }
  }
  EXPECT_EQ(readText(f.tdr).size(), 116u + 5 * 40 + 5 * 32) << "the TDR file was written over";

#ifndef _WIN32
  // A TDR file that cannot be read is not one cut short.
  RunResult d = runProg(binPath("tdrapply"), {"s.txt", f.s.path}, f.s.path);
  EXPECT_EQ(d.code, 2);
  EXPECT_EQ(d.err, "tdrapply: " + f.s.path + ": " + std::strerror(EISDIR) + "\n");
#endif

  // NEW-TDR may not be a disk image a drive maps, with its volume or without.
  writeText(f.s / "disk.img", "the only copy");
  for (const char* vol : {"", "@1"}) {
    RunResult r = runProg(binPath("tdrapply"), {"-o", "disk.img", "s.txt", f.tdr}, f.s.path,
                          {"TDRDIFF_DRIVE_D=" + f.s / "disk.img" + vol});
    EXPECT_EQ(r.code, 3) << vol << r.err;
    EXPECT_EQ(r.err, "tdrapply: 'disk.img' is the image of drive D:, which is never written\n");
    EXPECT_EQ(readText(f.s / "disk.img"), "the only copy");
  }
}

}  // namespace
