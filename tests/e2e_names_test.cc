// Whole runs on names beyond ASCII: a Cyrillic host tree under
// TDRDIFF_CODEPAGE=866 (tdrmake, a change, tdrdiff; the same tree in a
// FAT image), and case-equal host names against a lower-case tape name.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/codepage.h"
#include "tests/support/e2e.h"
#include "tests/support/fatimg.h"

namespace {

// Code page 866: ДАННЫЕ, ИТОГ.TXT, НОВЫЙ.TXT.
const std::string kData = "\x84\x80\x8D\x8D\x9B\x85";
const std::string kSum = "\x88\x92\x8E\x83.TXT";
const std::string kNew = "\x8D\x8E\x82\x9B\x89.TXT";

std::vector<std::string> env866(const std::string& driveC) {
  return {std::string("TZ=") + kE2eTz, "TDRDIFF_DRIVE_C=" + driveC, "TDRDIFF_CODEPAGE=866"};
}

RunResult tdrmake866(const std::string& tdr, const std::string& driveC, const std::string& cwd) {
  return runProg(binPath("tdrmake"), {"C:\\DATA\\", tdr, "\\BACKUP"}, cwd, env866(driveC));
}

// tdrmake then tdrdiff gives no lines; after a change the script names
// the files in code page 866; names 866 cannot spell, or too long, are
// left out by both with the same lines; an image of the tree written by
// mtools in 866 gives the same script.
TEST(E2eNames, CyrillicTreeRoundTrips) {
  HOST_ONLY_POSIX();
  ScratchDir s;
  DiskTree d(s.path);
  d.file("DATA/отчет.txt", 1);
  d.file("DATA/Данные/итог.txt", 2);
  d.file("DATA/ёлка.doc", 3);
  d.file("DATA/длинноеимя.txt", 4);
  d.file("DATA/café.txt", 5);
  const std::string skipped = "skipping '" + d.at("DATA/café.txt") +
                              "': not a DOS name (no such letter in code page 866)\n" +
                              "skipping '" + d.at("DATA/длинноеимя.txt") + "': not a DOS name\n";

  RunResult mk = tdrmake866(s / "made.tdr", s.path, s.path);
  ASSERT_EQ(mk.code, 0) << mk.err;
  EXPECT_EQ(mk.err, skipped);
  TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "made.tdr", "\\BACKUP"}, s.path, nullptr,
                              {"TDRDIFF_CODEPAGE=866"});
  EXPECT_EQ(run.r.err, skipped);
  run.r.err.clear();
  EXPECT_TRUE(cleanRun(run));
  EXPECT_EQ(run.script, "");

  d.file("DATA/Данные/итог.txt", 20);
  d.file("DATA/новый.txt", 6);
  const std::string want = crlf(
      {" DEL tp:\\BACKUP\\" + kData + "\\" + kSum,
       "copy C:\\DATA\\" + kData + "\\" + kSum + " tp:\\BACKUP\\" + kData + "\\" + kSum + " /R/H/O",
       "copy C:\\DATA\\" + kNew + " tp:\\BACKUP\\" + kNew + " /R/H/O"});
  run = runTdrdiff({"C:\\DATA\\", s / "made.tdr", "\\BACKUP"}, s.path, nullptr,
                   {"TDRDIFF_CODEPAGE=866"});
  EXPECT_EQ(run.r.code, 0) << run.r.err;
  EXPECT_EQ(run.script, want);

  // The names it can spell, in an image written in 866: the same script.
  std::string img = s / "disk.img", rc = s / "mtoolsrc";
  std::ofstream(rc) << "default_codepage=866\n";
  std::vector<std::string> mt = {"MTOOLS_SKIP_CHECK=1", std::string("TZ=") + kE2eTz,
                                 "MTOOLSRC=" + rc, "LC_ALL=C.UTF-8"};
  makeVolume(img, 12, 1440);
  FatVol{img, s.path}.dir("DATA");
  RunResult cp = runProg("/usr/bin/mcopy",
                         {"-s", "-m", "-i", img, d.at("DATA/отчет.txt"), d.at("DATA/Данные"),
                          d.at("DATA/ёлка.doc"), d.at("DATA/новый.txt"), "::/DATA/"},
                         "/", mt);
  ASSERT_EQ(cp.code, 0) << cp.err;
  run = runTdrdiff({"C:\\DATA\\", s / "made.tdr", "\\BACKUP"}, img, nullptr,
                   {"TDRDIFF_CODEPAGE=866"});
  EXPECT_TRUE(cleanRun(run));
  EXPECT_EQ(run.script, want);

  // A second tdrmake, then tdrdiff: nothing to do.
  mk = tdrmake866(s / "again.tdr", s.path, s.path);
  ASSERT_EQ(mk.code, 0) << mk.err;
  run = runTdrdiff({"C:\\DATA\\", s / "again.tdr", "\\BACKUP"}, s.path, nullptr,
                   {"TDRDIFF_CODEPAGE=866"});
  EXPECT_EQ(run.r.err, skipped);
  EXPECT_EQ(run.script, "");
}

