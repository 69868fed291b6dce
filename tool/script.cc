#include "tool/script.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/brk.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/env.h"
#include "platform/fileid.h"
#include "tool/names.h"
#include "tool/runend.h"
#include "tool/runfiles.h"
#include "tool/scriptwords.h"

// One write, and one stream lock, per line.
void Script::put() {
  if (std::fwrite(line.data(), 1, line.size(), set->outFile) == line.size()) return;
  int e = errno;
  drop();
  fileError(255, "can't write output file\n", set->outName, hostReason(e));
}

void Script::bigBuffer(FILE* f) {
  const size_t kBuf = 256 * 1024;
  if (!buf) buf.reset(new char[kBuf]);
  std::setvbuf(f, buf.get(), _IOFBF, kBuf);
}

namespace {

[[noreturn]] void cantOpen(const char* name, int e) {
  fileError(255, "can't open output file\n", name, hostReason(e));
}

// What a path holding a blank gets in place of its line.
void blankLeftOut(const std::string& shown) {
  std::fprintf(stderr, "skipping %s: a blank cannot be written to the script\n", shown.c_str());
}

}  // namespace

void Script::open(const RunFiles& files) {
  const char* name = set->outName;
  // No file has an empty name; the new file beside it would be ".new".
  if (!*name) cantOpen(name, ENOENT);
  // A host may give a device no identity.
  target = plat::linkEnd(name);
  plat::FileId id;
  int there = plat::fileIdOf(name, &id) || plat::isDevice(name);
  // Under -a an out-file that is not there yet, nor what its links lead
  // to, is written as a new file too: a run that fails then leaves none.
  if (set->append && (there || plat::env()->exists(target.c_str()))) {
    openDirect(files);
    return;
  }
  // An out-file already there must be one the run may write: a plain file
  // it can open for writing, and none it reads or makes. Opened for
  // appending, so this look changes nothing. (A link that leads nowhere
  // is not looked at: the new file takes the place it leads to.)
  if (there) {
    errno = 0;
    FILE* f = std::fopen(name, "ab");
    if (!f) cantOpen(name, errno);
    plat::StreamFile sf;
    int known = plat::streamFile(f, &sf);
    // Devices and pipes are written directly; writing one destroys
    // nothing (-x@/dev/stdin with /dev/stdout may name one tty).
    if (known && !sf.regular) {
      set->outFile = f;
      return;
    }
    std::fclose(f);
    if (!known) cantOpen(name, 0);
    if (const char* what = files.at(sf.id))
      fatalError("output file is the same file as %s\n", what);
  }
  openNew();
}

// The new file beside the target, under a name no file holds yet; a break
// removes it from the moment it is made.
void Script::openNew() {
  FILE* f = nullptr;
  int e = 0;
  plat::holdBreaks();
  for (int k = 0; k < 100 && !f; k++) {
    newName = target + ".new" + (k ? std::to_string(k) : "");
    errno = 0;
    f = plat::newStream(newName.c_str(), target.c_str());
    e = errno;
    if (!f && e != EEXIST) break;
  }
  if (f) plat::removeOnBreak(newName.c_str(), 1);
  plat::releaseBreaks();
  // Where it lies in the disk tree, the disk pass would copy it: gone by
  // the time the script runs.
  if (f) plat::leaveOutFile(newName.c_str());
  if (!f) {
    newName.clear();
    cantOpen(set->outName, e);
  }
  bigBuffer(f);
  set->outFile = f;
}

void Script::openDirect(const RunFiles& files) {
  // Binary, so the CR LF line ends are written as they stand.
  errno = 0;
  FILE* f = std::fopen(set->outName, "ab");
  if (!f) cantOpen(set->outName, errno);
  set->outFile = f;
  plat::StreamFile sf;
  if (!plat::streamFile(f, &sf)) cantOpen(set->outName, 0);
  if (!sf.regular) return;
  if (const char* what = files.at(sf.id)) fatalError("output file is the same file as %s\n", what);
  int fd = plat::keepHandle(f);
  if (fd < 0) cantOpen(set->outName, 0);
  bigBuffer(f);
  startLen = sf.len;
  cutFd = fd;
  plat::cutOnBreak(fd, startLen);
  endLastLine();
}

// A last line left without its end would take this run's first line into
// it: the tape software would carry out one command made of two.
void Script::endLastLine() {
  if (startLen <= 0) return;
  FILE* r = std::fopen(set->outName, "rb");
  int last = EOF;
  if (r && std::fseek(r, -1, SEEK_END) == 0) last = std::fgetc(r);
  if (r) std::fclose(r);
  if (last == EOF || last == '\n') return;
  line.assign(last == '\r' ? "\n" : kLineEnd);
  put();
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
  errno = 0;
  int bad = std::ferror(f) || std::fflush(f) != 0;
  int e = errno;
  if (std::fclose(f) != 0) {
    bad = 1;
    if (!e) e = errno;
  }
  if (!bad && !newName.empty()) {
    errno = 0;
    bad = plat::env()->rename(newName.c_str(), target.c_str()) != 0;
    e = errno;
    if (!bad) {
      plat::removeOnBreak(nullptr, 1);
      plat::leaveOutFile(nullptr);
      newName.clear();
    }
  }
  if (bad) {
    cutBack();
    fileError(255, "can't write output file\n", set->outName, hostReason(e));
  }
}

void Script::drop() {
  if (set->outFile) std::fclose(set->outFile);
  set->outFile = nullptr;
}

// The stream is closed first, so nothing it still buffers reaches the
// file after the cut.
void Script::cutBack() {
  if (!newName.empty()) {
    plat::env()->remove(newName.c_str());
    plat::removeOnBreak(nullptr, 1);
    plat::leaveOutFile(nullptr);
    newName.clear();
  }
  int fd = cutFd;
  if (fd < 0) return;
  plat::cutHandle(fd, startLen);
  keep();
}

void Script::tapeLine(int cmd, const char* relPath, const char* suffix) {
  if (std::strchr(relPath, ' ')) {
    blankLeftOut("tape entry '" + shownName(set->tdrDir + relPath) + "'");
    return;
  }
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
  if (std::strchr(diskPath, ' ')) {
    blankLeftOut("'" + shownDiskPath(*set, diskPath) + "'");
    return;
  }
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
