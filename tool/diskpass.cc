#include <cstring>

#include "btree/btree.h"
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
  if (!s.first(pat.c_str(), kFindMask, &f)) return 0;
  do {
    if (f.name.empty() || f.name[0] == '.') continue;
    if (f.name == "DESCRIPT.ION") continue;
    path.resize(namePos);
    path += f.name;
    if (isExcluded(path.c_str() + runSet.diskDirLen)) continue;
    int dirFlag = f.attr & 0x10;
    if (check(path.c_str(), dirFlag) == 0 && dirFlag) walkDisk(path, check);
  } while (s.next(&f));
  return 0;
}

int checkDiskEntry(const char* fullPath, int dirFlag) {
  const char* rel = fullPath + runSet.diskDirLen - 1;
  static std::vector<uint8_t> key;
  bTree* t = runSet.keptIndex;
  // A key too long for the index was never inserted; do not hand it over.
  if (std::strlen(rel) + 5 <= t->maxEntSz) {
    makeKeptKey(rel, &key);
    if (t->find(key.data())) return 0;
  }
  writeCopyLine(dirFlag ? "copydir" : "copy", fullPath, " /R/H/O");
  return dirFlag;
}
