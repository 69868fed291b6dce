// The index file: its header, create, open (with attach), close and the
// header flush.
//
// Page n of the file lies at byte n * pgSz. Page 0 begins with the 39-byte
// index header; the rest of page 0 is not used and survives the header
// flush. All integers are little-endian.
//
//   offset size field
//   0      2    freePg     first page of the free-page list, 0 = empty
//   2      2    pgSz       page size in bytes, 39 .. 32767
//   4      2    rootPg     root page; meaningful while pgCnt is not 0
//   6      4    keyCnt     entries in the tree
//   10     2    pgCnt      pages in use besides page 0
//   12     1    notClosed  1 while a writable tree has the file open
//   13     26   signature  "B-tree v 1.5 index header" and a NUL
//
// A new file is only the 39 bytes: every field 0 but pgSz and the signature.
// The first writable open extends it to whole pages.
//
// Page sizes above 32767 are refused (5 at create, 12 at open): a page's
// free-byte count and its entry offsets are 16-bit signed, and the cache's
// slot size is a 16-bit word.
#include <cstring>

#include "btree/btree.h"
#include "btree/errors.h"
#include "btree/page.h"
#include "platform/env.h"

namespace {

const char kSig[] = "B-tree v 1.5 index header";  // 25 characters and the NUL
const uint16_t kMinPgSz = 39;
const uint16_t kMaxPgSz = 0x7FFF;

const blockFile::IoOp kRead = &blockFile::read;
const blockFile::IoOp kWrite = &blockFile::write;

uint32_t get32(const uint8_t* p) { return getW(p) | (uint32_t)getW(p + 2) << 16; }
void put32(uint8_t* p, uint32_t v) {
  putW(p, (uint16_t)v);
  putW(p + 2, (uint16_t)(v >> 16));
}

}  // namespace

// Closing the file on a failure path: a failing host close goes to the
// default printer, as every close does.
static void dropFile(bTree* t, blockFile* f) {
  if (f->close() != 0) defErrFn(eClose);
  blockFile::destroy(f);
  bTree::brkFd[t->regSlot] = -1;
}

// Steps shared by create and by open of a missing file: the checks, the
// exclusive creation and the fresh header image. Returns the open file, or
// null after reporting.
static blockFile* newFile(bTree* t, uint16_t pgSz) {
  if (plat::env()->exists(t->fileName)) {
    t->fail(eExists);
    return nullptr;
  }
  if (pgSz < kMinPgSz || pgSz > kMaxPgSz) {
    t->fail(ePgSz);
    return nullptr;
  }
  std::memset(bTree::hdrImage, 0, bTree::kHdrSz);
  blockFile* f = blockFile::make();
  if (!f) {
    t->fail(eNoMem);
    return nullptr;
  }
  // Exclusive: an existing file, or a link planted in its place, is never
  // reused or written through.
  f->open(t->fileName, 1, t->errFn, 1);
  if (f->fd == -1) {
    blockFile::destroy(f);
    return nullptr;
  }
  std::memcpy(bTree::hdrImage + 13, kSig, sizeof kSig);
  putW(bTree::hdrImage + 2, pgSz);
  return f;
}

// A tree that cannot be used (not registered, or no name) opens nothing.
static int usable(bTree* t) {
  if (t->regSlot == bTree::kNotReg || !t->fileName) {
    t->fail(t->err == eTooMany ? eTooMany : eNoMem);
    return 0;
  }
  return 1;
}

int bTree::create(uint16_t pageSz) {
  if (!usable(this)) return 0;
  blockFile* f = newFile(this, pageSz);
  if (!f) return 0;
  int ok = f->io(0, kHdrSz, hdrImage, kWrite) == 0;
  if (f->close() != 0) {
    defErrFn(eClose);
    ok = 0;
  }
  blockFile::destroy(f);
  // The file is ours (made exclusively): a half-made one is not left to
  // block the next create with 6.
  if (!ok) plat::env()->remove(fileName);
  return ok;
}

// Open of a file that is there: the header is read and checked, then
// attached.
static int openOld(bTree* t, int16_t cachSz) {
  blockFile* f = blockFile::make();
  if (!f) {
    t->fail(eNoMem);
    return 0;
  }
  f->open(t->fileName, t->mode != bTree::kModeRO, t->errFn);
  if (f->fd == -1) {
    blockFile::destroy(f);
    return 0;
  }
  bTree::brkFd[t->regSlot] = f->fd;
  uint8_t* h = bTree::hdrImage;
  int16_t code = 0;
  if (f->io(0, bTree::kHdrSz, h, kRead) != 0)
    code = -1;  // reported by the file
  else if (std::memcmp(h + 13, kSig, sizeof kSig) != 0 || getW(h + 2) < kMinPgSz ||
           getW(h + 2) > kMaxPgSz)
    code = eBadHdr;
  else if (h[12] != 0)
    code = eNotClosed;
  if (!code) return t->attach(cachSz, f);
  dropFile(t, f);
  if (code > 0) t->fail(code);
  return 0;
}

