// Index files on any bytes: the checker, the dump, and the library's open,
// find, insert and close, with the k-th host call failing.
//
// Input: four control bytes, then the index file.
//   0  k: the k-th file call fails (0: none does)
//   1  bit 0: every call from the k-th on fails (a full disk); bits 1-2:
//      the cache size (20, 25, 64 slots, or 0 for "sized from memory");
//      bit 3: a read-only find pass before the writable one
//   2  the number of keys inserted (0 .. 255)
//   3  the seed of the keys made up for the inserts
//
// What must hold, besides no crash, leak or sanitizer report:
// - a file the checker calls sound opens, and every key it lists is found
//   with its data, while no call fails;
// - after the inserts and close on a sound file, the file is either sound
//   with every key that went in (and every key it held), or it was left
//   with its not-closed flag set, which the next open refuses with 13.
//
// The files live in memory (a small Env of the fuzzer's own), so a run
// costs no disk and leaves nothing behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/check.h"
#include "btree/errors.h"
#include "platform/env.h"

namespace {

// Files as byte strings, handles as positions into them; the k-th counted
// file call fails as a host call would (-1, nothing done).
class MemEnv : public plat::Env {
 public:
  std::map<std::string, std::string> files;
  long failAt = 0, calls = 0;
  int sticky = 0, tripped = 0;

  int open(const char* name, int how) override {
    if (fails()) return -1;
    auto it = files.find(name);
    if (how == plat::kOpenRead && it == files.end()) return -1;
    if (how == plat::kOpenCreateNew && it != files.end()) return -1;
    if (it == files.end()) files[name];
    for (size_t i = 0; i < fds.size(); i++)
      if (fds[i].name.empty()) {
        fds[i] = {name, 0};
        return (int)i;
      }
    fds.push_back({name, 0});
    return (int)fds.size() - 1;
  }
  int seek(int fd, int32_t pos) override {
    if (fails() || !ok(fd) || pos < 0) return -1;
    fds[fd].pos = pos;
    return 0;
  }
  int32_t read(int fd, void* buf, uint32_t n) override {
    if (fails() || !ok(fd)) return -1;
    std::string& f = file(fd);
    size_t at = (size_t)fds[fd].pos;
    size_t got = at < f.size() ? std::min<size_t>(n, f.size() - at) : 0;
    std::memcpy(buf, f.data() + at, got);
    fds[fd].pos += (int32_t)got;
    return (int32_t)got;
  }
  int32_t write(int fd, const void* buf, uint32_t n) override {
    if (fails() || !ok(fd)) return -1;
    std::string& f = file(fd);
    size_t at = (size_t)fds[fd].pos;
    if (at + n > kMaxFile) return -1;
    if (f.size() < at + n) f.resize(at + n, '\0');
    std::memcpy(&f[at], buf, n);
    fds[fd].pos += (int32_t)n;
    return (int32_t)n;
  }
  int32_t length(int fd) override {
    if (fails() || !ok(fd)) return -1;
    return (int32_t)file(fd).size();
  }
  int setLength(int fd, int32_t len) override {
    if (fails() || !ok(fd) || len < 0 || (size_t)len > kMaxFile) return -1;
    file(fd).resize((size_t)len, '\0');
    return 0;
  }
  int close(int fd) override {
    int bad = fails();
    if (!ok(fd)) return -1;
    fds[fd].name.clear();
    return bad ? -1 : 0;
  }
  int remove(const char* name) override { return files.erase(name) ? 0 : -1; }
  int exists(const char* name) override { return files.count(name) != 0; }
  void* alloc(size_t n) override { return std::malloc(n ? n : 1); }
  void* allocZero(size_t n) override { return std::calloc(1, n ? n : 1); }
  void release(void* p) override { std::free(p); }
  // Caches of no given size: a few dozen slots of small pages.
  uint32_t freeMemory() override { return 200000; }

  void failNth(long k, int from) {
    failAt = k;
    sticky = from;
    calls = 0;
    tripped = 0;
  }
  int openFiles() const {
    int n = 0;
    for (auto& d : fds) n += !d.name.empty();
    return n;
  }

 private:
  // A file the library grows beyond this is refused as a full disk would.
  static const size_t kMaxFile = 4u << 20;
  struct Fd {
    std::string name;
    int32_t pos;
  };
  std::vector<Fd> fds;

