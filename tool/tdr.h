// Decoder of the TDR file, the directory file of an ARVID tape (byte
// layout at the top of tdr.cc). It reads the header, the directory records
// and the file entries, and builds names and paths; every read returns
// what it found, a read error included, and the caller decides what that
// means (tdrdiff's walk over it is tool/tapewalk.h).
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

// Opens name for binary reading and reads the header; 1, or 0 with
// *opened telling whether the open or the header read failed.
int tdrOpenFile(TdrReader* rd, const char* name, int* opened);
int tdrReadDir(TdrReader* rd, uint32_t off, TdrDirRecord* r);  // off: within the area
int tdrReadEntry(TdrReader* rd, uint16_t index, TdrEntry* e);
void tdrClose(TdrReader* rd);  // also when it is not open

// The entry's name: 8 name bytes and, when the first extension byte is not
// blank, '.' and the extension, trailing blanks cut from each part. An AVD
// log file (AVDnnnnn.LOG, attribute exactly 7) gets a blank as its second
// character, which keeps it out of every command line.
std::string makeTapeName(const TdrEntry* e);
// 1 when e is such an AVD log file.
int isAvdLog(const TdrEntry* e);

// The attribute as six letters, '.' for a bit that is clear: D (directory),
// R (read-only), H (hidden), S (system), A (archive), L (label).
std::string attrLetters(uint8_t attr);

// 1 when a built name cannot stand for one tape entry on a command line:
// the DOS name rule (plat::isDosName) inverted, and a name beginning with
// '.', which the disk pass never copies (so a delete line for it would
// lose the file).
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
