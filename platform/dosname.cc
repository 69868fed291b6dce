#include "platform/dosname.h"

#include <cstdio>

namespace plat {

int isDosName(const std::string& n) {
  if (n.empty() || n == "." || n == "..") return 0;
  for (unsigned char c : n)
    if (c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '<' ||
        c == '>' || c == '|' || c == '"')
      return 0;
  return 1;
}

void packStamp(int year, int mon, int day, int hour, int min, int sec, uint16_t* time,
               uint16_t* date) {
  if (year < 1980) {
    *time = 0;
    *date = (uint16_t)(1 << 5 | 1);
  } else if (year > 2107) {
    *time = (uint16_t)(23 << 11 | 59 << 5 | 29);
    *date = (uint16_t)(127 << 9 | 12 << 5 | 31);
  } else {
    if (sec > 59) sec = 59;
    *time = (uint16_t)(hour << 11 | min << 5 | sec / 2);
    *date = (uint16_t)((year - 1980) << 9 | mon << 5 | day);
  }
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

std::string printable(const std::string& path) {
  std::string r;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      r += b;
    } else {
      r += (char)c;
    }
  }
  return r;
}

}  // namespace plat
