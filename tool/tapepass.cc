// Tape pass: the entry check of the TDR walk (contract in passes.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/env.h"
#include "tool/exclude.h"
#include "tool/passes.h"
#include "tool/script.h"
#include "tool/settings.h"

int32_t lastProgressSecond = 0;

namespace {

std::string keyPath;

void progress(const char* relPath, uint8_t a) {
  int32_t now = plat::clockSeconds();
  if (now == lastProgressSecond) return;
  lastProgressSecond = now;
  if (!runSet.verbose) return;
  std::printf("%s %-65s\r", attrLetters(a).c_str(), relPath);
  std::fflush(stdout);
}

// The disk directory of the tape entries being checked, resolved once for
// all its entries: its relative path (as the entries' before their last
// '\\') and its search.
std::string curDisk, curDir;
plat::DirSearch* curSearch = nullptr;

int unchangedOnDisk(const char* relPath, const TdrEntry* e) {
  const char* name = std::strrchr(relPath, '\\') + 1;
  size_t dirLen = (size_t)(name - 1 - relPath);
  if (!curSearch || curDir.compare(0, std::string::npos, relPath, dirLen) != 0 ||
      curDisk != runSet.diskDir) {
    if (!curSearch) curSearch = new plat::DirSearch;
    curDisk = runSet.diskDir;
    curDir.assign(relPath, dirLen);
    std::string dp = runSet.diskDir + bareRel(curDir.c_str());
    curSearch->openDir(dp.c_str());
  }
  plat::FindEntry f;
  int hit = curSearch->in(name, kFindMask, &f);
  if (plat::unreadDirs()) checkDiskRead((runSet.diskDir + bareRel(relPath)).c_str());
  if (!hit) return 0;
  if ((f.attr & ~0x20 & 0xFF) != (e->attr & ~0x20 & 0xFF)) return 0;
  if (e->attr & 0x10) return 1;
  return f.size == e->size && f.date == e->date && f.time == e->time;
}

}  // namespace

int checkTapeEntry(const char* relPath, const TdrEntry* e) {
  if (!*relPath) return 0;
  if (isExcluded(bareRel(relPath))) return 0;
  progress(relPath, e->attr);
  if (unchangedOnDisk(relPath, e)) {
    // Kept as the disk pass spells it: DOS names are case-blind, and the
    // disk's come upper case. The script keeps the tape's own spelling.
    keyPath = relPath;
    plat::upCase(keyPath);
    if (!keepPath(keyPath.c_str())) fatalError("bTree insert error on '%s'\n", relPath);
    return 0;
  }
  if (e->attr & 0x10) {
    if (!runSet.noDelete) writeTapeLine(" RD", relPath, " /C/R/H");
    return 1;
  }
  const char* suffix = "";
  if (e->attr & 0x01) suffix = " /R";
  if (e->attr & 0x06) suffix = " /H/R";
  if (!runSet.noDelete) writeTapeLine(" DEL", relPath, suffix);
  return 0;
}
