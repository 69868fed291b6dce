#include "tool/script.h"

#include <cstdio>
#include <cstring>

#include "platform/brk.h"
#include "platform/dosname.h"
#include "platform/fileid.h"
#include "tool/runend.h"
#include "tool/runfiles.h"
#include "tool/scriptwords.h"

// One write, and one stream lock, per line.
void Script::put() {
  if (std::fwrite(line.data(), 1, line.size(), set->outFile) == line.size()) return;
  drop();
  fatalError("can't write output file\n");
}

void Script::open(const RunFiles& files) {
  // Binary, so the CR LF line ends are written as they stand. Opened for
  // appending even without -a, and emptied only once it is known not to
  // be a file the run reads or makes.
  FILE* f = std::fopen(set->outName, "ab");
  if (!f) fatalError("can't open output file\n");
  set->outFile = f;
  plat::StreamFile sf;
  if (!plat::streamFile(f, &sf)) fatalError("can't open output file\n");
  // Devices and pipes are neither emptied nor cut back, and writing one
  // destroys nothing (-x@/dev/stdin with /dev/stdout may name one tty).
  if (!sf.regular) return;
  if (const char* what = files.at(sf.id)) fatalError("output file is the same file as %s\n", what);
  if (!set->append && sf.len != 0 && plat::cutStream(f, 0) != 0)
    fatalError("can't open output file\n");
  int fd = plat::keepHandle(f);
  if (fd < 0) fatalError("can't open output file\n");
  startLen = set->append ? sf.len : 0;
  cutFd = fd;
  plat::cutOnBreak(fd, startLen);
}

void Script::keep() {
  int fd = cutFd;
  if (fd < 0) return;
  plat::cutOnBreak(-1, 0);
  cutFd = -1;
  plat::dropHandle(fd);
}

void Script::close() {
  FILE* f = set->outFile;
  if (!f) return;
  set->outFile = nullptr;
  int bad = std::ferror(f) || std::fflush(f) != 0;
  if (std::fclose(f) != 0) bad = 1;
  if (bad) fatalError("can't write output file\n");
}

void Script::drop() {
  if (set->outFile) std::fclose(set->outFile);
  set->outFile = nullptr;
}

// The stream is closed first, so nothing it still buffers reaches the
// file after the cut.
void Script::cutBack() {
  int fd = cutFd;
  if (fd < 0) return;
  plat::cutHandle(fd, startLen);
  keep();
}

void Script::tapeLine(int cmd, const char* relPath, const char* suffix) {
  if (std::strchr(relPath, ' ')) return;
  line.assign(kScriptWords[cmd].word);
  line += ' ';
  line += kTapePrefix;
  line += set->tdrDir;
  line += relPath;
  line += suffix;
  line += kLineEnd;
  put();
}

void Script::copyLine(int cmd, const char* diskPath) {
  if (std::strchr(diskPath, ' ')) return;
  line.assign(kScriptWords[cmd].word);
  line += ' ';
  line += diskPath;
  line += ' ';
  line += kTapePrefix;
  line += set->tdrDir;
  line += '\\';
  line += bareRel(diskRel(*set, diskPath));
  line += kSufCopy;
  line += kLineEnd;
  put();
}

void Script::removeFile(const char* relPath, uint8_t attr) {
  const char* suffix = kSufNone;
  if (attr & plat::kAttrRdOnly) suffix = kSufRdOnly;
  if (attr & (plat::kAttrHidden | plat::kAttrSystem)) suffix = kSufHidden;
  tapeLine(kCmdDel, relPath, suffix);
}

void Script::removeDir(const char* relPath) { tapeLine(kCmdRd, relPath, kSufRd); }
void Script::makeDir() { tapeLine(kCmdMd, "", kSufNone); }
void Script::copyFile(const char* diskPath) { copyLine(kCmdCopy, diskPath); }
void Script::copyDir(const char* diskPath) { copyLine(kCmdCopyDir, diskPath); }
