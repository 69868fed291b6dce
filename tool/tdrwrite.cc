#include "tool/tdrwrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dosname.h"
#include "platform/env.h"
#include "platform/fileid.h"
#include "platform/le.h"

namespace {

void encodeEntry(const TdrEntry& e, uint8_t* b) {
  std::memset(b, 0, kTdrEntSz);
  std::memcpy(b, e.name, 8);
  std::memcpy(b + 8, e.ext, 3);
  b[11] = e.attr;
  putW(b + 22, e.time);
  putW(b + 24, e.date);
  putD(b + 28, e.size);
}

}  // namespace

int setName83(TdrEntry* e, const std::string& name) {
  if (!plat::isDosName(name)) return 0;
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
    return 0;
  if (dot != std::string::npos && ext.empty()) return 0;
  // The reader cuts the blanks that end either part and takes a blank
  // first extension byte for no extension: such a name would read back as
  // another one.
  if (base.back() == ' ' || (!ext.empty() && (ext[0] == ' ' || ext.back() == ' '))) return 0;
  std::memset(e->name, ' ', 8);
  std::memset(e->ext, ' ', 3);
  std::memcpy(e->name, base.data(), base.size());
  std::memcpy(e->ext, ext.data(), ext.size());
  return 1;
}

std::vector<uint8_t> tdrBytes(const TdrImage& img) {
  uint32_t dirBytes = (uint32_t)img.dirs.size() * kTdrDirSz;
  std::vector<uint8_t> out(kTdrHdrSz + dirBytes + img.files.size() * kTdrEntSz, 0);
  putD(&out[0], kTdrHdrSz + dirBytes);
  putD(&out[4], kTdrHdrSz);
  putD(&out[16], dirBytes);
  uint8_t* p = &out[kTdrHdrSz];
  for (const TdrDirRecord& d : img.dirs) {
    putW(p, d.level);
    encodeEntry(d.ent, p + 2);
    putW(p + 34, d.firstFile);
    putW(p + 38, d.fileCount);
    p += kTdrDirSz;
  }
  for (const TdrEntry& e : img.files) {
    encodeEntry(e, p);
    p += kTdrEntSz;
  }
  return out;
}

int tdrWriteFile(const char* name, const TdrImage& img, int overwrite) {
  if (img.files.size() > 65536 || img.dirs.size() > 50000000) return 0;
  std::vector<uint8_t> out = tdrBytes(img);
  // A device is written as it is. A file already there is written over by
  // a new one made beside it and renamed into its place (where its links
  // lead) when whole, so a write that fails leaves the old one, which may
  // be a tape's only copy, as it was.
  plat::FileId id;
  int device = overwrite && plat::isDevice(name);
  int there = overwrite && !device && plat::fileIdOf(name, &id);
  std::string target = overwrite && !device ? plat::linkEnd(name) : name;
  std::string made = target;
  FILE* f = nullptr;
  if (device)
    f = std::fopen(name, "wb");
  else if (!there)
    f = plat::newStream(made.c_str(), nullptr);
  for (int k = 0; there && k < 100 && !f; k++) {
    made = target + ".new" + (k ? std::to_string(k) : "");
    errno = 0;
    f = plat::newStream(made.c_str(), target.c_str());
    if (!f && errno != EEXIST) break;
  }
  if (!f) return 0;
  int ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0) ok = 0;
  if (ok && there) ok = plat::hostEnv()->rename(made.c_str(), target.c_str()) == 0;
  // A file made here and not whole would stand in the way of the next
  // try, with no -f, as if it were a tape's.
  if (!ok && !device) plat::hostEnv()->remove(made.c_str());
  return ok;
}
