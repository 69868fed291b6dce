#include "tool/settings.h"

#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "btree/btree.h"

RunSettings runSet;

namespace {
std::vector<FILE*> heldStreams;
}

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
  bTree::closeAll();
  closeHeldStreams();
  std::exit(255);
}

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
