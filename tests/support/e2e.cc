#include "tests/support/e2e.h"

#include <cstdio>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

const char kE2eTz[] = "EST5";

uint16_t dosTime(int h, int m, int s) { return (uint16_t)(h << 11 | m << 5 | s / 2); }
uint16_t dosDate(int y, int mo, int d) { return (uint16_t)((y - 1980) << 9 | mo << 5 | d); }

time_t Stamp::host() const { return localMoment(y, mo, d, h, mi, s, 5); }

void DiskTree::dir(const std::string& rel, Stamp st) const {
  std::error_code ec;
  fs::create_directories(at(rel), ec);
  ASSERT_FALSE(ec) << rel;
  stamp(rel, st);
}

void DiskTree::file(const std::string& rel, uint32_t size, Stamp st, int readOnly) const {
  std::string p = at(rel);
  if (!makeFile(p, size, st.host())) {
    std::error_code ec;
    fs::create_directories(fs::path(p).parent_path(), ec);
    ASSERT_TRUE(makeFile(p, size, st.host())) << rel;
  }
  if (readOnly) {
    ASSERT_TRUE(setReadOnly(p)) << rel;
  }
}

void DiskTree::link(const std::string& target, const std::string& rel) const {
  ASSERT_TRUE(makeLink(target, at(rel))) << rel;
}

void DiskTree::stamp(const std::string& rel, Stamp st) const {
  ASSERT_TRUE(setStamp(at(rel), st.host(), 1)) << rel;
}

void DiskTree::remove(const std::string& rel) const {
  std::error_code ec;
  removeTree(at(rel));
  ASSERT_FALSE(fs::exists(at(rel), ec)) << rel;
}

struct TapeTree::Node {
  std::string name;
  TdrEntry ent{};
  std::vector<std::unique_ptr<Node>> dirs;
  std::vector<TdrEntry> files;
};

TapeTree::TapeTree() : root(new Node) { root->ent = tdrEnt("", 0x10); }
TapeTree::~TapeTree() = default;

// The directory node of path, made with its parents as needed.
TapeTree::Node* TapeTree::node(const std::string& path) {
  Node* n = root.get();
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('\\', at);
    if (end == std::string::npos) end = path.size();
    std::string comp = path.substr(at, end - at);
    at = end + 1;
    if (comp.empty()) continue;
    Node* next = nullptr;
    for (auto& d : n->dirs)
      if (d->name == comp) next = d.get();
    if (!next) {
      n->dirs.emplace_back(new Node);
      next = n->dirs.back().get();
      next->name = comp;
      next->ent = tdrEnt(comp, 0x10);
    }
    n = next;
  }
  return n;
}

void TapeTree::dir(const std::string& path, uint8_t attr, Stamp st) {
  Node* n = node(path);
  n->ent.attr = attr;
  n->ent.time = st.time();
  n->ent.date = st.date();
}

void TapeTree::file(const std::string& path, uint8_t attr, uint32_t size, Stamp st) {
  size_t cut = path.rfind('\\');
  std::string dirPath = cut == std::string::npos ? "" : path.substr(0, cut);
  node(dirPath)->files.push_back(tdrEnt(path.substr(cut + 1), attr, st.time(), st.date(), size));
}

void TapeTree::write(const std::string& hostPath) const {
  TdrBuild b;
  struct Walk {
    TdrBuild& b;
    void operator()(const Node& n, uint16_t level) {
      b.dir(level, n.ent);
      for (const TdrEntry& f : n.files) b.file(f);
      for (const auto& d : n.dirs) (*this)(*d, (uint16_t)(level + 1));
    }
  } walk{b};
  walk(*root, 0);
  b.write(hostPath);
}

void manyFiles(const DiskTree& d, TapeTree& t, int dirs) {
  t.dir("\\BACKUP");
  for (int a = 0; a < dirs; a++) {
    char dir[16];
    std::snprintf(dir, sizeof dir, "DIR%05d", a);
    d.dir(std::string("DATA/") + dir);
    for (int f = 0; f < 256; f++) {
      char name[16];
      std::snprintf(name, sizeof name, "FILE%04d.DAT", f);
      d.file(std::string("DATA/") + dir + "/" + name);
      t.file(std::string("\\BACKUP\\") + dir + "\\" + name);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

namespace {

std::vector<std::string> runEnv(const std::string& driveC) {
  return {std::string("TZ=") + kE2eTz, "TDRDIFF_DRIVE_C=" + driveC};
}

}  // namespace

TdrdiffRun runTdrdiff(const std::vector<std::string>& args, const std::string& driveC,
                      const std::string* prior, const std::vector<std::string>& env) {
  TdrdiffRun run;
  ScratchDir cwd;
  std::vector<std::string> a = args;
  a.push_back("SCRIPT.BAT");
  if (prior) writeText(cwd / "SCRIPT.BAT", *prior);
  std::vector<std::string> e = runEnv(driveC);
  e.insert(e.end(), env.begin(), env.end());
  run.r = runProg(binPath("tdrdiff"), a, cwd.path, e);
  run.script = readText(cwd / "SCRIPT.BAT");
  run.indexLeft = fs::exists(cwd / "S Y N C. BT");
  return run;
}

RunResult runTdrmake(const std::vector<std::string>& args, const std::string& driveC) {
  ScratchDir cwd;
  return runProg(binPath("tdrmake"), args, cwd.path, runEnv(driveC));
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

::testing::AssertionResult runOutput(const std::string& out, int verbose) {
  static const std::regex loud(
      "Synchronize arvid tape\\. Version 2\\.0\\.[^\n]*\n"
      "Looking through TDR file\\.\\.\\.\n"
      "([DRHSAL.]{6} [^\r\n]{65,}\r)*"
      "\nExecution time: [0-9]+ seconds\n"
      "Looking for new files\\.\\.\\.\n"
      "New files execution time: [0-9]+ seconds\n"
      "Total execution time: [0-9]+ seconds\n");
  static const std::regex quiet(
      "Synchronize arvid tape\\. Version 2\\.0\\.[^\n]*\n"
      "Total execution time: [0-9]+ seconds\n");
  if (std::regex_match(out, verbose ? loud : quiet)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "standard output:\n" << out;
}

std::vector<std::string> progressLines(const std::string& out) {
  std::vector<std::string> r;
  size_t from = out.find("Looking through TDR file...\n");
  if (from == std::string::npos) return r;
  from += 28;
  for (size_t cr; (cr = out.find('\r', from)) != std::string::npos; from = cr + 1)
    r.push_back(out.substr(from, cr - from));
  return r;
}

::testing::AssertionResult cleanRun(const TdrdiffRun& run, int verbose) {
  if (run.r.code != 0)
    return ::testing::AssertionFailure() << "exit code " << run.r.code << ", stderr:\n"
                                         << run.r.err;
  if (!run.r.err.empty()) return ::testing::AssertionFailure() << "stderr:\n" << run.r.err;
  if (run.indexLeft) return ::testing::AssertionFailure() << "S Y N C. BT left behind";
  return runOutput(run.r.out, verbose);
}
