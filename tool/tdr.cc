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
#include "platform/dossearch.h"
#include "platform/le.h"
#include "tool/exclude.h"
#include "tool/settings.h"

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

void warnBadName(const std::string& tapePath) {
  std::fprintf(stderr, "skipping tape entry '%s': not a usable name\n",
               plat::printable(tapePath).c_str());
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
  // Forgotten by fatalError too, which would close it a second time.
  if (rd->f) dropStream(rd->f);
  if (rd->f) std::fclose(rd->f);
  rd->f = nullptr;
  rd->dirWin = TdrWindow();
  rd->fileWin = TdrWindow();
}

void openTdr(TdrReader* rd, const char* name) {
  int opened;
  int ok = tdrOpenFile(rd, name, &opened);
  if (opened) holdStream(rd->f);
  if (!opened) {
    std::fprintf(stderr, "Can't open TDR file %s\n", name);
    endRun(1);
  }
  if (!ok) tdrReadError();
}

void (*tdrOnExit)() = nullptr;

void tdrReadError() {
  std::fprintf(stderr, "Can't read TDR file\n");
  if (tdrOnExit) tdrOnExit();
  endRun(1);
}

std::string makeTapeName(const TdrEntry* e) {
  std::string n(e->name, 8);
  cutTrailingBlanks(n);
  if (e->ext[0] != ' ') {
    std::string x(e->ext, 3);
    cutTrailingBlanks(x);
    n += '.';
    n += x;
  }
  if (n.size() >= 8 && n[0] == 'A' && n[1] == 'V' && n[2] == 'D' && e->ext[0] == 'L' &&
      e->ext[1] == 'O' && e->ext[2] == 'G' && e->attr == 7) {
    int digits = 1;
    for (int i = 3; i < 8; i++)
      if (n[i] < '0' || n[i] > '9') digits = 0;
    if (digits) n[1] = ' ';
  }
  return n;
}

std::string attrLetters(uint8_t a) {
  const char* const letters = "DRHSAL";
  const uint8_t bits[6] = {0x10, 0x01, 0x02, 0x04, 0x20, 0x08};
  std::string s(6, '.');
  for (int i = 0; i < 6; i++)
    if (a & bits[i]) s[i] = letters[i];
  return s;
}

int isBadTapeName(const std::string& n) {
  if (n.empty() || n == "." || n == "..") return 1;
  for (unsigned char c : n)
    if (c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?') return 1;
  return 0;
}

int walkTapeFiles(TdrReader* rd, std::string& path, size_t relStart, uint16_t first, uint16_t count,
                  EntryCheck check) {
  size_t end = path.size();
  for (uint16_t i = 0; i < count; i++) {
    TdrEntry e;
    if (!tdrReadEntry(rd, (uint16_t)(first + i), &e)) tdrReadError();
    path.resize(end);
    path += makeTapeName(&e);
    if (path.size() > kMaxTapePath) tdrReadError();
    if (isBadTapeName(path.substr(end))) {
      warnBadName(path);
      continue;
    }
    int r = check(path.c_str() + relStart, &e);
    if (r) {
      path.resize(end);
      return r;
    }
  }
  path.resize(end);
  return 0;
}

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

int walkTapeDirs(TdrReader* rd, const std::string& tdrDir, EntryCheck check,
                 std::vector<std::string>* dirsOnly) {
  TdrDirWalk w;
  std::string& path = w.path;
  const std::vector<size_t>& pathTable = w.pathTable;
  const size_t n = tdrDir.size();
  const int noCut = 0x7FFFFFFF;  // levels of any depth stay below it
  int cutLevel = noCut;
  int badCut = -1;  // records deeper than this lie inside a badly named directory
  int found = 0;
  TdrDirRecord r;
  for (int k; (k = tdrNextDir(rd, &w, &r)) != kTdrDirEnd;) {
    if (k != kTdrDirNext) {
      if (dirsOnly) break;
      tdrReadError();
    }
    int lev = r.level;
    if (path.size() - 1 > kMaxTapePath) tdrReadError();
    std::string name = path.substr(pathTable[lev], path.size() - 1 - pathTable[lev]);
    if (badCut >= 0 && lev > badCut) continue;
    badCut = -1;
    // DOS names are case-blind: the tape's \backup is tdr-dir \BACKUP.
    auto under = [&](size_t len) {
      if (len <= n || path[n] != '\\') return false;
      for (size_t i = 0; i < n; i++)
        if (plat::upCh(path[i]) != plat::upCh(tdrDir[i])) return false;
      return true;
    };
    // The root's name is empty; any other must pass as a deeper one must.
    if ((lev >= 1 || !name.empty()) && isBadTapeName(name)) {
      // Its built path names some other directory, so it is not compared
      // with tdrDir; inside tdr-dir it is skipped as if excluded. A bad
      // root is tdr-dir itself when that is the tape root.
      badCut = lev;
      if (lev == 0 ? n == 0 : under(pathTable[lev])) {
        found = 1;
        if (lev <= cutLevel) {
          if (!dirsOnly) warnBadName(path.substr(0, path.size() - 1));
          cutLevel = lev;
        }
      }
      continue;
    }
    if (!under(path.size())) continue;
    found = 1;
    if (lev > cutLevel) continue;
    path.pop_back();
    const char* rel = path.c_str() + n;
    int res = isExcluded(bareRel(rel)) ? 1 : dirsOnly ? 0 : check(rel, &r.ent);
    if (dirsOnly && res == 0) dirsOnly->push_back(rel);
    path += '\\';
    if (res == 1) {
      cutLevel = lev;
    } else {
      cutLevel = noCut;
      if (!dirsOnly) walkTapeFiles(rd, path, n, r.firstFile, r.fileCount, check);
    }
  }
  return found;
}
