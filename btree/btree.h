// bTree: a disk-based B-tree with variable-length keys and data.
//
// Contract, in brief:
// - Keys are unique and compare as unsigned bytes, the shorter key first on
//   a tie. An entry is tag (1 byte), keyLen (word), key bytes, dataLen
//   (word), data; a key record is the first three fields (see page.h).
// - Life of a tree: construct, create (new file) and/or open, find/insert,
//   close or destroy. Temporary trees (mode 0x4000) delete their file when
//   closed.
// - Operations return 1 or a reference on success, 0 or null on failure. A
//   tree-level failure stores its code in err and calls errFn with it; the
//   block file and page cache report through the callback only. No library
//   error ends the program, and nothing throws.
// - One find or insert at a time over all trees (library-wide search state).
// - Memory is taken at construction and open, never while searching or
//   inserting.
#pragma once

#include <cstdint>

#include "store/errfn.h"
#include "store/pagecache.h"

// A page in use by one find or insert. Records come from the tree's pool and
// are all given back at once when the operation ends.
struct PAGE {
  uint8_t* pageBuf;   // the page's buffer in the page cache
  int16_t freeBytes;  // areaStart - 4*count - 12; negative: an entry is parked
  uint16_t pageNo;
  uint8_t modified;  // changed and not yet reported to the cache
  uint16_t parked;   // key buffer holding the parked entry (when freeBytes < 0)
};

// One level of the remembered search path.
struct PathEnt {
  uint16_t pageNo;
  PAGE* rec;    // valid only until the pool is reset
  int16_t pos;  // child position taken, or the slot found / where the key belongs
};

class bTree {
 public:
  enum {
    kMaxTrees = 16,
    kMaxEnt = 773,  // largest entry ever stored or rebuilt
    kPathLen = 10,
    kPageRecBytes = 9,  // pool accounting: each record counts 9 bytes
    kPoolBytes = 180,   // so the 20th request of one operation fails
    kKeyBufs = 4,
    kHdrSz = 39,
  };
  enum {
    kModeCreate = (int16_t)0x8000,
    kModeTemp = 0x4000,
    kModeRO = 7,
  };

  // Fields, in this order.
  uint16_t pgSz;
  pageCache* cache;
  uint16_t pgCnt;
  uint32_t keyCnt;
  uint16_t freePg;
  uint16_t rootPg;
  uint8_t regSlot;  // registry position; kNotReg when not registered
  int16_t mode;
  int16_t err;
  uint16_t maxEntSz;
  int16_t depth;
  PathEnt path[kPathLen];
  uint8_t entBuf[kMaxEnt];
  uint8_t found;
  char* fileName;
  PAGE* pagePool;     // 20 records
  uint16_t poolUsed;  // bytes of the pool handed out (kPageRecBytes each)
  ErrFn errFn;

  static constexpr uint8_t kNotReg = 0xFF;
  // A temporary tree's file grows this many bytes beyond its whole pages.
  static constexpr int32_t kTempGrowBy = 256 << 10;

  // Handle (bTree handle).
  bTree(const char* name, uint16_t pgSz, ErrFn fn = nullptr);
  ~bTree();
  bTree(const bTree&) = delete;
  bTree& operator=(const bTree&) = delete;
  int setName(const char* name);
  static int closeAll();
  static const char* errMessage(int code);
  static int breakHandler();
  void fail(int16_t code);  // err = code and errFn(code)
  // Host handle of the open index file of each registry position, -1 when
  // none; kept for the break signal, which may only close handles.
  static volatile int brkFd[kMaxTrees];

  // Index file.
  int create(uint16_t pgSz);
  int open(int16_t cachSz, int16_t mode);
  int attach(int16_t cachSz, blockFile* f);
  int close();
  int flushHeader(int notClosed);
  int readOnly() const { return (mode & 7) == 7; }
  int temporary() const { return (mode & kModeTemp) != 0; }

  // Path stack and page access. fetchPage checks a page that may have just
  // been read from the file and refuses a bad one with 20.
  PAGE* takePageRecord();
  PAGE* fetchPage(uint16_t n);
  PAGE* initPage(uint16_t n);
  // Descends from the page of pathTop to its child for child position x:
  // fetches the child, leaves x as pathTop's pos and pushes the child's
  // level. Null on failure (20 when the path stack is full).
  PAGE* pushChild(int x);
  void releasePage(PAGE* p);
  uint16_t takeKeyBuf();
  static void giveKeyBuf(uint16_t pos);
  static uint8_t* keyBuf(uint16_t pos) { return keyBufs + pos * kMaxEnt; }

  // Page operations on curEntry/curSize: 1 done (placed or parked), -1
  // failed with the page unchanged. putLeafEntry refuses with 18 a key that
  // would share 256 or more bytes with a neighbour.
  int putLeafEntry(PAGE* p, int i, int s);
  int replaceLeafEntry(PAGE* p, int i, int s);
  int putEntry(PAGE* p, int i, uint8_t* e, uint16_t child);
  int replaceEntry(PAGE* p, int i);
  uint8_t* expandLeafEntry(PAGE* p, int i);
  void dropKeyBytes(PAGE* p, uint16_t o, uint16_t k);

  // Find. A descent deeper than the path stack fails with 20.
  uint8_t* find(const uint8_t* key);
  int findCached();
  int findDescend(PAGE* p);
  int findLeaf(PAGE* p);

  // Insert.
  int insert(const uint8_t* rec, uint16_t dataLen, const uint8_t* data);
  int insertCached();
  int insertDescend(PAGE* p, uint16_t g, PAGE* q, int c);
  int insertLeaf(PAGE* p, PAGE* q, int c);

  // Split, new root and free pages.
  int splitPage(PAGE* p, uint16_t g, PAGE* q, int j);
  int growRoot();
  uint16_t allocPage();
  int freePage(uint16_t g);

  // Library-wide state.
  static bTree* treeTab[kMaxTrees];
  static uint8_t treeCnt;
  static uint8_t brkHooked;
  static int16_t closingAll;
  static uint8_t* keyBufs;            // kKeyBufs buffers of kMaxEnt bytes
  static uint16_t keyMark[kKeyBufs];  // free: the buffer's position; taken: 0xFFFF
  static uint8_t hdrImage[kHdrSz];

  static const uint8_t* curEntry;  // entry being inserted, or the search key
  static uint16_t curSize;
  static uint8_t workEntry[kMaxEnt];
  static uint8_t newRootPending;
  static uint16_t newRootRight;
  static uint16_t newRootLeft;
  static PathEnt* pathTop;
  static uint8_t viaCache;
  static uint8_t leafSearched;
  static uint8_t shapeChanged;
};
