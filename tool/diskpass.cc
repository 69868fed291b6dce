// Disk pass: the walk of the disk directory and its entry check (contract
// in passes.h).
#include "platform/dossearch.h"
#include "tool/exclude.h"
#include "tool/passes.h"
#include "tool/script.h"
#include "tool/settings.h"

int walkDisk(std::string& path, DiskEntryCheck check) {
  if (path.empty() || path.back() != '\\') path += '\\';
  const size_t namePos = path.size();
  plat::DirSearch s;
  plat::FindEntry f;
  std::string pat = path + "*.*";
  int hit = s.first(pat.c_str(), kFindMask, &f);
  checkDiskRead(path.c_str());
  if (!hit) return 0;
  do {
    if (f.name.empty() || f.name[0] == '.') continue;
    if (f.name == "DESCRIPT.ION") continue;
    path.resize(namePos);
    path += f.name;
    if (isExcluded(bareRel(diskRel(path.c_str())))) continue;
    int dirFlag = f.attr & 0x10;
    if (check(path.c_str(), dirFlag) == 0 && dirFlag) walkDisk(path, check);
  } while (s.next(&f));
  return 0;
}

void checkDiskRead(const char* path) {
  // A directory the host cannot read looks empty: its tape entries would
  // get delete lines although they are still on disk, and its new files no
  // copy lines. No script is better than one acting on half a view.
  if (plat::unreadDirs()) fatalError("can't read disk directory at '%s'\n", path);
}

int checkDiskEntry(const char* fullPath, int dirFlag) {
  if (isKept(diskRel(fullPath))) return 0;
  writeCopyLine(dirFlag ? "copydir" : "copy", fullPath, " /R/H/O");
  return dirFlag;
}
