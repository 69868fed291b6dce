// The index file: its header (layout in btreeint.h), create, open (with
// attach), close and the header flush.
//
// Page n of the file lies at byte n * pgSz. A new file is only the 39
// header bytes: every field 0 but pgSz and the signature. The first
// writable open extends it to whole pages. Page sizes above 32767 are
// refused (5 at create, 12 at open).
#include <cstring>

#include "btree/btreeint.h"
#include "platform/env.h"
#include "store/blockfile.h"
#include "store/pagecache.h"

namespace {

const char kSig[] = "B-tree v 1.5 index header";  // 25 characters and the NUL

}  // namespace

int getHdr(const uint8_t* h, IdxHdr* x) {
  x->freePg = getW(h);
  x->pgSz = getW(h + 2);
  x->rootPg = getW(h + 4);
  x->keyCnt = getD(h + 6);
  x->pgCnt = getW(h + 10);
  x->notClosed = h[12];
  return std::memcmp(h + 13, kSig, sizeof kSig) == 0;
}

void putHdr(uint8_t* h, const IdxHdr& x) {
  putW(h, x.freePg);
  putW(h + 2, x.pgSz);
  putW(h + 4, x.rootPg);
  putD(h + 6, x.keyCnt);
  putW(h + 10, x.pgCnt);
  h[12] = x.notClosed;
  std::memcpy(h + 13, kSig, sizeof kSig);
}

// Closing the file on a failure path: a failing host close goes to the
// default printer, as every close does.
void bTreeInt::dropFile(bTree* t, blockFile* f) {
  if (f->close() != 0) defErrFn(eClose);
  blockFile::destroy(f);
  brkFd[t->regSlot] = -1;
}

// Steps shared by create and by open of a missing file: the checks, the
// exclusive creation and the fresh header image. Returns the open file, or
// null after reporting.
blockFile* bTreeInt::newFile(bTree* t, uint16_t pgSz) {
  if (plat::env()->exists(t->fileName)) {
    t->fail(eExists);
    return nullptr;
  }
  if (!pgSzOk(pgSz)) {
    t->fail(ePgSz);
    return nullptr;
  }
  blockFile* f = blockFile::make();
  if (!f) {
    t->fail(eNoMem);
    return nullptr;
  }
  // Exclusive: an existing file, or a link planted in its place, is never
  // reused or written through.
  uint16_t code = f->open(t->fileName, 1, t->errFn, 1);
  if (!f->isOpen()) {
    blockFile::destroy(f);
    // Made here, but its lock could not be had: the file is ours, and of
    // no use to anyone.
    if (code == eInUse) {
      t->err = eInUse;
      plat::env()->remove(t->fileName);
    }
    return nullptr;
  }
  putHdr(hdrImage, IdxHdr{0, pgSz, 0, 0, 0, 0});
  return f;
}

// The header's counts, where they would give a silent answer: an empty
// tree (pgCnt 0; its rootPg means nothing) holds no key, and a tree in use
// has a root. A root, free-list head or page beyond the file is refused
// with 20 by the first operation that would read it (topPg).
int bTreeInt::headerSane(const bTree* t) { return t->pgCnt == 0 ? t->keyCnt == 0 : t->rootPg != 0; }

// A tree that cannot be used (not registered, or no name) opens nothing.
int bTreeInt::usable(bTree* t) {
  if (t->regSlot == kNotReg || !t->fileName) {
    t->fail(t->err == eTooMany ? eTooMany : eNoMem);
    return 0;
  }
  return 1;
}

int bTree::create(uint16_t pageSz) {
  if (!bTreeInt::usable(this)) return 0;
  blockFile* f = bTreeInt::newFile(this, pageSz);
  if (!f) return 0;
  if (f->write(0, kHdrSz, hdrImage) != 0) {
    bTreeInt::dropFile(this, f);
    // The file is ours (made exclusively): a half-made one is not left to
    // block the next create with 6.
    plat::env()->remove(fileName);
    return 0;
  }
  // Kept for open: between the two, the name could be taken by a link to
  // another file.
  held = f;
  brkFd[regSlot] = f->fd;
  return 1;
}

// Open of a file that is there, or that create left open: the header is
// read and checked, then attached.
int bTreeInt::openOld(bTree* t, int16_t cachSz) {
  blockFile* f = t->held;
  t->held = nullptr;
  // A read-only tree, whatever else its mode asks, has its file opened for
  // reading only: it neither writes it nor keeps other readers out.
  if (f) {
    if (t->readOnly()) f->writable = 0;
  } else {
    f = blockFile::make();
    if (!f) {
      t->fail(eNoMem);
      return 0;
    }
    if (f->open(t->fileName, !t->readOnly(), t->errFn) == eInUse) t->err = eInUse;
    if (!f->isOpen()) {
      blockFile::destroy(f);
      return 0;
    }
  }
  brkFd[t->regSlot] = f->fd;
  IdxHdr h;
  int16_t code = 0;
  if (f->read(0, kHdrSz, hdrImage) != 0)
    code = -1;  // reported by the file
  else if (!getHdr(hdrImage, &h) || !pgSzOk(h.pgSz))
    code = eBadHdr;
  else if (h.notClosed != 0)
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
  if (!bTreeInt::usable(this)) return 0;
  if (!held && !plat::env()->exists(fileName)) {
    if (!(mode & kModeCreate)) {
      fail(eNotFound);
      return 0;
    }
    if (!readOnly()) {
      // A file made here is of no use without its header, so a failed
      // attach removes it; a name someone else took meanwhile is left
      // alone.
      blockFile* f = bTreeInt::newFile(this, pgSz);
      if (!f) return 0;
      brkFd[regSlot] = f->fd;
      int ok = attach(cachSz, f);
      if (!ok) plat::env()->remove(fileName);
      return ok;
    }
    // A read-only tree writes no header: its file is made as create makes
    // it, then opened as any other.
    if (!create(pgSz)) return 0;
  }
  // A temporary tree's file is never kept, whatever stops the open.
  int ok = bTreeInt::openOld(this, cachSz);
  if (!ok && temporary()) plat::env()->remove(fileName);
  return ok;
}

