// The script tdrdiff writes, carried out by tdrapply, leaves nothing to do:
// over random disk trees and random changes, tdrdiff, then tdrapply -o,
// then tdrdiff on the new TDR file writes no lines. Trees on the host and
// in FAT images; with exclusions, appended runs, changed directories, a
// tdr-dir not yet on the tape, and the tape root. The seed and the mode of
// a failing case are in its message.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tool/scriptwords.h"
#ifndef _WIN32
#include "tests/support/fatimg.h"
#endif

namespace {

struct Rng {
  uint64_t s;
  uint32_t next() {  // splitmix64
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (uint32_t)((z ^ (z >> 31)) >> 16);
  }
  int below(int n) { return (int)(next() % (uint32_t)n); }
};

const char* const kNames[] = {"A.TXT", "B.DAT", "C",     "DOC.TXT", "E.C",
                              "FOO",   "SUB",   "X.BAK", "Y.H",     "NOTES"};

// A disk below DATA: the test's model of it (relative paths with '/', to
// 1 for a directory) and the host or image it stands for.
class Disk {
 public:
  std::map<std::string, int> ents;
  virtual ~Disk() = default;
  virtual void file(const std::string& rel, uint32_t size, const Stamp& st) = 0;
  virtual void dir(const std::string& rel) = 0;
  virtual void remove(const std::string& rel) = 0;  // a directory with its contents
  virtual void readOnly(const std::string& rel) = 0;
  virtual int hidden(const std::string& rel) = 0;  // 0: the host has no such bit
  std::string driveC;

  void putFile(Rng& r, const std::string& rel) {
    Stamp st;
    st.y = 1995 + r.below(25);
    st.mo = 1 + r.below(12);
    st.d = 1 + r.below(28);
    st.h = r.below(24);
    st.mi = r.below(60);
    st.s = r.below(60);
    file(rel, (uint32_t)r.below(3000), st);
    ents[rel] = 0;
  }
  // Up to five entries in dir rel ("" for DATA itself), deeper ones too.
  void fill(Rng& r, const std::string& rel, int depth) {
    for (int n = r.below(5); n > 0; n--) {
      std::string p = (rel.empty() ? "" : rel + "/") + kNames[r.below(10)];
      if (ents.count(p)) continue;
      if (depth < 3 && r.below(10) < 3) {
        dir(p);
        ents[p] = 1;
        fill(r, p, depth + 1);
      } else {
        putFile(r, p);
      }
    }
  }
  std::vector<std::string> pick(int wantDir) const {
    std::vector<std::string> v;
    for (const auto& e : ents)
      if (e.second == wantDir) v.push_back(e.first);
    return v;
  }
  void drop(const std::string& rel) {
    remove(rel);
    for (auto it = ents.lower_bound(rel); it != ents.end();) {
      const std::string& k = it->first;
      if (k != rel && k.compare(0, rel.size() + 1, rel + "/") != 0) break;
      it = ents.erase(it);
    }
  }
  // One change as a user makes it.
  void change(Rng& r) {
    std::vector<std::string> files = pick(0), dirs = pick(1);
    std::string where = dirs.empty() || r.below(3) == 0 ? "" : dirs[r.below((int)dirs.size())];
    std::string fresh = (where.empty() ? "" : where + "/") + kNames[r.below(10)];
    switch (r.below(9)) {
      case 0:
        if (!files.empty()) drop(files[r.below((int)files.size())]);
        break;
      case 1:
      case 2:
        if (!files.empty()) putFile(r, files[r.below((int)files.size())]);
        break;
      case 3:
        if (!files.empty()) readOnly(files[r.below((int)files.size())]);
        break;
      case 4:
        if (!dirs.empty()) drop(dirs[r.below((int)dirs.size())]);
        break;
      case 5:
        if (!ents.count(fresh)) putFile(r, fresh);
        break;
      case 6:
        if (ents.count(fresh)) drop(fresh);  // a file or directory becomes a directory
        dir(fresh);
        ents[fresh] = 1;
        fill(r, fresh, 2);
        break;
      case 7:
        if (!dirs.empty()) {  // a directory becomes a file
          std::string d = dirs[r.below((int)dirs.size())];
          drop(d);
          putFile(r, d);
        }
        break;
      default:
        if (!ents.empty()) {
          auto it = ents.begin();
          std::advance(it, r.below((int)ents.size()));
          hidden(it->first);
        }
    }
  }
};

class HostDisk : public Disk {
 public:
  DiskTree t;
  explicit HostDisk(const std::string& scratch) : t(scratch + "/c/DATA") {
    driveC = scratch + "/c";
    t.dir("");
  }
  void file(const std::string& rel, uint32_t size, const Stamp& st) override {
    if (ents.count(rel)) setMode(t.at(rel), 0644);
    t.file(rel, size, st);
  }
  void dir(const std::string& rel) override { t.dir(rel); }
  void remove(const std::string& rel) override { t.remove(rel); }
  void readOnly(const std::string& rel) override { ASSERT_TRUE(setReadOnly(t.at(rel))); }
  int hidden(const std::string&) override { return 0; }
};

#ifndef _WIN32
// A FAT12 volume holding DATA; the first tree is made on the host and
// copied in whole, the changes are made with mtools.
class ImageDisk : public Disk {
 public:
  FatVol v;
  std::string stage;
  explicit ImageDisk(const std::string& scratch) {
    v.img = scratch + "/disk.img";
    v.scratch = scratch;
    stage = scratch + "/stage";
    driveC = v.img;
    makeVolume(v.img, 12, 1440);
    DiskTree(stage + "/DATA").dir("");
  }
  void load() {
    fatTool("mcopy", {"-s", "-m", "-i", v.img, stage + "/DATA", "::/"});
    stage.clear();
  }
  void file(const std::string& rel, uint32_t size, const Stamp& st) override {
    if (!stage.empty()) return DiskTree(stage + "/DATA").file(rel, size, st);
    if (ents.count(rel)) v.attr("DATA/" + rel, "-r -h");
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", st.y, st.mo, st.d, st.h, st.mi,
                  st.s);
    v.file("DATA/" + rel, size, b);
  }
  void dir(const std::string& rel) override {
    if (!stage.empty()) return DiskTree(stage + "/DATA").dir(rel);
    v.dir("DATA/" + rel);
  }
  void remove(const std::string& rel) override {
    if (ents[rel])
      fatTool("mdeltree", {"-i", v.img, "::/DATA/" + rel});
    else
      fatTool("mdel", {"-i", v.img, "::/DATA/" + rel});
  }
  void readOnly(const std::string& rel) override { v.attr("DATA/" + rel, "+r"); }
  int hidden(const std::string& rel) override {
    v.attr("DATA/" + rel, "+h");
    return 1;
  }
};
#endif

