// The bTree handle: construction, the registry of live trees, names, the
// shared key buffers, closeAll and the break signal.
#include <csignal>
#include <cstring>

#include "btree/btreeint.h"
#include "platform/brk.h"
#include "platform/env.h"

namespace {

volatile std::sig_atomic_t inBreak = 0;

}  // namespace

// The break signal may arrive in the middle of any operation, so it cannot
// flush pages or touch the heap: it closes every open index file's handle,
// removes the file of a temporary tree by its name (made when the tree was
// named) and ends the process. A writable tree's file keeps its not-closed
// flag, so the next open sees it was abandoned (13).
void bTreeInt::sigBreak(int sig) {
  if (!inBreak) {
    inBreak = 1;
    plat::sigWrite("class bTree: ctrlBreak pressed\n");
    for (int i = 0; i < kMaxTrees; i++) {
      bTree* t = treeTab[i];
      int fd = brkFd[i];
      if (!t || fd < 0) continue;
      plat::sigClose(fd);
      if (t->temporary() && t->fileName) plat::sigRemove(t->fileName);
    }
  }
  plat::sigExit(128 + sig);
}

bTree::bTree(const char* name, uint16_t pageSz, ErrFn fn)
    : pgSz(pageSz),
      cache(nullptr),
      pgCnt(0),
      keyCnt(0),
      freePg(0),
      rootPg(0),
      regSlot(kNotReg),
      mode(0),
      err(0),
      maxEntSz(0),
      depth(0),
      path(),
      entBuf(),
      found(0),
      fileName(nullptr),
      pagePool(nullptr),
      poolUsed(0),
      errFn(fn ? fn : defErrFn),
      topPg(0),
      held(nullptr) {
  // The library installs the handler, not each program: its duties are
  // first the trees' (close every index file, remove the temporary ones),
  // and a program that makes a tree must not be able to forget them. A
  // program's own duties ride along through removeOnBreak and cutOnBreak.
  if (!brkHooked) {
    plat::hookBreak(bTreeInt::sigBreak);
    brkHooked = 1;
  }
  pagePool = (PAGE*)plat::env()->alloc(sizeof(PAGE) * (kPoolBytes / kPageRecBytes));
  if (pagePool && !keyBufs) {
    keyBufs = (uint8_t*)plat::env()->alloc(kKeyBufs * kMaxEnt);
    for (uint16_t i = 0; i < kKeyBufs; i++) keyMark[i] = i;
  }
  if (!pagePool || !keyBufs) {
    plat::env()->release(pagePool);
    pagePool = nullptr;
    fail(eNoMem);
    return;
  }
  int i = 0;
  while (i < kMaxTrees && treeTab[i]) i++;
  if (i == kMaxTrees) {
    plat::env()->release(pagePool);
    pagePool = nullptr;
    fail(eTooMany);
    return;
  }
  treeTab[i] = this;
  regSlot = (uint8_t)i;
  brkFd[i] = -1;
  treeCnt++;
  if (setName(name)) {
    found = 0;
    depth = 1;
    newRootPending = 0;
  }
}

// A handle's memory goes away with its destructor, so the tree leaves the
// registry even when its close fails (the close has then still given up
// the cache and the file); the failure is reported as 15.
bTree::~bTree() {
  if (regSlot == kNotReg) return;
  if (!close()) fail(eFlush);
  treeTab[regSlot] = nullptr;
  brkFd[regSlot] = -1;
  regSlot = kNotReg;
  treeCnt--;
  plat::env()->release(pagePool);
  pagePool = nullptr;
  if (treeCnt == 0) {
    plat::env()->release(keyBufs);
    keyBufs = nullptr;
  }
  plat::env()->release(fileName);
  fileName = nullptr;
}

void bTree::fail(int16_t code) {
  err = code;
  errFn(code);
}

int bTree::setName(const char* name) {
  if (!close()) return 0;
  plat::env()->release(fileName);
  fileName = nullptr;
  char* s;
  if (!name) {
    s = (char*)plat::env()->alloc(13);
    if (s && !plat::tempName(s, 13)) {
      plat::env()->release(s);
      s = nullptr;
    }
  } else {
    size_t n = std::strlen(name) + 1;
    s = (char*)plat::env()->alloc(n);
    if (s) std::memcpy(s, name, n);
  }
  if (!s) {
    fail(eNoMem);
    return 0;
  }
  fileName = s;
  return 1;
}

int bTree::closeAll() {
  if (closingAll) return 0;
  closingAll = 1;
  int bad = 0;
  for (int i = 0; i < kMaxTrees; i++)
    if (treeTab[i] && !treeTab[i]->close()) bad++;
  closingAll = 0;
  return bad == 0;
}

const char* bTree::errMessage(int code) { return errText(code); }

size_t keyRecord(uint8_t* rec, const void* key, uint16_t n) {
  rec[0] = 0;
  putW(rec + 1, n);
  if (n) std::memcpy(rec + kKeyHdr, key, n);
  return (size_t)kKeyHdr + n;
}

const uint8_t* entryData(const uint8_t* e, uint16_t* len) {
  *len = dataLen(e);
  return e + 5 + keyLen(e);
}