// Host names readme (as on the tape) and README (changed since): the
// listing reports README, and the tape's readme is compared with it.
TEST(E2eNames, TapePassSeesTheNameTheListingReports) {
  HOST_ONLY_POSIX();
  ScratchDir s;
  DiskTree d(s.path);
  d.file("DATA/readme", 1);
  d.file("DATA/README", 2);
  d.file("DATA/отчет", 3);
  d.file("DATA/ОТЧЕТ", 4);
  TapeTree t;
  t.file("\\BACKUP\\readme", 0x20, 1);
  t.file("\\BACKUP\\\xAE\xE2\xE7\xA5\xE2", 0x20, 3);  // отчет in 866's bytes
  t.write(s / "tape.tdr");
  TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path, nullptr,
                              {"TDRDIFF_CODEPAGE=866"});
  EXPECT_EQ(run.r.code, 0);
  EXPECT_EQ(run.r.err, "skipping '" + d.at("DATA/readme") + "': same DOS name as '" +
                           d.at("DATA/README") + "'\n" + "skipping '" + d.at("DATA/отчет") +
                           "': same DOS name as '" + d.at("DATA/ОТЧЕТ") + "'\n");
  EXPECT_EQ(run.script,
            crlf({" DEL tp:\\BACKUP\\readme", " DEL tp:\\BACKUP\\\xAE\xE2\xE7\xA5\xE2",
                  "copy C:\\DATA\\README tp:\\BACKUP\\README /R/H/O",
                  "copy C:\\DATA\\\x8E\x92\x97\x85\x92 tp:\\BACKUP\\\x8E\x92\x97\x85\x92 /R/H/O"}));
}