int bTree::open(int16_t cachSz, int16_t how) {
  // An open tree is closed first, under the mode it was opened with.
  if (cache && !close()) return 0;
  mode = how;
  if (!usable(this)) return 0;
  if (plat::env()->exists(fileName)) {
    // A temporary tree's file is never kept, whatever stops the open.
    int ok = openOld(this, cachSz);
    if (!ok && temporary()) plat::env()->remove(fileName);
    return ok;
  }
  if (!(mode & kModeCreate)) {
    fail(eNotFound);
    return 0;
  }
  // A file made here is of no use without its header, so a failed attach
  // removes it; a name someone else took meanwhile is left alone.
  blockFile* f = newFile(this, pgSz);
  if (!f) return 0;
  brkFd[regSlot] = f->fd;
  int ok = attach(cachSz, f);
  if (!ok) plat::env()->remove(fileName);
  return ok;
}

// Attach leaves the file as it found it when it fails: the cache is set up
// (and may have to give up) before the not-closed flag goes to disk, so a
// failed attach never leaves a file that no later open accepts.
int bTree::attach(int16_t cachSz, blockFile* f) {
  freePg = getW(hdrImage);
  pgSz = getW(hdrImage + 2);
  rootPg = getW(hdrImage + 4);
  keyCnt = get32(hdrImage + 6);
  pgCnt = getW(hdrImage + 10);
  depth = 0;
  maxEntSz = pgSz / 4 > kMaxEnt ? (uint16_t)kMaxEnt : (uint16_t)(pgSz / 4);

  int16_t least = readOnly() ? 3 : 20;
  if (cachSz != 0 && cachSz < least) {
    dropFile(this, f);
    fail(eSmallCache);
    return 0;
  }
  pageCache* c = pageCache::make();
  if (!c) {
    errFn(eCacheMem);
    dropFile(this, f);
    return 0;
  }
  c->open(f, pgSz, cachSz, errFn);
  if (!c->file) {  // the cache has closed the file
    errFn(eCacheMem);
    pageCache::destroy(c);
    brkFd[regSlot] = -1;
    cache = nullptr;
    return 0;
  }
  c->setErrFn(errFn);
  if (c->cachSz < least) {
    c->flush(1);
    pageCache::destroy(c);
    brkFd[regSlot] = -1;
    fail(eSmallCache);
    return 0;
  }
  if (!readOnly()) {
    hdrImage[12] = 1;
    if (c->file->io(0, kHdrSz, hdrImage, kWrite) != 0) {
      c->flush(-1);
      pageCache::destroy(c);
      brkFd[regSlot] = -1;
      return 0;
    }
  }
  cache = c;
  if (readOnly()) {
    c->aheadPg = 0;
    c->growBy = 0;
  } else if (temporary()) {
    // Nobody reads a temporary file but the tree, and it is cut and removed
    // at close: grown in large steps, a new page costs no host call.
    c->aheadPg = 0;
    c->growBy = kTempGrowBy;
  } else {
    c->aheadPg = 10;
    c->growBy = 32768;
  }
  // In whole pages: a file this open made had no header yet when the cache
  // opened, so it is only 39 bytes now.
  int32_t len = plat::env()->length(c->file->fd);
  if (len >= 0) c->setEnd((int32_t)(((int64_t)len + pgSz - 1) / pgSz * pgSz));
  return 1;
}

int bTree::close() {
  if (!cache) return 1;
  int ok;
  if (temporary()) {
    cache->flush(-1);
    pageCache::destroy(cache);
    cache = nullptr;
    plat::env()->remove(fileName);
    ok = 1;
  } else {
    ok = flushHeader(0);
    if (!cache->flush(1)) ok = 0;
    pageCache::destroy(cache);
    cache = nullptr;
  }
  brkFd[regSlot] = -1;
  return ok;
}

int bTree::flushHeader(int notClosed) {
  if (!cache || readOnly()) return 1;
  uint8_t* p = cache->getPage(0, 0);
  if (!p) return 0;
  cache->markDirty(p);
  std::memset(hdrImage, 0, kHdrSz);
  putW(hdrImage, freePg);
  putW(hdrImage + 2, pgSz);
  putW(hdrImage + 4, rootPg);
  put32(hdrImage + 6, keyCnt);
  putW(hdrImage + 10, pgCnt);
  hdrImage[12] = notClosed ? 1 : 0;
  std::memcpy(hdrImage + 13, kSig, sizeof kSig);
  std::memcpy(p, hdrImage, kHdrSz);
  return cache->flush(0);
}
