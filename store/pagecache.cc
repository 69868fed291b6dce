// pageCache: the page slots of one index file, found by hash, reused by
// recency.
//
// Memory block (mem), from its first 16-byte boundary:
//   slot 0: [Desc, padded to 16][page buffer, pgSz rounded up to 16]
//   slot 1: ...
// The recency ring is built in memory order with each new slot put before
// the head, so a fresh cache hands out its slots from the last in memory to
// the first. A page that misses takes the slot at lruHead, which then only
// has to advance: no links change.
#include "store/pagecache.h"

#include <cstring>
#include <new>

#include "platform/env.h"
#include "store/errors.h"

namespace {

static_assert(sizeof(pageCache::Desc) <= 16, "a descriptor fits the 16 bytes before its buffer");

const blockFile::IoOp kRead = &blockFile::read;
const blockFile::IoOp kWrite = &blockFile::write;

// Slot links are 16-bit with 0xFFFF for none, and cachSz is signed.
const int32_t kMaxSlots = 0x7FFF;
// The largest page size whose slot size fits the 16-bit slotSz.
const uint16_t kMaxPgSz = 0x7FFF;

void closeFile(blockFile* f) {
  if (f->close() != 0) defErrFn(eClose);
  blockFile::destroy(f);
}

}  // namespace

pageCache* pageCache::make() {
  void* m = plat::env()->alloc(sizeof(pageCache));
  return m ? new (m) pageCache : nullptr;
}

void pageCache::destroy(pageCache* c) {
  if (!c) return;
  if (c->mem) plat::env()->release(c->mem);
  c->~pageCache();
  plat::env()->release(c);
}

void pageCache::open(blockFile* f, uint16_t pageSz, int16_t want, ErrFn fn) {
  errFn = fn ? fn : defErrFn;
  file = f;
  pgSz = pageSz;
  diskEnd = 0;
  aheadPg = 0;
  growBy = 0;
  fileEnd = 0;
  endPg = 0;
  mem = slots = nullptr;
  lruHead = lruTail = kNone;
  fresh = 0;
  halt = 0;
  for (uint16_t& h : hash) h = kNone;

  // The memory is settled before the file is brought to whole pages, so a
  // cache that cannot be had leaves the file as it was.
  cachSz = want;
  uint32_t adj = (pgSz + 15u) & ~15u;
  slotSz = (uint16_t)(adj + 16);
  uint32_t free = plat::env()->freeMemory();
  uint64_t avail = cachSz == 0 ? free - free / 3 : free;
  uint64_t need = (uint64_t)slotSz * (uint64_t)(cachSz < 0 ? 0 : cachSz) + 16;
  int16_t code = 0;
  if (pgSz == 0 || pgSz > kMaxPgSz || cachSz < 0 || avail <= need) code = eCacheMem;
  uint64_t size = need;
  if (!code && cachSz <= 1) {
    // Take what is available, but no more than the most slots that can be
    // linked.
    uint64_t most = (uint64_t)slotSz * kMaxSlots + 16;
    size = avail < most ? avail : most;
  }
  if (!code && !(mem = (uint8_t*)plat::env()->allocZero((size_t)size))) code = eAlloc;
  if (!code) {
    int32_t len = plat::env()->length(f->fd);
    if (len < 0 || setEnd(len) != 0) code = eNoSpace;
  }
  if (code) {
    errFn(code);
    plat::env()->release(mem);
    mem = nullptr;
    closeFile(f);
    file = nullptr;
    return;
  }

  slots = (uint8_t*)(((uintptr_t)mem + 15) & ~(uintptr_t)15);
  uint64_t n = (uint64_t)(mem + size - slots) / slotSz;
  cachSz = (int16_t)(n > (uint64_t)kMaxSlots ? kMaxSlots : n);

  // The slots form one recency ring, from the head down: cachSz - 1, ...,
  // 1, 0. Only the ends are written now; each slot below the head gets its
  // descriptor when it becomes the head, so the block's untouched pages
  // stay unmade (fresh counts the slots not yet handed out).
  fresh = (uint16_t)cachSz;
  if (cachSz > 0) {
    uint16_t top = (uint16_t)(cachSz - 1);
    initDesc(top, top ? (uint16_t)(top - 1) : 0, 0);
    if (top) initDesc(0, top, 1);
    lruHead = top;
    lruTail = 0;
  }
}

void pageCache::initDesc(uint16_t i, uint16_t next, uint16_t prev) {
  Desc* d = slotDesc(i);
  d->pgNo = kEmpty;
  d->hPrev = d->hNext = kNone;
  d->dirty = 0;
  d->lNext = next;
  d->lPrev = prev;
  d->self = i;
}

uint8_t* pageCache::getPage(uint16_t pgNo, int isNew) { return get(pgNo, isNew, 1); }

uint8_t* pageCache::getNewPage(uint16_t pgNo) { return get(pgNo, 1, 0); }

