// The command script (out-file) and its writer: one line per difference,
// in the vocabulary of scriptwords.h, each ended by CR LF on every host,
// since the script is read by DOS tape software.
//
// A line whose path holds a blank is never written (the tape software
// would split it). Every write is checked, and so are the flush and close
// at the end: a failure is a fatalError with "can't write output file\n",
// so no run exits 0 with a truncated script.
#pragma once

#include <cstdint>
#include <string>

#include "tool/settings.h"

struct RunFiles;

struct Script {
  RunSettings* set;      // tdrDir and diskDirLen; outFile is the stream
  int cutFd = -1;        // a handle that cuts the script back (-1: none)
  int64_t startLen = 0;  // the script's length when it was opened

  explicit Script(RunSettings* s) : set(s) {}

  // Opens set->outName into set->outFile (appending under set->append,
  // else emptied); fatal on failure, and on an out-file that is one of
  // files, which is left untouched. Until keep, a run that ends early
  // cuts a regular out-file back to its length at open (cutBack, and the
  // break).
  void open(const RunFiles& files);
  // The run got to its end: the script stays as written.
  void keep();
  // Flushes and closes the stream; fatal on failure.
  void close();
  // The end of a run that did not get to its end: the stream closed
  // unchecked, then the file cut back to its length at open (so no half
  // script is left to be run by mistake). Each does nothing when done.
  void drop();
  void cutBack();

  // relPath is "" (tdr-dir itself) or begins with '\'; diskPath is a full
  // disk path (diskDir and the relative part).
  void removeFile(const char* relPath, uint8_t attr);  // " DEL", suffix by protection
  void removeDir(const char* relPath);                 // " RD", with its contents
  void makeDir();                                      // "MD" tdr-dir
  void copyFile(const char* diskPath);
  void copyDir(const char* diskPath);

 private:
  std::string line;  // the line being built, reused
  void put();        // writes line
  void tapeLine(int cmd, const char* relPath, const char* suffix);
  void copyLine(int cmd, const char* diskPath);
};
