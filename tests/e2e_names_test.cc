// Whole runs on names beyond ASCII: a Cyrillic host tree under
// TDRDIFF_CODEPAGE=866 (tdrmake, a change, tdrdiff; the same tree in a
// FAT image), and case-equal host names against a lower-case tape name.
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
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

}  // namespace
