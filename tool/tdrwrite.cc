#include "tool/tdrwrite.h"

#include <cstdio>
#include <cstring>

namespace {

void put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

void encodeEntry(const TdrEntry& e, uint8_t* b) {
  std::memset(b, 0, kTdrEntSz);
  std::memcpy(b, e.name, 8);
  std::memcpy(b + 8, e.ext, 3);
  b[11] = e.attr;
  put16(b + 22, e.time);
  put16(b + 24, e.date);
  put32(b + 28, e.size);
}

}  // namespace

int setName83(TdrEntry* e, const std::string& name) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
    return 0;
  if (dot != std::string::npos && ext.empty()) return 0;
  std::memset(e->name, ' ', 8);
  std::memset(e->ext, ' ', 3);
  std::memcpy(e->name, base.data(), base.size());
  std::memcpy(e->ext, ext.data(), ext.size());
  return 1;
}

std::vector<uint8_t> tdrBytes(const TdrImage& img) {
  uint32_t dirBytes = (uint32_t)img.dirs.size() * kTdrDirSz;
  std::vector<uint8_t> out(kTdrHdrSz + dirBytes + img.files.size() * kTdrEntSz, 0);
  put32(&out[0], kTdrHdrSz + dirBytes);
  put32(&out[4], kTdrHdrSz);
  put32(&out[16], dirBytes);
  uint8_t* p = &out[kTdrHdrSz];
  for (const TdrDirRecord& d : img.dirs) {
    put16(p, d.level);
    encodeEntry(d.ent, p + 2);
    put16(p + 34, d.firstFile);
    put16(p + 38, d.fileCount);
    p += kTdrDirSz;
  }
  for (const TdrEntry& e : img.files) {
    encodeEntry(e, p);
    p += kTdrEntSz;
  }
  return out;
}

int tdrWriteFile(const char* name, const TdrImage& img) {
  if (img.files.size() > 65536 || img.dirs.size() > 50000000) return 0;
  std::vector<uint8_t> out = tdrBytes(img);
  FILE* f = std::fopen(name, "wb");
  if (!f) return 0;
  int ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0) ok = 0;
  return ok;
}