enum Mode { kPlain, kExclude, kAppend, kCopyOnly, kTapeRoot, kFresh, kModes };
const char* const kModeNames[] = {"plain", "-x", "-a", "-c", "tape root", "new tdr-dir"};

// The tdrdiff runs of one mode: {options..., disk-directory, tdr-dir}.
std::vector<std::vector<std::string>> runsOf(Mode m, Rng& r) {
  switch (m) {
    case kExclude: {
      const char* const pats[] = {"-x*.BAK", "-xSUB", "-xSUB\\*.TXT", "-xFOO\\C", "-x*\\E.C"};
      std::vector<std::string> a{pats[r.below(5)]};
      if (r.below(2)) a.push_back(pats[r.below(5)]);
      a.insert(a.end(), {"C:\\DATA\\", "\\BACKUP"});
      return {a};
    }
    case kAppend:
      return {{"-xSUB", "C:\\DATA\\", "\\BACKUP"}, {"-a", "C:\\DATA\\SUB\\", "\\BACKUP\\SUB"}};
    case kCopyOnly:
      return {{"-c", "C:\\DATA\\", "\\BACKUP"}};
    case kTapeRoot:
      return {{"C:\\DATA\\", "\\"}};
    case kFresh:
      return {{"C:\\DATA\\", "\\NEW\\COPY"}};
    default:
      return {{"C:\\DATA\\", "\\BACKUP"}};
  }
}

// The script of runs in order (each after the first appending, as -a
// does), run on tdr; empty with a failure when a run fails.
std::string scriptOf(const std::vector<std::vector<std::string>>& runs, const std::string& tdr,
                     const std::string& driveC) {
  std::string script;
  for (size_t i = 0; i < runs.size(); i++) {
    std::vector<std::string> a{"-s"};
    a.insert(a.end(), runs[i].begin(), runs[i].end() - 2);
    a.push_back(runs[i][runs[i].size() - 2]);
    a.push_back(tdr);
    a.push_back(runs[i].back());
    TdrdiffRun run = runTdrdiff(a, driveC, i ? &script : nullptr);
    EXPECT_EQ(run.r.code, 0) << run.r.err;
    EXPECT_EQ(run.r.err, "");
    script = run.script;
  }
  return script;
}

// Flips the hidden bit of one directory record below the tape's first two
// levels: a directory changed as tdrdiff sees it (on a host, where a
// directory's attributes are always the same).
void changeTapeDir(Rng& r, const std::string& tdr) {
  std::string b = readText(tdr);
  uint32_t n = (uint32_t)((uint8_t)b[16] | (uint8_t)b[17] << 8) / 40;
  if (n <= 2) return;
  size_t at = 116 + 40 * (2 + r.below((int)n - 2)) + 2 + 11;
  b[at] ^= 0x02;
  writeText(tdr, b);
}

