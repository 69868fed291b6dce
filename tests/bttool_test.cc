// The checker and dump on hand-made index files, sound and corrupted, and
// the bttool program as a user runs it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/check.h"
#include "btree/errors.h"
#include "tests/support/answers.h"
#include "tests/support/entries.h"
#include "tests/support/tdr_fixture.h"

namespace {

void put16(uint8_t* p, unsigned v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

// One entry as it stands in a page: the slot's first word (child, or
// shared | run << 8), the stored key bytes, the data.
struct Ent {
  unsigned w0;
  std::string key, data;
};

// A tree page of pgSz bytes with the entries placed from the end downward in
// slot order.
Bytes treePage(unsigned pgSz, unsigned child0, const std::vector<Ent>& ents) {
  Bytes pg(pgSz, 0);
  put16(&pg[0], child0);
  put16(&pg[2], (unsigned)ents.size());
  unsigned top = pgSz;
  for (size_t i = 0; i < ents.size(); i++) {
    const Ent& e = ents[i];
    top -= (unsigned)(e.key.size() + e.data.size() + 5);
    uint8_t* p = &pg[top];
    p[0] = 0;
    put16(p + 1, (unsigned)e.key.size());
    std::copy(e.key.begin(), e.key.end(), p + 3);
    put16(p + 3 + e.key.size(), (unsigned)e.data.size());
    std::copy(e.data.begin(), e.data.end(), p + 5 + e.key.size());
    put16(&pg[4 + 4 * i], e.w0);
    put16(&pg[6 + 4 * i], top);
  }
  put16(&pg[6 + 4 * ents.size()], top);
  return pg;
}

// A leaf of whole keys, compressed: shared, run and the stored bytes.
Bytes leafPage(unsigned pgSz, const std::vector<std::string>& keys) {
  std::vector<unsigned> sh(keys.size(), 0), run(keys.size(), 0);
  for (size_t i = 1; i < keys.size(); i++)
    while (sh[i] < keys[i].size() && sh[i] < keys[i - 1].size() &&
           keys[i][sh[i]] == keys[i - 1][sh[i]])
      sh[i]++;
  for (size_t i = keys.size() - 1; i-- > 0;)
    if (sh[i + 1] == sh[i]) run[i] = run[i + 1] + 1;
  std::vector<Ent> ents;
  for (size_t i = 0; i < keys.size(); i++)
    ents.push_back({sh[i] | run[i] << 8, keys[i].substr(sh[i]), ""});
  return treePage(pgSz, 0, ents);
}

// A sound file of 256-byte pages: root 1 over leaves 2 and 3, free-list
// page 4 naming page 5, and page 6 made ahead of need.
const unsigned kPg = 256;
// Page 0 of a cleanly closed file.
Bytes headerPage(unsigned pgSz, unsigned freePg, unsigned rootPg, unsigned keyCnt, unsigned pgCnt) {
  Bytes f(pgSz, 0);
  put16(&f[0], freePg);
  put16(&f[2], pgSz);
  put16(&f[4], rootPg);
  put16(&f[6], keyCnt);
  put16(&f[10], pgCnt);
  std::string sig = "B-tree v 1.5 index header";
  std::copy(sig.begin(), sig.end(), &f[13]);
  return f;
}

Bytes soundImage() {
  Bytes f = headerPage(kPg, 4, 1, 7, 3);
  std::vector<Bytes> pages = {
      treePage(kPg, 2, {{3, "M", ""}}),
      leafPage(kPg, {"AB", "ABC", "ABD", "B"}),
      leafPage(kPg, {"N", "NO"}),
      Bytes(kPg, 0),
      Bytes(kPg, 0),
      Bytes(kPg, 0),
  };
  put16(&pages[3][0], 1);  // listCount
  put16(&pages[3][4], 5);
  for (auto& p : pages) f.insert(f.end(), p.begin(), p.end());
  return f;
}

// A full binary tree of the given height on 64-byte pages: inner pages of
// one entry over two subtrees, numbered in pre-order from 1; the keys are
// the in-order positions, "00000" on.
Bytes fullTree(int height) {
  const unsigned pg = 64;
  std::vector<Bytes> pages;
  unsigned key = 0;
  auto next = [&]() {
    char k[8];
    snprintf(k, sizeof k, "%05u", key++);
    return std::string(k);
  };
  std::function<unsigned(int)> build = [&](int h) {
    unsigned n = (unsigned)pages.size() + 1;
    pages.emplace_back();
    if (h == 1) {
      pages[n - 1] = treePage(pg, 0, {{0, next(), ""}});
    } else {
      unsigned left = build(h - 1);
      std::string mid = next();
      unsigned right = build(h - 1);
      pages[n - 1] = treePage(pg, left, {{right, mid, ""}});
    }
    return n;
  };
  build(height);
  Bytes f = headerPage(pg, 0, 1, key, (unsigned)pages.size());
  for (auto& p : pages) f.insert(f.end(), p.begin(), p.end());
  return f;
}

// Byte o of page n of the image.
uint8_t* at(Bytes& f, unsigned n, unsigned o) { return &f[n * kPg + o]; }
uint8_t* slot(Bytes& f, unsigned n, unsigned i) { return at(f, n, 4 + 4 * i); }
unsigned get16(const uint8_t* p) { return p[0] | p[1] << 8; }

class TmpDir : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string path(const std::string& name) { return dir / name; }
  void writeFile(const std::string& name, const Bytes& b) { writeBytes(path(name), b); }
  std::string readText(const std::string& name) { return ::readText(path(name)); }

  struct Run {
    int rc;
    std::string out, err;
  };
  // Runs bttool in the directory with the given input; a hang ends in a
  // failure through the time limit.
  Run bttool(const std::string& args, const std::string& input = "") {
    std::vector<std::string> argv;
    for (size_t at = 0, end; at < args.size(); at = end + 1) {
      end = args.find(' ', at);
      if (end == std::string::npos) end = args.size();
      argv.push_back(args.substr(at, end - at));
    }
    RunResult r = runProg(binPath("bttool"), argv, dir.path, {}, &input, 60);
    return {r.code, r.out, r.err};
  }
};

typedef TmpDir CheckTest;

TEST_F(CheckTest, SoundFileAndItsDump) {
  writeFile("t.bt", soundImage());
  std::string fault;
  CheckStats st;
  ASSERT_EQ(checkIndex(path("t.bt").c_str(), &fault, &st), 1) << fault;
  EXPECT_EQ(st.keys, 7u);
  EXPECT_EQ(st.treePages, 3u);
  EXPECT_EQ(st.freePages, 2u);
  EXPECT_EQ(st.depth, 2);

  FILE* out = fopen(path("dump").c_str(), "wb");
  ASSERT_TRUE(out);
  ASSERT_EQ(dumpIndex(path("t.bt").c_str(), out, &fault), 1) << fault;
  fclose(out);
  std::string d = readText("dump");
  for (const char* line : {
           "header: freePg 4, pgSz 256, rootPg 1, keyCnt 7, pgCnt 3, notClosed 0, signature ok\n",
           "file: 1792 bytes, pages 1 .. 6\n",
           "page 1: inner, child0 2, 1 entries, areaStart 250, free 234 (root)\n",
           "  0 child 3 at 250 tag 0 key \"M\" data \"\"\n",
           "  2 shared 2 run 0 at 237 tag 0 key \"ABD\" data \"\"\n",
           "page 4: free list, 1 numbers, next 0: 5\n",
           "page 5: free\n",
           "page 6: empty\n",
       })
    EXPECT_NE(d.find(line), std::string::npos) << line << "\nin:\n" << d;
}

// Each corruption of the sound file and the fault it must give. The dump of
// every one must come through too.
TEST_F(CheckTest, CorruptionsGiveTheirFault) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> spoil;
    const char* fault;
  };
  const Case cases[] = {
      {"signature", [](Bytes& f) { f[13] = 'b'; }, "bad signature"},
      {"page size", [](Bytes& f) { put16(&f[2], 38); }, "page size 38"},
      {"left open", [](Bytes& f) { f[12] = 1; }, "not-closed"},
      {"short file", [](Bytes& f) { f.resize(20); }, "no 39-byte header"},
      {"keyCnt", [](Bytes& f) { put16(&f[6], 8); }, "keyCnt 8, but the tree holds 7"},
      {"pgCnt", [](Bytes& f) { put16(&f[10], 4); }, "pgCnt 4, but the tree has 3"},
      {"root 0", [](Bytes& f) { put16(&f[4], 0); }, "root page 0"},
      {"child cycle", [](Bytes& f) { put16(slot(f, 1, 0), 1); }, "page 1: reached twice"},
      {"child shared", [](Bytes& f) { put16(slot(f, 1, 0), 2); }, "page 2: reached twice"},
      {"child 0", [](Bytes& f) { put16(slot(f, 1, 0), 0); }, "child 0"},
      {"child past end", [](Bytes& f) { put16(at(f, 1, 0), 40); }, "page 40: beyond the end"},
      {"file cut", [](Bytes& f) { f.resize(3 * kPg); }, "page 3: beyond the end"},
      {"count", [](Bytes& f) { put16(at(f, 2, 2), 100); }, "page 2: count 100"},
      {"areaStart", [](Bytes& f) { put16(slot(f, 2, 4) + 2, 300); }, "areaStart 300"},
      {"gap", [](Bytes& f) { put16(slot(f, 2, 4) + 2, get16(slot(f, 2, 4) + 2) - 1); }, "gap"},
      {"offset", [](Bytes& f) { put16(slot(f, 2, 1) + 2, 10); }, "slot 1: offset 10 outside"},
      {"parked", [](Bytes& f) { put16(slot(f, 2, 1) + 2, 0); }, "slot 1: parked"},
      {"overlap", [](Bytes& f) { put16(slot(f, 2, 1) + 2, get16(slot(f, 2, 2) + 2)); }, "overlap"},
      {"entry past page", [](Bytes& f) { put16(at(f, 2, get16(slot(f, 2, 0) + 2) + 1), 200); },
       "slot 0: entry at 249 runs past"},
      {"shared in slot 0", [](Bytes& f) { slot(f, 2, 0)[0] = 1; }, "slot 0: shared 1, not 0"},
      {"shared too long", [](Bytes& f) { slot(f, 2, 1)[0] = 5; }, "shared 5 beyond"},
      {"shared too short", [](Bytes& f) { at(f, 2, get16(slot(f, 2, 3) + 2))[3] = 'A'; },
       "slot 3: shared 0, but the keys share more"},
      {"run too high", [](Bytes& f) { slot(f, 2, 2)[1] = 1; },
       "slot 2: run 1 above the true count 0"},
      {"keys out of order", [](Bytes& f) { at(f, 3, get16(slot(f, 3, 0) + 2))[3] = 'L'; },
       "page 3 slot 0: key not above"},
      {"leaf levels",
       [](Bytes& f) {
         put16(at(f, 3, 0), 5);  // leaf 3 turned inner, over a leaf at level 3
         Bytes leaf = leafPage(kPg, {"MA"});
         std::copy(leaf.begin(), leaf.end(), at(f, 5, 0));
       },
       "page 5: leaf at level 3, other leaves at level 2"},
      {"free list loop", [](Bytes& f) { put16(at(f, 4, 2), 4); }, "free list: page 4 met twice"},
      {"free page in tree", [](Bytes& f) { put16(at(f, 4, 4), 2); }, "page 2 met twice"},
      {"free number 0", [](Bytes& f) { put16(at(f, 4, 4), 0); }, "number 0 outside"},
      {"free count", [](Bytes& f) { put16(at(f, 4, 0), 200); }, "count 200 above 124"},
      {"free list lost", [](Bytes& f) { put16(&f[0], 5); }, "page 4: neither in the tree"},
      {"free page written", [](Bytes& f) { *at(f, 5, 200) = 1; }, "page 5: free, but not cleared"},
      {"stray page", [](Bytes& f) { *at(f, 6, 100) = 1; }, "page 6: past the pages handed out"},
      {"cut-off page",
       [](Bytes& f) {
         f.resize(7 * kPg + 30);
         f.back() = 1;
       },
       "page 7: 30 bytes of a page at the end of the file, not empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = soundImage();
    c.spoil(f);
    writeFile("t.bt", f);
    std::string fault;
    EXPECT_EQ(checkIndex(path("t.bt").c_str(), &fault), 0);
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    FILE* out = fopen("/dev/null", "w");
    dumpIndex(path("t.bt").c_str(), out, &fault);
    fclose(out);
  }
}

