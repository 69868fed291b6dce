#include "tool/tapewalk.h"

#include <cstdio>

#include "platform/codepage.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "tool/names.h"
#include "tool/run.h"
#include "tool/runend.h"

void openTdr(Run& run) {
  TdrReader* rd = &run.tdr;
  int opened;
  int ok = tdrOpenFile(rd, run.set.tdrName, &opened);
  if (!opened) {
    std::fprintf(stderr, "Can't open TDR file %s\n", run.set.tdrName);
    throw RunEnd{1};
  }
  if (!ok) tdrReadError();
  run.files.noteStream(rd->f, "the TDR file");
}

void tdrReadError() {
  std::fprintf(stderr, "Can't read TDR file\n");
  throw RunEnd{1};
}

namespace {

void warnBadName(const std::string& tapePath) {
  std::fprintf(stderr, "skipping tape entry '%s': not a usable name\n",
               shownName(tapePath).c_str());
}

// Checks the files of one directory: path holds its tape path with a
// trailing '\', relStart is where the relative path begins. Returns the
// first non-zero check result, or 0.
int walkTapeFiles(Run& run, std::string& path, size_t relStart, uint16_t first, uint16_t count,
                  EntryCheck check) {
  TdrReader* rd = &run.tdr;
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
    int r = check(run, path.c_str() + relStart, &e);
    if (r) {
      path.resize(end);
      return r;
    }
  }
  path.resize(end);
  return 0;
}

}  // namespace

int walkTapeDirs(Run& run, EntryCheck check, std::vector<std::string>* dirsOnly) {
  TdrReader* rd = &run.tdr;
  const std::string& tdrDir = run.set.tdrDir;
  const plat::CodePage& cp = plat::tapePage();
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
        if (cp.up(path[i]) != cp.up(tdrDir[i])) return false;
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
    int res = run.excl.match(bareRel(rel)) ? 1 : dirsOnly ? 0 : check(run, rel, &r.ent);
    if (dirsOnly && res == 0) dirsOnly->push_back(rel);
    path += '\\';
    if (res == 1) {
      cutLevel = lev;
    } else {
      cutLevel = noCut;
      if (!dirsOnly) walkTapeFiles(run, path, n, r.firstFile, r.fileCount, check);
    }
  }
  return found;
}
