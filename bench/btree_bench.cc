// The kept-files index against its peers, on the tool's own workload.
//
// Keys look like DOS relative paths (\DIR\SUB\NAME.EXT, depth 1 to 6, 8.3
// upper-case names) from a seeded generator, so every run sees the same
// keys. The N present keys are inserted in tape order: directories in tree
// order (a directory, then its files, then its subdirectories), names within
// a directory in creation order, as a TDR walk hands them over. Then every
// key of the disk tree is looked up in disk order: a depth-first walk with
// the names of a directory in byte order, which also meets N/4 new files
// that were never inserted.
//
// Subjects: bTree (2048-byte pages, temporary file, cache sized by the
// library: cachSz 0), std::set<std::string>, SQLite (WITHOUT ROWID table
// keyed by the path, 2048-byte pages, one transaction, prepared statements)
// and LMDB (one write transaction, one read transaction); then the same
// three as persistent indexes, synced as each promises (bTree-p, SQLite-p,
// LMDB-p: see "persistent indexes" below). All run in this
// one process, one after the other, on the same keys. The memory column is
// the peak resident size during a run less the resident size at its start:
// the peak is reset through /proc/self/clear_refs before each run, and the
// heap is trimmed first, so a run cannot reuse pages another already paid for.
//
// Flags besides Google Benchmark's: --sizes=65536,1000000 --reps=3
// --scratch=DIR (default: $TMPDIR or /tmp).

#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "btree/btree.h"
#include "btree/btreeint.h"

namespace {

namespace fs = std::filesystem;

// ---- the workload ----

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t next() {  // splitmix64
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }
};

struct Node {
  std::string name;
  bool isDir = false;
  bool present = true;    // inserted (on the tape) or new on disk only
  std::vector<int> kids;  // creation order
};

struct Workload {
  size_t n = 0;                // present keys
  std::vector<uint8_t> recs;   // key records: tag 0, keyLen (LE word), key bytes
  std::vector<uint32_t> ins;   // record offsets in tape order (present keys)
  std::vector<uint32_t> look;  // record offsets in disk order (present and new)
  std::vector<uint8_t> want;   // per look: 1 when the key is present
  size_t keyBytes = 0;         // sum of present key lengths
  int maxDepth = 0;
};

const char* const kExts[] = {"TXT", "DOC", "EXE", "COM", "BAT", "DAT", "C",   "H",   "OBJ",
                             "LIB", "PAS", "ASM", "BMP", "PCX", "ZIP", "ARJ", "DBF", "NDX",
                             "INI", "CFG", "SYS", "DRV", "HLP", "",    "",    "BAK"};
const char* const kStems[] = {"IMG", "DSC", "FILE", "DATA", "REPORT", "CHAP", "PIC", "LOG", "T"};
const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";

class Gen {
 public:
  explicit Gen(size_t n) : rng_(0x7D2D1FFull ^ n), budget_(n) {}

  void build(Workload* w) {
    nodes_.push_back(Node());  // the root: tdr-dir itself, no key
    nodes_[0].isDir = true;
    for (int i = 0; i < 6 && budget_ > 0; i++) addFile(0, false);
    while (budget_ > 0) fillDir(addDir(0), 1);
    // New files on disk only, in random directories.
    std::vector<int> dirs;
    for (size_t i = 0; i < nodes_.size(); i++)
      if (nodes_[i].isDir) dirs.push_back((int)i);
    for (size_t i = 0; i < w->n / 4; i++) addFile(dirs[rng_.below((uint32_t)dirs.size())], true);

    std::string path;
    tape(0, &path, 0, w);
    path.clear();
    disk(0, &path, w);
  }

 private:
  // A name of a series (stem, number, the series' extension) when seqStem
  // is not 0, else a random 8.3 name.
  std::string name83(bool dir, uint32_t seqStem, uint32_t seqNo, uint32_t ext) {
    std::string s;
    if (seqStem != 0) {
      const char* stem = kStems[seqStem - 1];
      s = stem;
      std::string digits = std::to_string(seqNo % 100000);
      size_t width = 8 - s.size();
      if (digits.size() > width) digits.erase(0, digits.size() - width);
      s += std::string(width - digits.size(), '0') + digits;
    } else {
      uint32_t len = 1 + rng_.below(8);
      for (uint32_t i = 0; i < len; i++) s += kChars[rng_.below(sizeof kChars - 1)];
      ext = rng_.below(sizeof kExts / sizeof kExts[0]);
    }
    if (!dir || rng_.below(10) == 0) {
      if (*kExts[ext]) s += std::string(".") + kExts[ext];
    }
    return s;
  }