uint8_t* pageCache::get(uint16_t pgNo, int isNew, int look) {
  if (!file || lruHead == kNone) {
    errFn(eNoCache);
    return nullptr;
  }
  // 0xFFFF marks an empty slot, so no page can be held under it: a new one
  // is past what the file can number, an old one cannot be in the file.
  if (pgNo == kEmpty) {
    errFn(isNew ? eNoSpace : eRead);
    return nullptr;
  }
  uint16_t& head = hash[pgNo & 31];
  for (uint16_t s = look ? head : kNone; s != kNone; s = slotDesc(s)->hNext) {
    if (slotDesc(s)->pgNo != pgNo) continue;
    uint8_t* buf = slotBuf(s);
    touch(buf);
    if (isNew) slotDesc(s)->dirty = 1;
    return buf;
  }

  uint16_t v = lruHead;
  Desc* d = slotDesc(v);
  uint8_t* buf = slotBuf(v);
  if (halt == 2 && d->pgNo != kEmpty && d->dirty) return nullptr;
  if (d->pgNo != kEmpty) {
    if (d->hNext != kNone) slotDesc(d->hNext)->hPrev = d->hPrev;
    if (d->hPrev != kNone)
      slotDesc(d->hPrev)->hNext = d->hNext;
    else
      hash[d->pgNo & 31] = d->hNext;
    if (d->dirty && file->io((int32_t)d->pgNo * pgSz, pgSz, buf, kWrite) != 0) {
      if (halt) halt = 2;
      d->dirty = 0;
      d->pgNo = kEmpty;
      return nullptr;
    }
  }
  if (isNew) {
    // The look-ahead is added without 16-bit wrap: a page near the top of
    // the number range must still move the end of the file past itself.
    uint32_t ahead = (uint32_t)pgNo + aheadPg;
    if (ahead >= endPg) {
      uint32_t pages = ahead + 1 < 0x10000u ? ahead + 1 : 0x10000u;
      int64_t bytes = (int64_t)pages * pgSz;
      if (bytes > INT32_MAX || setEnd((int32_t)bytes) != 0) {
        errFn(eNoSpace);
        d->pgNo = kEmpty;
        d->dirty = 0;
        return nullptr;
      }
    }
    d->dirty = 1;
  } else {
    d->dirty = 0;
  }
  if (isNew != 1) {
    if (file->io((int32_t)pgNo * pgSz, pgSz, buf, kRead) != 0) {
      d->dirty = 0;
      d->pgNo = kEmpty;
      return nullptr;
    }
  }
  d->hPrev = kNone;
  d->hNext = head;
  if (head != kNone) slotDesc(head)->hPrev = v;
  head = v;
  lruTail = v;
  lruHead = d->lNext;
  d->pgNo = pgNo;
  if (fresh && --fresh > 1) initDesc(lruHead, (uint16_t)(lruHead - 1), v);
  return buf;
}

void pageCache::markDirty(uint8_t* page) { descOf(page)->dirty = 1; }

void pageCache::touch(uint8_t* page) {
  Desc* d = descOf(page);
  uint16_t s = d->self;
  if (s == lruTail) return;
  if (s == lruHead) {
    lruHead = d->lNext;
  } else {
    slotDesc(d->lPrev)->lNext = d->lNext;
    slotDesc(d->lNext)->lPrev = d->lPrev;
    slotDesc(lruTail)->lNext = s;
    slotDesc(lruHead)->lPrev = s;
    d->lPrev = lruTail;
    d->lNext = lruHead;
  }
  lruTail = s;
}

int pageCache::flush(int how) {
  if (!file) {
    errFn(eNoCache);
    return 0;
  }
  int ok = 1;
  // The fresh slots lead the ring and hold nothing: start after them.
  uint16_t s = fresh ? slotDesc(0)->lNext : lruHead;
  for (int16_t i = (int16_t)fresh; i < cachSz && s != kNone; i++, s = slotDesc(s)->lNext) {
    Desc* d = slotDesc(s);
    if (!d->dirty) continue;
    if (how != -1 && halt == 2) {
      ok = 0;
    } else if (how != -1 && file->io((int32_t)d->pgNo * pgSz, pgSz, slotBuf(s), kWrite) != 0) {
      ok = 0;
      if (halt) halt = 2;
    }
    d->dirty = 0;
  }
  if (how == 0) return ok && halt != 2;

  for (uint16_t& h : hash) h = kNone;
  plat::env()->release(mem);
  mem = slots = nullptr;
  lruHead = lruTail = kNone;
  fresh = 0;
  if (halt == 2) {
    ok = 0;
  } else if (file->writable && file->setSize(fileEnd) != 0) {
    errFn(eNoSpace);
    ok = 0;
  }
  if (file->close() != 0) {
    defErrFn(eClose);
    ok = 0;
  }
  blockFile::destroy(file);
  file = nullptr;
  return ok;
}

int pageCache::setEnd(int32_t bytes) {
  if (!file || halt == 2) return -1;
  // The logical end only grows while the cache is open: a page handed out
  // again below the end must not cut off the pages above it at close.
  if (bytes > fileEnd) fileEnd = bytes;
  if (bytes < diskEnd) return 0;
  diskEnd = bytes;
  uint32_t pages = (uint32_t)bytes / pgSz;
  if ((uint32_t)bytes % pgSz) {
    pages++;
    if ((int64_t)pages * pgSz > INT32_MAX) return -1;
    diskEnd = (int32_t)((int64_t)pages * pgSz);
  }
  endPg = (uint16_t)(pages > 0xFFFF ? 0xFFFF : pages);
  if (file->writable) {
    int64_t want = (int64_t)diskEnd + growBy;
    if (want <= INT32_MAX && file->setSize((int32_t)want) == 0) {
      diskEnd = (int32_t)want;
      return 0;
    }
    return file->setSize(diskEnd);
  }
  return 0;
}

int32_t pageCache::fileLen() const { return file ? file->length() : -1; }

void pageCache::setErrFn(ErrFn fn) {
  if (!file) return;
  if (!fn) fn = defErrFn;
  file->errFn = fn;
  errFn = fn;
}
