// Run settings of tdrdiff and the helpers every part of the tool shares:
// the fatal-error exit, the streams it must close, and the path checks of
// the command line.
//
// The settings are written while the command line is read and only read
// once the passes run. fatalError never returns: it prints its message to
// standard error, closes every open tree (so the temporary kept-files index
// is deleted), closes every stream the tool opened and exits with 255.
#pragma once

#include <cstdio>
#include <string>

class bTree;

struct RunSettings {
  int verbose = 1;          // progress line and timings; -s clears it
  int noDelete = 0;         // -c: no " DEL" / " RD" lines
  std::string diskDir;      // upper case, ends with '\'
  size_t diskDirLen = 0;    // length of diskDir, its trailing '\' included
  std::string tdrDir;       // upper case, no trailing '\'; empty = tape root
  FILE* outFile = nullptr;  // the command script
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