  int addNode(int parent, bool dir, bool present, uint32_t seqStem, uint32_t seqNo,
              uint32_t ext = 0) {
    std::string s;
    do s = name83(dir, seqStem, seqNo++, ext);
    while (!names_.insert(std::to_string(parent) + '\\' + s).second);
    Node k;
    k.name = s;
    k.isDir = dir;
    k.present = present;
    nodes_.push_back(std::move(k));
    nodes_[parent].kids.push_back((int)nodes_.size() - 1);
    if (present) budget_--;
    return (int)nodes_.size() - 1;
  }
  void addFile(int parent, bool isNew) { addNode(parent, false, !isNew, 0, 0); }
  int addDir(int parent) { return addNode(parent, true, true, 0, 0); }

  // Files, then subdirectories, of one directory at depth d (1 = top level).
  void fillDir(int dir, int d) {
    uint32_t files = 2 + rng_.below(32);
    uint32_t stem = rng_.below(3) == 0 ? 1 + rng_.below(sizeof kStems / sizeof kStems[0]) : 0;
    uint32_t seq = rng_.below(5000);
    uint32_t ext = rng_.below(sizeof kExts / sizeof kExts[0]);
    for (uint32_t i = 0; i < files && budget_ > 0; i++)
      addNode(dir, false, true, stem, seq + i, ext);
    if (d >= 5) return;  // files at most 6 names deep
    uint32_t subs = rng_.below(d == 1 ? 6 : 4);
    for (uint32_t i = 0; i < subs && budget_ > 0; i++) fillDir(addDir(dir), d + 1);
  }

  void emit(const std::string& path, std::vector<uint32_t>* to, Workload* w) {
    to->push_back((uint32_t)w->recs.size());
    w->recs.push_back(0);
    w->recs.push_back((uint8_t)path.size());
    w->recs.push_back((uint8_t)(path.size() >> 8));
    w->recs.insert(w->recs.end(), path.begin(), path.end());
  }

  // A TDR walk: the directory, its files, then its subdirectories.
  void tape(int dir, std::string* path, int d, Workload* w) {
    if (dir != 0) {
      emit(*path, &w->ins, w);
      w->keyBytes += path->size();
      w->maxDepth = std::max(w->maxDepth, d);
    }
    size_t base = path->size();
    for (int k : nodes_[dir].kids) {
      const Node& e = nodes_[k];
      if (e.isDir || !e.present) continue;
      *path += '\\';
      *path += e.name;
      emit(*path, &w->ins, w);
      w->keyBytes += path->size();
      w->maxDepth = std::max(w->maxDepth, d + 1);
      path->resize(base);
    }
    for (int k : nodes_[dir].kids) {
      if (!nodes_[k].isDir) continue;
      *path += '\\';
      *path += nodes_[k].name;
      tape(k, path, d + 1, w);
      path->resize(base);
    }
  }

  // A disk walk: names of a directory in byte order, a subdirectory walked
  // when it is met.
  void disk(int dir, std::string* path, Workload* w) {
    std::vector<int> kids = nodes_[dir].kids;
    std::sort(kids.begin(), kids.end(),
              [this](int a, int b) { return nodes_[a].name < nodes_[b].name; });
    size_t base = path->size();
    for (int k : kids) {
      *path += '\\';
      *path += nodes_[k].name;
      emit(*path, &w->look, w);
      w->want.push_back(nodes_[k].present);
      if (nodes_[k].isDir) disk(k, path, w);
      path->resize(base);
    }
  }

  Rng rng_;
  size_t budget_;
  std::vector<Node> nodes_;
  std::unordered_set<std::string> names_;  // parent index, '\\', name
};

const Workload& workload(size_t n) {
  static std::unique_ptr<Workload> w;
  if (!w || w->n != n) {
    w.reset();  // drop the previous size's keys before making these
    w.reset(new Workload);
    w->n = n;
    Gen(n).build(w.get());
  }
  return *w;
}

inline const uint8_t* rec(const Workload& w, uint32_t off) { return &w.recs[off]; }
inline std::string_view key(const Workload& w, uint32_t off) {
  const uint8_t* r = &w.recs[off];
  return std::string_view((const char*)r + 3, r[1] | (r[2] << 8));
}

