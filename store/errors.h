// Error reporting of the paged store, which every layer above it shares.
//
// Every blockFile and pageCache holds an ErrFn; it receives a numeric error
// code and returns, and no error ends the program. The codes the store
// raises are below; the tree's own codes (btree/errors.h) follow the same
// numbering, and errText gives the text of any code of either.
#pragma once

#include <cstdint>

typedef void (*ErrFn)(int16_t code);

enum {
  eOpen = 25,   // block file open
  eClose = 26,  // closing the file (default printer only)
  eSeek = 27,
  eRead = 28,      // short read
  eWrite = 29,     // short write
  eNotOpen = 30,   // transfer on a file whose open failed (returned only)
  eAlloc = 33,     // the cache block cannot be allocated
  eNoCache = 37,   // cache used while not open
  eCacheMem = 38,  // free memory too small for the cache
  eNoSpace = 39,   // the file cannot be grown or cut
  eInUse = 41,     // open: another handle holds the file's lock
};

// The text of code (0 to 41; anything else is "unknown error"). The one
// table of the library's messages.
const char* errText(int code);

// The default error printer: "class bTree: " and the text of the code, then
// a newline, to standard error.
void defErrFn(int16_t code);
