// The drive mapping: a DOS path's drive letter to the host text it stands
// for, and that text to its backend and root listing.
#include "platform/drivemap.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "platform/config.h"

namespace plat {
namespace {

// The drives by the host text they were mapped from. Never destroyed: the
// listings live until the process ends, and freeing them one by one at
// exit is only time spent.
std::map<std::string, Drive>& drives = *new std::map<std::string, Drive>;

}  // namespace

const char* driveBase(const char* p, size_t len, size_t* at) {
  *at = 0;
  if (len < 2 || p[1] != ':' || !((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    return hostBase(0);
  *at = 2;
  int i = (p[0] & ~0x20) - 'A';
  const HostConfig& c = hostConfig();
  return c.driveSet[i] ? c.drive[i].c_str() : hostBase((char)('A' + i));
}

Drive& driveFor(const std::string& base) {
  auto it = drives.find(base);
  if (it != drives.end()) return it->second;
  Drive& d = drives[base];
  int kind = hostKind(base);
  std::string file = base;
  int vol = 1;
  size_t at = base.rfind('@');
  if (kind == 0 && at != std::string::npos && at + 1 < base.size() && base.size() - at <= 4 &&
      base[at + 1] != '0' && base.find_first_not_of("0123456789", at + 1) == std::string::npos &&
      hostKind(base.substr(0, at)) == 2) {
    file = base.substr(0, at);
    vol = std::atoi(base.c_str() + at + 1);
    kind = 2;
  }
  if (kind == 2) {
    std::string err;
    d.drv = imageDrive(file, vol, &err);
    if (!d.drv) std::fprintf(stderr, "%s\n", err.c_str());
    d.there = d.drv != nullptr;
  } else {
    d.drv = hostDrive();
    d.there = kind == 1;
    d.rootPath = base;
  }
  return d;
}

const ListRef& rootOf(const std::string& base) {
  Drive& d = driveFor(base);
  if (!d.root && !d.drv) {  // a bad image: a drive with nothing on it
    d.root = std::make_shared<DirList>();
    d.root->done = true;
  }
  if (!d.root) {
    DirLoc loc;
    loc.path = d.rootPath;
    d.root = listRoot(d.drv, std::move(loc));
  }
  return d.root;
}

const ListRef& rootList(const std::string& base) { return useList(rootOf(base)); }

void dropDrives() { drives.clear(); }

}  // namespace plat
