// The one seam between tdrdiff and the host operating system.
//
// Everything above platform/ is plain, portable C++: it reaches files,
// memory, the clock, directory search and the break signal only through
// this header and dossearch.h / brk.h. The POSIX implementation lives in
// env_posix.cc; a Windows one can be added beside it. Tests install a
// double (setEnv) that fails the k-th call of a kind to exercise every
// error path of the storage code.
//
// Contract of the file calls: handles are small integers >= 0, -1 means
// "no handle". Every call returns -1 on failure and never throws. Positions
// and lengths are 32-bit signed, as in the index file format; disk images
// outgrow that, and are read with length64 and readAt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// How open() treats the named file.
enum OpenHow {
  kOpenRead = 0,      // existing file, read only
  kOpenRdWr = 1,      // read and write; created (mode 0666 & ~umask) when missing
  kOpenCreateNew = 2  // read and write; must not exist yet; a symbolic link is never followed
};

class Env {
 public:
  virtual ~Env() = default;

  virtual int open(const char* name, int how) = 0;
  virtual int seek(int fd, int32_t pos) = 0;                       // 0 or -1
  virtual int32_t read(int fd, void* buf, uint32_t n) = 0;         // bytes read, -1 on error
  virtual int32_t write(int fd, const void* buf, uint32_t n) = 0;  // bytes written, -1
  virtual int32_t length(int fd) = 0;                              // file length or -1
  virtual int setLength(int fd, int32_t len) = 0;                  // truncate/extend: 0 or -1
  virtual int close(int fd) = 0;                                   // 0 or -1
  virtual int remove(const char* name) = 0;                        // 0 or -1
  virtual int exists(const char* name) = 0;  // 1 when a directory entry of that name exists
  // Gives the file from the name to, in place of whatever to named (one
  // step: to names the old file or the new one, never neither): 0 or -1.
  // The default fails, for test doubles that have no use for it.
  virtual int rename(const char*, const char*) { return -1; }
  // Writes what the host holds of the file to stable storage: 0 or -1.
  // The defaults of sync and lock succeed and do nothing: for test doubles
  // that keep files in memory.
  virtual int sync(int fd) { return fd < 0 ? -1 : 0; }
  // Takes a lock on the file for as long as the handle stays open:
  // exclusive, or shared with other shared ones. It never waits: 0 when
  // held, -1 when another handle (of any process) holds a lock that
  // conflicts, or the host gives none.
  virtual int lock(int fd, int exclusive) { return fd < 0 || exclusive < 0 ? -1 : 0; }

  // 1 when a file written past its end reads as zero bytes in the gap, so
  // a length set longer needs no fill of its own: the POSIX host's promise.
  // The default, 0, is for hosts and test doubles that make none.
  virtual int zeroGap() { return 0; }

  // Files of any size, read at a position. The host's readAt neither uses
  // nor moves the file position, so threads may share a handle; the
  // defaults, in terms of the calls above, reach 2 GiB and are for test
  // doubles only.
  virtual int64_t length64(int fd) { return length(fd); }  // file length or -1
  // Bytes read (fewer at the end of the file), -1 on error.
  virtual int32_t readAt(int fd, uint64_t pos, void* buf, uint32_t n) {
    if (pos > INT32_MAX || seek(fd, (int32_t)pos) != 0) return -1;
    return read(fd, buf, n);
  }

  // Memory. alloc gives uninitialised memory, allocZero zero-filled memory;
  // both return null when the request cannot be met.
  virtual void* alloc(size_t n) = 0;
  virtual void* allocZero(size_t n) = 0;
  virtual void release(void* p) = 0;

  // Free memory the page cache may size itself from (bytes). On a modern
  // host this is a fixed budget, kFreeMemory, not a reading of the system.
  virtual uint32_t freeMemory() = 0;
};

// 48 MiB: two thirds of it (32 MiB) make 16,256 slots of 2048-byte pages,
// which fits the 16-bit signed slot count and holds the kept-files index of
// a full tape (65,536 files) with deep paths several times over.
constexpr uint32_t kFreeMemory = 48u << 20;

Env* env();           // the Env in use (the host's unless a test set another)
Env* hostEnv();       // the host implementation
void setEnv(Env* e);  // null restores the host's

// Argument k of the command line as typed: argv[k], or where the host's
// argv holds less than was typed, the same argument in UTF-8. On Windows
// argv holds the ANSI code page's bytes (a letter it lacks as its best
// fit, plain l for U+0142, or as '?'), so each argument is taken from the
// wide command line, when that splits into the same arguments.
std::string typedArg(int argc, char** argv, int k);
// 1 when argv[k] holds argument k letter for letter as typed; 0 where the
// host put other letters in its place (Windows: the ANSI code page's best
// fit, or '?', for letters it lacks), so that a file of the name argv
// holds would be some other file, or none.
int argExact(int argc, char** argv, int k);

// The clock in whole seconds.
int32_t clockSeconds();

// Makes standard input read byte for byte, for a program whose input
// lines may hold a CR of their own (a host that turns CR LF into LF would
// drop it).
void rawStdin();

// Opens on the null device each of the standard streams (descriptors 0, 1
// and 2) that is closed, so no file the program opens later takes its
// place and gets its messages. A program's entry calls it first thing.
void openStdStreams();

// Writes a file name into buf (at least 13 bytes) that does not name an
// existing file in the working directory at the time of the call.
// Returns 1, or 0 when no such name could be made.
int tempName(char* buf, size_t n);

}  // namespace plat
