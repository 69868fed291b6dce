// Whether a DOS path names a directory (isdir.h): a drive root by its
// mapping, anything else by a search.
#include "platform/isdir.h"

#include <cstring>
#include <string>

#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/drivemap.h"

namespace plat {

int isDir(const char* dosPath) {
  if (!dosPath) dosPath = "";
  size_t len = std::strlen(dosPath), at;
  const std::string& base = driveBase(dosPath, len, &at);
  bool root = true;
  for (size_t i = at; i < len; i++) {
    // No name a search reports holds a wildcard; a search would take one
    // in the last component as a pattern and find some other directory.
    if (dosPath[i] == '*' || dosPath[i] == '?') return 0;
    if (dosPath[i] != '\\') root = false;
  }
  if (root) return driveFor(base).there;
  DirSearch s;
  FindEntry e;
  return s.first(dosPath, kFindMask, &e) && (e.attr & kAttrDir) != 0;
}

}  // namespace plat
