// tdrapply: carries a command script out on a tape's TDR file in memory
// and says what it would do to the tape (the engine in apply.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/dossearch.h"
#include "platform/env.h"
#include "platform/fileid.h"
#include "tool/apply.h"
#include "tool/scriptread.h"
#include "tool/version.h"

namespace {

const char kUsageText[] =
    "Usage: tdrapply [-l] [-o NEW-TDR] SCRIPT TDR-FILE\n"
    "\tCarries the command script SCRIPT (as tdrdiff writes it) out on the\n"
    "\ttape directory of TDR-FILE in memory, as the tape software would, and\n"
    "\tprints a summary: per kind of line its lines, files, directories and\n"
    "\tbytes, and the tape under the script's directory before and after.\n"
    "\t-l          also list every entry removed, added or replaced\n"
    "\t-o NEW-TDR  write the TDR file the tape would have after the script\n"
    "\t            (only when every line fits)\n"
    "\t--help      this text; --version: the version\n"
    "\tDisk paths are DOS paths: a drive X: stands for what $TDRDIFF_DRIVE_X\n"
    "\tnames: a host directory or a FAT disk image (FILE, FILE@N); on POSIX\n"
    "\thosts an unmapped drive is refused.\n"
    "\tTDRDIFF_CODEPAGE: the tape's DOS code page (default 437; on Windows the\n"
    "\tOEM code page). TZ: the zone host file times are read in.\n"
    "\tExit codes: 0 every line fits; 1 usage; 2 the script, the TDR file or a\n"
    "\tdisk directory cannot be read; 3 NEW-TDR cannot be written; a line that\n"
    "\tdoes not fit (the first one's code, each one named on standard error):\n"
    "\t10 not a script line, 11 a tape path outside the TDR's root (or the\n"
    "\troot itself), 12 DEL or RD of something not on the tape, 13 RD of a\n"
    "\tfile or DEL of a directory, 14 MD of a directory that is there, 15 copy\n"
    "\tor copydir whose disk entry is missing, 16 an entry put into a\n"
    "\tdirectory that is not on the tape.\n"
    "\t17 DEL of a read-only file without /R, or of a hidden or system file\n"
    "\twithout /H/R.\n";

int usage(FILE* f, int code) {
  std::fputs(kUsageText, f);
  return code;
}

int readAll(const char* name, std::string* out) {
  FILE* f = std::fopen(name, "rb");
  if (!f) return 0;
  char b[65536];
  for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) out->append(b, n);
  int ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Hands the disk directories the copy lines look into to the listing
// threads, in the script's order: the directory of each copy's file, and
// each copydir's own (what lies below it is listed as it is reached).
void listAhead(const std::string& text) {
  if (plat::listThreads() <= 1) return;
  std::vector<std::string> dirs;
  size_t at = 0, start, len;
  ScriptLine l;
  while (nextLine(text, &at, &start, &len)) {
    if (!readScriptLine(text.data() + start, len, &l) || !kScriptWords[l.cmd].fromDisk) continue;
    if (l.cmd == kCmdCopy) l.disk.resize(l.disk.find_last_of('\\') + 1);
    if (dirs.empty() || dirs.back() != l.disk) dirs.push_back(l.disk);
  }
  plat::prefetchDirs(dirs);
}

int sameAs(const char* a, const char* b) {
  plat::FileId x, y;
  return plat::fileIdOf(a, &x) && plat::fileIdOf(b, &y) && plat::sameFile(x, y);
}

}  // namespace

