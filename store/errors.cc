// The table of the library's messages and the default error printer.
#include "store/errors.h"

#include <cstdio>

namespace {

// Entry c is the message of code c. 24, 25, 28, 29 and 39 repeat the texts
// of 10, 11, 9, 8 and 21; the blanks at the end of 37 and 38 are theirs.
const char* const kText[42] = {
    "no error",
    "bad bTree variable declaration",
    "no memory",
    "too many trees",
    "not enough memory",
    "too little page size",
    "file already exist",
    "file not found",
    "file write error",
    "file read error",
    "file create error",
    "file open error",
    "bad B-tree header",
    "B-tree not closed",
    "cache not created successfully",
    "flush index file error",
    "memory allocation error (for key)",
    "memory allocation error (for struct PAGE)",
    "attempt to insert too large key",
    "attempt to write opn in RO mode",
    "index file is bad",
    "no disk space",
    "ctrlBreak pressed",
    "bad file variable declaration",
    "file create error",
    "file open error",
    "file close error",
    "file seek error",
    "file read error",
    "file write error",
    "file not open successfully",
    "bad cache variable declaration",
    "all pages locked: can't allocate new one",
    "error during call farmalloc()",
    "attempt to flush in locked pgs exist",
    "write page error",
    "read page error",
    "cache not created successfully     ",
    "no enough memory to allocate cache ",
    "no disk space",
    "page structure is corrupted",
    "file in use",
};

}  // namespace

const char* errText(int code) {
  if (code < 0 || code > 41) return "unknown error";
  return kText[code];
}

void defErrFn(int16_t code) {
  std::fputs("class bTree: ", stderr);
  std::fprintf(stderr, "%s\n", errText(code));
}