void quiet(int16_t) {}

// Random damage to a file the library made: the checker, the dump, and the
// library's find and insert on the damaged file must stay inside their
// buffers and come to an end.
TEST_F(CheckTest, RandomDamageNeverCrashes) {
  std::vector<Bytes> recs;
  for (unsigned i = 0; i < 400; i++)
    recs.push_back(
        keyRec("\\D" + std::to_string(i % 13) + "\\F" + std::to_string(i * 7919 % 1000)));
  {
    bTree t(path("good.bt").c_str(), 256, quiet);
    ASSERT_EQ(t.create(256), 1);
    ASSERT_EQ(t.open(20, 0), 1);
    for (auto& r : recs) ASSERT_EQ(t.insert(r.data(), 3, (const uint8_t*)"abc"), 1);
    ASSERT_EQ(t.close(), 1);
  }
  std::string fault;
  ASSERT_EQ(checkIndex(path("good.bt").c_str(), &fault), 1) << fault;
  std::string good = readText("good.bt");
  std::minstd_rand r(5);
  for (int round = 0; round < 200; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    Bytes f(good.begin(), good.end());
    for (int k = 1 + r() % 4; k > 0; k--) f[r() % f.size()] ^= (uint8_t)(1 << r() % 8);
    writeFile("bad.bt", f);
    checkIndex(path("bad.bt").c_str(), &fault);
    FILE* out = fopen("/dev/null", "w");
    dumpIndex(path("bad.bt").c_str(), out, &fault);
    fclose(out);
    bTree t(path("bad.bt").c_str(), 256, quiet);
    if (!t.open(20, 0)) continue;
    for (auto& rec : recs) t.find(rec.data());
    for (size_t i = 0; i < recs.size(); i += 37) t.insert(recs[i].data(), 1, (const uint8_t*)"x");
    t.close();
  }
}

