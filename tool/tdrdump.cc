// tdrdump: lists a TDR file, one line per directory and file:
//   attribute letters (D R H S A L, '.' when clear), date, time, size,
//   full tape path, in UTF-8 (-r: the tape's code-page bytes).
// Bad input gets a message naming what could not be read and exit code 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/config.h"
#include "platform/dossearch.h"
#include "platform/env.h"
#include "tool/helpversion.h"
#include "tool/names.h"
#include "tool/tdr.h"

namespace {

const char kUsageText[] =
    "Usage: tdrdump TDR-FILE\n"
    "       tdrdump -r TDR-FILE    names as the tape's bytes, not in UTF-8\n";

const char kHelpText[] =
    "\tLists TDR-FILE, a tape directory file: one line for each directory and\n"
    "\tfile, in the file's own order: the attribute letters (D R H S A L, '.'\n"
    "\twhen clear), the date and time as stored, the size and the full tape\n"
    "\tpath, its names shown in UTF-8. A damaged file is listed up to the\n"
    "\tdamage; then one line on standard error names the file and what could\n"
    "\tnot be read.\n"
    "\n"
    "Options:\n"
    "\t-r         raw: the names as the tape holds them, in its code page's bytes\n"
    "\t--help     this text, given alone\n"
    "\t--version  the version, given alone\n"
    "\n"
    "Environment:\n"
    "\tTDRDIFF_CODEPAGE  the tape's DOS code page, for showing its names in UTF-8\n"
    "\t                  (437 on POSIX hosts, the system's OEM code page on Windows)\n"
    "\tTimes are shown as stored, in no time zone.\n"
    "\n"
    "Exit codes:\n"
    "\t0  the whole file was listed; or --help or --version\n"
    "\t1  usage error, an unknown TDRDIFF_CODEPAGE, the file cannot be opened, is\n"
    "\t   shorter than its header, or is damaged; or the listing cannot be written\n";

// raw (-r): the path's bytes as the tape holds them.
void line(const TdrEntry& e, const std::string& path, int raw) {
  std::printf("%s %04u-%02u-%02u %02u:%02u:%02u %10lu %s\n", attrLetters(e.attr).c_str(),
              1980u + (e.date >> 9), (e.date >> 5) & 15u, e.date & 31u, e.time >> 11u,
              (e.time >> 5) & 63u, (e.time & 31u) * 2, (unsigned long)e.size,
              (raw ? plat::printable(path) : shownName(path)).c_str());
}

int fail(const char* name, const char* what, unsigned long at) {
  std::fflush(stdout);
  std::fprintf(stderr, "tdrdump: %s: %s %lu\n", name, what, at);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  plat::openStdStreams();
  if (helpOrVersion(argc, argv, "tdrdump (tdrdiff)", kUsageText, kHelpText)) return 0;
  int raw = argc == 3 && !std::strcmp(argv[1], "-r");
  if (argc != 2 + raw) {
    std::fputs(kUsageText, stderr);
    return 1;
  }
  std::string err;
  if (!plat::useHostConfig(plat::readHostConfig(), &err)) {
    std::fprintf(stderr, "tdrdump: %s\n", err.c_str());
    return 1;
  }
  const char* name = argv[1 + raw];
  TdrReader rd;
  int opened;
  errno = 0;
  if (!tdrOpenFile(&rd, name, &opened)) {
    if (!opened) {
      std::fprintf(stderr, "tdrdump: can't open '%s'\n", name);
      return 1;
    }
    // A read that failed (a directory) is not a file that ends too soon.
    int e = std::ferror(rd.f) ? errno : 0;
    tdrClose(&rd);
    if (e)
      std::fprintf(stderr, "tdrdump: %s: %s\n", name, std::strerror(e));
    else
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
    line(r.ent, path.size() > 1 ? path.substr(0, path.size() - 1) : path, raw);
    for (uint16_t i = 0; i < r.fileCount && !rc; i++) {
      TdrEntry e;
      uint16_t k = (uint16_t)(r.firstFile + i);
      if (!tdrReadEntry(&rd, k, &e))
        rc = fail(name, "file entry beyond the end of the file: index", k);
      else
        line(e, path + makeTapeName(&e), raw);
    }
  }
  tdrClose(&rd);
  // A listing cut short by a full disk is no whole listing.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "tdrdump: can't write the listing\n");
    return 1;
  }
  return rc;
}
