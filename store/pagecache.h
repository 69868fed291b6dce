// pageCache: the pages of one index file held in one memory block.
//
// Slots lie back to back from the first 16-byte boundary of the block; each
// is a 16-byte descriptor followed by the page buffer (page size rounded up
// to 16), so a buffer's descriptor is always the 16 bytes before it. Pages
// are found by 32 hash chains on the low five bits of the page number; a
// circular recency ring picks the least recently used slot to reuse. Links
// are 16-bit slot indexes, kNone for "no slot".
//
// The cache also keeps the file's size: fileEnd is the logical end, the file
// is grown ahead of new pages (aheadPg, growBy) and cut to fileEnd at close.
//
// A buffer returned by getPage stays valid until a later getPage reuses its
// slot, i.e. while fewer other pages than there are slots have been got.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/blockfile.h"
#include "store/errors.h"

class pageCache {
 public:
  static constexpr uint16_t kNone = 0xFFFF;
  static constexpr uint16_t kEmpty = 0xFFFF;  // pgNo of an empty slot

  // The descriptor in the 16 bytes before each page buffer.
  struct Desc {
    uint16_t pgNo;   // page held, kEmpty when none
    uint16_t hPrev;  // hash chain
    uint16_t hNext;
    uint16_t lPrev;  // recency ring
    uint16_t lNext;
    uint8_t dirty;  // buffer differs from the file
    uint16_t self;  // the slot's own index, so touch needs no division
  };

  blockFile* file = nullptr;  // null when not open
  int16_t cachSz = 0;         // slots: requested while opening, then made
  uint8_t* mem = nullptr;     // the one block, as allocated
  uint16_t hash[32];          // chain heads
  uint16_t lruHead = kNone;   // least recently used
  uint16_t lruTail = kNone;   // most recently used; ring predecessor of lruHead
  int32_t fileEnd = 0;        // logical size in bytes
  uint16_t endPg = 0;         // whole pages in the logical size at the last growth
  int32_t diskEnd = 0;        // bytes the file is known to occupy
  uint16_t aheadPg = 0;       // growth look-ahead in pages
  int32_t growBy = 0;         // bytes added beyond the rounded size on growth
  uint16_t fresh = 0;         // slots 0 .. fresh - 1 never handed out yet
  ErrFn errFn = nullptr;
  // What a failed write does. 0: nothing more (the other pages are still
  // written); 1 (set by the owner): it stops all writing, and halt becomes
  // 2; 2: nothing is written any more, not even the cut at close, and a
  // dirty page is never given up for another. The owner may set 2 itself.
  uint8_t halt = 0;

  // Takes over file. On failure file is null afterwards and the blockFile
  // has been closed and destroyed.
  void open(blockFile* f, uint16_t pgSz, int16_t cachSz, ErrFn fn);
  // The buffer of page pgNo, or null after reporting. isNew 0: as stored in
  // the file; 1: a page newly put into use, not read, grown into the file
  // and marked dirty; 2: the same, but the page as stored is read (for a
  // caller that must see it empty before putting it to use). Page 0xFFFF
  // is refused (it marks an empty slot).
  // With halt 2, null unreported where a dirty page would have to go.
  uint8_t* getPage(uint16_t pgNo, int isNew);
  // getPage(pgNo, 1) for a page the caller knows the cache does not hold
  // (it never asked for it since the cache opened): no chain is searched.
  uint8_t* getNewPage(uint16_t pgNo);
  void markDirty(uint8_t* page);
  void touch(uint8_t* page);
  // how 0: write back every dirty page; 1: the same, then close; -1: drop
  // them, then close. A failed write does not stop it unless halt says so.
  // 1, or 0 when the cache is not open or something could not be written,
  // cut or closed (or was not, halt being 2).
  int flush(int how);
  // Sets the logical end (never lowering it while open), growing the file
  // when needed: 0, or -1 when it cannot be grown.
  int setEnd(int32_t bytes);
  void setErrFn(ErrFn fn);

  // What the tree asks of the cache.
  int isOpen() const { return file != nullptr; }
  int16_t slotCount() const { return cachSz; }
  // 1 while the buffer page (from getPage) still holds page pgNo.
  int holds(const uint8_t* page, uint16_t pgNo) const { return descOf(page)->pgNo == pgNo; }
  // Forgets a change to the buffer: it is not written back.
  void clearDirty(uint8_t* page) { descOf(page)->dirty = 0; }
  // The buffer the next page that misses is read into; null when none.
  const uint8_t* nextVictim() const { return lruHead != kNone ? slotBuf(lruHead) : nullptr; }
  // New pages grow the file pages ahead of need, and each growth adds
  // bytes beyond the rounded size.
  void growAhead(uint16_t pages, int32_t bytes) {
    aheadPg = pages;
    growBy = bytes;
  }
  // The file's length in bytes as the host has it, -1 when unknown.
  int32_t fileLen() const;
  // The logical end in bytes: the file's length as the cache opened it,
  // moved by the pages made since.
  int32_t logicalEnd() const { return fileEnd; }
  // From now on a failed write stops all writing (halt); stop() stops it at
  // once. stopped(): nothing more is written.
  void stopOnFail() {
    if (!halt) halt = 1;
  }
  void stop() { halt = 2; }
  int stopped() const { return halt == 2; }
  // Cuts the file to the logical end now (0), or stops all writing (-1).
  int cutToEnd() {
    if (halt != 2 && file->setSize(fileEnd) == 0) return 0;
    halt = 2;
    return -1;
  }
  // Puts what has been written on stable storage: 1, or 0 when that fails
  // (a failed write: with stopOnFail, nothing more is written) or writing
  // has stopped.
  int sync() {
    if (halt == 2) return 0;
    if (file->sync() == 0) return 1;
    if (halt) halt = 2;
    return 0;
  }
  // Writes count bytes at pos straight to the file, past the slots: 0 or
  // the file's code (see blockFile::write).
  uint16_t writeAt(int32_t pos, uint16_t count, void* buf) { return file->write(pos, count, buf); }

  // Slot access, for the library and its tests.
  uint8_t* slotBuf(uint16_t i) const { return slots + (size_t)i * slotSz + 16; }
  Desc* slotDesc(uint16_t i) const { return (Desc*)(slots + (size_t)i * slotSz); }
  static Desc* descOf(const uint8_t* page) { return (Desc*)(page - 16); }

  // Objects come from the host's memory service (see blockFile::make).
  static pageCache* make();
  static void destroy(pageCache* c);

  uint16_t pgSz = 0;         // page size; transfers move exactly this many bytes
  uint16_t slotSz = 0;       // 16 + page size rounded up to 16
  uint8_t* slots = nullptr;  // first 16-byte boundary in mem

 private:
  void initDesc(uint16_t i, uint16_t next, uint16_t prev);
  // getPage; look 0: the page is known not to be held.
  uint8_t* get(uint16_t pgNo, int isNew, int look);
};