// Attach leaves the file as it found it when it fails: the cache is set up
// (and may have to give up) before the not-closed flag goes to disk, so a
// failed attach never leaves a file that no later open accepts.
int bTree::attach(int16_t cachSz, blockFile* f) {
  IdxHdr h;
  getHdr(hdrImage, &h);
  freePg = h.freePg;
  pgSz = h.pgSz;
  rootPg = h.rootPg;
  keyCnt = h.keyCnt;
  pgCnt = h.pgCnt;
  depth = 0;
  forgetChecked(regSlot);
  maxEntSz = pgSz / 4 > kMaxEnt ? (uint16_t)kMaxEnt : (uint16_t)(pgSz / 4);

  int16_t least = readOnly() ? 3 : 20;
  if (cachSz != 0 && cachSz < least) {
    bTreeInt::dropFile(this, f);
    fail(eSmallCache);
    return 0;
  }
  pageCache* c = pageCache::make();
  if (!c) {
    errFn(eCacheMem);
    bTreeInt::dropFile(this, f);
    return 0;
  }
  c->open(f, pgSz, cachSz, errFn);
  if (!c->isOpen()) {  // the cache has closed the file
    errFn(eCacheMem);
    pageCache::destroy(c);
    brkFd[regSlot] = -1;
    cache = nullptr;
    return 0;
  }
  // The cache has measured the file: its last whole page. A cut-off page
  // after it holds no page of the tree (it could not be read whole).
  uint32_t last = (uint32_t)c->logicalEnd() / pgSz;
  last = last > 1 ? last - 1 : 0;
  topPg = (uint16_t)(last < 0xFFFE ? last : 0xFFFE);
  int16_t code = c->slotCount() < least ? eSmallCache : bTreeInt::headerSane(this) ? 0 : eBadHdr;
  if (code) {
    c->flush(1);
    pageCache::destroy(c);
    brkFd[regSlot] = -1;
    fail(code);
    return 0;
  }
  if (!readOnly()) {
    hdrImage[12] = 1;
    // The flag is on stable storage before any page changes: a cut from
    // here on leaves a file that open refuses.
    int bad = c->writeAt(0, kHdrSz, hdrImage) != 0;
    if (!bad && durable()) {
      c->stopOnFail();
      bad = !c->sync();
    }
    if (bad) {
      c->flush(-1);
      pageCache::destroy(c);
      brkFd[regSlot] = -1;
      return 0;
    }
  }
  cache = c;
  // A failed write stops all writing: the header is then never written,
  // and the not-closed flag stays set on disk.
  if (!readOnly()) c->stopOnFail();
  if (readOnly())
    c->growAhead(0, 0);
  else if (temporary())
    // Nobody reads a temporary file but the tree, and it is cut and removed
    // at close: grown in large steps, a new page costs no host call.
    c->growAhead(0, kTempGrowBy);
  else
    c->growAhead(10, 32768);
  // In whole pages: a file this open made had no header yet when the cache
  // measured it, so it is only 39 bytes now. What the cache measured is
  // taken, not the host asked again: a failed answer would leave the
  // logical end at 0, and the close would cut the header away.
  int32_t len = c->logicalEnd();
  if (!readOnly() && len < kHdrSz) len = kHdrSz;
  c->setEnd((int32_t)(((int64_t)len + pgSz - 1) / pgSz * pgSz));
  return 1;
}

int bTree::close() {
  if (held) {
    bTreeInt::dropFile(this, held);
    held = nullptr;
  }
  if (!cache) return 1;
  int ok;
  if (temporary()) {
    cache->flush(-1);
    pageCache::destroy(cache);
    cache = nullptr;
    plat::env()->remove(fileName);
    ok = 1;
  } else if (cache->stopped()) {
    // A write failed, or an insertion gave up half done: nothing more is
    // written, and the file keeps its not-closed flag.
    cache->flush(-1);
    pageCache::destroy(cache);
    cache = nullptr;
    ok = 0;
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
  // The header goes last: only a file whose pages are all written, cut to
  // its end and on stable storage is marked closed, and the mark itself is
  // there before close returns.
  if (!cache->flush(0)) return 0;
  if (cache->cutToEnd() != 0) {
    errFn(eNoSpace);
    return 0;
  }
  if (!temporary() && !cache->sync()) return 0;
  uint8_t* p = cache->getPage(0, 0);
  if (!p) return 0;
  cache->markDirty(p);
  putHdr(hdrImage, IdxHdr{freePg, pgSz, rootPg, keyCnt, pgCnt, (uint8_t)(notClosed ? 1 : 0)});
  std::memcpy(p, hdrImage, kHdrSz);
  return cache->flush(0) && (temporary() || cache->sync());
}
