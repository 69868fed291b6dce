// tdrdump: lists a TDR file, one line per directory and file:
//   attribute letters (D R H S A L, '.' when clear), date, time, size,
//   full tape path.
// Bad input gets a message naming what could not be read and exit code 1.
#include <cstdio>
#include <string>

#include "platform/dossearch.h"
#include "platform/env.h"
#include "tool/tdr.h"

namespace {

void line(const TdrEntry& e, const std::string& path) {
  std::printf("%s %04u-%02u-%02u %02u:%02u:%02u %10lu %s\n", attrLetters(e.attr).c_str(),
              1980u + (e.date >> 9), (e.date >> 5) & 15u, e.date & 31u, e.time >> 11u,
              (e.time >> 5) & 63u, (e.time & 31u) * 2, (unsigned long)e.size,
              plat::printable(path).c_str());
}

int fail(const char* name, const char* what, unsigned long at) {
  std::fflush(stdout);
  std::fprintf(stderr, "tdrdump: %s: %s %lu\n", name, what, at);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  plat::openStdStreams();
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
  TdrDirWalk w;
  const std::string& path = w.path;
  TdrDirRecord r;
  int rc = 0;
  for (int k; !rc && (k = tdrNextDir(&rd, &w, &r)) != kTdrDirEnd;) {
    if (k == kTdrDirCut) {
      rc = fail(name, "directory record cut short at area offset", w.off);
      break;
    }
    if (k == kTdrDirDeep) {
      rc = fail(name, "directory record deeper than its parent at area offset", w.off);
      break;
    }
    line(r.ent, path.size() > 1 ? path.substr(0, path.size() - 1) : path);
    for (uint16_t i = 0; i < r.fileCount && !rc; i++) {
      TdrEntry e;
      uint16_t k = (uint16_t)(r.firstFile + i);
      if (!tdrReadEntry(&rd, k, &e))
        rc = fail(name, "file entry beyond the end of the file: index", k);
      else
        line(e, path + makeTapeName(&e));
    }
  }
  tdrClose(&rd);
  return rc;
}
