// The error callback shared by every layer of the B-tree library.
//
// Every bTree, pageCache and blockFile holds one. It receives the library's
// numeric error code (texts in btree/errors.h) and returns; no library
// error ends the program.
#pragma once

#include <cstdint>

typedef void (*ErrFn)(int16_t code);

// The library's default error printer: "class bTree: " and the message of
// the code, then a newline, to standard error. Defined with the error table.
void defErrFn(int16_t code);