typedef TmpDir BttoolTest;

TEST_F(BttoolTest, LoadFindCheckRoundTrip) {
  ASSERT_EQ(bttool("create t.bt 256").rc, 0);
  // Line forms: key only, key and data, empty data, a TAB inside the data,
  // a CR kept as a key byte, the empty key, and a replacement at the end.
  std::string in = "K\nK2\tD2\nK3\t\nK4\tA\tB\nK5\r\n\nK2\tNEW";
  for (int i = 0; i < 200; i++) in += "\n\\DIR" + std::to_string(i % 7) + "\\F" + std::to_string(i);
  Run r = bttool("load t.bt 20", in + "\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");

  r = bttool("find t.bt", "K\nK2\nK3\nK4\nK5\r\n\nK5\nABSENT\n\\DIR3\\F10\n\\DIR3\\F1");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "found\t\nfound\tNEW\nfound\t\nfound\tA\tB\nfound\t\nfound\t\nmissing\nmissing\n"
            "found\t\nmissing\n");

  r = bttool("check t.bt");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 17), "sound: 206 keys, ") << r.out;
  r = bttool("dump t.bt");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("key \"K2\" data \"NEW\""), std::string::npos);
}

TEST_F(BttoolTest, UsageAndLibraryErrors) {
  const char* usage =
      "usage: bttool create FILE [PGSZ] | load FILE [CACHE] | find FILE | check FILE | dump FILE\n";
  ASSERT_EQ(bttool("create old.bt").rc, 0);
  std::string big(600, 'x');
  struct Case {
    const char* args;
    std::string input;
    const char* err;  // standard error starts with this
  } cases[] = {
      {"", "", usage},
      {"check", "", usage},
      {"frob t.bt", "", usage},
      {"create t.bt 2k", "", usage},
      {"create t.bt 70000", "", usage},
      {"load old.bt 1 2", "", usage},
      {"check old.bt extra", "", usage},
      {"--help old.bt", "", usage},  // the help only alone
      {"--version dump", "", usage},
      {"create t.bt 38", "", "class bTree: too little page size\n"},
      {"create old.bt", "", "class bTree: file already exist\n"},
      {"find none.bt", "A\n", "class bTree: file not found\n"},
      {"load none.bt", "A\n", "class bTree: file not found\n"},
      {"load old.bt 5", "A\n", "class bTree: not enough memory\n"},
      {"load old.bt", "A\n" + big + "\nB\n", "class bTree: attempt to insert too large key\n"},
      {"check none.bt", "", "class bTree: file open error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Run r = bttool(c.args, c.input);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err.substr(0, strlen(c.err)), c.err);
  }
  // The load stopped at the large key; what came before it is kept.
  Run r = bttool("find old.bt", "A\nB\n");
  EXPECT_EQ(r.out, "found\t\nmissing\n");
  EXPECT_EQ(bttool("check old.bt").rc, 0);
}

// --help alone: the usage text, then every command, option and exit code;
// --version alone: the version. Exit 0, nothing on standard error.
TEST_F(BttoolTest, HelpAndVersion) {
  const std::string usage =
      "usage: bttool create FILE [PGSZ] | load FILE [CACHE] | find FILE | check FILE | dump FILE\n";
  Run r = bttool("--help");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.compare(0, usage.size(), usage), 0) << r.out;
  for (const char* w :
       {"\tcreate FILE [PGSZ] ", "\tload FILE [CACHE] ", "\tfind FILE ", "\tcheck FILE ",
        "\tdump FILE ", "\t--help ", "\t--version ", "Environment", "\t0 ", "\t1 "})
    EXPECT_NE(r.out.find(w, usage.size()), std::string::npos) << w << " in\n" << r.out;
  r = bttool("--version");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::regex_match(r.out, std::regex("bttool \\(tdrdiff\\) 2\\.0\\.[0-9]+\n")))
      << r.out;
}

