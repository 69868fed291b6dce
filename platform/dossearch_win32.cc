// Stand-in until the Windows directory backend joins the shared search.
#include <cstdio>

#include "platform/dossearch.h"
#include "platform/dossearch_stats.h"

namespace plat {

DirSearch::DirSearch() : st(nullptr) {}
DirSearch::~DirSearch() {}
int DirSearch::first(const char*, int, FindEntry*) { return 0; }
int DirSearch::next(FindEntry*) { return 0; }

std::string printable(const std::string& path) {
  std::string r;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      r += b;
    } else {
      r += (char)c;
    }
  }
  return r;
}

int unreadDirs() { return 0; }
void dirCacheReset() {}
DirSearchStats dirSearchStats() { return DirSearchStats{0, 0}; }

}  // namespace plat
