// blockFile: the only path by which the B-tree library touches an index file.
//
// It owns one open host file handle and moves byte ranges at absolute
// positions, and sets the file's length (truncating, or extending with zero
// bytes). A failed transfer on an open file is reported twice: to errFn with
// the library's code, and to the caller as the result.
//
// Codes: 25 open, 27 seek, 28 short read, 29 short write (and a failed
// sync), 30 not open (returned only, never passed to errFn), 41 the lock is
// held elsewhere. 26 (close) is reported by owners.
//
// An open file is locked for as long as it stays open: exclusively when
// writable, shared otherwise. The lock never waits.
#pragma once

#include <cstdint>

#include "store/errors.h"

class blockFile {
 public:
  int16_t fd = -1;        // host handle; -1 while no file is open
  ErrFn errFn = nullptr;  // never null after open
  int16_t writable = 0;   // opened for writing

  int isOpen() const { return fd != -1; }

  // A member-function reference to read or write, handed to io.
  typedef uint16_t (blockFile::*IoOp)(int32_t pos, uint16_t count, void* buf);

  // Opens name; writable: read and write, creating the file when missing.
  // excl (with writable): the file must not exist yet, and a symbolic link
  // in its place is never followed. Failure: errFn gets 25, or 41 when the
  // lock is held elsewhere (the file is then closed again); fd stays -1.
  // Gives 0 or the code.
  uint16_t open(const char* name, int writable, ErrFn fn, int excl = 0);
  uint16_t read(int32_t pos, uint16_t count, void* buf);   // 0, 27, 28 or 30
  uint16_t write(int32_t pos, uint16_t count, void* buf);  // 0, 27, 29 or 30
  uint16_t io(int32_t pos, uint16_t count, void* buf, IoOp op) {
    return (this->*op)(pos, count, buf);
  }
  // Puts what was written on stable storage: 0, 29 (reported) or 30.
  uint16_t sync();
  // The file's length in bytes, -1 when unknown or not open.
  int32_t length() const;
  // 0, or -1 when truncation or extension failed; reports nothing.
  int setSize(int32_t len);
  // The host close of fd: 0, or -1 on failure. Leaves fd as it is.
  int close();

  // Objects are taken from and given back to the host's memory service, so
  // a test can make their allocation fail. make gives null when it cannot.
  static blockFile* make();
  static void destroy(blockFile* f);

 private:
  uint16_t move(int32_t pos, uint16_t count, void* buf, int out);
};