// A hostile file gives a clear failure, never a crash or a hang.
TEST_F(BttoolTest, HostileFiles) {
  Bytes cycle = soundImage();
  put16(slot(cycle, 1, 0), 1);  // the root is its own child
  writeFile("cycle.bt", cycle);
  Bytes loop = soundImage();
  put16(at(loop, 4, 2), 4);  // the free list names itself
  writeFile("loop.bt", loop);

  Run r = bttool("check cycle.bt");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("cycle.bt: page 1: reached twice"), std::string::npos) << r.err;
  r = bttool("check loop.bt");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("free list: page 4 met twice"), std::string::npos) << r.err;
  EXPECT_EQ(bttool("dump cycle.bt").rc, 0);
  EXPECT_EQ(bttool("dump loop.bt").rc, 0);
  // Searching keys right of the separator runs into the cycle.
  r = bttool("find cycle.bt", "Z\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "class bTree: index file is bad\n");
}

// A load on a damaged file fails cleanly: one message, exit 1, whatever the
// damage, at open (12) or at the first operation that meets it (20). Each
// damage is one a page operation or the page allocation would otherwise
// trust: entries that overlap, a free list or page count that names pages
// still in the tree, page numbers beyond the file, header counts that
// would give a silent answer. The keys split pages on both sides.
TEST_F(BttoolTest, DamagedFilesFailCleanly) {
  std::string keys;
  for (int i = 0; i < 40; i++)
    keys += std::string(1, (char)('A' + i % 26)) + std::to_string(i) + "\tdata\n";
  const char* bad = "class bTree: index file is bad\n";
  const char* hdr = "class bTree: bad B-tree header\n";
  struct Case {
    const char* name;
    std::function<void(Bytes&)> spoil;
    const char* err;
  } cases[] = {
      {"two slots on one entry",
       [](Bytes& f) { put16(slot(f, 2, 2) + 2, get16(slot(f, 2, 1) + 2)); }, bad},
      {"free head is a leaf", [](Bytes& f) { put16(&f[0], 2); }, bad},
      {"free head is the root", [](Bytes& f) { put16(&f[0], 1); }, bad},
      {"free number is a leaf", [](Bytes& f) { put16(at(f, 4, 4), 3); }, bad},
      {"free number is the list page", [](Bytes& f) { put16(at(f, 4, 4), 4); }, bad},
      {"free list page names itself next", [](Bytes& f) { put16(at(f, 4, 2), 4); }, bad},
      {"free list page names a leaf next", [](Bytes& f) { put16(at(f, 4, 2), 3); }, bad},
      {"free count above its numbers", [](Bytes& f) { put16(at(f, 4, 0), 3); }, bad},
      {"free number past the file", [](Bytes& f) { put16(at(f, 4, 4), 300); }, bad},
      {"free head past the file", [](Bytes& f) { put16(&f[0], 300); }, bad},
      {"pgCnt short, no free list",
       [](Bytes& f) {
         put16(&f[0], 0);
         put16(&f[10], 2);
       },
       bad},
      {"pgCnt 0", [](Bytes& f) { put16(&f[10], 0); }, hdr},
      {"root 0", [](Bytes& f) { put16(&f[4], 0); }, hdr},
      {"root past the file", [](Bytes& f) { put16(&f[4], 300); }, bad},
      {"root a free page", [](Bytes& f) { put16(&f[4], 5); }, bad},
      {"child past the file", [](Bytes& f) { put16(slot(f, 1, 0), 300); }, bad},
      {"root in a cut-off page",
       [](Bytes& f) {
         put16(&f[4], 6);
         f.resize(6 * kPg + 100);
       },
       bad},
  };
  writeFile("t.bt", soundImage());
  Run r = bttool("load t.bt 20", keys);
  ASSERT_EQ(r.rc, 0) << r.err;
  r = bttool("check t.bt");
  ASSERT_EQ(r.rc, 0) << r.err;
  ASSERT_GT(atoi(r.out.c_str() + r.out.find(", ") + 2), 3) << "no page was split: " << r.out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = soundImage();
    c.spoil(f);
    writeFile("t.bt", f);
    // A find that meets the damage says so the same way.
    r = bttool("find t.bt", keys);
    EXPECT_TRUE(r.rc == 0 || (r.rc == 1 && r.err == c.err)) << r.rc << " " << r.err;
    r = bttool("load t.bt 20", keys);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(bttool("check t.bt").rc, 1);
  }
}