// ---- one run of a subject ----

struct Result {
  int ok;  // 1 when every step worked and every answer was right
  double insSec;
  double findSec;
  uint64_t inserted;   // inserts that succeeded
  uint64_t wrong;      // finds that gave the wrong answer
  uint64_t fileBytes;  // index file size, 0 for none
  long peakKiB;        // peak resident size during the run less that at its start; -1: unknown
  char note[160];
};

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Subject {
  const char* name;
  void (*run)(const Workload&, const std::string& dir, Result*);
};

int16_t btErr;
void onBtErr(int16_t code) {
  if (btErr == 0) btErr = code;
}

// The inserts and the finds of a bTree run; 0 when an insert is refused.
int btInsert(bTreeInt& t, const Workload& w, Result* r) {
  for (uint32_t o : w.ins) {
    if (!t.insert(rec(w, o), 0, rec(w, o))) {
      const char* m = bTree::errMessage(t.error());
      std::snprintf(r->note, sizeof r->note, "insert %llu of %zu refused: error %d (%s)",
                    (unsigned long long)r->inserted + 1, w.n, t.error(), m ? m : "?");
      return 0;
    }
    r->inserted++;
  }
  return 1;
}

void btFind(bTreeInt& t, const Workload& w, Result* r) {
  for (size_t i = 0; i < w.look.size(); i++)
    if ((t.find(rec(w, w.look[i])) != nullptr) != (w.want[i] != 0)) r->wrong++;
}

void runBTree(const Workload& w, const std::string& dir, Result* r) {
  std::string name = dir + "/bench.bt";
  bTreeInt t(name.c_str(), 2048, onBtErr);  // white-box: the file size and keyCnt
  if (!t.create(2048) || !t.open(0, bTree::kModeTemp)) {
    std::snprintf(r->note, sizeof r->note, "create/open failed, error %d", btErr);
    return;
  }
  auto t0 = Clock::now();
  btInsert(t, w, r);
  r->insSec = since(t0);
  t0 = Clock::now();
  btFind(t, w, r);
  r->findSec = since(t0);
  // The length the file has once closed; a temporary tree may never write
  // its pages out, so the size on disk says little.
  r->fileBytes = t.cache ? (uint64_t)t.cache->fileEnd : 0;
  if (t.keyCnt != r->inserted && !r->note[0])
    std::snprintf(r->note, sizeof r->note, "keyCnt %lu after %llu inserts", (unsigned long)t.keyCnt,
                  (unsigned long long)r->inserted);
  t.close();
  r->ok = r->inserted == w.n && r->wrong == 0 && !r->note[0];
}

void runSet(const Workload& w, const std::string&, Result* r) {
  std::set<std::string, std::less<>> s;
  auto t0 = Clock::now();
  for (uint32_t o : w.ins) {
    s.emplace(key(w, o));
    r->inserted++;
  }
  r->insSec = since(t0);
  t0 = Clock::now();
  for (size_t i = 0; i < w.look.size(); i++)
    if ((s.find(key(w, w.look[i])) != s.end()) != (w.want[i] != 0)) r->wrong++;
  r->findSec = since(t0);
  r->ok = s.size() == w.n && r->wrong == 0;
}

// pragmas: those of the run, set before the table is made. readTxn: the
// finds in one read transaction (without it, each takes and drops the
// file's lock).
void sqliteWith(const char* pragmas, int readTxn, const Workload& w, const std::string& dir,
                Result* r) {
  std::string name = dir + "/bench.db";
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  auto failed = [&](const char* what) {
    std::snprintf(r->note, sizeof r->note, "%s: %s", what, db ? sqlite3_errmsg(db) : "no db");
  };
  if (sqlite3_open(name.c_str(), &db) != SQLITE_OK) return failed("open");
  // Same page size as the bTree, and a page cache as large as the one the
  // bTree gives itself (32 MiB), so neither side is starved.
  std::string setup = std::string(pragmas) +
                      "PRAGMA page_size=2048; PRAGMA cache_size=-32768;"
                      "CREATE TABLE kept(path BLOB PRIMARY KEY) WITHOUT ROWID;";
  if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    failed("setup");
    sqlite3_close(db);
    return;
  }
  auto t0 = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kept VALUES(?1)", -1, &st, nullptr);
  for (uint32_t o : w.ins) {
    std::string_view k = key(w, o);
    sqlite3_bind_blob(st, 1, k.data(), (int)k.size(), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) {
      failed("insert");
      break;
    }
    sqlite3_reset(st);
    r->inserted++;
  }
  sqlite3_finalize(st);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) failed("commit");
  r->insSec = since(t0);
  t0 = Clock::now();
  if (readTxn) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(db, "SELECT 1 FROM kept WHERE path=?1", -1, &st, nullptr);
  for (size_t i = 0; i < w.look.size(); i++) {
    std::string_view k = key(w, w.look[i]);
    sqlite3_bind_blob(st, 1, k.data(), (int)k.size(), SQLITE_STATIC);
    if ((sqlite3_step(st) == SQLITE_ROW) != (w.want[i] != 0)) r->wrong++;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  if (readTxn) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  r->findSec = since(t0);
  std::error_code ec;
  r->fileBytes = fs::file_size(name, ec);
  if (ec) r->fileBytes = 0;
  sqlite3_close(db);
  r->ok = r->inserted == w.n && r->wrong == 0 && !r->note[0];
}

