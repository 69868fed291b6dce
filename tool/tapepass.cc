// Tape pass: the entry check of the TDR walk (contract in passes.h).
#include <cstdio>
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

int unchangedOnDisk(const char* relPath, const TdrEntry* e) {
  std::string dp = runSet.diskDir + bareRel(relPath);
  plat::DirSearch s;
  plat::FindEntry f;
  int hit = s.first(dp.c_str(), kFindMask, &f);
  checkDiskRead(dp.c_str());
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
