/*
 * Builds both sides of a comparison, files on disk and a directory tree written through TdrBuild,
 * then runs tdrdiff or tdrmake in a scratch directory and judges the result. The time zone ties
 * the sides together: the programs run under kE2eTz and Stamp::host adds the same five hours, so
 * the two must change together. The disk helpers use ASSERT, which leaves only the helper itself,
 * so a test that must stop has to check for the failure.
 */
#include "tests/support/e2e.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

const char kE2eTz[] = "EST5";

// Seconds are kept in steps of two, so an odd one is lost: 13:45:31 gives 13<<11 | 45<<5 | 15 =
// 0x6DAF, which reads back as 13:45:30.
uint16_t dosTime(int h, int m, int s) { return (uint16_t)(h << 11 | m << 5 | s / 2); }
uint16_t dosDate(int y, int mo, int d) { return (uint16_t)((y - 1980) << 9 | mo << 5 | d); }

time_t Stamp::host() const {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // timegm takes the fields as UTC, whatever zone the test runs in; EST5 is five hours behind, so
  // 12:00 in the stamp becomes 17:00 UTC.
  return timegm(&t) + 5 * 3600;
}

// Creating or removing an entry in the directory later moves its modification time again, so a
// stamp that matters must be set after the contents.
void DiskTree::dir(const std::string& rel, Stamp st) const {
  std::error_code ec;
  fs::create_directories(at(rel), ec);
  ASSERT_FALSE(ec) << rel;
  stamp(rel, st);
}

void DiskTree::file(const std::string& rel, uint32_t size, Stamp st, int readOnly) const {
  std::string p = at(rel);
  int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  // Parents are made only when the first open finds them missing, which spares the usual case a
  // directory walk.
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    fs::create_directories(fs::path(p).parent_path(), ec);
    fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  }
  ASSERT_GE(fd, 0) << rel;
  struct timespec ts[2] = {{st.host(), 0}, {st.host(), 0}};
  // The bitwise or runs both calls even if one fails, and r is nonzero when either returned -1.
  int r = (size ? ftruncate(fd, size) : 0) | futimens(fd, ts);
  ::close(fd);
  ASSERT_EQ(r, 0) << rel;
  if (readOnly) {
    ASSERT_EQ(chmod(p.c_str(), 0444), 0) << rel;
  }
}

void DiskTree::link(const std::string& target, const std::string& rel) const {
  ASSERT_EQ(symlink(target.c_str(), at(rel).c_str()), 0) << rel;
}

void DiskTree::stamp(const std::string& rel, Stamp st) const {
  struct timespec ts[2] = {{st.host(), 0}, {st.host(), 0}};
  // The link itself is stamped, not its target, so a dangling link can be stamped too.
  ASSERT_EQ(utimensat(AT_FDCWD, at(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << rel;
}

void DiskTree::remove(const std::string& rel) const {
  std::error_code ec;
  fs::remove_all(at(rel), ec);
  ASSERT_FALSE(ec) << rel;
}

struct TapeTree::Node {
  std::string name;
  TdrEntry ent{};
  // Held by pointer, so a Node* from node() stays valid when more directories are added beside it.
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
    // Leading, doubled and trailing backslashes are skipped, and an empty path gives the root.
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
  // The node may already exist with contents, made as the parent of an earlier path; only its
  // attributes and stamp change.
  n->ent.attr = attr;
  n->ent.time = st.time();
  n->ent.date = st.date();
}

void TapeTree::file(const std::string& path, uint8_t attr, uint32_t size, Stamp st) {
  size_t cut = path.rfind('\\');
  std::string dirPath = cut == std::string::npos ? "" : path.substr(0, cut);
  // Without a backslash cut is npos, and cut + 1 wraps to 0, so the whole path is the name and the
  // file goes in the root.
  node(dirPath)->files.push_back(tdrEnt(path.substr(cut + 1), attr, st.time(), st.date(), size));
}

void TapeTree::write(const std::string& hostPath) const {
  TdrBuild b;
  struct Walk {
    TdrBuild& b;
    void operator()(const Node& n, uint16_t level) {
      // A directory comes first, then its files, then each subdirectory in full one level deeper,
      // in the order they were added. The root is level 0.
      b.dir(level, n.ent);
      for (const TdrEntry& f : n.files) b.file(f);
      for (const auto& d : n.dirs) (*this)(*d, (uint16_t)(level + 1));
    }
  } walk{b};
  walk(*root, 0);
  b.write(hostPath);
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
  // Progress lines end in a bare carriage return, and the newline before the execution time ends
  // the last of them. Only the version's tail and the seconds may vary, since regex_match must
  // cover the whole output.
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
  // 28 is the length of the heading with its newline. Text after the last carriage return is not a
  // progress line and is dropped.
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

// Works relative to an open descriptor, so the full path may grow past what a single call accepts:
// 500 levels of nine bytes make 4500, above Linux's 4096. The parent is closed once its child is
// open, so depth uses up no descriptors.
void makeDeepChain(const std::string& dir, int levels) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0) << dir;
  for (int i = 0; i < levels; i++) {
    ASSERT_EQ(mkdirat(fd, "LEVEL100", 0755), 0) << i;
    int sub = openat(fd, "LEVEL100", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(sub, 0) << i;
    close(fd);
    fd = sub;
  }
  int f = openat(fd, "KEPT.TXT", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(f, 0);
  close(f);
  close(fd);
}

void removeDeepChain(const std::string& dir, int levels) {
  int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0) << dir;
  // One level at a time, from the top down to the deepest left.
  for (int left = levels; left > 0; left--) {
    // A duplicate, because the walk closes each descriptor it leaves and top is needed for the
    // next round.
    int fd = dup(top);
    // Stops at the parent of the deepest level left: with left 3 it goes down two levels, and the
    // third is removed from there.
    for (int i = 0; i + 1 < left; i++) {
      int sub = openat(fd, "LEVEL100", O_RDONLY | O_DIRECTORY);
      ASSERT_GE(sub, 0);
      close(fd);
      fd = sub;
    }
    // Only the deepest directory holds the file, and it must go first because AT_REMOVEDIR needs
    // an empty directory.
    if (left == levels) {
      int last = openat(fd, "LEVEL100", O_RDONLY | O_DIRECTORY);
      ASSERT_GE(last, 0);
      ASSERT_EQ(unlinkat(last, "KEPT.TXT", 0), 0);
      close(last);
    }
    ASSERT_EQ(unlinkat(fd, "LEVEL100", AT_REMOVEDIR), 0) << left;
    close(fd);
  }
  close(top);
}
