// Disk pass: the walk of the disk directory and its entry check (contract
// in passes.h).
#include <string>

#include "platform/codepage.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "tool/passes.h"
#include "tool/run.h"
#include "tool/runend.h"

namespace {

void walkDisk(Run& run, std::string& path) {
  if (path.empty() || path.back() != '\\') path += '\\';
  const size_t namePos = path.size();
  plat::DirSearch s;
  plat::FindEntry f;
  std::string pat = path + "*.*";
  int hit = s.first(pat.c_str(), plat::kFindMask, &f);
  checkDiskRead(run.set, path.c_str());
  if (!hit) return;
  do {
    if (f.name.empty() || f.name[0] == '.') continue;
    if (f.name == "DESCRIPT.ION") continue;
    path.resize(namePos);
    path += f.name;
    if (run.excl.match(bareRel(diskRel(run.set, path.c_str())))) continue;
    int dirFlag = f.attr & plat::kAttrDir;
    if (checkDiskEntry(run, path.c_str(), dirFlag) == 0 && dirFlag) walkDisk(run, path);
  } while (s.next(&f));
}

}  // namespace

void checkDiskRead(const RunSettings& set, const char* path) {
  // A directory the host cannot read looks empty: its tape entries would
  // get delete lines although they are still on disk, and its new files no
  // copy lines. No script is better than one acting on half a view.
  if (plat::unreadDirs())
    fatalError("can't read disk directory at '%s'\n", shownDiskPath(set, path).c_str());
}

int checkDiskEntry(Run& run, const char* fullPath, int dirFlag) {
  const char* rel = diskRel(run.set, fullPath);
  int kept = run.kept.has(rel);
  // Copy lines for what the index could not answer would be guesses.
  if (kept < 0) fatalError("bTree find error on '%s'\n", plat::tapePage().toUtf8(rel).c_str());
  if (kept) return 0;
  if (dirFlag)
    run.script.copyDir(fullPath);
  else
    run.script.copyFile(fullPath);
  return dirFlag;
}

void diskPass(Run& run) {
  std::string path = run.set.diskDir;
  walkDisk(run, path);
}