void runSqlite(const Workload& w, const std::string& dir, Result* r) {
  sqliteWith("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;", 0,
             w, dir, r);
}

// flags: of mdb_env_open.
void lmdbWith(unsigned flags, const Workload& w, const std::string& dir, Result* r) {
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_dbi dbi;
  int rc;
  auto failed = [&](const char* what, int code) {
    std::snprintf(r->note, sizeof r->note, "%s: %s", what, mdb_strerror(code));
  };
  std::string path = dir + "/lmdb";
  fs::create_directory(path);
  if ((rc = mdb_env_create(&env)) != 0) return failed("env", rc);
  mdb_env_set_mapsize(env, (size_t)8 << 30);
  if ((rc = mdb_env_open(env, path.c_str(), flags, 0644)) != 0) {
    failed("open", rc);
    mdb_env_close(env);
    return;
  }
  auto t0 = Clock::now();
  mdb_txn_begin(env, nullptr, 0, &txn);
  mdb_dbi_open(txn, nullptr, 0, &dbi);
  MDB_val v = {0, nullptr};
  for (uint32_t o : w.ins) {
    std::string_view k = key(w, o);
    MDB_val mk = {k.size(), (void*)k.data()};
    if ((rc = mdb_put(txn, dbi, &mk, &v, 0)) != 0) {
      failed("put", rc);
      break;
    }
    r->inserted++;
  }
  if ((rc = mdb_txn_commit(txn)) != 0) failed("commit", rc);
  r->insSec = since(t0);
  t0 = Clock::now();
  mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
  for (size_t i = 0; i < w.look.size(); i++) {
    std::string_view k = key(w, w.look[i]);
    MDB_val mk = {k.size(), (void*)k.data()};
    MDB_val d;
    if ((mdb_get(txn, dbi, &mk, &d) == 0) != (w.want[i] != 0)) r->wrong++;
  }
  mdb_txn_abort(txn);
  r->findSec = since(t0);
  MDB_envinfo info;
  MDB_stat st;
  mdb_env_info(env, &info);
  mdb_env_stat(env, &st);
  r->fileBytes = (uint64_t)(info.me_last_pgno + 1) * st.ms_psize;
  mdb_env_close(env);
  r->ok = r->inserted == w.n && r->wrong == 0 && !r->note[0];
}

void runLmdb(const Workload& w, const std::string& dir, Result* r) {
  lmdbWith(MDB_NOSYNC | MDB_NOMETASYNC | MDB_NOLOCK, w, dir, r);
}

// ---- persistent indexes ----
//
// An index that must survive a power cut: the inserts count until the
// data is on stable storage. bTree: create, open, load, close (the
// not-closed flag synced first, then the pages, a sync, the clean header,
// a sync), then the finds on the file opened read-only. SQLite: its
// rollback journal and synchronous=NORMAL, the load one transaction.
// LMDB: its default sync at commit. The ratios of these rows are to
// bTree-p.

