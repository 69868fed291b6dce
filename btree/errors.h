// Error codes of the B-tree, part of its public contract.
//
// A tree reports through its ErrFn with one of these codes or one of the
// store's (store/errors.h), 41 "file in use" among them; bTree::errMessage
// gives the text of any code (0 to 41, anything else is "unknown error").
// Codes listed in neither header have a text but are never raised.
#pragma once

#include "store/errors.h"

enum {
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
  eBreak = 22,      // the break signal (its text, printed by the signal handler)
};
