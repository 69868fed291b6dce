// TDR file reader.
//
// A TDR file is little-endian throughout. Offsets are from the start of the
// file or of the record.
//
// Header, 116 bytes at offset 0:
//   0   4  file-entry area: offset of file entry 0
//   4   4  directory area: offset of the first directory record
//   8   8  (unused here)
//   16  4  directory area size in bytes, signed
//   20 96  (unused here)
//
// File entry (TdrEntry), 32 bytes, laid out as a DOS directory entry:
//   0   8  name, blank padded
//   8   3  extension, blank padded
//   11  1  attribute: 01 read-only, 02 hidden, 04 system, 08 label,
//          10 directory, 20 archive
//   12 10  (unused here)
//   22  2  time: hour<<11 | minute<<5 | second/2
//   24  2  date: (year-1980)<<9 | month<<5 | day
//   26  2  (unused here)
//   28  4  size in bytes
// The file-entry area is an array of these; entry i is at fileArea + 32*i
// (32-bit arithmetic).
//
// Directory record (TdrDirRecord), 40 bytes; the directory area is an array
// of these in tree order (a directory before its subtree, its subtree before
// its next sibling):
//   0   2  level: 0 for the root (the first record); a record of level L is
//          a child of the nearest earlier record of level L-1
//   2  32  the directory's own entry (name, extension, attribute, ...)
//   34  2  index of its first file entry (16-bit, wraps at 65536)
//   36  2  (unused here)
//   38  2  number of its file entries
// A later record of level 0 ends the directory area.
#include "tool/tdr.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dosname.h"
#include "platform/le.h"

namespace {

enum { kWinSz = 65536 };

// n bytes at off through the window w, refilled from off when it does not
// hold them all. 0 when the file ends before off + n.
int readAt(TdrReader* rd, TdrWindow* w, uint32_t off, void* buf, size_t n) {
  if (w->start < 0 || off < w->start || off + (int64_t)n > w->start + (int64_t)w->len) {
    w->buf.resize(kWinSz);
    w->start = -1;
    if (std::fseek(rd->f, (long)off, SEEK_SET) != 0) return 0;
    w->len = std::fread(w->buf.data(), 1, kWinSz, rd->f);
    w->start = off;
    if (w->len < n) return 0;
  }
  std::memcpy(buf, w->buf.data() + (off - w->start), n);
  return 1;
}

void decodeEntry(const uint8_t* b, TdrEntry* e) {
  std::memcpy(e->name, b, 8);
  std::memcpy(e->ext, b + 8, 3);
  e->attr = b[11];
  e->time = getW(b + 22);
  e->date = getW(b + 24);
  e->size = getD(b + 28);
}

void cutBlanks(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

}  // namespace

int tdrOpenFile(TdrReader* rd, const char* name, int* opened) {
  rd->f = std::fopen(name, "rb");
  *opened = rd->f != nullptr;
  if (!rd->f) return 0;
  // The windows do the buffering.
  std::setvbuf(rd->f, nullptr, _IONBF, 0);
  uint8_t b[kTdrHdrSz];
  if (std::fread(b, 1, sizeof b, rd->f) != sizeof b) return 0;
  rd->hdr.fileArea = getD(b);
  rd->hdr.dirArea = getD(b + 4);
  rd->hdr.dirSize = (int32_t)getD(b + 16);
  return 1;
}

int tdrReadDir(TdrReader* rd, uint32_t off, TdrDirRecord* r) {
  uint8_t b[kTdrDirSz];
  if (!readAt(rd, &rd->dirWin, rd->hdr.dirArea + off, b, sizeof b)) return 0;
  r->level = getW(b);
  decodeEntry(b + 2, &r->ent);
  r->firstFile = getW(b + 34);
  r->fileCount = getW(b + 38);
  return 1;
}

int tdrReadEntry(TdrReader* rd, uint16_t index, TdrEntry* e) {
  uint8_t b[kTdrEntSz];
  if (!readAt(rd, &rd->fileWin, rd->hdr.fileArea + 32u * index, b, sizeof b)) return 0;
  decodeEntry(b, e);
  return 1;
}

void tdrClose(TdrReader* rd) {
  if (rd->f) std::fclose(rd->f);
  rd->f = nullptr;
  rd->dirWin = TdrWindow();
  rd->fileWin = TdrWindow();
}

std::string makeTapeName(const TdrEntry* e) {
  std::string n(e->name, 8);
  cutBlanks(n);
  if (e->ext[0] != ' ') {
    std::string x(e->ext, 3);
    cutBlanks(x);
    n += '.';
    n += x;
  }
  if (isAvdLog(e)) n[1] = ' ';
  return n;
}

int isAvdLog(const TdrEntry* e) {
  const char* n = e->name;
  if (n[0] != 'A' || n[1] != 'V' || n[2] != 'D' || e->ext[0] != 'L' || e->ext[1] != 'O' ||
      e->ext[2] != 'G' || e->attr != (plat::kAttrRdOnly | plat::kAttrHidden | plat::kAttrSystem))
    return 0;
  for (int i = 3; i < 8; i++)
    if (n[i] < '0' || n[i] > '9') return 0;
  return 1;
}

std::string attrLetters(uint8_t a) {
  const char* const letters = "DRHSAL";
  const uint8_t bits[6] = {plat::kAttrDir,    plat::kAttrRdOnly, plat::kAttrHidden,
                           plat::kAttrSystem, plat::kAttrArch,   plat::kAttrLabel};
  std::string s(6, '.');
  for (int i = 0; i < 6; i++)
    if (a & bits[i]) s[i] = letters[i];
  return s;
}

int isBadTapeName(const std::string& n) { return !plat::isDosName(n) || n[0] == '.'; }

int tdrNextDir(TdrReader* rd, TdrDirWalk* w, TdrDirRecord* r) {
  if (w->prevLevel >= 0) w->off += kTdrDirSz;
  if ((int64_t)w->off >= (int64_t)rd->hdr.dirSize) return kTdrDirEnd;
  if (!tdrReadDir(rd, w->off, r)) return kTdrDirCut;
  if (w->off != 0 && r->level == 0) return kTdrDirEnd;
  int lev = r->level;
  if (lev > w->prevLevel + 1) return kTdrDirDeep;  // its parent's path is unknown
  w->prevLevel = lev;
  if (w->pathTable.empty()) w->pathTable.push_back(0);
  w->path.resize(w->pathTable[lev]);
  w->path += makeTapeName(&r->ent);
  w->path += '\\';
  w->pathTable.resize(lev + 1);
  w->pathTable.push_back(w->path.size());
  return kTdrDirNext;
}