void runBTreeDurable(const Workload& w, const std::string& dir, Result* r) {
  std::string name = dir + "/bench.bt";
  bTreeInt t(name.c_str(), 2048, onBtErr);
  auto t0 = Clock::now();
  if (!t.create(2048) || !t.open(0, 0)) {
    std::snprintf(r->note, sizeof r->note, "create/open failed, error %d", btErr);
    return;
  }
  btInsert(t, w, r);
  if (!t.close() && !r->note[0]) std::snprintf(r->note, sizeof r->note, "close failed");
  r->insSec = since(t0);
  t0 = Clock::now();
  if (!t.open(0, bTree::kModeRO)) {
    std::snprintf(r->note, sizeof r->note, "open read-only failed, error %d", btErr);
    return;
  }
  btFind(t, w, r);
  r->findSec = since(t0);
  if (t.keyCnt != r->inserted && !r->note[0])
    std::snprintf(r->note, sizeof r->note, "keyCnt %lu after %llu inserts", (unsigned long)t.keyCnt,
                  (unsigned long long)r->inserted);
  t.close();
  std::error_code ec;
  r->fileBytes = fs::file_size(name, ec);
  if (ec) r->fileBytes = 0;
  r->ok = r->inserted == w.n && r->wrong == 0 && !r->note[0];
}

void runSqliteDurable(const Workload& w, const std::string& dir, Result* r) {
  sqliteWith("PRAGMA journal_mode=DELETE; PRAGMA synchronous=NORMAL;", 1, w, dir, r);
}

void runLmdbDurable(const Workload& w, const std::string& dir, Result* r) {
  lmdbWith(0, w, dir, r);
}

const Subject kDurable[] = {
    {"bTree-p", runBTreeDurable},
    {"SQLite-p", runSqliteDurable},
    {"LMDB-p", runLmdbDurable},
};

// The row a subject's ratios are to.
const char* baseOf(const Subject* s) {
  for (const Subject& d : kDurable)
    if (s == &d) return "bTree-p";
  return "bTree";
}

const Subject kSubjects[] = {
    {"bTree", runBTree},
    {"std::set", runSet},
    {"SQLite", runSqlite},
    {"LMDB", runLmdb},
};

std::string gScratch;

// Resident sizes in KiB from /proc/self/status ("VmRSS", "VmHWM"); -1 when
// not there.
long procKiB(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  return -1;
}

// Starts a new peak: the kernel sets the high-water mark to the current
// resident size. 0 when the kernel does not offer it.
int resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return f.good() ? 1 : 0;
}