int main(int argc, char** argv) {
  int list = 0;
  const char* outName = nullptr;
  const char* pos[2];
  int argAt[2] = {0, 0}, outAt = 0;  // where each file name stands in argv
  int npos = 0, opts = 1;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (opts && !std::strcmp(a, "--help")) return usage(stdout, kApplyOk);
    if (opts && !std::strcmp(a, "--version")) {
      std::printf("tdrapply (tdrdiff) " TDRDIFF_VERSION "\n");
      return kApplyOk;
    }
    if (opts && !std::strcmp(a, "--")) {
      opts = 0;
    } else if (opts && !std::strcmp(a, "-l")) {
      list = 1;
    } else if (opts && !std::strcmp(a, "-o")) {
      if (++i == argc) return usage(stderr, kApplyUsage);
      outName = argv[i];
      outAt = i;
    } else if (opts && a[0] == '-' && a[1]) {
      return usage(stderr, kApplyUsage);
    } else {
      if (npos == 2) return usage(stderr, kApplyUsage);
      argAt[npos] = i;
      pos[npos++] = a;
    }
  }
  if (npos != 2) return usage(stderr, kApplyUsage);
  // A file named with letters the host could only take as others would be
  // some other file: a script or tape not the one meant, or one replaced.
  for (int k : {argAt[0], argAt[1], outAt})
    if (k && !plat::argExact(argc, argv, k)) {
      std::fprintf(stderr, "tdrapply: '%s': a letter in its name that the ANSI code page lacks\n",
                   plat::typedArg(argc, argv, k).c_str());
      return k == outAt ? kApplyWrite : kApplyRead;
    }
  const char* scriptName = pos[0];
  const char* tdrName = pos[1];
  std::string err;
  if (!plat::useHostConfig(plat::readHostConfig(), &err)) {
    std::fprintf(stderr, "tdrapply: %s\n", err.c_str());
    return kApplyUsage;
  }
  // A list of every change can run to millions of lines.
  static char outBuf[1 << 16];
  std::setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);

  std::string text;
  if (!readAll(scriptName, &text)) {
    std::fprintf(stderr, "tdrapply: can't read script '%s'\n", scriptName);
    return kApplyRead;
  }
  if (outName && (sameAs(outName, tdrName) || sameAs(outName, scriptName))) {
    std::fprintf(stderr, "tdrapply: '%s' is the TDR file or the script\n", outName);
    return kApplyWrite;
  }
  // Nor may it be a disk image a drive maps: the disk a copy line reads.
  std::string image = outName ? plat::mappedImageAt(outName) : "";
  if (!image.empty()) {
    std::fprintf(stderr, "tdrapply: '%s' is %s, which is never written\n", outName, image.c_str());
    return kApplyWrite;
  }
  // The disk is listed while the tape is read.
  listAhead(text);
  ApplyRun run;
  run.scriptName = scriptName;
  TdrReader rd;
  int opened;
  std::string why;
  errno = 0;
  if (!tdrOpenFile(&rd, tdrName, &opened)) {
    // A read that failed (a directory) is not a file that ends too soon.
    int e = opened && std::ferror(rd.f) ? errno : 0;
    plat::prefetchEnd();
    if (opened) tdrClose(&rd);
    if (!opened)
      std::fprintf(stderr, "tdrapply: can't open TDR file '%s'\n", tdrName);
    else if (e)
      std::fprintf(stderr, "tdrapply: %s: %s\n", tdrName, std::strerror(e));
    else
      std::fprintf(stderr, "tdrapply: %s: shorter than its %d-byte header\n", tdrName, kTdrHdrSz);
    return kApplyRead;
  }
  int loaded = loadTape(&rd, &run.tape, &why);
  tdrClose(&rd);
  if (!loaded) {
    plat::prefetchEnd();
    std::fprintf(stderr, "tdrapply: %s: %s\n", tdrName, why.c_str());
    return kApplyRead;
  }
  run.unreadBefore = plat::unreadDirs();
  size_t at = 0, start, len;
  int stopped = 0;
  for (uint64_t no = 1; !stopped && nextLine(text, &at, &start, &len); no++)
    stopped = applyLine(&run, no, text.data() + start, len) < 0;
  plat::prefetchEnd();
  if (stopped) return kApplyRead;
  printSummary(stdout, run, tdrName);
  if (list) {
    std::printf("\nEntries removed, added and replaced, in tape order:\n");
    printChanges(stdout, run);
  }
  std::fflush(stdout);
  if (outName && run.code) {
    std::fprintf(stderr, "tdrapply: '%s' not written: the script does not fit this tape\n",
                 outName);
  } else if (outName && !writeTape(run.tape, outName, &why)) {
    std::fprintf(stderr, "tdrapply: %s: %s\n", outName, why.c_str());
    return kApplyWrite;
  }
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "tdrapply: can't write the summary to standard output\n");
    return kApplyWrite;
  }
  return run.code;
}
