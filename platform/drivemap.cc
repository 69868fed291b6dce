// The drive mapping: a DOS path's drive letter to the host text it stands
// for, and that text to its backend and root listing.
#include "platform/drivemap.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/config.h"
#include "platform/dosname.h"
#include "platform/fileid.h"

namespace plat {
namespace {

// The drives by the host text they were mapped from. Never destroyed: the
// listings live until the process ends, and freeing them one by one at
// exit is only time spent.
std::map<std::string, Drive>& drives = *new std::map<std::string, Drive>;

// A FILE@N text's volume numbers: no more than DOS has drive letters for
// many times over.
constexpr int kMaxVol = 999;

// The host text of a drive the configuration does not map: the host's own
// (index 26: no drive in the path), else a NUL and the letter.
const std::string& ownBase(int i) {
  static const std::vector<std::string> own = [] {
    std::vector<std::string> v;
    for (int k = 0; k <= 26; k++) {
      const char* h = hostBase(k < 26 ? (char)('A' + k) : 0);
      v.push_back(h ? std::string(h) : std::string(1, '\0') + (char)('A' + k));
    }
    return v;
  }();
  return own[(size_t)i];
}

// What a host text names, by its text: 1 with *file and *vol set for an
// image file ("FILE@N" its N-th volume); 0 for anything else, *fault set
// when the text cannot be used (an unmapped drive, a bad volume number).
int imageOf(const std::string& base, std::string* file, int* vol, std::string* fault) {
  if (!base.empty() && base[0] == '\0') {
    std::string x(1, base[1]);
    *fault = "drive " + x + ": is not mapped (set TDRDIFF_DRIVE_" + x + ")";
    return 0;
  }
  int kind = hostKind(base);
  *file = base;
  *vol = 1;
  if (kind == 2) return 1;
  size_t at = base.rfind('@');
  // A host directory or file named so stays what it is.
  if (kind != 0 || at == std::string::npos || hostKind(base.substr(0, at)) != 2) return 0;
  *file = base.substr(0, at);
  std::string n = base.substr(at + 1);
  bool ok = !n.empty() && n.size() <= 9 && n[0] != '0' &&
            n.find_first_not_of("0123456789") == std::string::npos;
  if (!ok || (*vol = std::stoi(n)) > kMaxVol) {
    *fault = "image '" + printable(*file) + "': bad volume number '@" + printable(n) +
             "' (after the '@' a number from 1 to " + std::to_string(kMaxVol) +
             ", no leading zero)";
    return 0;
  }
  return 1;
}

}  // namespace

Drive& makeDrive(const std::string& base) {
  auto it = drives.find(base);
  if (it != drives.end()) return it->second;
  Drive& d = drives[base];
  std::string file;
  int vol;
  if (imageOf(base, &file, &vol, &d.fault)) {
    d.drv = imageDrive(file, vol, &d.fault);
    d.there = d.drv != nullptr;
  } else if (d.fault.empty()) {
    d.drv = hostDrive();
    d.there = hostKind(base) == 1;
    d.rootPath = base;
  }
  return d;
}

const std::string& driveBase(const char* p, size_t len, size_t* at) {
  *at = 0;
  if (len < 2 || p[1] != ':' || !((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    return ownBase(26);
  *at = 2;
  int i = (p[0] & ~0x20) - 'A';
  const HostConfig& c = hostConfig();
  return c.driveSet[i] ? c.drive[i] : ownBase(i);
}

Drive& driveFor(const std::string& base) {
  Drive& d = makeDrive(base);
  if (!d.said && !d.fault.empty()) std::fprintf(stderr, "%s\n", d.fault.c_str());
  d.said = true;
  return d;
}

int driveProblem(const char* dosPath, std::string* msg) {
  if (!dosPath) dosPath = "";
  size_t at;
  const std::string& base = driveBase(dosPath, std::strlen(dosPath), &at);
  std::string file, fault;
  int vol;
  imageOf(base, &file, &vol, &fault);
  if (fault.empty()) return 0;
  makeDrive(base).said = true;  // the caller gives it out
  *msg = fault;
  return 1;
}

void mappedImages(std::vector<std::pair<FileId, std::string>>* out) {
  const HostConfig& c = hostConfig();
  for (int i = 0; i < 26; i++) {
    std::string file, fault;
    int vol;
    FileId id;
    if (!c.driveSet[i]) continue;
    imageOf(c.drive[i], &file, &vol, &fault);
    if (hostKind(file) == 2 && fileIdOf(file.c_str(), &id))
      out->push_back({id, std::string("the image of drive ") + (char)('A' + i) + ":"});
  }
}

std::string mappedImageAt(const char* name) {
  FileId id;
  if (!fileIdOf(name, &id)) return "";
  std::vector<std::pair<FileId, std::string>> images;
  mappedImages(&images);
  for (const auto& im : images)
    if (sameFile(im.first, id)) return im.second;
  return "";
}

const ListRef& rootOf(const std::string& base) {
  Drive& d = driveFor(base);
  if (!d.root && !d.drv) {  // a drive with nothing on it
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
