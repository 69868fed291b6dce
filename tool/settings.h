// Run settings of tdrdiff and the helpers every part of the tool shares:
// the fatal-error exit, the streams it must close, and the path checks of
// the command line.
//
// The settings are written while the command line is read and only read
// once the passes run. fatalError never returns: it prints its message to
// standard error and ends the run with 255 (endRun).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/fileid.h"

class bTree;

struct RunSettings {
  int verbose = 1;          // progress line and timings; -s clears it
  int noDelete = 0;         // -c: no " DEL" / " RD" lines
  std::string diskDir;      // upper case, ends with '\'
  size_t diskDirLen = 0;    // length of diskDir, its trailing '\' included
  std::string tdrDir;       // upper case, no trailing '\'; empty = tape root
  FILE* outFile = nullptr;  // the command script
  int outCutFd = -1;        // a handle that cuts the script back (-1: none)
  int64_t outStartLen = 0;  // the script's length when it was opened
  bTree* keptIndex = nullptr;
};

extern RunSettings runSet;

// Relative paths: below tdr-dir or the disk directory, "" for the
// directory itself, else beginning with '\' ("\SUB\F.TXT"); the kept-files
// index and the tape lines use them so. diskRel gives it for a full disk
// path (diskDir and what follows); bareRel drops the leading '\', the form
// of exclusions, disk paths built from diskDir and copy lines.
inline const char* diskRel(const char* fullPath) { return fullPath + runSet.diskDirLen - 1; }
inline const char* bareRel(const char* rel) { return rel[0] == '\\' ? rel + 1 : rel; }

[[noreturn]] void fatalError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The end of a run that did not get to its end: every open tree closed (so
// the temporary kept-files index is deleted), every stream the tool opened
// closed, the command script cut back to its length when it was opened
// (so no half script is left to be run by mistake), then runExit(code).
[[noreturn]] void endRun(int code);
// The index file from its creation until the library has it open, when
// only the run knows it is there: endRun and a break remove it. Null: the
// library has it (or there is none).
void ownIndexFile(const char* name);
// std::exit unless a harness that runs the tool many times in one process
// set its own, which must not return.
extern void (*runExit)(int code);

// The files the run reads (the TDR file, indirect files) and the index it
// makes, so the command script can be refused when it names one of them:
// writing it would destroy what the run reads. what is how a message names
// the file; it is copied.
void noteRunFile(const plat::FileId& id, const std::string& what);
void noteRunStream(FILE* f, const std::string& what);
// The description of the noted file that id is, or null.
const char* runFileAt(const plat::FileId& id);
void forgetRunFiles();

// Streams fatalError closes. holdStream registers one, dropStream forgets it
// (call it before closing the stream yourself).
void holdStream(FILE* f);
void dropStream(FILE* f);
void closeHeldStreams();

void cutTrailingBackslash(std::string& s);
void cutTrailingBlanks(std::string& s);  // ' ' only, not tabs

// [X:] then '\', ".\" , "." , "..\" or ".." at the very end.
int isRootedPath(const std::string& p);
// Rooted and without a "." or ".." component.
int isValidDiskDir(const std::string& p);