  int fails() {
    ++calls;
    if (failAt == 0 || (sticky ? calls < failAt : calls != failAt)) return 0;
    tripped = 1;
    return 1;
  }
  int ok(int fd) const { return fd >= 0 && (size_t)fd < fds.size() && !fds[fd].name.empty(); }
  std::string& file(int fd) { return files[fds[fd].name]; }
};

void quiet(int16_t) {}
std::vector<int16_t> codes;
void note(int16_t c) { codes.push_back(c); }

const char kFile[] = "f.bt";

std::vector<uint8_t> keyRecord(const std::string& k) {
  std::vector<uint8_t> r = {0, (uint8_t)k.size(), (uint8_t)(k.size() >> 8)};
  r.insert(r.end(), k.begin(), k.end());
  return r;
}

// Every key of a sound file is found with its data by a tree opened as
// given; 1 when so.
int findsAll(const std::map<std::string, std::string>& keys, int16_t cachSz, int16_t mode) {
  bTree t(kFile, 2048, note);
  if (!t.open(cachSz, mode)) return 0;
  int ok = 1;
  for (auto& kv : keys) {
    std::vector<uint8_t> r = keyRecord(kv.first);
    const uint8_t* e = t.find(r.data());
    uint16_t n = 0;
    const uint8_t* d = e ? entryData(e, &n) : nullptr;
    if (!e || std::string((const char*)d, n) != kv.second) ok = 0;
  }
  if (!t.close()) ok = 0;
  return ok;
}

std::map<std::string, std::string> listKeys(const char* file, int* sound) {
  std::map<std::string, std::string> keys;
  std::string fault;
  *sound = checkIndex(file, &fault, nullptr,
                      [&](const std::string& k, uint8_t, const std::string& d) { keys[k] = d; });
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 64 * 1024) return 0;
  static MemEnv* env = new MemEnv;
  plat::setEnv(env);
  env->files.clear();
  env->failNth(0, 0);
  env->files[kFile] = std::string((const char*)data + 4, size - 4);
  const int16_t sizes[] = {20, 25, 64, 0};
  int16_t cachSz = sizes[(data[1] >> 1) & 3];

  int sound;
  std::map<std::string, std::string> before = listKeys(kFile, &sound);
  static FILE* devNull = std::fopen("/dev/null", "w");
  std::string fault;
  dumpIndex(kFile, devNull, &fault);
  if (sound && !findsAll(before, 3, bTree::kModeRO)) __builtin_trap();

  // Keys near the file's own and made-up ones, with data of some lengths.
  std::vector<std::pair<std::string, std::string>> ins;
  uint32_t r = data[3] * 2654435761u + 1;
  std::vector<std::string> near;
  for (auto& kv : before) near.push_back(kv.first);
  for (int i = 0; i < data[2]; i++) {
    r = r * 1103515245u + 12345u;
    std::string k;
    if (!near.empty() && (r >> 8) % 3 == 0) {
      k = near[(r >> 12) % near.size()];
      if ((r >> 20) & 1) k += (char)('A' + (r >> 21) % 26);
    } else {
      k = "\\D" + std::to_string((r >> 10) % 7) + "\\F" + std::to_string((r >> 14) % 500);
    }
    ins.push_back({k, std::string((r >> 24) % 12, 'd')});
  }

  env->failNth(data[0], data[1] & 1);
  std::map<std::string, std::string> in;  // keys that went in
  int allIn = 1, closed = 0;
  {
    bTree t(kFile, 2048, quiet);
    if (t.open(cachSz, 0)) {
      if (data[1] & 8)
        for (auto& kv : before) {
          std::vector<uint8_t> k = keyRecord(kv.first);
          t.find(k.data());
        }
      for (auto& kv : ins) {
        std::vector<uint8_t> k = keyRecord(kv.first);
        if (!t.insert(k.data(), (uint16_t)kv.second.size(), (const uint8_t*)kv.second.data())) {
          allIn = 0;
          break;
        }
        in[kv.first] = kv.second;
      }
      closed = t.close();
    } else {
      allIn = 0;
    }
  }
  int tripped = env->tripped;
  env->failNth(0, 0);
  if (env->openFiles() != 0) __builtin_trap();

  if (sound) {
    auto it = env->files.find(kFile);
    if (it == env->files.end()) __builtin_trap();
    const std::string& f = it->second;
    int flagged = f.size() > 12 && f[12] != 0;
    if (!tripped && allIn && (!closed || flagged)) __builtin_trap();
    if (!flagged) {
      int now;
      std::map<std::string, std::string> after = listKeys(kFile, &now);
      if (!now) {
        if (getenv("FUZZ_DUMP")) {
          FILE* o = fopen(getenv("FUZZ_DUMP"), "wb");
          fwrite(f.data(), 1, f.size(), o);
          fclose(o);
        }
        __builtin_trap();
      }
      for (auto& kv : before)
        if (!after.count(kv.first)) __builtin_trap();
      for (auto& kv : in)
        if (!after.count(kv.first) || after[kv.first] != kv.second) __builtin_trap();
      if (!findsAll(after, 3, bTree::kModeRO)) __builtin_trap();
    } else {
      codes.clear();
      bTree t(kFile, 2048, note);
      if (t.open(20, 0) || codes.size() != 1 || codes[0] != eNotClosed) __builtin_trap();
    }
  }
  plat::setEnv(nullptr);
  return 0;
}
