#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dossearch.h"
#include "platform/dossearch_host.h"
#include "platform/isdir.h"

namespace plat {

int isDir(const char* dosPath) {
  std::vector<std::string> comps;
  std::string base = dosToHost(dosPath, &comps);
  if (comps.empty()) {
    struct stat st;
    return ::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // No host name a search reports holds a wildcard; a search would take
  // one in the last component as a pattern and find some other directory.
  for (const std::string& c : comps)
    if (c.find_first_of("*?") != std::string::npos) return 0;
  DirSearch s;
  FindEntry e;
  return s.first(dosPath, 0x37, &e) && (e.attr & 0x10) != 0;
}

}  // namespace plat