// Typed on a UTF-8 terminal, in lower case: a disk directory below a host
// directory with no DOS name (Документы, nine letters), tdr-dir, a -x
// pattern and an indirect file's line. The script names the tape and the
// converted disk names in 866's bytes; the excluded changes give no line.
TEST(E2eNames, ArgumentsInUtf8) {
  HOST_ONLY_POSIX();
  const std::string arc = "\x80\x90\x95\x88\x82";   // АРХИВ
  const std::string copy = "\x8A\x8E\x8F\x88\x9F";  // КОПИЯ
  ScratchDir s;
  DiskTree d(s.path);
  d.file("Документы/Архив/отчеты/а.txt", 1);
  d.file("Документы/Архив/черновик.txt", 2);
  d.file("Документы/Архив/итог.txt", 3);
  std::ofstream(s / "list") << "; drafts\n"
                            << "черн*\r\n";
  const std::vector<std::string> args = {"-xотчеты", "-x@" + (s / "list"), "C:\\Документы\\архив\\",
                                         s / "t.tdr", "\\копия"};
  auto make = [&] {
    RunResult mk =
        runProg(binPath("tdrmake"), {"-f", "C:\\Документы\\архив\\", s / "t.tdr", "\\копия"},
                s.path, env866(s.path));
    ASSERT_EQ(mk.code, 0) << mk.err;
    EXPECT_EQ(mk.err, "");
  };
  make();
  d.file("Документы/Архив/отчеты/а.txt", 10);
  d.file("Документы/Архив/черновик.txt", 20);
  d.file("Документы/Архив/итог.txt", 30);
  d.file("Документы/Архив/новый.txt", 4);
  TdrdiffRun run = runTdrdiff(args, s.path, nullptr, {"TDRDIFF_CODEPAGE=866"});
  EXPECT_TRUE(cleanRun(run));
  const std::string disk = "C:\\Документы\\" + arc + "\\";
  EXPECT_EQ(run.script, crlf({" DEL tp:\\" + copy + "\\" + kSum,
                              "copy " + disk + kSum + " tp:\\" + copy + "\\" + kSum + " /R/H/O",
                              "copy " + disk + kNew + " tp:\\" + copy + "\\" + kNew + " /R/H/O"}));

  make();
  run = runTdrdiff(args, s.path, nullptr, {"TDRDIFF_CODEPAGE=866"});
  EXPECT_TRUE(cleanRun(run));
  EXPECT_EQ(run.script, "");

  // tdrdump shows the tape's names in UTF-8, or with -r its bytes.
  struct {
    std::vector<std::string> args;
    std::vector<std::string> paths;
  } dumps[] = {
      {{s / "t.tdr"},
       {"\\", "\\КОПИЯ", "\\КОПИЯ\\ИТОГ.TXT", "\\КОПИЯ\\НОВЫЙ.TXT", "\\КОПИЯ\\ЧЕРНОВИК.TXT",
        "\\КОПИЯ\\ОТЧЕТЫ", "\\КОПИЯ\\ОТЧЕТЫ\\А.TXT"}},
      {{"-r", s / "t.tdr"},
       {"\\", "\\" + copy, "\\" + copy + "\\" + kSum, "\\" + copy + "\\" + kNew,
        "\\" + copy + "\\\x97\x85\x90\x8D\x8E\x82\x88\x8A.TXT",
        "\\" + copy + "\\\x8E\x92\x97\x85\x92\x9B",
        "\\" + copy + "\\\x8E\x92\x97\x85\x92\x9B\\\x80.TXT"}},
  };
  for (const auto& c : dumps) {
    RunResult r = runProg(binPath("tdrdump"), c.args, s.path, {"TDRDIFF_CODEPAGE=866"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> paths;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
      paths.push_back(r.out.substr(at + 38, end - at - 38));
    EXPECT_EQ(paths, c.paths) << c.args[0];
  }
}

// A tape whose names 866 holds in lower case: tdr-dir, the kept files and
// tdrapply's lookups compare them by 866's upper-case map.
TEST(E2eNames, LowerCaseTapeNamesByTheCodePage) {
  HOST_ONLY_POSIX();
  const std::string arc = "\xA0\xE0\xE5\xA8\xA2";          // архив
  const std::string old = "\xE1\xE2\xA0\xE0\xEB\xA9.txt";  // старый.txt
  ScratchDir s;
  DiskTree d(s.path);
  d.file("DATA/итог.txt", 5);
  d.file("DATA/новый.txt", 6);
  TapeTree t;
  t.file("\\" + arc + "\\\xA8\xE2\xAE\xA3.txt", 0x20, 5);  // итог.txt
  t.file("\\" + arc + "\\" + old, 0x20, 7);
  t.write(s / "t.tdr");
  TdrdiffRun run =
      runTdrdiff({"C:\\DATA\\", s / "t.tdr", "\\Архив"}, s.path, nullptr, {"TDRDIFF_CODEPAGE=866"});
  EXPECT_TRUE(cleanRun(run));
  const std::string up = "\x80\x90\x95\x88\x82";  // АРХИВ
  EXPECT_EQ(run.script, crlf({" DEL tp:\\" + up + "\\" + old,
                              "copy C:\\DATA\\" + kNew + " tp:\\" + up + "\\" + kNew + " /R/H/O"}));
  std::ofstream(s / "script", std::ios::binary) << run.script;
  RunResult r = runProg(binPath("tdrapply"), {s / "script", s / "t.tdr"}, s.path, env866(s.path));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A tree copied from macOS holds its names decomposed (e and a combining
// acute for é): the tape's CAFÉ.TXT is that file, kept, not deleted; an
// unchanged tree gives no lines in either spelling.
TEST(E2eNames, DecomposedHostNamesKeepTheirTapeFiles) {
  HOST_ONLY_POSIX();
  ScratchDir s;
  DiskTree d(s.path);
  d.file("DATA/CAFE\xCC\x81.TXT", 4);
  d.file("DATA/re\xCC\x81sume\xCC\x81/cv.txt", 5);
  TapeTree t;
  t.file("\\BACKUP\\CAF\x90.TXT", 0x20, 4);  // 850's bytes
  t.dir("\\BACKUP\\R\x90SUM\x90");
  t.file("\\BACKUP\\R\x90SUM\x90\\CV.TXT", 0x20, 5);
  t.write(s / "t.tdr");
  TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "t.tdr", "\\BACKUP"}, s.path, nullptr,
                              {"TDRDIFF_CODEPAGE=850"});
  EXPECT_TRUE(cleanRun(run)) << run.r.err;
  EXPECT_EQ(run.script, "");
  RunResult mk =
      runProg(binPath("tdrmake"), {"C:\\DATA\\", s / "m.tdr", "\\BACKUP"}, s.path,
              {std::string("TZ=") + kE2eTz, "TDRDIFF_DRIVE_C=" + s.path, "TDRDIFF_CODEPAGE=850"});
  ASSERT_EQ(mk.code, 0) << mk.err;
  EXPECT_EQ(mk.err, "");
  run = runTdrdiff({"C:\\DATA\\", s / "m.tdr", "\\BACKUP"}, s.path, nullptr,
                   {"TDRDIFF_CODEPAGE=850"});
  EXPECT_TRUE(cleanRun(run)) << run.r.err;
  EXPECT_EQ(run.script, "");
}

// Two host directories above the tree, no DOS name to either, differing
// in case alone: the script's upper-case path would lead to the first, so
// the other, typed, is refused rather than read in its place; the first
// is read as typed.
TEST(E2eNames, CaseTwinAboveTheTreeIsRefused) {
  HOST_ONLY_POSIX();
  ScratchDir s;
  DiskTree d(s.path);
  d.file("Backups-2024/f.txt", 1);
  d.file("backups-2024/g.txt", 2);
  TapeTree t;
  t.file("\\G.TXT", 0x20, 2);
  t.write(s / "t.tdr");
  TdrdiffRun run = runTdrdiff({"C:\\backups-2024\\", s / "t.tdr", "\\"}, s.path);
  EXPECT_EQ(run.r.code, 255);
  EXPECT_EQ(run.r.err,
            "bad disk directory 'C:\\BACKUPS-2024\\': host directories 'backups-2024' and "
            "'Backups-2024' differ only in case and have no DOS name\n");
  EXPECT_EQ(run.script, "");
  run = runTdrdiff({"C:\\Backups-2024\\", s / "t.tdr", "\\"}, s.path);
  EXPECT_TRUE(cleanRun(run)) << run.r.err;
  EXPECT_EQ(run.script,
            crlf({" DEL tp:\\G.TXT", "copy C:\\BACKUPS-2024\\F.TXT tp:\\F.TXT /R/H/O"}));
}

// Messages naming a name of the code page show it in UTF-8.
TEST(E2eNames, MessagesShowUtf8) {
  HOST_ONLY_POSIX();
  const std::string copy = "\x8A\x8E\x8F\x88\x9F";  // КОПИЯ
  ScratchDir s;
  DiskTree d(s.path);
  d.dir("DATA");
  TapeTree t;
  t.file("\\" + copy + "\\\x8E\x92?\x85\x92", 0x20, 1);  // ОТ?ЕТ: no DOS name
  t.write(s / "t.tdr");
  std::ofstream(s / "script") << " DEL tp:\\" + copy + "\\\x8D\x85\x92\r\n";  // НЕТ
  std::vector<std::string> env = env866(s.path);
  struct {
    std::string prog;
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {"tdrdiff",
       {"C:\\Документы\\нет\\", s / "t.tdr", "\\", s / "out"},
       255,
       "can't find disk directory 'C:\\Документы\\НЕТ\\'\n"},
      // ДОКУМЕНТЫ in 866's bytes (no DOS name: nine letters); a line break.
      {"tdrdiff",
       {"C:\\\x84\x8E\x8A\x93\x8C\x85\x8D\x92\x9B\\", s / "t.tdr", "\\", s / "out"},
       255,
       "can't find disk directory 'C:\\ДОКУМЕНТЫ\\'\n"},
      {"tdrdiff",
       {"C:\\DA\nTA\\", s / "t.tdr", "\\", s / "out"},
       255,
       "can't find disk directory 'C:\\DA\\x0ATA\\'\n"},
      // No é in 866: the script would hold the UTF-8 bytes, other letters there.
      {"tdrdiff",
       {"C:\\DATA\\", s / "t.tdr", "\\копия\\café", s / "out"},
       255,
       "bad tape directory '\\КОПИЯ\\CAFé': a letter in it that code page 866 lacks\n"},
      {"tdrmake",
       {"C:\\DATA\\", s / "m.tdr", "\\копия\\café"},
       1,
       "tdrmake: tape directory name 'café' does not fit 8.3\n"},
      {"tdrdiff",
       {"C:\\DATA\\", s / "t.tdr", "\\копия", s / "out"},
       0,
       "skipping tape entry '\\КОПИЯ\\ОТ?ЕТ': not a usable name\n"},
      {"tdrapply",
       {s / "script", s / "t.tdr"},
       12,
       "tdrapply: " + (s / "script") + ":1: DEL tp:\\КОПИЯ\\НЕТ: not on the tape\n"},
  };
  for (const auto& c : cases) {
    RunResult r = runProg(binPath(c.prog), c.args, s.path, env);
    EXPECT_EQ(r.code, c.code) << c.prog << r.err;
    EXPECT_EQ(r.err, c.err) << c.prog;
  }
}

// A TDRDIFF_CODEPAGE none of the code pages held ends every tool at once
// with one line naming those held.
TEST(E2eNames, UnknownCodePageEndsEachTool) {
  HOST_ONLY_POSIX();
  ScratchDir s;
  DiskTree d(s.path);
  d.dir("DATA");
  TapeTree t;
  t.dir("\\BACKUP");
  t.write(s / "t.tdr");
  std::ofstream(s / "script") << "MD tp:\\BACKUP\\NEW\r\n";
  std::string known;
  for (const int* n = plat::codePages(); *n; n++) known += " " + std::to_string(*n);
  const std::string line = "TDRDIFF_CODEPAGE: unknown code page '999' (known:" + known + ")\n";
  struct {
    std::string prog;
    std::vector<std::string> args;
    int code;
    std::string prefix;
  } cases[] = {
      {"tdrdiff", {"C:\\DATA\\", s / "t.tdr", "\\BACKUP", s / "out"}, 255, ""},
      {"tdrmake", {"C:\\DATA\\", s / "m.tdr"}, 1, "tdrmake: "},
      {"tdrdump", {s / "t.tdr"}, 1, "tdrdump: "},
      {"tdrapply", {s / "script", s / "t.tdr"}, 1, "tdrapply: "},
  };
  for (const auto& c : cases) {
    RunResult r =
        runProg(binPath(c.prog), c.args, s.path,
                {std::string("TZ=") + kE2eTz, "TDRDIFF_DRIVE_C=" + s.path, "TDRDIFF_CODEPAGE=999"});
    EXPECT_EQ(r.code, c.code) << c.prog;
    EXPECT_EQ(r.err, c.prefix + line) << c.prog;
  }
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(s / "out", ec));
  EXPECT_FALSE(std::filesystem::exists(s / "m.tdr", ec));
}

}  // namespace
