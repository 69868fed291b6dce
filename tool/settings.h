// Run settings of tdrdiff, read from the command line, and the path
// helpers the command line and the passes share.
#pragma once

#include <cstdio>
#include <string>

class bTree;
struct Exclusions;
struct RunFiles;

struct RunSettings {
  int verbose = 1;          // progress line and timings; -s clears it
  int noDelete = 0;         // -c: no " DEL" / " RD" lines
  int append = 0;           // -a: the script is appended to
  std::string diskDir;      // upper case, ends with '\'
  std::string diskShown;    // diskDir as people read it (names.h: dosArgPath)
  size_t diskDirLen = 0;    // length of diskDir, its trailing '\' included
  std::string tdrDir;       // upper case, no trailing '\'; empty = tape root
  FILE* outFile = nullptr;  // the command script, while the run's writer has it open
  bTree* keptIndex = nullptr;
  const char* tdrName = nullptr;  // tdr-file and out-file, used only to open them
  const char* outName = nullptr;
};

// The settings argv gives, every check of the command line made: the
// exclusions (-x, -x@file) go to excl, each indirect file read to files.
// A usage error prints the usage text to standard output and throws
// RunEnd{1}; a bad argument is a fatalError. --help or --version as the
// only argument prints the usage text and kHelp, or the version, and
// throws RunEnd{0}.
RunSettings readSettings(int argc, char** argv, Exclusions& excl, RunFiles& files);

extern const char kUsage[];
extern const char kHelp[];  // what --help adds: every option, variable and exit code

// Relative paths: below tdr-dir or the disk directory, "" for the
// directory itself, else beginning with '\' ("\SUB\F.TXT"); the kept-files
// index and the tape lines use them so. diskRel gives it for a full disk
// path (diskDir and what follows); bareRel drops the leading '\', the form
// of exclusions, disk paths built from diskDir and copy lines.
inline const char* diskRel(const RunSettings& s, const char* fullPath) {
  return fullPath + s.diskDirLen - 1;
}
inline const char* bareRel(const char* rel) { return rel[0] == '\\' ? rel + 1 : rel; }
// A full disk path as people read it: diskShown, then the rest in UTF-8.
std::string shownDiskPath(const RunSettings& s, const char* fullPath);

void cutTrailingBackslash(std::string& s);
void cutTrailingBlanks(std::string& s);  // ' ' only, not tabs

// [X:] then '\', ".\" , "." , "..\" or ".." at the very end.
int isRootedPath(const std::string& p);
// Rooted and without a "." or ".." component.
int isValidDiskDir(const std::string& p);