// The path stack holds ten levels: a tree of ten is used in full, one of
// eleven is refused where a search would go deeper.
TEST_F(BttoolTest, TenLevelsAndNoMore) {
  writeFile("10.bt", fullTree(10));
  writeFile("11.bt", fullTree(11));
  Run r = bttool("check 10.bt");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "sound: 1023 keys, 1023 tree pages, 0 free pages, depth 10\n");
  r = bttool("find 10.bt", "00000\n01022\n00511\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "found\t\nfound\t\nfound\t\n");

  r = bttool("check 11.bt");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("tree deeper than 10 levels"), std::string::npos) << r.err;
  r = bttool("find 11.bt", "01023\n02046\n");  // the root's key, then a leaf's
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "found\t\n");
  EXPECT_EQ(r.err, "class bTree: index file is bad\n");
  r = bttool("load 11.bt", "02046A\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "class bTree: index file is bad\n");
  EXPECT_EQ(bttool("load 10.bt", "01022A\n").rc, 0);
  EXPECT_EQ(bttool("check 10.bt").rc, 0);
}

// The 65,534 pages a file can number: the insert that would need more is
// refused with its message before it changes a page, and the file stays
// sound, closed and in use.
TEST_F(BttoolTest, PageNumbersRunOut) {
  ASSERT_EQ(bttool("create t.bt 256").rc, 0);
  std::string in;
  char k[16];
  for (int i = 0; i < 1100000; i++) {
    snprintf(k, sizeof k, "%07d\n", i);
    in += k;
  }
  Run r = bttool("load t.bt 20", in);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "class bTree: no disk space\n");
  r = bttool("check t.bt");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find(" 65533 tree pages, 1 free pages"), std::string::npos) << r.out;
  r = bttool("find t.bt", "0000000\n0500000\n1099999\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "found\t\nfound\t\nmissing\n");
  EXPECT_EQ(bttool("load t.bt 20", "0000000\n").rc, 0);
}

