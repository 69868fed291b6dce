// Any bytes as a disk image: opening each of its first volumes and walking
// every directory reached must end cleanly (a volume, a listing or a line
// saying what is wrong), never crash, hang or read outside the image. The
// image lives in memory behind an Env that serves reads within its length
// only. Each input is tried twice: as the whole image, and as the start of
// a 64 MiB one whose rest reads as zeros, so that small inputs reach FAT16
// and FAT32 volumes (which need thousands of clusters).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/drive.h"
#include "platform/env.h"

namespace {

// Serves one file, the image, read-only; every other call fails.
class MemEnv : public plat::Env {
 public:
  const uint8_t* data = nullptr;
  size_t size = 0;  // bytes of data
  size_t len = 0;   // the image's length: size, or more read as zeros
  int open(const char*, int how) override { return how == plat::kOpenRead ? 3 : -1; }
  int seek(int, int32_t) override { return -1; }
  int32_t read(int, void*, uint32_t) override { return -1; }
  int32_t write(int, const void*, uint32_t) override { return -1; }
  int32_t length(int) override { return -1; }
  int64_t length64(int) override { return (int64_t)len; }
  int32_t readAt(int, uint64_t pos, void* buf, uint32_t n) override {
    if (pos >= len) return 0;
    size_t k = len - pos < n ? len - pos : n;
    size_t have = pos < size ? (size - pos < k ? size - pos : k) : 0;
    if (have) std::memcpy(buf, data + pos, have);
    std::memset((uint8_t*)buf + have, 0, k - have);
    return (int32_t)k;
  }
  int setLength(int, int32_t) override { return -1; }
  int close(int) override { return 0; }
  int remove(const char*) override { return -1; }
  int exists(const char*) override { return 0; }
  void* alloc(size_t n) override { return std::malloc(n ? n : 1); }
  void* allocZero(size_t n) override { return std::calloc(n ? n : 1, 1); }
  void release(void* p) override { std::free(p); }
  uint32_t freeMemory() override { return plat::kFreeMemory; }
};

MemEnv mem;
int budget;  // listings left for this input

void walk(const plat::DriveRef& drv, const plat::DirLoc& d, int depth) {
  if (budget-- <= 0) return;
  plat::Listing l;
  if (drv->list(d, &l) != 1 || depth >= 12) return;
  for (const plat::DirEnt& e : l.ents) {
    if (e.name.empty()) std::abort();  // a listing never holds a nameless entry
    if ((e.attr & 0x10) && e.name != "." && e.name != "..")
      walk(drv, drv->sub(d, l.chain, e), depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mem.data = data;
  mem.size = size;
  plat::setEnv(&mem);
  for (int view = 0; view < 6; view++) {
    int vol = view % 3 + 1;
    mem.len = view < 3 || size > ((size_t)64 << 20) ? size : (size_t)64 << 20;
    std::string err;
    plat::DriveRef drv = plat::imageDrive("fuzz.img", vol, &err);
    if (!drv) {
      if (err.empty()) std::abort();  // a refusal always says why
      continue;
    }
    budget = 64;
    walk(drv, plat::DirLoc(), 0);
  }
  plat::setEnv(nullptr);
  return 0;
}
