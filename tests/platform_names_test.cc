// Names beyond ASCII in the directory search: a host tree seen in the run's
// code page (TDRDIFF_CODEPAGE), the names it cannot spell left out, lookups
// of tape names and of names typed in UTF-8, case-equal host names, and the
// same tree in a FAT image written by mtools in that code page.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dossearch.h"
#include "tests/support/fatimg.h"
#include "tests/support/host.h"

namespace {

namespace fs = std::filesystem;
using plat::DirSearch;
using plat::FindEntry;

constexpr int kMask = 0x37;

// Code page 866 names: ОТЧЕТ.TXT, ДАННЫЕ, ИТОГ.TXT, ЁЛКА.DOC, ПИСЬМО.
const char kReport[] = "\x8E\x92\x97\x85\x92.TXT";
const char kData[] = "\x84\x80\x8D\x8D\x9B\x85";
const char kSum[] = "\x88\x92\x8E\x83.TXT";
const char kTree[] = "\xF0\x8B\x8A\x80.DOC";
const char kLetter[] = "\x8F\x88\x91\x9C\x8C\x8E";

class Names : public ::testing::Test {
 protected:
  std::string root;

  void SetUp() override {
    root = makeScratch("names");
    ASSERT_NE(root, "");
    setVar("TDRDIFF_CODEPAGE", "866");
    setVar("TDRDIFF_DRIVE_C", root.c_str());
    plat::dirCacheReset();
  }
  void TearDown() override {
    removeTree(root);
    setVar("TDRDIFF_DRIVE_C", nullptr);
    setVar("TDRDIFF_CODEPAGE", nullptr);
    plat::dirCacheReset();
  }

  std::string at(const std::string& rel) const { return root + "/" + rel; }
  void file(const std::string& rel, uint32_t size) {
    fs::create_directories(fs::path(at(rel)).parent_path());
    ASSERT_TRUE(makeFile(at(rel), size, 1588748890)) << rel;  // 2020-05-06 07:08:10 UTC
  }

