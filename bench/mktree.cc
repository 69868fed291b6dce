// bench_mktree: the disk trees of the whole-run benchmark (tdrdiff_bench.sh).
//
//   bench_mktree tree DIR [N]    makes DIR: N files (default 100,000) in N/20
//                                directories (N/10 for 1,000,000)
//   bench_mktree prune DIR [N]   keeps only the tape snapshot's files, 65.536%
//                                of them (65,536 of 100,000), at most the
//                                65,536 one TDR file can index
//   bench_mktree change DIR [N]  changes the snapshot's files as a user would:
//                                10% get a new size or time, 1% are deleted,
//                                and 1% as many new files appear
//
// Everything is fixed by the file's number, so every run builds the same
// trees. Directories: N/2000 top-level, each with 9 subdirectories, each of
// those with 10 (50 + 450 + 4,500 for N = 100,000), 20 files in each (10 in
// each of the 100,000 directories for N = 1,000,000). N is 1,000,000,
// 100,000, 10,000 or 1; the tree of one file has it at the top and no
// directories, on tape as on disk, unchanged. Names are upper-case 8.3,
// sizes 0 to 2,999 bytes, times one minute apart (plus one second, so a
// time never sits on the edge of a two-second DOS step). After "change" it
// prints the numbers the run of tdrdiff must report.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

int perDir = 20;
int nFiles = 100000, nDirs = 5000, nSnap = 65536;
int nChanged = nSnap / 10, nDeleted = nSnap / 100, nAdded = nSnap / 100;

void setSize(int files) {
  nFiles = files;
  perDir = files == 1000000 ? 10 : 20;
  nDirs = files == 1 ? 1 : files / perDir;
  // A TDR file indexes at most 65,536 files: the large tree's tape holds
  // that many, as the 100,000-file tree's does.
  nSnap = files == 1 ? 1 : (int)((int64_t)files * 65536 / 100000);
  if (nSnap > 65536) nSnap = 65536;
  nChanged = nSnap / 10;
  nDeleted = nSnap / 100;
  nAdded = nSnap / 100;
}
const char* const kExts[] = {"TXT", "DOC", "DAT", "EXE", "BMP", "ZIP", "C", "H", "PAS", ""};
const int64_t kBaseTime = 1262304000;  // 2010-01-01 00:00:00 UTC

uint64_t mix(uint64_t z) {  // splitmix64's finaliser
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::vector<std::string> dirPaths() {
  std::vector<std::string> v;
  if (nFiles == 1) return {""};
  char b[64];
  for (int t = 0; t < nDirs / 100; t++) {
    std::snprintf(b, sizeof b, "AREA%02d", t);
    std::string top = b;
    v.push_back(top);
    for (int s = 0; s < 9; s++) {
      std::snprintf(b, sizeof b, "/SUB%d", s);
      std::string mid = top + b;
      v.push_back(mid);
      for (int u = 0; u < 10; u++) {
        std::snprintf(b, sizeof b, "/D%02d%d%d.%s", t, s, u, u % 3 == 0 ? "OLD" : "X");
        v.push_back(mid + b);
      }
    }
  }
  return v;
}

std::string fileName(int i) {
  char b[32];
  const char* e = kExts[mix(i) % (sizeof kExts / sizeof kExts[0])];
  std::snprintf(b, sizeof b, "F%05d%s%s", i, *e ? "." : "", e);
  return b;
}

// Files in the order the snapshot takes them: the first nSnap are on tape.
std::vector<int> snapOrder() {
  std::vector<int> v(nFiles);
  for (int i = 0; i < nFiles; i++) v[i] = i;
  for (int i = nFiles - 1; i > 0; i--) std::swap(v[i], v[mix(0x5EED0000u + i) % (i + 1)]);
  return v;
}

int writeFile(const fs::path& p, uint32_t size, int64_t t) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  std::string body(size, (char)('a' + size % 26));
  f.write(body.data(), (std::streamsize)body.size());
  f.close();
  if (!f) return 0;
  // C++17 has no portable conversion to file_time_type; go through now().
  auto sysNow = std::chrono::system_clock::now();
  auto fileNow = fs::file_time_type::clock::now();
  auto want = std::chrono::system_clock::time_point(std::chrono::seconds(t));
  std::error_code ec;
  fs::last_write_time(
      p, fileNow + std::chrono::duration_cast<fs::file_time_type::duration>(want - sysNow), ec);
  return !ec;
}

fs::path filePath(const fs::path& root, const std::vector<std::string>& dirs, int i) {
  return root / dirs[i / perDir] / fileName(i);
}

int makeTree(const fs::path& root) {
  std::vector<std::string> dirs = dirPaths();
  std::error_code ec;
  for (const std::string& d : dirs)
    if (!fs::create_directories(root / d, ec) && ec) return 0;
  for (int i = 0; i < nFiles; i++)
    if (!writeFile(filePath(root, dirs, i), (uint32_t)(mix(i + 7) % 3000),
                   kBaseTime + 60ll * i + 1))
      return 0;
  return 1;
}

int prune(const fs::path& root) {
  std::vector<std::string> dirs = dirPaths();
  std::vector<int> ord = snapOrder();
  for (int k = nSnap; k < nFiles; k++) {
    std::error_code ec;
    if (!fs::remove(filePath(root, dirs, ord[k]), ec)) return 0;
  }
  return 1;
}

int change(const fs::path& root) {
  std::vector<std::string> dirs = dirPaths();
  std::vector<int> ord = snapOrder();
  for (int k = 0; k < nChanged; k++) {
    int i = ord[k];
    uint32_t size = (uint32_t)(mix(i + 7) % 3000);
    int64_t t = kBaseTime + 60ll * i + 1;
    if (k % 2 == 0)
      size += 1 + k % 500;  // same time, new size
    else
      t += 7200;  // same size, two hours later
    if (!writeFile(filePath(root, dirs, i), size, t)) return 0;
  }
  for (int k = nChanged; k < nChanged + nDeleted; k++) {
    std::error_code ec;
    if (!fs::remove(filePath(root, dirs, ord[k]), ec)) return 0;
  }
  for (int k = 0; k < nAdded; k++) {
    char b[32];
    std::snprintf(b, sizeof b, "NEW%05d.DAT", k);
    int d = (int)(mix(0xADDu + k) % nDirs);
    if (!writeFile(root / dirs[d] / b, 100 + k, kBaseTime + 99999999ll + 2 * k + 1)) return 0;
  }
  std::printf("expected: %d DEL lines, %d copy lines, 0 RD, 0 copydir\n", nChanged + nDeleted,
              nFiles - nSnap + nChanged + nAdded);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc == 4 ? std::atoi(argv[3]) : 100000;
  if ((argc != 3 && argc != 4) || (n != 1000000 && n != 100000 && n != 10000 && n != 1)) {
    std::fprintf(stderr, "usage: bench_mktree tree|prune|change DIR [1000000|100000|10000|1]\n");
    return 2;
  }
  setSize(n);
  int ok;
  if (std::strcmp(argv[1], "tree") == 0)
    ok = makeTree(argv[2]);
  else if (std::strcmp(argv[1], "prune") == 0)
    ok = prune(argv[2]);
  else if (std::strcmp(argv[1], "change") == 0)
    ok = change(argv[2]);
  else {
    std::fprintf(stderr, "usage: bench_mktree tree|prune|change DIR [1000000|100000|10000|1]\n");
    return 2;
  }
  if (!ok) {
    std::fprintf(stderr, "bench_mktree: %s %s failed\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
