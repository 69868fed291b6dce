// Reader of the TDR file, the directory file of an ARVID tape (byte layout
// at the top of tdr.cc).
//
// openTdr and the walks end the process on bad input: "Can't open TDR
// file %s\n" or "Can't read TDR file\n" to standard error, every tree
// closed, exit code 1. The low-level reads (tdrReadDir, tdrReadEntry)
// return 1/0 instead, for tools that report errors their own way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// kMaxTapePath: the longest tape path (no trailing '\') a readable TDR
// file holds; a longer one makes the file unreadable, so a chain of
// thousands of levels cannot make a script that grows with its square.
enum { kTdrHdrSz = 116, kTdrEntSz = 32, kTdrDirSz = 40, kMaxTapePath = 32767 };

struct TdrHeader {
  uint32_t fileArea;  // offset of file entry 0
  uint32_t dirArea;   // offset of the first directory record
  int32_t dirSize;    // bytes of directory records
};

// One file, as a DOS directory entry.
struct TdrEntry {
  char name[8];
  char ext[3];
  uint8_t attr;
  uint16_t time;
  uint16_t date;
  uint32_t size;
};

struct TdrDirRecord {
  uint16_t level;
  TdrEntry ent;
  uint16_t firstFile;
  uint16_t fileCount;
};

// A window of the file held in memory: the directory area and the
// file-entry area are each read through one, so walking a tape costs a
// read per window, not a seek per record.
struct TdrWindow {
  std::vector<uint8_t> buf;
  int64_t start = -1;  // file offset of buf[0]; -1: empty
  size_t len = 0;      // bytes of buf holding file data
};

struct TdrReader {
  FILE* f = nullptr;
  TdrHeader hdr{};
  TdrWindow dirWin, fileWin;
};

// Called for each selected directory and file with its relative path
// ("" for tdr-dir itself, else "\SUB" or "\SUB\F.TXT"). For a directory,
// 1 skips its files and subtree; for a file, non-zero ends its directory's
// file loop.
typedef int (*EntryCheck)(const char* relPath, const TdrEntry* e);

// Opens name for binary reading and reads the header; 1, or 0 with
// *opened telling whether the open or the header read failed.
int tdrOpenFile(TdrReader* rd, const char* name, int* opened);
int tdrReadDir(TdrReader* rd, uint32_t off, TdrDirRecord* r);  // off: within the area
int tdrReadEntry(TdrReader* rd, uint16_t index, TdrEntry* e);
void tdrClose(TdrReader* rd);

void openTdr(TdrReader* rd, const char* name);
[[noreturn]] void tdrReadError();
// Run by the exits on bad input before the process ends: the driver closes
// its trees there, so the temporary kept-files index is deleted and the
// next run is not blocked by a stale file. Null: nothing.
extern void (*tdrOnExit)();

// The entry's name: 8 name bytes and, when the first extension byte is not
// blank, '.' and the extension, trailing blanks cut from each part. An AVD
// log file (AVDnnnnn.LOG, attribute exactly 7) gets a blank as its second
// character, which keeps it out of every command line.
std::string makeTapeName(const TdrEntry* e);

// The attribute as six letters, '.' for a bit that is clear: D (directory),
// R (read-only), H (hidden), S (system), A (archive), L (label).
std::string attrLetters(uint8_t attr);

// 1 when a built name cannot stand for one tape entry on a command line:
// empty, "." or "..", or holding '\', '/', ':', '*', '?', or a byte below
// 0x20.
int isBadTapeName(const std::string& name);

// One pass over the directory area in tree order, building the tape path
// of each record.
struct TdrDirWalk {
  uint32_t off = 0;               // area offset of the record at hand
  int prevLevel = -1;             // level of the record before it
  std::string path;               // its tape path, with a trailing '\'
  std::vector<size_t> pathTable;  // [L]: where a name of level L is written
};
enum { kTdrDirEnd = 0, kTdrDirNext = 1, kTdrDirCut = -1, kTdrDirDeep = -2 };
// Reads the next record into *r and sets w->path: kTdrDirNext; kTdrDirEnd
// at the end of the area (or a later record of level 0); kTdrDirCut when the
// record cannot be read, kTdrDirDeep when it lies more than one level below
// the one before it (the first must be level 0). w->off is then the
// record's offset.
int tdrNextDir(TdrReader* rd, TdrDirWalk* w, TdrDirRecord* r);

// Walks every directory record at or under tdrDir in tree order and calls
// check on each and, unless it returns 1, on each of its files. A record
// more than one level below the one before it (the first must be level 0),
// or a tape path longer than kMaxTapePath, makes the file unreadable.
// Entries with bad names are skipped, a directory with its subtree, with
// one "skipping" line on standard error; the root's name may be empty.
// Returns 1 when some record lies at or under tdrDir, else 0.
// With dirsOnly, check is not called: the relative paths of the directories
// the walk would check, excluded subtrees left out, are added to it, with
// no "skipping" line, and a file that cannot be read ends the list early.
int walkTapeDirs(TdrReader* rd, const std::string& tdrDir, EntryCheck check,
                 std::vector<std::string>* dirsOnly = nullptr);
// Checks the files of one directory: path holds its tape path with a
// trailing '\', relStart is where the relative path begins. Returns the
// first non-zero check result, or 0.
int walkTapeFiles(TdrReader* rd, std::string& path, size_t relStart, uint16_t first, uint16_t count,
                  EntryCheck check);