// Lines of each kind the first scripts held, over all cases.
struct Seen {
  int n[kCmdCount] = {};
  void count(const std::string& script) {
    for (size_t at = 0; at < script.size();) {
      size_t e = script.find("\r\n", at);
      std::string l = script.substr(at, e - at);
      for (int k = kCmdCount - 1; k >= 0; k--)
        if (l.rfind(std::string(kScriptWords[k].word) + " ", 0) == 0) {
          n[k]++;
          break;
        }
      at = e == std::string::npos ? script.size() : e + 2;
    }
  }
};

void oneCase(Disk& d, Rng& r, Mode m, int image, const ScratchDir& s, Seen* seen) {
  d.fill(r, "", 0);
  // The appended run's tdr-dir \BACKUP\SUB is a directory on the tape
  // (tdrdiff writes "MD" for a tdr-dir that is a file there).
  auto sub = d.ents.find("SUB");
  if (m == kAppend && (sub == d.ents.end() || sub->second != 1)) {
    if (sub != d.ents.end()) d.drop("SUB");
    d.dir("SUB");
    d.ents["SUB"] = 1;
    d.fill(r, "SUB", 1);
  }
#ifndef _WIN32
  if (image) static_cast<ImageDisk&>(d).load();
#endif
  (void)image;
  std::string tdr = s / "tape.tdr";
  RunResult mk = runTdrmake({"C:\\DATA", tdr, m == kTapeRoot ? "\\" : "\\BACKUP"}, d.driveC);
  ASSERT_EQ(mk.code, 0) << mk.err;
  for (int n = 1 + r.below(6); n > 0; n--) {
    d.change(r);
    if (::testing::Test::HasFatalFailure()) return;
  }
  sub = d.ents.find("SUB");
  if (m == kAppend && (sub == d.ents.end() || sub->second != 1)) {
    if (sub != d.ents.end()) d.drop("SUB");
    d.dir("SUB");
    d.ents["SUB"] = 1;
  }
  if (r.below(3) == 0) changeTapeDir(r, tdr);
  std::vector<std::vector<std::string>> runs = runsOf(m, r);
  std::string script = scriptOf(runs, tdr, d.driveC);
  seen->count(script);
  writeText(s / "script.txt", script);
  std::string next = s / "next.tdr";
  RunResult ap = runProg(binPath("tdrapply"), {"-o", next, s / "script.txt", tdr}, s.path,
                         {std::string("TZ=") + kE2eTz, "TDRDIFF_DRIVE_C=" + d.driveC});
  ASSERT_EQ(ap.code, 0) << ap.err << "script:\n" << script;
  ASSERT_EQ(ap.err, "");
  std::string again = scriptOf(runs, next, d.driveC);
  if (m != kCopyOnly) {
    EXPECT_EQ(again, "") << "first script:\n" << script;
    return;
  }
  // Under -c the tape keeps what the disk lost: the copies converge (no
  // line again under -c), and what is left to do is deleting alone.
  EXPECT_EQ(again, "") << "first script:\n" << script;
  std::string rest = scriptOf({{"C:\\DATA\\", "\\BACKUP"}}, next, d.driveC);
  for (size_t at = 0; at < rest.size();) {
    size_t e = rest.find("\r\n", at);
    std::string l = rest.substr(at, e - at);
    EXPECT_TRUE(l.rfind(" DEL tp:", 0) == 0 || l.rfind(" RD tp:", 0) == 0)
        << l << "\nfirst script:\n"
        << script;
    at = e == std::string::npos ? rest.size() : e + 2;
  }
}

void cases(int image, int count, uint64_t seed0) {
  Seen seen;
  for (int i = 0; i < count; i++) {
    uint64_t seed = seed0 + (uint64_t)i;
    Mode m = (Mode)(i % kModes);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + kModeNames[m] +
                 (image ? ", image" : ", host"));
    Rng r{seed};
    ScratchDir s;
    std::unique_ptr<Disk> d;
#ifndef _WIN32
    if (image) d.reset(new ImageDisk(s.path));
#endif
    if (!image) d.reset(new HostDisk(s.path));
    oneCase(*d, r, m, image, s, &seen);
    if (::testing::Test::HasFailure()) return;
  }
  // The cases reach every kind of line.
  for (int k = 0; k < kCmdCount; k++) EXPECT_GT(seen.n[k], 0) << kScriptWords[k].word;
}

// Under ThreadSanitizer every run of a tool costs half a second: fewer
// cases there, which still run every mode (the full count runs in the
// other builds). Wine is slow to start programs too.
#ifdef __SANITIZE_THREAD__
const int kShare = 8;
#else
const int kShare = 1;
#endif

TEST(Converge, HostTrees) { cases(0, (kWinHost ? 24 : 240) / kShare, 1000); }

TEST(Converge, ImageTrees) {
  HOST_ONLY_POSIX();
  cases(1, 60 / kShare, 5000);
}

}  // namespace
