#include "tool/script.h"

#include <cstdio>
#include <cstring>

#include "tool/settings.h"

namespace {

void writeFailed() {
  FILE* f = runSet.outFile;
  if (f) {
    dropStream(f);
    std::fclose(f);
    runSet.outFile = nullptr;
  }
  fatalError("can't write output file\n");
}

void put(const char* s) {
  if (std::fputs(s, runSet.outFile) < 0) writeFailed();
}

}  // namespace

void openOutFile(const char* name, int append) {
  // Binary, so the CR LF line ends are written as they stand.
  runSet.outFile = std::fopen(name, append ? "ab" : "wb");
  if (!runSet.outFile) fatalError("can't open output file\n");
  holdStream(runSet.outFile);
}

void closeOutFile() {
  FILE* f = runSet.outFile;
  if (!f) return;
  dropStream(f);
  runSet.outFile = nullptr;
  int bad = std::ferror(f) || std::fflush(f) != 0;
  if (std::fclose(f) != 0) bad = 1;
  if (bad) fatalError("can't write output file\n");
}

void writeTapeLine(const char* cmd, const char* relPath, const char* suffix) {
  if (std::strchr(relPath, ' ')) return;
  put(cmd);
  put(" tp:");
  put(runSet.tdrDir.c_str());
  put(relPath);
  put(suffix);
  put("\r\n");
}

void writeCopyLine(const char* cmd, const char* diskPath, const char* suffix) {
  if (std::strchr(diskPath, ' ')) return;
  put(cmd);
  put(" ");
  put(diskPath);
  put(" tp:");
  put(runSet.tdrDir.c_str());
  put("\\");
  put(bareRel(diskRel(diskPath)));
  put(suffix);
  put("\r\n");
}