typedef TmpDir BttoolRuns;

// The KEY<TAB>DATA lines of keys from..to-1, data tagged by tag.
std::string loadLines(int from, int to, const std::string& tag) {
  std::string s;
  for (int i = from; i < to; i++) s += "K" + std::to_string(i * 7919 % 100000) + "\t" + tag + "\n";
  return s;
}

// A second writer, or a reader, of a file a writer holds is refused at
// once, and the writer loses nothing.
TEST_F(BttoolRuns, FileInUseIsRefused) {
  ASSERT_EQ(bttool("create t.bt").rc, 0);
  ASSERT_EQ(bttool("load t.bt 20", loadLines(0, 500, "a")).rc, 0);
  {
    bTree t(path("t.bt").c_str(), 2048, [](int16_t) {});
    ASSERT_EQ(t.open(20, 0), 1);
    for (const char* args : {"load t.bt", "find t.bt"}) {
      Run r = bttool(args, "K0\n");
      EXPECT_EQ(r.rc, 1) << args;
      EXPECT_EQ(r.err, "class bTree: file in use\n") << args;
      EXPECT_EQ(r.out, "") << args;
    }
    std::vector<uint8_t> rec(kKeyHdr + 3);
    keyRecord(rec.data(), "NEW", 3);
    ASSERT_EQ(t.insert(rec.data(), 1, (const uint8_t*)"n"), 1);
    ASSERT_EQ(t.close(), 1);
  }
  Run r = bttool("check t.bt");
  EXPECT_EQ(r.out.substr(0, 17), "sound: 501 keys, ") << r.err;
}

