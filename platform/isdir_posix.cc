#include "platform/isdir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/dossearch.h"

namespace plat {

int isDir(const char* dosPath) {
  std::string p(dosPath);
  std::string root = "/";
  size_t i = 0;
  if (p.size() >= 2 && p[1] == ':') {
    char d = p[0];
    if (d >= 'a' && d <= 'z') d = (char)(d - 'a' + 'A');
    std::string var = "TDRDIFF_DRIVE_";
    var += d;
    if (const char* v = std::getenv(var.c_str())) root = v;
    i = 2;
  }
  if (!p.empty() && p.back() == '\\') p.pop_back();
  if (p.size() <= i) {
    struct stat st;
    return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  DirSearch s;
  FindEntry e;
  return s.first(p.c_str(), 0x37, &e) && (e.attr & 0x10) != 0;
}

}  // namespace plat
