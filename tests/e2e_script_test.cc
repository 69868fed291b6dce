// tdrdiff run as a user runs it, on scratch disk trees mapped as drive C:,
// against tapes built here: the command script byte for byte, the exit
// code, the standard streams, and no index file left behind.
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"

namespace {

// Pads with blanks up to 65 columns, the width of the path field in a progress line: "\SUB" has 4
// characters and gets 61 blanks. A longer path comes back whole, not cut. The size test also keeps
// the unsigned subtraction from wrapping round.
std::string pad65(const std::string& s) {
  return s.size() >= 65 ? s : s + std::string(65 - s.size(), ' ');
}

// The road of one tape file: snapshot a disk tree as tape
// \BACKUP, change the disk, and see what the script asks for.
TEST(E2eScript, RoadOfOneTapeFile) {
  // The change runs after the snapshot, so the tape still holds F.TXT as it was. Each row's list
  // ends in the copy of NEW.TXT, which the loop adds for every row.
  struct {
    const char* what;
    std::function<void(const DiskTree&)> change;
    std::vector<std::string> want;
  } cases[] = {
      {"unchanged",
       [](const DiskTree&) {},
       {R"(copy C:\DATA\SUB\NEW.TXT tp:\BACKUP\SUB\NEW.TXT /R/H/O)"}},
      {"touched",
       [](const DiskTree& d) { d.stamp("DATA/SUB/F.TXT", Stamp{2021}); },
       {R"( DEL tp:\BACKUP\SUB\F.TXT)", R"(copy C:\DATA\SUB\F.TXT tp:\BACKUP\SUB\F.TXT /R/H/O)",
        R"(copy C:\DATA\SUB\NEW.TXT tp:\BACKUP\SUB\NEW.TXT /R/H/O)"}},
      {"removed",
       [](const DiskTree& d) { d.remove("DATA/SUB/F.TXT"); },
       {R"( DEL tp:\BACKUP\SUB\F.TXT)",
        R"(copy C:\DATA\SUB\NEW.TXT tp:\BACKUP\SUB\NEW.TXT /R/H/O)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tree for each row, so that one row's change cannot show up in the next row's script.
    ScratchDir s;
    DiskTree d(s.path);
    d.dir("DATA/SUB");
    d.file("DATA/SUB/F.TXT", 100);
    // The tape is made by the tool itself, not by hand, so the unchanged row also shows that
    // tdrdiff finds tdrmake's entries equal to the disk they came from. Nothing below means
    // anything without this tape, hence the ASSERT, which ends the whole test.
    RunResult mk = runTdrmake({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path);
    ASSERT_EQ(mk.code, 0) << mk.err;
    c.change(d);
    // Written after tdrmake, so it is missing from the tape. Even the unchanged row then expects
    // one line, and an empty script cannot pass for a right one.
    d.file("DATA/SUB/NEW.TXT", 7);

    TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path);
    EXPECT_TRUE(cleanRun(run));
    EXPECT_EQ(run.script, crlf(c.want));
    // tdr-dir itself is never compared; the first entry that is shows.
    std::vector<std::string> prog = progressLines(run.r.out);
    // Has to be an ASSERT: on an empty list, prog[0] below would be undefined behaviour.
    ASSERT_FALSE(prog.empty());
    EXPECT_EQ(prog[0], "D..... " + pad65("\\SUB"));
  }
}

// Every kind of line, for disk directory C:\DATA\ and the tape directory
// given in several spellings, and at the tape root.
TEST(E2eScript, EveryKindOfLine) {
  // The second row gives both directories in lower case, and tdr-dir with a backslash at its end,
  // yet expects the very lines of the first.
  struct {
    const char* tapeAt;  // where the tape holds the mirror
    const char* diskArg;
    const char* tdrDirArg;
    // Empty for the root: every line adds a backslash and a name to it, so "\" here would give
    // "tp:\\SYS.DAT" with two backslashes.
    const char* shown;  // tdrDir in the lines
  } cases[] = {
      {"\\BACKUP", "C:\\DATA\\", "\\BACKUP", "\\BACKUP"},
      {"\\BACKUP", "c:\\data\\", "\\backup\\", "\\BACKUP"},
      {"", "C:\\DATA\\", "\\", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tdrDirArg);
    ScratchDir s;
    DiskTree d(s.path);
    d.dir("DATA/SUB");
    d.file("DATA/SUB/F.TXT", 101);  // changed size
    d.file("DATA/SUB/NEW.TXT");
    d.file("DATA/SUB/SAME.TXT", 5);
    d.dir("DATA/NEWDIR");
    // NEWDIR is not on the tape, so a single copydir brings it over and X gets no line of its own.
    d.file("DATA/NEWDIR/X");
    TapeTree t;
    std::string at = c.tapeAt;
    // 0x26 is archive, system and hidden (0x20, 0x04, 0x02). SYS.DAT is not on the disk, so it is
    // deleted, with /H/R.
    t.file(at + "\\SYS.DAT", 0x26, 9);
    // The disk has no OLD, so one RD takes the directory with all it holds, and there is no DEL
    // for A.
    t.file(at + "\\OLD\\A", 0x20, 1);
    t.file(at + "\\SUB\\F.TXT", 0x20, 100);
    t.file(at + "\\SUB\\RO.TXT", 0x21, 3);
    t.file(at + "\\SUB\\SAME.TXT", 0x20, 5);
    t.write(s / "tape.tdr");

    TdrdiffRun run = runTdrdiff({c.diskArg, s / "tape.tdr", c.tdrDirArg}, s.path);
    EXPECT_TRUE(cleanRun(run));
    std::string p = c.shown;
    // The order counts, as the script is compared whole. All deletions come first: the files of a
    // directory, then its lost subdirectories, then what is inside the kept ones. The copies
    // follow, so a changed file such as F.TXT is off the tape before its new copy is written.
    EXPECT_EQ(run.script, crlf({
                              " DEL tp:" + p + "\\SYS.DAT /H/R",
                              " RD tp:" + p + "\\OLD /C/R/H",
                              " DEL tp:" + p + "\\SUB\\F.TXT",
                              " DEL tp:" + p + "\\SUB\\RO.TXT /R",
                              "copydir C:\\DATA\\NEWDIR tp:" + p + "\\NEWDIR /R/H/O",
                              "copy C:\\DATA\\SUB\\F.TXT tp:" + p + "\\SUB\\F.TXT /R/H/O",
                              "copy C:\\DATA\\SUB\\NEW.TXT tp:" + p + "\\SUB\\NEW.TXT /R/H/O",
                          }));
  }
}

// One disk tree change or tape oddity per row, each in a tree of its own,
// tdr-dir \BACKUP for disk directory C:\DATA\ unless the row says else.
TEST(E2eScript, TapeAndDiskPassCases) {
  // Rows are filled in by position. The members with defaults stand last so that most rows can
  // stop after want; a row that needs notDos or err must also spell out tdrDir and posixNames
  // before it.
  struct Case {
    const char* what;
    std::function<void(const DiskTree&)> disk;  // rel paths under DATA/
    std::function<void(TapeTree&)> tape;
    std::vector<std::string> opts;
    std::vector<std::string> want;
    const char* tdrDir = "\\BACKUP";
    // The names are a POSIX host's: a Windows host reports long names,
    // names with a blank and dot names by their short names (its own
    // cases are in e2e_win32_test).
    int posixNames = 0;
    // Host names (under DATA/) the search leaves out as no DOS name, in the
    // order the run says so.
    std::vector<const char*> notDos = {};
    std::string err = "";  // standard error: what got no line, and why
  } cases[] = {
      {"unchanged file in an unchanged directory",
       [](const DiskTree& d) { d.file("SUB/F.TXT", 100); },
       [](TapeTree& t) { t.file(R"(\BACKUP\SUB\F.TXT)", 0x20, 100); },
       {},
       {}},
      {"archive bit only",
       [](const DiskTree& d) {
         // Both tape entries lack 0x20, the archive bit, and RO.TXT is read-only on both sides. No
         // line is expected, so a difference in the archive bit alone is no change.
         d.file("F.TXT", 4);
         d.file("RO.TXT", 4, {}, 1);
       },
       [](TapeTree& t) {
         t.file(R"(\BACKUP\F.TXT)", 0x00, 4);
         t.file(R"(\BACKUP\RO.TXT)", 0x01, 4);
       },
       {},
       {}},
      {"size, date, time",
       [](const DiskTree& d) {
         // Each file differs from its tape entry in one thing at most. DOS times count in steps of
         // two seconds: 11 falls in the step of 10 and 12 begins the next, so HALF is equal and
         // TIME is not.
         d.file("SIZE", 5);
         d.file("DATE", 4, Stamp{2020, 5, 7});
         d.file("TIME", 4, Stamp{2020, 5, 6, 7, 8, 12});
         d.file("HALF", 4, Stamp{2020, 5, 6, 7, 8, 11});  // same two seconds
       },
       [](TapeTree& t) {
         // The tape order is not alphabetical on purpose: the DEL lines follow the tape (SIZE,
         // DATE, TIME), the copy lines the sorted names (DATE, SIZE, TIME).
         for (const char* n :
              {R"(\BACKUP\SIZE)", R"(\BACKUP\DATE)", R"(\BACKUP\TIME)", R"(\BACKUP\HALF)"})
           t.file(n, 0x20, 4);
       },
       {},
       {R"( DEL tp:\BACKUP\SIZE)", R"( DEL tp:\BACKUP\DATE)", R"( DEL tp:\BACKUP\TIME)",
        R"(copy C:\DATA\DATE tp:\BACKUP\DATE /R/H/O)",
        R"(copy C:\DATA\SIZE tp:\BACKUP\SIZE /R/H/O)",
        R"(copy C:\DATA\TIME tp:\BACKUP\TIME /R/H/O)"}},
      {"read-only now",
       [](const DiskTree& d) { d.file("F", 4, {}, 1); },
       [](TapeTree& t) { t.file(R"(\BACKUP\F)", 0x20, 4); },
       {},
       {R"( DEL tp:\BACKUP\F)", R"(copy C:\DATA\F tp:\BACKUP\F /R/H/O)"}},
      {"suffixes of gone files",
       [](const DiskTree&) {},
       [](TapeTree& t) {
         // The name tells the attributes. 0x21, read-only alone, gives /R; once hidden (0x02) or
         // system (0x04) is set the suffix is /H/R, with or without read-only. The archive bit
         // adds nothing.
         t.file(R"(\BACKUP\P)", 0x20);
         t.file(R"(\BACKUP\R)", 0x21);
         t.file(R"(\BACKUP\H)", 0x22);
         t.file(R"(\BACKUP\S)", 0x04);
         t.file(R"(\BACKUP\RH)", 0x23);
         t.file(R"(\BACKUP\RHS)", 0x07);
       },
       {},
       {R"( DEL tp:\BACKUP\P)", R"( DEL tp:\BACKUP\R /R)", R"( DEL tp:\BACKUP\H /H/R)",
        R"( DEL tp:\BACKUP\S /H/R)", R"( DEL tp:\BACKUP\RH /H/R)", R"( DEL tp:\BACKUP\RHS /H/R)"}},
      {"directory now a file",
       [](const DiskTree& d) { d.file("SUB", 3); },
       [](TapeTree& t) {
         // SUB stands before Z on the tape, yet the DEL of Z comes first, as a directory's files
         // go before its subdirectories. The RD covers X and DEEP, and must come before the copy
         // that reuses the name SUB.
         t.file(R"(\BACKUP\SUB\X)", 0x20, 1);
         t.file(R"(\BACKUP\SUB\DEEP\Y)", 0x20, 1);
         t.file(R"(\BACKUP\Z)", 0x20, 1);
       },
       {},
       {R"( DEL tp:\BACKUP\Z)", R"( RD tp:\BACKUP\SUB /C/R/H)",
        R"(copy C:\DATA\SUB tp:\BACKUP\SUB /R/H/O)"}},
      {"file now a directory",
       [](const DiskTree& d) {
         // The DEL frees the name F before copydir makes a directory of it; G comes along with the
         // directory and gets no line.
         d.dir("F");
         d.file("F/G", 1);
       },
       [](TapeTree& t) { t.file(R"(\BACKUP\F)", 0x20, 0); },
       {},
       {R"( DEL tp:\BACKUP\F)", R"(copydir C:\DATA\F tp:\BACKUP\F /R/H/O)"}},
      {"directory differing only in time, or in the archive bit",
       [](const DiskTree& d) {
         d.dir("SUB", Stamp{2024});
         d.file("SUB/F", 1);
         // Stamped again because creating SUB/F has just changed the directory's own time.
         d.stamp("SUB", Stamp{2024});
         d.dir("ARC");
       },
       [](TapeTree& t) {
         t.dir(R"(\BACKUP\SUB)", 0x10, Stamp{1999});
         t.file(R"(\BACKUP\SUB\F)", 0x20, 1);
         t.dir(R"(\BACKUP\ARC)", 0x30);
       },
       {},
       {}},
      {"hidden directory on tape",
       [](const DiskTree& d) {
         d.dir("SUB");
         d.file("SUB/F", 1);
       },
       [](TapeTree& t) {
         // 0x12 is a directory (0x10) that is hidden (0x02), which the one on the disk is not.
         // That counts as a change, so SUB is removed and copied whole: neither the equal F nor
         // the lost GONE gets a line of its own.
         t.dir(R"(\BACKUP\SUB)", 0x12);
         t.file(R"(\BACKUP\SUB\F)", 0x20, 1);
         t.file(R"(\BACKUP\SUB\GONE)", 0x20, 1);
       },
       {},
       {R"( RD tp:\BACKUP\SUB /C/R/H)", R"(copydir C:\DATA\SUB tp:\BACKUP\SUB /R/H/O)"}},
      {"-c: no deletions, changed contents still skipped, kept entries kept",
       [](const DiskTree& d) {
         // F is 2 bytes here and 1 on the tape, so it is copied, but without the DEL that would
         // come first if -c were not given. GONE and OLD, lost from the disk, get no line.
         d.file("F", 2);
         d.file("KEEP", 1);
         d.file("NEW", 1);
       },
       [](TapeTree& t) {
         t.file(R"(\BACKUP\F)", 0x20, 1);
         t.file(R"(\BACKUP\KEEP)", 0x20, 1);
         t.file(R"(\BACKUP\GONE)", 0x21, 1);
         t.file(R"(\BACKUP\OLD\X)", 0x20, 1);
       },
       {"-c"},
       {R"(copy C:\DATA\F tp:\BACKUP\F /R/H/O)", R"(copy C:\DATA\NEW tp:\BACKUP\NEW /R/H/O)"}},
      {"AVD log files",
       [](const DiskTree& d) { d.file("AVD00017.LOG", 1); },
       [](TapeTree& t) {
         // None of 00018, 00019 and 0001X is on the disk, but only the last two are deleted: the
         // exception asks for attributes of exactly 0x07 and for digits alone after AVD.
         t.file(R"(\BACKUP\AVD00017.LOG)", 0x07, 1);  // "A D00017.LOG": never a line
         t.file(R"(\BACKUP\AVD00018.LOG)", 0x07, 1);
         t.file(R"(\BACKUP\AVD00019.LOG)", 0x27, 1);  // archive bit too: a plain name
         t.file(R"(\BACKUP\AVD0001X.LOG)", 0x07, 1);  // not all digits
       },
       {},
       {R"( DEL tp:\BACKUP\AVD00019.LOG /H/R)", R"( DEL tp:\BACKUP\AVD0001X.LOG /H/R)",
        R"(copy C:\DATA\AVD00017.LOG tp:\BACKUP\AVD00017.LOG /R/H/O)"}},
      {"kept directory entered, new directory copied whole",
       [](const DiskTree& d) {
         // SUB is on both sides, so it is entered and its files are compared one by one. NEWSUB is
         // only on the disk: one copydir covers X and DEEPER as well.
         d.file("SUB/F", 1);
         d.file("SUB/NEW", 1);
         d.dir("SUB/NEWSUB/DEEPER");
         d.file("SUB/NEWSUB/X", 1);
         d.file("SUB/NEWSUB/DEEPER/Y", 1);
       },
       [](TapeTree& t) { t.file(R"(\BACKUP\SUB\F)", 0x20, 1); },
       {},
       {R"(copy C:\DATA\SUB\NEW tp:\BACKUP\SUB\NEW /R/H/O)",
        R"(copydir C:\DATA\SUB\NEWSUB tp:\BACKUP\SUB\NEWSUB /R/H/O)"}},
      {"DESCRIPT.ION and names beginning with a dot",
       [](const DiskTree& d) {
         // DESCRIPT.ION differs in size (11 against 10) and loses its tape copy, but no copy line
         // follows, nor one for the new file in SUB, and no message says so. The longer name in
         // SUB is another matter: it is reported as no DOS name. Of .git only the directory is
         // reported, not what is below it.
         d.file("DESCRIPT.ION", 11);
         d.file("SUB/DESCRIPT.ION", 3);
         d.file("SUB/descript.ion.bak", 3);
         d.dir(".git/objects");
         d.file(".profile", 1);
         d.file("SUB/.x", 1);
       },
       [](TapeTree& t) {
         t.file(R"(\BACKUP\DESCRIPT.ION)", 0x20, 10);
         t.dir(R"(\BACKUP\SUB)");
       },
       {},
       {R"( DEL tp:\BACKUP\DESCRIPT.ION)"},
       "\\BACKUP",
       1,
       {".git", ".profile", "SUB/.x", "SUB/descript.ion.bak"}},
      {"excluded directories and files on both sides",
       [](const DiskTree& d) {
         // An excluded name gets no line from either side: TMP and X.BAK, gone from the disk, stay
         // on the tape, while CACHE and Y.BAK are not copied. KEEP (1 byte against 2) shows that
         // the rest of SUB is still compared.
         d.file("CACHE/X", 1);
         d.file("SUB/DEEP/NEW", 1);
         d.file("SUB/Y.BAK", 1);
         d.file("SUB/KEEP", 1);
       },
       [](TapeTree& t) {
         t.file(R"(\BACKUP\TMP\A)", 0x20, 1);
         t.file(R"(\BACKUP\SUB\DEEP\GONE)", 0x20, 1);
         t.file(R"(\BACKUP\SUB\X.BAK)", 0x20, 1);
         t.file(R"(\BACKUP\SUB\KEEP)", 0x20, 2);
       },
       {"-xtmp", "-xCACHE\\", "-xSUB\\DEEP", "-x*.bak"},
       {R"( DEL tp:\BACKUP\SUB\KEEP)", R"(copy C:\DATA\SUB\KEEP tp:\BACKUP\SUB\KEEP /R/H/O)"}},
      {"tape directory not on the tape",
       [](const DiskTree& d) {
         d.file("F", 1);
         d.file("SUB/G", 1);
         d.file(".hidden", 1);
       },
       [](TapeTree& t) { t.file(R"(\BACKUP2\F)", 0x20, 1); },
       {"-c"},
       {R"(MD tp:\BACKUP)", R"(copy C:\DATA\F tp:\BACKUP\F /R/H/O)",
        R"(copydir C:\DATA\SUB tp:\BACKUP\SUB /R/H/O)"},
       "\\BACKUP",
       1,
       {".hidden"},
       "tape directory '\\BACKUP' is not on the tape: the script makes it and copies the whole "
       "disk directory\n"},
      {"tape directory below an existing one",
       [](const DiskTree& d) { d.file("F", 1); },
       [](TapeTree& t) { t.file(R"(\BACKUP\F)", 0x20, 1); },
       {},
       {R"(MD tp:\BACKUP\NEW)", R"(copy C:\DATA\F tp:\BACKUP\NEW\F /R/H/O)"},
       "\\BACKUP\\NEW",
       0,
       {},
       "tape directory '\\BACKUP\\NEW' is not on the tape: the script makes it and copies the "
       "whole disk directory\n"},
      {"tape names in lower case: kept as the disk spells them, deleted as the tape does",
       [](const DiskTree& d) {
         // Names match whatever their case, so the first three files are kept. The one DEL spells
         // gone.txt as the tape does.
         d.file("B.DAT", 3);
         d.file("SUB/C.DAT", 1);
         d.file("MIXED/D.DAT", 2);
       },
       [](TapeTree& t) {
         t.file(R"(\BACKUP\b.dat)", 0x20, 3);
         t.file(R"(\BACKUP\sub\c.dat)", 0x20, 1);
         t.file(R"(\BACKUP\Mixed\d.Dat)", 0x20, 2);
         t.file(R"(\BACKUP\gone.txt)", 0x20, 1);
       },
       {},
       {R"( DEL tp:\BACKUP\gone.txt)"}},
      {"tdr-dir in lower case on the tape",
       [](const DiskTree& d) {
         d.file("F.TXT", 3);
         d.file("NEW.TXT", 1);
       },
       [](TapeTree& t) {
         // The tape's \backup is found for \BACKUP, so no MD is written. The lines spell the
         // directory as upper case, but the deleted file keeps the tape's own spelling.
         t.file(R"(\backup\F.TXT)", 0x20, 3);
         t.file(R"(\backup\gone)", 0x20, 1);
       },
       {},
       {R"( DEL tp:\BACKUP\gone)", R"(copy C:\DATA\NEW.TXT tp:\BACKUP\NEW.TXT /R/H/O)"}},
      {"names holding a blank",
       [](const DiskTree& d) {
         d.file("MY FILE.TXT", 1);
         d.dir("NEW DIR");
       },
       [](TapeTree& t) {
         // Nothing can be written for these, so they stay on the tape though the disk has lost
         // them, and standard error names each. For OLD DIR there is one message and none for X in
         // it.
         t.file(R"(\BACKUP\OLD FILE)", 0x20, 1);
         t.file(R"(\BACKUP\OLD DIR\X)", 0x20, 1);
       },
       {},
       {},
       "\\BACKUP",
       1,
       {"MY FILE.TXT", "NEW DIR"},
       "skipping tape entry '\\BACKUP\\OLD FILE': a blank cannot be written to the script\n"
       "skipping tape entry '\\BACKUP\\OLD DIR': a blank cannot be written to the script\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posixNames && kWinHost) continue;
    ScratchDir s;
    // Rooted at DATA, so that the rows can leave that prefix out, while drive C: is mapped to the
    // directory above it.
    DiskTree d(s / "DATA");
    // Makes DATA itself, for the rows that put nothing on the disk.
    d.dir("");
    c.disk(d);
    TapeTree t;
    c.tape(t);
    t.write(s / "tape.tdr");
    std::vector<std::string> args = c.opts;
    args.insert(args.end(), {"C:\\DATA\\", s / "tape.tdr", c.tdrDir});
    TdrdiffRun run = runTdrdiff(args, s.path);
    // The row's own text comes first, then the names left out on the disk, in the order the run
    // writes them: what concerns the tape is said before the disk is listed.
    std::string err = c.err;
    for (const char* n : c.notDos) err += "skipping '" + d.at(n) + "': not a DOS name\n";
    EXPECT_EQ(run.r.err, err);
    // The messages have been compared just above; they are cleared so that cleanRun judges only
    // the rest of the run.
    run.r.err.clear();
    EXPECT_TRUE(cleanRun(run));
    EXPECT_EQ(run.script, crlf(c.want));
  }
}

// The script already holds a line when each run starts. Without -a the new lines replace it, with
// -a they follow it; -s and its long form -silent change what is shown, not what is written.
TEST(E2eScript, SilentAndAppend) {
  ScratchDir s;
  DiskTree d(s.path);
  d.file("DATA/NEW", 1);
  d.file("DATA/SAME", 1);
  TapeTree t;
  t.file(R"(\BACKUP\SAME)", 0x20, 1);
  t.file(R"(\BACKUP\GONE)", 0x20, 1);
  t.write(s / "tape.tdr");
  std::string tdr = s / "tape.tdr";
  std::string lines =
      crlf({R"( DEL tp:\BACKUP\GONE)", R"(copy C:\DATA\NEW tp:\BACKUP\NEW /R/H/O)"});

  std::string before = "OLD LINE\r\n";
  struct {
    std::vector<std::string> opts;
    std::string want;
    int verbose;
  } cases[] = {
      {{}, lines, 1},
      {{"-s"}, lines, 0},
      {{"-silent", "-a"}, before + lines, 0},
      {{"-a"}, before + lines, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.opts;
    args.insert(args.end(), {"C:\\DATA\\", tdr, "\\BACKUP"});
    TdrdiffRun run = runTdrdiff(args, s.path, &before);
    EXPECT_TRUE(cleanRun(run, c.verbose)) << c.opts.size();
    EXPECT_EQ(run.script, c.want) << c.opts.size();
  }

  // A run that finds no difference empties the script.
  d.remove("DATA/NEW");
  // Takes the place of the first tape under the same path. It lacks GONE, and NEW has just left
  // the disk, so SAME is all that either side holds. Without -a the old line must go too, leaving
  // an empty script.
  TapeTree same;
  same.file(R"(\BACKUP\SAME)", 0x20, 1);
  same.write(tdr);
  TdrdiffRun run = runTdrdiff({"C:\\DATA\\", tdr, "\\BACKUP"}, s.path, &before);
  EXPECT_TRUE(cleanRun(run));
  EXPECT_EQ(run.script, "");
}

// An out-file inside the disk directory: its new file, renamed into place
// at the end, is no file to copy (a line for it would name nothing), nor
// one to warn of; the out-file itself, there from a run before, is copied
// as any file is.
TEST(E2eScript, OutFileInsideTheDiskDirectory) {
  const struct {
    const char* out;
    int there;
    std::vector<std::string> want;
  } cases[] = {
      {"SYNC", 0, {}},
      {"SYNC", 1, {R"(copy C:\DATA\SYNC tp:\BACKUP\SYNC /R/H/O)"}},
      {"SYNC.BAT", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // The program runs in a second directory, so that the out-file is the only thing the run has
    // to do with inside DATA.
    ScratchDir s, cwd;
    DiskTree d(s.path);
    d.file("DATA/SAME", 1);
    TapeTree t;
    t.file(R"(\BACKUP\SAME)", 0x20, 1);
    t.write(s / "tape.tdr");
    std::string out = s / (std::string("DATA/") + c.out);
    // Three bytes that the tape does not hold, so the file is new to the tape and its copy line is
    // expected. In the other rows no such file exists when the run starts.
    if (c.there) d.file(std::string("DATA/") + c.out, 3);
    RunResult r = runProg(binPath("tdrdiff"), {"-s", "C:\\DATA\\", s / "tape.tdr", "\\BACKUP", out},
                          cwd.path, {std::string("TZ=") + kE2eTz, "TDRDIFF_DRIVE_C=" + s.path});
    EXPECT_EQ(r.code, 0);
    // Empty also means that no message was given about the out-file's new file, whose name the
    // search might have met.
    EXPECT_EQ(r.err, "");
    // Read only after the run has ended: in the second row the script has by then replaced the
    // three bytes, and names the very file it is in.
    EXPECT_EQ(readText(out), crlf(c.want));
  }
}

}  // namespace
