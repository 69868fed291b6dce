#include "tool/settings.h"

#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "btree/btree.h"
#include "platform/brk.h"
#include "platform/env.h"

RunSettings runSet;

void (*runExit)(int code) = std::exit;

namespace {

std::vector<FILE*> heldStreams;

struct RunFile {
  plat::FileId id;
  std::string what;
};
std::vector<RunFile> runFiles;

const char* ownedIndex = nullptr;

// Back to its length at open; the stream is closed first, so nothing it
// still buffers reaches the file after the cut.
void cutScript() {
  int fd = runSet.outCutFd;
  if (fd < 0) return;
  plat::cutHandle(fd, runSet.outStartLen);
  plat::cutOnBreak(-1, 0);
  runSet.outCutFd = -1;
  plat::dropHandle(fd);
}

}  // namespace

void holdStream(FILE* f) { heldStreams.push_back(f); }

void dropStream(FILE* f) {
  for (size_t i = 0; i < heldStreams.size(); i++)
    if (heldStreams[i] == f) {
      heldStreams.erase(heldStreams.begin() + i);
      return;
    }
}

void closeHeldStreams() {
  std::vector<FILE*> v;
  v.swap(heldStreams);
  for (FILE* f : v) std::fclose(f);
  runSet.outFile = nullptr;
}

void fatalError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  endRun(255);
}

void ownIndexFile(const char* name) {
  ownedIndex = name;
  plat::removeOnBreak(name);
}

void endRun(int code) {
  // The streams before the trees: a Windows host removes no file a stream
  // still holds (an out-file refused for being the index file).
  closeHeldStreams();
  bTree::closeAll();
  if (ownedIndex) plat::env()->remove(ownedIndex);
  ownIndexFile(nullptr);
  cutScript();
  runExit(code);
  std::exit(code);
}

void noteRunFile(const plat::FileId& id, const std::string& what) {
  runFiles.push_back(RunFile{id, what});
}

void noteRunStream(FILE* f, const std::string& what) {
  plat::StreamFile sf;
  if (plat::streamFile(f, &sf)) noteRunFile(sf.id, what);
}

const char* runFileAt(const plat::FileId& id) {
  for (const RunFile& f : runFiles)
    if (plat::sameFile(f.id, id)) return f.what.c_str();
  return nullptr;
}

void forgetRunFiles() { runFiles.clear(); }

void cutTrailingBackslash(std::string& s) {
  if (!s.empty() && s.back() == '\\') s.pop_back();
}

void cutTrailingBlanks(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

int isRootedPath(const std::string& p) {
  size_t i = 0;
  if (p.size() >= 2 && p[1] == ':') {
    char c = p[0];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') i = 2;
  }
  auto endOrSlash = [&](size_t k) { return k >= p.size() || p[k] == '\\'; };
  if (i < p.size() && p[i] == '\\') return 1;
  if (i < p.size() && p[i] == '.' && endOrSlash(i + 1)) return 1;
  if (i + 1 < p.size() && p[i] == '.' && p[i + 1] == '.' && endOrSlash(i + 2)) return 1;
  return 0;
}

int isValidDiskDir(const std::string& p) {
  if (!isRootedPath(p)) return 0;
  auto endOrSlash = [&](size_t k) { return k >= p.size() || p[k] == '\\'; };
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] != '.' || (i > 0 && p[i - 1] != '\\')) continue;
    if (endOrSlash(i + 1)) return 0;
    if (i + 1 < p.size() && p[i + 1] == '.' && endOrSlash(i + 2)) return 0;
  }
  return 1;
}
