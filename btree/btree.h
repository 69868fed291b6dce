// bTree: a disk-based B-tree with variable-length keys and data. This header
// is the library's contract: what a user may call.
//
// - Keys are unique and compare as unsigned bytes, the shorter key first on
//   a tie. An entry is tag (1 byte), keyLen (word), key bytes, dataLen
//   (word), data, words 16-bit little-endian; a key record is the first
//   three fields (keyRecord builds one).
// - Life of a tree: construct, create (new file) and/or open, find/insert,
//   close or destroy. Temporary trees (mode kModeTemp) delete their file
//   when closed.
// - Operations return 1 or a reference on success, 0 or null on failure. A
//   tree-level failure keeps its code (error()) and calls the tree's ErrFn
//   with it; the store below reports through the same callback only. The
//   codes are in btree/errors.h, their texts from errMessage. No library
//   error ends the program, and nothing throws.
// - One find or insert at a time over all trees (library-wide search state).
// - Locks: an open tree locks its file until it closes, exclusively when
//   writable, shared when read-only (kModeRO); an open that conflicts with
//   another handle's lock, in this process or another, fails at once with
//   41 (eInUse, "file in use"). create keeps the file it made (exclusively,
//   never through a link) open and locked for the open that follows, which
//   works on it: the name is never opened a second time.
// - Crashes: a persistent tree writes its not-closed flag and syncs it to
//   stable storage before its first change; close writes every changed
//   page, cuts the file, syncs, writes the clean header and syncs again. A
//   crash or power cut at any moment leaves a file flagged not-closed,
//   which open refuses with 13, or a closed file holding every key of
//   every insert that returned before the close began. A failed write or
//   sync stops all writing and leaves the flag. A temporary tree makes no
//   sync: its file is deleted when it closes.
// - Memory is taken at construction and open, never while searching or
//   inserting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "btree/errors.h"

class pageCache;
class blockFile;
struct PAGE;

// The key record of the n bytes at key, tag 0, written to rec, which has
// room for kKeyHdr + n bytes. Gives the record's size.
enum { kKeyHdr = 3 };
size_t keyRecord(uint8_t* rec, const void* key, uint16_t n);
// The data of entry e (as find hands it back), its length in *len.
const uint8_t* entryData(const uint8_t* e, uint16_t* len);

class bTree {
 public:
  enum {
    kModeCreate = (int16_t)0x8000,  // open: create the file when missing
    kModeTemp = 0x4000,             // the file is deleted when the tree closes
    kModeRO = 7,                    // read-only
  };

  // name null: a temporary name of the host's making. pgSz is the page
  // size a missing file is created with by open; fn null: defErrFn.
  bTree(const char* name, uint16_t pgSz, ErrFn fn = nullptr);
  // Closes the tree (15 when that fails) and leaves the registry.
  ~bTree();
  bTree(const bTree&) = delete;
  bTree& operator=(const bTree&) = delete;

  // A new index file of page size pgSz; the tree stays closed.
  int create(uint16_t pgSz);
  // Opens the file with a cache of cachSz slots (0: as much as memory
  // allows). mode: 0 (writing) or kModeRO, with kModeTemp and kModeCreate
  // added as wanted. A read-only tree never writes its file; a missing one
  // it is to create is made as create makes it.
  int open(int16_t cachSz, int16_t mode);
  int close();
  // The entry of key (a key record): the search key and the stored data,
  // valid until the tree's next find or insert. Null when absent.
  uint8_t* find(const uint8_t* key);
  // Inserts rec (a key record) with dataLen bytes of data, or replaces the
  // data of the equal key; dataLen 0xFFFF: rec is a complete entry.
  int insert(const uint8_t* rec, uint16_t dataLen, const uint8_t* data);
  // Names the file (null: a temporary name), closing an open tree first.
  int setName(const char* name);
  // Closes every live tree: 1 when every close succeeded.
  static int closeAll();
  static const char* errMessage(int code);
  // The code of the last tree-level failure, 0 when none.
  int16_t error() const { return err; }

  // Everything below is the library's own: what it means is in
  // btree/btreeint.h, which the library's files and white-box tests include.
 private:
  friend struct bTreeInt;
  enum {
    kMaxTrees = 16,
    kMaxEnt = 773,
    kPathLen = 10,
    kPageRecBytes = 9,
    kPoolBytes = 180,
    kKeyBufs = 4,
    kHdrSz = 39,
  };
  static constexpr uint8_t kNotReg = 0xFF;
  static constexpr int32_t kTempGrowBy = 256 << 10;
  struct PathEnt {
    uint16_t pageNo;
    PAGE* rec;
    int16_t pos;
  };

  // Fields, in this order.
  uint16_t pgSz;
  pageCache* cache;
  uint16_t pgCnt;
  uint32_t keyCnt;
  uint16_t freePg;
  uint16_t rootPg;
  uint8_t regSlot;
  int16_t mode;
  int16_t err;
  uint16_t maxEntSz;
  int16_t depth;
  PathEnt path[kPathLen];
  uint8_t entBuf[kMaxEnt];
  uint8_t found;
  char* fileName;
  PAGE* pagePool;
  uint16_t poolUsed;
  ErrFn errFn;
  // The highest page that may be in use: the file's last whole page when
  // it was opened, raised by every page made since. No page above it is read, and
  // a new page at or below it must still be empty.
  uint16_t topPg;
  // The file create made, kept open (and locked) for the open that
  // follows, so the name is never opened a second time; null when none.
  blockFile* held;

  // Internal steps.
  void fail(int16_t code);
  int attach(int16_t cachSz, blockFile* f);
  int flushHeader(int notClosed);
  int readOnly() const { return (mode & 7) == 7; }
  int temporary() const { return (mode & kModeTemp) != 0; }
  // Its writes must reach stable storage in order: a writable tree that
  // outlives the run.
  int durable() const { return !readOnly() && !temporary(); }
  PAGE* takePageRecord();
  PAGE* fetchPage(uint16_t n);
  PAGE* initPage(uint16_t n);
  // Drops page n from the memo of pages found sound (btree/pool.cc).
  void forgetPage(uint16_t n);
  PAGE* pushChild(int x);
  void releasePage(PAGE* p);
  uint16_t takeKeyBuf();
  int openCached(PAGE** l, PAGE** q);
  int findCached();
  int findDescend(PAGE* p);
  int findLeaf(PAGE* p);
  int insertCached();
  int insertDescend(PAGE* p, uint16_t g, PAGE* q, int c);
  int insertLeaf(PAGE* p, PAGE* q, int c);
  int splitPage(PAGE* p, uint16_t g, PAGE* q, int j);
  int growRoot();
  uint16_t allocPage();
  int freePage(uint16_t g);
};