  // Every entry a search of pattern reports, and the lines it gives.
  static std::vector<FindEntry> all(const std::string& pattern, std::string* err = nullptr) {
    std::vector<FindEntry> r;
    ::testing::internal::CaptureStderr();
    DirSearch s;
    FindEntry e;
    for (int ok = s.first(pattern.c_str(), kMask, &e); ok; ok = s.next(&e)) r.push_back(e);
    std::string got = ::testing::internal::GetCapturedStderr();
    if (err) *err = got;
    return r;
  }
  static std::vector<std::string> names(const std::string& pattern, std::string* err = nullptr) {
    std::vector<std::string> r;
    for (const FindEntry& e : all(pattern, err)) r.push_back(e.name);
    return r;
  }
};

// UTF-8 host names and names already in the page's bytes, in one listing:
// each in code page 866, upper-cased with its map; names with no 8.3 form
// there left out, with a line when a walk runs over them and none when a
// lookup passes through.
TEST_F(Names, HostTreeInTheCodePage) {
  file("отчет.txt", 1);
  file("Данные/итог.txt", 2);
  file("ёлка.doc", 3);
  file("\xAF\xA8\xE1\xEC\xAC\xAE", 4);  // письмо, in 866's own bytes: no UTF-8
  file("README", 5);
  file("длинноеимя.txt", 6);
  file("café.txt", 7);
  file("日本.txt", 8);
  file(".hidden", 9);
  file("a b.txt", 10);
  file("Long Directory/inner.txt", 11);

  std::string err;
  EXPECT_EQ(all("C:\\README", &err).size(), 1u);
  EXPECT_EQ(err, "");
  EXPECT_EQ(names("C:\\*.*", &err),
            (std::vector<std::string>{"README", kData, kReport, kLetter, kTree}));
  const std::string letter = " (no such letter in code page 866)";
  EXPECT_EQ(err, "skipping '" + at(".hidden") + "': not a DOS name\n" + "skipping '" +
                     at("Long Directory") + "': not a DOS name\n" + "skipping '" + at("a b.txt") +
                     "': not a DOS name\n" + "skipping '" + at("café.txt") + "': not a DOS name" +
                     letter + "\n" + "skipping '" + at("длинноеимя.txt") + "': not a DOS name\n" +
                     "skipping '" + at("日本.txt") + "': not a DOS name" + letter + "\n");
  EXPECT_EQ(names("C:\\*.*", &err).size(), 5u);
  EXPECT_EQ(err, "");  // said once

  // A tape's names (the page's bytes, any case) and names typed in UTF-8
  // find the same entry; a name with no DOS name only by its own spelling,
  // as a path to a tree names the directories above it.
  struct {
    std::string path;
    uint32_t size;  // 0: not found
  } cases[] = {
      {std::string("C:\\") + kReport, 1},
      {"C:\\\xAE\xE2\xE7\xA5\xE2.txt", 1},  // отчет.txt in 866's bytes
      {"C:\\отчет.TXT", 1},
      {"C:\\ОТЧЕТ.txt", 1},
      {std::string("C:\\") + kData + "\\" + kSum, 2},
      {"C:\\данные\\ИТОГ.txt", 2},
      {"C:\\ДАННЫЕ\\" + std::string(kSum), 2},
      {"C:\\письмо", 4},
      {std::string("C:\\") + kLetter, 4},
      {"C:\\ЁЛКА.DOC", 3},
      {"C:\\readme", 5},
      {"C:\\LONG DIRECTORY\\INNER.TXT", 11},
      {"C:\\Long Directory\\inner.txt", 11},
      {"C:\\длинноеимя.txt", 6},
      {"C:\\ДЛИННОЕИМЯ.TXT", 0},  // no DOS name: a-z alone are case-blind
      {"C:\\CAFE.TXT", 0},
      {"C:\\.HIDDEN", 9},
      {"C:\\\x8E\x92\x97\x85\x92", 0},
  };
  for (const auto& c : cases) {
    std::vector<FindEntry> got = all(c.path, &err);
    EXPECT_EQ(err, "") << c.path;
    ASSERT_EQ(got.size(), c.size ? 1u : 0u) << c.path;
    if (c.size) {
      EXPECT_EQ(got[0].size, c.size) << c.path;
    }
  }
  EXPECT_EQ(names("C:\\LONG DIRECTORY\\*.*"), std::vector<std::string>{"INNER.TXT"});

  // Another page drops what was listed in this one.
  setVar("TDRDIFF_CODEPAGE", "437");
  EXPECT_EQ(names("C:\\*.*", &err),
            (std::vector<std::string>{"CAFE.TXT", "README", "\xAF\xA8\xE1\xEC\xAC\xAE"}));
  EXPECT_NE(err.find("skipping '" + at("отчет.txt") +
                     "': not a DOS name (no such letter in code page 437)\n"),
            std::string::npos)
      << err;
}

// Host names that meet in one DOS name: the listing reports one, the one
// spelled upper case (in UTF-8 or in the page's bytes), else the smallest;
// every spelling of the name, a tape's lower-case one too, finds that one.
TEST_F(Names, CaseEqualNamesFindTheOneReported) {
  file("readme", 1);
  file("README", 2);
  file("ReadMe", 3);
  file("отчет", 10);
  file("ОТЧЕТ", 11);
  file("\x8E\x92\x97\x85\x92", 12);  // ОТЧЕТ in 866's bytes
  file("данные", 20);
  file("Данные", 21);
  std::string err;
  std::vector<FindEntry> got = all("C:\\*.*", &err);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].size, 2u);
  EXPECT_EQ(got[1].size, 21u);
  EXPECT_EQ(got[2].size, 12u);
  auto same = [this](const char* a, const char* b) {
    return "skipping '" + at(a) + "': same DOS name as '" + at(b) + "'\n";
  };
  EXPECT_EQ(err, same("ReadMe", "README") + same("readme", "README") +
                     same("ОТЧЕТ", "\x8E\x92\x97\x85\x92") + same("данные", "Данные") +
                     same("отчет", "\x8E\x92\x97\x85\x92"));
  struct {
    const char* name;
    uint32_t size;
  } cases[] = {
      {"readme", 2},
      {"ReadMe", 2},
      {"README", 2},
      {"rEADME", 2},
      {"отчет", 12},
      {"ОТЧЕТ", 12},
      {"\xAE\xE2\xE7\xA5\xE2", 12},  // отчет in 866's bytes, as a tape may hold it
      {"данные", 21},
      {"ДАННЫЕ", 21},
      {"\x84\x80\x8D\x8D\x9B\x85", 21},
  };
  for (const auto& c : cases) {
    DirSearch s;
    FindEntry e;
    ASSERT_EQ(s.first((std::string("C:\\") + c.name).c_str(), kMask, &e), 1) << c.name;
    EXPECT_EQ(e.size, c.size) << c.name;
    ASSERT_EQ(s.openDir("C:\\"), 1);
    ASSERT_EQ(s.in(c.name, kMask, &e), 1) << c.name;
    EXPECT_EQ(e.size, c.size) << c.name;
  }
}

