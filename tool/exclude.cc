#include "tool/exclude.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/codepage.h"
#include "platform/dosname.h"
#include "tool/names.h"
#include "tool/runend.h"
#include "tool/runfiles.h"

namespace {

// A run of '*' matches what one does; as one, the match never walks it.
size_t oneStarPerRun(char* p) {
  size_t n = 0;
  for (size_t i = 0; p[i]; i++)
    if (p[i] != '*' || n == 0 || p[n - 1] != '*') p[n++] = p[i];
  p[n] = 0;
  return n;
}

// Why no relative path can match pattern p (normalised), or null: every
// literal byte of it stands in the path, and a path has no '\\' at either
// end, no empty name, and no byte that no name holds.
const char* neverMatches(const char* p, std::string* why) {
  size_t n = std::strlen(p);
  if (p[0] == '\\') return "a relative path begins with no '\\'";
  if (p[n - 1] == '\\') return "a relative path ends with no '\\'";
  if (std::strstr(p, "\\\\")) return "a relative path holds no empty name";
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)p[i];
    if (c < 0x20 || std::strchr("/:<>|\"", c)) {
      *why = "no name holds '" + plat::printable(std::string(1, (char)c)) + "'";
      return why->c_str();
    }
  }
  return nullptr;
}

}  // namespace

void Exclusions::add(const char* typed) {
  // Matched against the tape's and the disk's names: the code page's.
  std::string dos = dosPattern(typed);
  const char* text = dos.c_str();
  size_t n = dos.size();
  char* p = (char*)std::malloc(n + 1);
  if (!p) fatalError("no memory\n");
  if (cnt >= kMaxExcl) {
    std::free(p);
    fatalError("too many excluded directories\n");
  }
  std::memcpy(p, text, n + 1);
  n = oneStarPerRun(p);
  while (n > 0 && p[n - 1] == ' ') p[--n] = 0;
  if (n > 0 && p[n - 1] == '\\') p[--n] = 0;
  // It would match tdr-dir itself, which only the tape walk tests: the
  // tape side left out whole, the disk side not, and every file copied
  // again on top of the tape.
  if (n == 0) {
    std::free(p);
    fatalError("empty exclusion '%s': it would leave out all of tdr-dir, on the tape side only\n",
               plat::printable(text).c_str());
  }
  // The run goes on as asked, but what the user meant to leave out is not.
  std::string why;
  if (const char* never = neverMatches(p, &why))
    std::fprintf(stderr, "exclusion '%s' leaves nothing out: %s\n", shownName(p).c_str(), never);
  pats[cnt++] = p;
}

void Exclusions::readFile(const char* name, RunFiles& files) {
  // Closed however the reading ends, a fatal error's unwinding included.
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(name, "rb"), std::fclose);
  FILE* f = in.get();
  if (!f) {
    int e = errno;
    fileError(255, (std::string("can't open indirect file ") + name + "\n").c_str(), name,
              hostReason(e));
  }
  files.noteStream(f, std::string("indirect file ") + name);
  std::string line;
  int c;
  long lineNo = 1;
  for (int first = 1;; first = 0, lineNo++) {
    line.clear();
    // A line's CR is cut only before its LF, so one byte more may come.
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
      if (line.size() > kMaxIndirectLine) fatalError("line too long in indirect file %s\n", name);
      line.push_back((char)c);
      // The byte-order mark an editor may put first is no part of a pattern.
      if (first && line == "\xEF\xBB\xBF") {
        line.clear();
        first = 0;
      }
    }
    // A read error is not the end of the file: the list would be cut short.
    if (c == EOF && std::ferror(f)) fatalError("can't read indirect file %s\n", name);
    // No text holds one; a UTF-16 file (as some editors and shells save
    // one) does in every line, which would cut or drop its patterns.
    if (line.find('\0') != std::string::npos)
      fileError(
          255, (std::string("can't read indirect file ") + name + "\n").c_str(), name,
          ("a NUL byte in line " + std::to_string(lineNo) + ": not a text file (UTF-16?)").c_str());
    if (c == EOF && line.empty()) break;
    if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxIndirectLine) fatalError("line too long in indirect file %s\n", name);
    char c0 = line.empty() ? 0 : line[0];
    if (c0 && c0 != ' ' && c0 != '\t' && c0 != ';' && c0 != '#') add(line.c_str());
    if (c == EOF) break;
  }
}

int Exclusions::match(const char* relPath) const {
  if (!cnt) return 0;
  // wildMatch's own case-blind compare knows a-z only: both sides are
  // upper-cased by the code page instead.
  thread_local std::string up;
  up = relPath;
  plat::tapePage().upCase(up);
  for (int i = 0; i < cnt; i++)
    if (plat::wildMatch(up.c_str(), pats[i], 1)) return 1;
  return 0;
}

void Exclusions::clear() {
  for (int i = 0; i < cnt; i++) std::free(pats[i]);
  cnt = 0;
}