#ifndef _WIN32
// Under a file-size limit the load fails with the library's message and
// its exit code, not by the signal; what it leaves is refused by open.
TEST_F(BttoolRuns, FileSizeLimitFailsTheWrite) {
  std::string in = loadLines(0, 3000, "a");
  ASSERT_EQ(bttool("create t.bt").rc, 0);
  RunResult r =
      runProg("/bin/sh", {"-c", "ulimit -f 64 && exec \"$0\" load t.bt", binPath("bttool")},
              dir.path, {}, &in, 60);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("class bTree: "), std::string::npos) << r.err;
  Run f = bttool("find t.bt", "K0\n");
  EXPECT_EQ(f.rc, 1);
  EXPECT_EQ(f.err, "class bTree: B-tree not closed\n");
}

// What find, check and dump print is their answer: output that cannot be
// written (a full disk) fails the command with a message.
TEST_F(BttoolRuns, OutputThatCannotBeWrittenFails) {
  ASSERT_EQ(bttool("create t.bt").rc, 0);
  ASSERT_EQ(bttool("load t.bt", loadLines(0, 50, "a")).rc, 0);
  std::string in = "K0\nNONE\n";
  for (const char* cmd : {"find", "check", "dump"}) {
    SCOPED_TRACE(cmd);
    RunResult r =
        runProg("/bin/sh", {"-c", "exec \"$0\" \"$1\" t.bt >/dev/full", binPath("bttool"), cmd},
                dir.path, {}, &in, 60);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "bttool: cannot write standard output\n");
  }
  EXPECT_EQ(bttool("check t.bt").rc, 0);
}

// Standard input that cannot be read (here a directory) fails load and
// find; the file stays as it was, sound and closed.
TEST_F(BttoolRuns, InputThatCannotBeReadFails) {
  ASSERT_EQ(bttool("create t.bt").rc, 0);
  ASSERT_EQ(bttool("load t.bt", loadLines(0, 50, "a")).rc, 0);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  for (const char* cmd : {"load", "find"}) {
    SCOPED_TRACE(cmd);
    RunResult r = runProg("/bin/sh", {"-c", "exec \"$0\" \"$1\" t.bt <dir", binPath("bttool"), cmd},
                          dir.path, {}, nullptr, 60);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "bttool: cannot read standard input\n");
  }
  EXPECT_EQ(bttool("check t.bt").out.substr(0, 16), "sound: 50 keys, ");
}

