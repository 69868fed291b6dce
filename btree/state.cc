// The library-wide state of the B-tree: one set for the whole program.
#include "btree/btreeint.h"

bTree* bTree::treeTab[bTree::kMaxTrees];
uint8_t bTree::treeCnt;
uint8_t bTree::brkHooked;
int16_t bTree::closingAll;
uint8_t* bTree::keyBufs;
uint16_t bTree::keyMark[bTree::kKeyBufs];
uint8_t bTree::hdrImage[bTree::kHdrSz];
volatile int bTree::brkFd[bTree::kMaxTrees] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, -1, -1, -1, -1, -1, -1, -1};

const uint8_t* bTree::curEntry;
uint16_t bTree::curSize;
uint8_t bTree::insEntry[bTree::kMaxEnt];
uint8_t bTree::leafEntry[bTree::kMaxEnt];
uint8_t bTree::rootSep[bTree::kMaxEnt];
uint8_t bTree::newRootPending;
uint16_t bTree::newRootRight;
uint16_t bTree::newRootLeft;
bTree::PathEnt* bTree::pathTop;
uint8_t bTree::viaCache;
uint8_t bTree::leafSearched;
uint8_t bTree::shapeChanged;
