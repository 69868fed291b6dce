// The command script (out-file) and its writer: one line per difference,
// in the vocabulary of scriptwords.h, each ended by CR LF on every host,
// since the script is read by DOS tape software.
//
// A line whose path holds a blank is never written (the tape software
// would split it); a "skipping" line on standard error names its path.
// Every write is checked, and so are the flush and close at the end: a
// failure is a fatalError with "can't write output file\n", so no run
// exits 0 with a truncated script.
//
// A run that does not end with 0 leaves a regular out-file as it was.
// Without -a the script goes to a new file beside it (out-file, or what
// its links lead to, with ".new" added; the disk listings leave it out),
// which keep renames into its place, with the old file's permission
// bits; with -a it is appended to (after a line end where its last line
// has none) and cut back (one not there yet is made as without -a). A
// device or a pipe is written directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tool/settings.h"

struct RunFiles;

struct Script {
  RunSettings* set;      // tdrDir and diskDirLen; outFile is the stream
  int cutFd = -1;        // a handle that cuts the script back (-1: none)
  int64_t startLen = 0;  // the script's length when it was opened
  std::string target;    // without -a: where the script goes when kept
  std::string newName;   // the new file it is written to until then ("": none)

  explicit Script(RunSettings* s) : set(s) {}

  // Opens the script for set->outName into set->outFile; fatal on
  // failure, and on an out-file that is one of files, which is left
  // untouched. Until keep, a run that ends early leaves a regular
  // out-file as it was (cutBack, and the break).
  void open(const RunFiles& files);
  // The run got to its end: the script stays as written.
  void keep();
  // Flushes and closes the stream, and puts the new file in the out-file's
  // place; fatal on failure (the new file removed). Breaks must be off by
  // then: a run whose script is in place ends with 0.
  void close();
  // The end of a run that did not get to its end: the stream closed
  // unchecked, then the file cut back to its length at open, or the new
  // file removed (so no half script is left to be run by mistake). Each
  // does nothing when done.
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
  // The stream's buffer when the script goes to a file: large, so a long
  // script costs few writes. It outlives the stream (closed first).
  std::unique_ptr<char[]> buf;
  void bigBuffer(FILE* f);
  void put();  // writes line
  void openDirect(const RunFiles& files);
  void openNew();
  void endLastLine();  // under -a: ends the out-file's last line when it lacks its end
  void tapeLine(int cmd, const char* relPath, const char* suffix);
  void copyLine(int cmd, const char* diskPath);
};
