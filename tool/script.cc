#include "tool/script.h"

#include <cstdio>
#include <cstring>

#include "platform/brk.h"
#include "platform/fileid.h"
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
  // Binary, so the CR LF line ends are written as they stand. Opened for
  // appending even without -a, and emptied only once it is known not to
  // be a file the run reads or makes.
  FILE* f = std::fopen(name, "ab");
  if (!f) fatalError("can't open output file\n");
  holdStream(f);
  runSet.outFile = f;
  plat::StreamFile sf;
  if (!plat::streamFile(f, &sf)) fatalError("can't open output file\n");
  // Devices and pipes are neither emptied nor cut back, and writing one
  // destroys nothing (-x@/dev/stdin with /dev/stdout may name one tty).
  if (!sf.regular) return;
  if (const char* what = runFileAt(sf.id)) fatalError("output file is the same file as %s\n", what);
  if (!append && sf.len != 0 && plat::cutStream(f, 0) != 0) fatalError("can't open output file\n");
  int fd = plat::keepHandle(f);
  if (fd < 0) fatalError("can't open output file\n");
  runSet.outStartLen = append ? sf.len : 0;
  runSet.outCutFd = fd;
  plat::cutOnBreak(fd, runSet.outStartLen);
}

void keepOutFile() {
  int fd = runSet.outCutFd;
  if (fd < 0) return;
  plat::cutOnBreak(-1, 0);
  runSet.outCutFd = -1;
  plat::dropHandle(fd);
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