// Names written decomposed (a letter, then a combining mark, as macOS
// writes them): each is listed, and found, as the name it spells, by a
// tape's bytes and by a name typed either way.
TEST_F(Names, DecomposedNamesAreTheNamesTheySpell) {
  file("\xD0\xB8\xCC\x86\xD0\xBE\xD0\xB4.txt", 1);            // йод.txt, и and a breve
  file("\xD0\xB5\xCC\x88\xD0\xBB\xD0\xBA\xD0\xB0/x.txt", 2);  // ёлка/, е and a diaeresis
  file("\xD0\xB4\xCC\x81.txt", 3);                            // д and an acute: no such letter
  file("\xD0\xBC\xD0\xBE\xD0\xB8\xCC\x86\xD0\xB0\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2/y.txt",
       4);  // мойархив/
  std::string err;
  EXPECT_EQ(names("C:\\*.*", &err),
            (std::vector<std::string>{"\x89\x8E\x84.TXT", "\x8C\x8E\x89\x80\x90\x95\x88\x82",
                                      "\xF0\x8B\x8A\x80"}));
  EXPECT_EQ(err, "skipping '" + at("\xD0\xB4\xCC\x81.txt") +
                     "': not a DOS name (no such letter in code page 866)\n");
  struct {
    std::string path;
    uint32_t size;
  } cases[] = {
      {"C:\\\x89\x8E\x84.TXT", 1},
      {"C:\\\xA9\xAE\xA4.txt", 1},  // йод.txt in 866's bytes, as a tape holds it
      {"C:\\йод.txt", 1},
      {"C:\\\xD0\xB8\xCC\x86\xD0\xBE\xD0\xB4.txt", 1},
      {"C:\\ЁЛКА\\X.TXT", 2},
      {"C:\\\xF0\x8B\x8A\x80\\X.TXT", 2},
      {"C:\\МОЙАРХИВ\\Y.TXT", 4},
  };
  for (const auto& c : cases) {
    std::vector<FindEntry> got = all(c.path, &err);
    ASSERT_EQ(got.size(), 1u) << c.path;
    EXPECT_EQ(got[0].size, c.size) << c.path;
  }
}

// The tree's DOS names written into a FAT image by mtools set to code page
// 866: the image reports what the host tree does, and the same lookups
// find the same entries.
TEST_F(Names, ImageWrittenInTheCodePageListsAsTheHostTree) {
  file("tree/отчет.txt", 1);
  file("tree/Данные/итог.txt", 2);
  file("tree/ёлка.doc", 3);
  file("tree/README", 5);
  std::string img = root + "/tree.img", rc = root + "/mtoolsrc";
  makeVolume(img, 12, 1440);
  std::ofstream(rc) << "default_codepage=866\n";
  RunResult r = runProg("/usr/bin/mcopy",
                        {"-s", "-m", "-i", img, at("tree/отчет.txt"), at("tree/Данные"),
                         at("tree/ёлка.doc"), at("tree/README"), "::/"},
                        "/", {"MTOOLS_SKIP_CHECK=1", "TZ=UTC", "MTOOLSRC=" + rc, "LC_ALL=C.UTF-8"});
  ASSERT_EQ(r.code, 0) << r.err;

  struct Seen {
    std::vector<std::string> ents;  // name, attribute, size (and stamp of a file), each
    std::vector<uint32_t> found;    // the sizes the lookups find
  };
  auto seen = [](const std::string& top) {
    Seen v;
    for (const std::string& dir : {top, top + kData + "\\"})
      for (const FindEntry& e : all(dir + "*.*")) {
        if (e.name[0] == '.') continue;  // an image's subdirectory has . and ..
        std::string d =
            dir + e.name + " " + std::to_string(e.attr & 0x10) + " " + std::to_string(e.size);
        if (!(e.attr & 0x10)) d += " " + std::to_string(e.time) + " " + std::to_string(e.date);
        v.ents.push_back(d);
      }
    for (const std::string& p :
         {std::string("\xAE\xE2\xE7\xA5\xE2.txt"), std::string("отчет.txt"), std::string(kTree),
          std::string("данные\\итог.TXT"), std::string("readme")}) {
      DirSearch s;
      FindEntry e;
      v.found.push_back(s.first((top + p).c_str(), kMask, &e) ? e.size : 0);
    }
    return v;
  };
  setVar("TDRDIFF_DRIVE_C", at("tree").c_str());
  Seen host = seen("C:\\");
  setVar("TDRDIFF_DRIVE_C", img.c_str());
  plat::dirCacheReset();
  Seen image = seen("C:\\");
  // An image lists in directory order, a host directory by name.
  std::sort(image.ents.begin(), image.ents.end());
  std::sort(host.ents.begin(), host.ents.end());
  EXPECT_EQ(image.ents, host.ents);
  EXPECT_EQ(host.ents.size(), 5u);
  EXPECT_EQ(image.found, host.found);
  EXPECT_EQ(host.found, (std::vector<uint32_t>{1, 1, 3, 2, 5}));
}

}  // namespace