// Runs one subject once, in a scratch directory of its own, and fills r.
void runOnce(const Subject& s, const Workload& w, Result* r) {
  std::memset(r, 0, sizeof *r);
  r->peakKiB = -1;
  char tmpl[4096];
  std::snprintf(tmpl, sizeof tmpl, "%s/tdrbench-XXXXXX", gScratch.c_str());
  if (!mkdtemp(tmpl)) {
    std::snprintf(r->note, sizeof r->note, "can't make a scratch directory in %s",
                  gScratch.c_str());
    return;
  }
  std::string dir = tmpl;
  malloc_trim(0);
  int peakOk = resetPeak();
  long start = procKiB("VmRSS");
  s.run(w, dir, r);
  long peak = procKiB("VmHWM");
  if (peakOk && start >= 0 && peak >= start) r->peakKiB = peak - start;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// ---- results and their summary ----

struct Row {
  size_t n;
  const Subject* s;
  Result best;  // fastest insert and fastest find of all runs
  size_t finds;
  double keyAvg;
  int maxDepth;
};
std::vector<Row> gRows;
int gReps = 3;

const Row* findRow(size_t n, const char* name) {
  for (const Row& r : gRows)
    if (r.n == n && std::strcmp(r.s->name, name) == 0) return &r;
  return nullptr;
}

void benchSubject(benchmark::State& state, const Subject* s, size_t n) {
  const Workload& w = workload(n);
  Row row{n, s, Result(), w.look.size(), (double)w.keyBytes / (double)w.n, w.maxDepth};
  std::memset(&row.best, 0, sizeof row.best);
  for (auto _ : state) {
    for (int i = 0; i < gReps; i++) {
      Result r;
      runOnce(*s, w, &r);
      if (i == 0) {
        row.best = r;
      } else {
        row.best.insSec = std::min(row.best.insSec, r.insSec);
        row.best.findSec = std::min(row.best.findSec, r.findSec);
        row.best.peakKiB = std::max(row.best.peakKiB, r.peakKiB);
        if (!r.ok && row.best.ok) row.best = r;
      }
      if (!r.ok) break;  // a failure does not get better by repeating
    }
    state.SetIterationTime(row.best.insSec + row.best.findSec);
  }
  const Result& b = row.best;
  if (!b.ok) state.SkipWithError(b.note[0] ? b.note : "wrong answers");
  state.counters["ins/s"] = b.insSec > 0 ? (double)b.inserted / b.insSec : 0;
  state.counters["find/s"] = b.findSec > 0 ? (double)w.look.size() / b.findSec : 0;
  if (b.fileBytes) state.counters["file_KiB"] = (double)b.fileBytes / 1024;
  if (b.peakKiB >= 0) state.counters["mem_KiB"] = (double)b.peakKiB;
  gRows.push_back(row);
}

void printSummary() {
  std::printf(
      "\nKept-files index workload: N DOS-path keys inserted in tape order, then N + N/4\n"
      "finds in disk order (the N/4 absent). Best of %d runs, all in this one process.\n"
      "x bTree = the peer's speed divided by the bTree's (below 1: the bTree is faster).\n"
      "file = the index file's size; memory = peak resident size during the run less\n"
      "that at its start.\n",
      gReps);
  size_t last = 0;
  for (const Row& r : gRows) {
    if (r.n != last) {
      last = r.n;
      std::printf(
          "\nN = %zu (%zu finds, key length avg %.1f, depth up to %d)\n"
          "| subject  | inserts/s | x bTree | finds/s   | x bTree | file MiB | memory MiB |\n"
          "|----------|-----------|---------|-----------|---------|----------|------------|\n",
          r.n, r.finds, r.keyAvg, r.maxDepth);
    }
    const Row* bt = findRow(r.n, baseOf(r.s));
    const Result& b = r.best;
    if (!b.ok) {
      std::printf("| %-8s | failed: %s\n", r.s->name, b.note[0] ? b.note : "wrong answers");
      if (b.inserted == 0) continue;
    }
    double ins = b.insSec > 0 ? (double)b.inserted / b.insSec : 0;
    double fnd = b.findSec > 0 ? (double)r.finds / b.findSec : 0;
    char rIns[16] = "", rFnd[16] = "", file[16] = "-", mem[16] = "?";
    if (bt && bt->best.insSec > 0 && bt->best.findSec > 0) {
      double bIns = (double)bt->best.inserted / bt->best.insSec;
      double bFnd = (double)r.finds / bt->best.findSec;
      std::snprintf(rIns, sizeof rIns, "%.2f", ins / bIns);
      std::snprintf(rFnd, sizeof rFnd, "%.2f", fnd / bFnd);
    }
    if (b.fileBytes) std::snprintf(file, sizeof file, "%.1f", (double)b.fileBytes / (1 << 20));
    if (b.peakKiB >= 0) std::snprintf(mem, sizeof mem, "%.1f", (double)b.peakKiB / 1024);
    std::printf("| %-8s | %9.0f | %7s | %9.0f | %7s | %8s | %10s |\n", r.s->name, ins, rIns, fnd,
                rFnd, file, mem);
  }
  std::printf("\n");
}

void registerSubject(const Subject* s, size_t n) {
  benchmark::RegisterBenchmark((std::string(s->name) + "/" + std::to_string(n)).c_str(),
                               benchSubject, s, n)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<size_t> sizes = {65536, 1000000};
  const char* tmp = std::getenv("TMPDIR");
  gScratch = tmp && *tmp ? tmp : "/tmp";
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a.rfind("--sizes=", 0) == 0) {
      sizes.clear();
      for (const char* p = a.c_str() + 8; *p;) {
        char* end;
        unsigned long v = std::strtoul(p, &end, 10);
        if (end == p || v == 0) {
          std::fprintf(stderr, "btree_bench: bad --sizes\n");
          return 2;
        }
        sizes.push_back(v);
        p = *end == ',' ? end + 1 : end;
      }
    } else if (a.rfind("--reps=", 0) == 0) {
      gReps = std::max(1, std::atoi(a.c_str() + 7));
    } else if (a.rfind("--scratch=", 0) == 0) {
      gScratch = a.substr(10);
    } else {
      std::fprintf(stderr,
                   "usage: btree_bench [benchmark flags] [--sizes=N,...] [--reps=R] "
                   "[--scratch=DIR]\n");
      return 2;
    }
  }
  for (size_t n : sizes) {
    for (const Subject& s : kSubjects) registerSubject(&s, n);
    for (const Subject& s : kDurable) registerSubject(&s, n);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  return 0;
}