// A name that is no file (a FIFO nobody writes, a directory) is refused at
// once by every command, never waited on.
TEST_F(BttoolRuns, NoFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  for (const char* args :
       {"find fifo", "check fifo", "dump fifo", "load fifo", "find dir", "check dir", "load dir"}) {
    SCOPED_TRACE(args);
    std::string in = "K\n";
    std::vector<std::string> argv = {"-c", std::string("exec \"$0\" ") + args, binPath("bttool")};
    RunResult r = runProg("/bin/sh", argv, dir.path, {}, &in, 60);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err, "");
  }
}

// A file past 2 GiB (here a sparse one behind a sound header) is no index
// file: refused by every command with a reason, and left as it was.
TEST_F(BttoolRuns, FileOverTwoGiBIsRefused) {
  ASSERT_EQ(bttool("create big.bt").rc, 0);
  std::error_code ec;
  std::filesystem::resize_file(path("big.bt"), 3ull << 30, ec);
  if (ec) GTEST_SKIP() << "no 3 GiB file here: " << ec.message();
  Run r = bttool("check big.bt");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "bttool: big.bt: file over 2 GiB (no index file is), or its length unknown\n");
  EXPECT_EQ(bttool("dump big.bt").rc, 1);
  EXPECT_EQ(bttool("find big.bt", "K\n").rc, 1);
  EXPECT_EQ(bttool("load big.bt", "K\n").rc, 1);
  EXPECT_EQ(std::filesystem::file_size(path("big.bt"), ec), 3ull << 30);
}

// kill -9 of a load at random moments: each file left is refused (13) or
// answers every key as before the load or as after it. The moments are
// spread over the time one whole load took; where they fall decides only
// which states are met, and the count of runs is fixed.
TEST_F(BttoolRuns, KilledLoadNeverAnswersWrong) {
  const std::string bttoolBin = binPath("bttool");
  ASSERT_EQ(bttool("create base.bt").rc, 0);
  ASSERT_EQ(bttool("load base.bt 20", loadLines(0, 2000, "a")).rc, 0);
  const std::string base = readText("base.bt");
  // Half of the load replaces the data of keys that are there.
  const std::string in = loadLines(1000, 4000, "b");
  writeFile("in.txt", Bytes(in.begin(), in.end()));
  auto start = [&]() {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      if (!freopen("in.txt", "rb", stdin) || !freopen("/dev/null", "w", stdout) ||
          !freopen("/dev/null", "w", stderr))
        _exit(127);
      execl(bttoolBin.c_str(), "bttool", "load", "k.bt", "20", (char*)nullptr);
      _exit(127);
    }
    return pid;
  };
  auto t0 = std::chrono::steady_clock::now();
  writeFile("k.bt", Bytes(base.begin(), base.end()));
  int st = 0;
  pid_t pid = start();
  ASSERT_GT(pid, 0);
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  long whole = (long)std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - t0)
                   .count();
  std::vector<std::string> keys;
  Model before, after;
  for (int i = 0; i < 4000; i++) {
    std::string k = "K" + std::to_string(i * 7919 % 100000);
    keys.push_back(k);
    before[k] = i < 2000 ? "a" : "";
    after[k] = i < 1000 ? "a" : "b";
  }
  std::mt19937 rng(9);
  for (int run = 0; run < 25; run++) {
    SCOPED_TRACE(run);
    writeFile("k.bt", Bytes(base.begin(), base.end()));
    pid = start();
    ASSERT_GT(pid, 0);
    usleep((useconds_t)(rng() % (unsigned long)(whole + whole / 2 + 1)));
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    bTree t(path("k.bt").c_str(), 2048, [](int16_t) {});
    if (!t.open(0, bTree::kModeRO)) {
      EXPECT_EQ(t.error(), eNotClosed);
      continue;
    }
    Model got = answers(t, keys);
    EXPECT_TRUE(got == before || got == after) << "a silent wrong answer";
  }
}
#endif

}  // namespace
