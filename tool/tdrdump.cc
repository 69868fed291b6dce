// tdrdump: lists a TDR file, one line per directory and file:
//   attribute letters (D R H S A L, '.' when clear), date, time, size,
//   full tape path.
// Bad input gets a message naming what could not be read and exit code 1.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dossearch.h"
#include "tool/tdr.h"

namespace {

void line(const TdrEntry& e, const std::string& path) {
  uint8_t a = e.attr;
  std::printf("%c%c%c%c%c%c %04u-%02u-%02u %02u:%02u:%02u %10lu %s\n", a & 0x10 ? 'D' : '.',
              a & 0x01 ? 'R' : '.', a & 0x02 ? 'H' : '.', a & 0x04 ? 'S' : '.',
              a & 0x20 ? 'A' : '.', a & 0x08 ? 'L' : '.', 1980u + (e.date >> 9),
              (e.date >> 5) & 15u, e.date & 31u, e.time >> 11u, (e.time >> 5) & 63u,
              (e.time & 31u) * 2, (unsigned long)e.size, plat::printable(path).c_str());
}

int fail(const char* name, const char* what, unsigned long at) {
  std::fflush(stdout);
  std::fprintf(stderr, "tdrdump: %s: %s %lu\n", name, what, at);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: tdrdump TDR-FILE\n", stderr);
    return 1;
  }
  const char* name = argv[1];
  TdrReader rd;
  int opened;
  if (!tdrOpenFile(&rd, name, &opened)) {
    if (!opened) {
      std::fprintf(stderr, "tdrdump: can't open '%s'\n", name);
      return 1;
    }
    tdrClose(&rd);
    std::fprintf(stderr, "tdrdump: %s: shorter than its %d-byte header\n", name, kTdrHdrSz);
    return 1;
  }
  std::string path;
  std::vector<size_t> table{0};
  int prev = -1;
  int rc = 0;
  for (uint32_t off = 0; (int64_t)off < (int64_t)rd.hdr.dirSize; off += kTdrDirSz) {
    TdrDirRecord r;
    if (!tdrReadDir(&rd, off, &r)) {
      rc = fail(name, "directory record cut short at area offset", off);
      break;
    }
    if (off != 0 && r.level == 0) break;
    if (r.level > prev + 1) {
      rc = fail(name, "directory record deeper than its parent at area offset", off);
      break;
    }
    prev = r.level;
    path.resize(table[r.level]);
    path += makeTapeName(&r.ent);
    path += '\\';
    table.resize(r.level + 1);
    table.push_back(path.size());
    line(r.ent, path.size() > 1 ? path.substr(0, path.size() - 1) : path);
    for (uint16_t i = 0; i < r.fileCount && !rc; i++) {
      TdrEntry e;
      uint16_t k = (uint16_t)(r.firstFile + i);
      if (!tdrReadEntry(&rd, k, &e))
        rc = fail(name, "file entry beyond the end of the file: index", k);
      else
        line(e, path + makeTapeName(&e));
    }
    if (rc) break;
  }
  tdrClose(&rd);
  return rc;
}
