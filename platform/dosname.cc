#include "platform/dosname.h"

namespace plat {

int isDosName(const std::string& n) {
  if (n.empty() || n == "." || n == "..") return 0;
  for (unsigned char c : n)
    if (c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?') return 0;
  return 1;
}

void upCase(std::string& s) {
  for (char& c : s) c = upCh(c);
}

// Greedy match with backtracking to the last '*' only: a later star can
// cover whatever an earlier one could, so earlier stars never need to be
// revisited. Same results as trying every split, in O(text * pattern).
int wildMatch(const char* text, const char* pattern, int exactCase) {
  const char* t = text;
  const char* p = pattern;
  const char* starP = nullptr;  // pattern just after the last '*'
  const char* starT = nullptr;  // text position that star's run ends at
  while (*t) {
    if (*p == '*') {
      starP = ++p;
      starT = t;
    } else if (*p && (*p == '?' || (exactCase ? *p == *t : upCh(*p) == upCh(*t)))) {
      p++;
      t++;
    } else if (starP) {
      p = starP;
      t = ++starT;
    } else {
      return 0;
    }
  }
  while (*p == '*') p++;
  return *p == 0;
}

}  // namespace plat
