// blockFile: byte-range transfers at absolute positions, and the file size.
#include "store/blockfile.h"

#include <cstring>
#include <new>

#include "platform/env.h"
#include "store/errors.h"

namespace {

// The zero fill of an extension goes through one buffer of at most this
// size, halved until the allocation succeeds, so it works in little memory.
const int32_t kFillMax = 61440;

}  // namespace

blockFile* blockFile::make() {
  void* m = plat::env()->alloc(sizeof(blockFile));
  return m ? new (m) blockFile : nullptr;
}

void blockFile::destroy(blockFile* f) {
  if (!f) return;
  f->~blockFile();
  plat::env()->release(f);
}

uint16_t blockFile::open(const char* name, int wr, ErrFn fn, int excl) {
  fd = -1;
  writable = 0;
  errFn = fn ? fn : defErrFn;
  plat::Env* e = plat::env();
  int how = plat::kOpenRead;
  if (wr) how = excl ? plat::kOpenCreateNew : plat::kOpenRdWr;
  int h = e->open(name, how);
  if (h > INT16_MAX) {  // cannot be held in fd; never seen on a real host
    e->close(h);
    h = -1;
  }
  if (h < 0) {
    errFn(eOpen);
    return eOpen;
  }
  // One writer, or readers only: a conflict is refused at once.
  if (e->lock(h, wr) != 0) {
    e->close(h);
    errFn(eInUse);
    return eInUse;
  }
  fd = (int16_t)h;
  writable = wr ? 1 : 0;
  return 0;
}

// Read and write differ only in the direction and the code of a short
// transfer.
uint16_t blockFile::move(int32_t pos, uint16_t count, void* buf, int out) {
  if (fd == -1) return eNotOpen;
  plat::Env* e = plat::env();
  uint16_t code = 0;
  if (e->seek(fd, pos) != 0)
    code = eSeek;
  else if ((out ? e->write(fd, buf, count) : e->read(fd, buf, count)) != (int32_t)count)
    code = out ? eWrite : eRead;
  if (code) errFn(code);
  return code;
}

uint16_t blockFile::read(int32_t pos, uint16_t count, void* buf) {
  return move(pos, count, buf, 0);
}

uint16_t blockFile::write(int32_t pos, uint16_t count, void* buf) {
  return move(pos, count, buf, 1);
}

uint16_t blockFile::sync() {
  if (fd == -1) return eNotOpen;
  if (plat::env()->sync(fd) == 0) return 0;
  errFn(eWrite);
  return eWrite;
}

int32_t blockFile::length() const { return fd == -1 ? -1 : plat::env()->length(fd); }

int blockFile::setSize(int32_t len) {
  plat::Env* e = plat::env();
  if (fd == -1 || len < 0) return -1;
  int32_t cur = e->length(fd);
  if (cur < 0) return -1;
  if (len <= cur) return e->setLength(fd, len) == 0 ? 0 : -1;

  // The byte at len - 1 makes the new length; the fill overwrites it. A
  // host whose gap reads as zeros needs none (a temporary tree grows by
  // 256 KiB a step).
  uint8_t one = 0;
  if (e->seek(fd, len - 1) != 0) return -1;
  if (e->write(fd, &one, 1) != 1) return -1;
  if (e->zeroGap()) return 0;

  int32_t gap = len - cur;
  int32_t sz = gap < kFillMax ? gap : kFillMax;
  void* buf = nullptr;
  while (sz > 0 && !(buf = e->alloc((size_t)sz))) sz /= 2;
  if (!buf) return 0;
  std::memset(buf, 0, (size_t)sz);
  if (e->seek(fd, cur) == 0) {
    // Best effort: the length is already right, and a failed piece only
    // leaves the host's own content in the gap.
    while (gap > 0) {
      int32_t n = gap < sz ? gap : sz;
      e->write(fd, buf, (uint32_t)n);
      gap -= n;
    }
  }
  e->release(buf);
  return 0;
}

int blockFile::close() { return plat::env()->close(fd) == 0 ? 0 : -1; }
