// The library-wide state of the B-tree: one set for the whole program.
#include "btree/btreeint.h"

bTree* treeTab[bTreeInt::kMaxTrees];
uint8_t treeCnt;
uint8_t brkHooked;
int16_t closingAll;
// The initialiser needs one -1 for each of the kMaxTrees slots. A slot left out would start as 0,
// a number that sigClose takes for a real handle, while it passes over negative ones.
volatile int brkFd[bTreeInt::kMaxTrees] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                           -1, -1, -1, -1, -1, -1, -1, -1};
uint8_t* keyBufs;
uint16_t keyMark[bTreeInt::kKeyBufs];
uint8_t hdrImage[bTreeInt::kHdrSz];

const uint8_t* curEntry;
uint16_t curSize;
uint8_t insEntry[bTreeInt::kMaxEnt];
uint8_t leafEntry[bTreeInt::kMaxEnt];
uint8_t rootSep[bTreeInt::kMaxEnt];
uint8_t newRootPending;
uint16_t newRootRight;
uint16_t newRootLeft;
bTreeInt::PathEnt* pathTop;
uint8_t viaCache;
uint8_t leafSearched;
uint8_t shapeChanged;
uint8_t shapeSound;
uint16_t pastPg;
