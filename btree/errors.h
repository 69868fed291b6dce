// Error codes of the B-tree library.
//
// Every layer reports through an ErrFn (store/errfn.h) with one of these
// codes; bTree::errMessage gives the text of any code (0 to 40, anything
// else is "unknown error"). Codes not listed here have a text but are never
// raised.
#pragma once

enum {
  eNone = 0,
  eNoMem = 2,       // constructor, setName, making a file object
  eTooMany = 3,     // a 17th live tree
  eSmallCache = 4,  // cache below 3 (read-only) or 20 slots
  ePgSz = 5,        // page size not usable
  eExists = 6,      // create: the file exists
  eNotFound = 7,    // open: no such file
  eBadHdr = 12,     // open: not an index header, or a page size it cannot carry
  eNotClosed = 13,  // open: the file was left open for writing
  eFlush = 15,      // destructor: the close failed
  eKeyMem = 16,     // all four key buffers taken
  ePageMem = 17,    // PAGE pool exhausted
  eKeyLarge = 18,   // insert: entry above maxEntSz
  eReadOnly = 19,   // insert on a tree opened with bit 0
  eBadFile = 20,    // a page cannot be had or is malformed
  eBreak = 22,      // the break signal
  eOpen = 25,       // block file open
  eClose = 26,      // closing the file (default printer only)
  eSeek = 27,
  eRead = 28,      // short read
  eWrite = 29,     // short write
  eNotOpen = 30,   // transfer on a file whose open failed (returned only)
  eAlloc = 33,     // the cache block cannot be allocated
  eNoCache = 37,   // cache used while not open
  eCacheMem = 38,  // free memory too small for the cache
  eNoSpace = 39,   // the file cannot be grown or cut
};
