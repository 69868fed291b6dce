/*
 * Parses script text in two steps: nextLine cuts out a byte range without its line end, and
 * readScriptLine matches that range against kScriptWords.
 */
#include "tool/scriptread.h"

#include <cstring>

namespace {

// The suffixes each command takes, as tdrdiff writes them.
int suffixFits(int cmd, const std::string& suf) {
  switch (cmd) {
    case kCmdDel:
      return suf == kSufNone || suf == kSufRdOnly || suf == kSufHidden;
    case kCmdRd:
      return suf == kSufRd;
    case kCmdMd:
      return suf == kSufNone;
    default:
      return suf == kSufCopy;
  }
}

}  // namespace

int nextLine(const std::string& text, size_t* pos, size_t* start, size_t* len) {
  if (*pos >= text.size()) return 0;
  size_t lf = text.find('\n', *pos);
  size_t end = lf == std::string::npos ? text.size() : lf;
  *start = *pos;
  *len = end - *pos;
  // The length test keeps text[end - 1] inside this line; an LF at offset 0 has no byte before it.
  if (lf != std::string::npos && *len > 0 && text[end - 1] == '\r') (*len)--;
  *pos = lf == std::string::npos ? text.size() : lf + 1;
  return 1;
}

int readScriptLine(const char* s, size_t n, ScriptLine* out) {
  for (size_t i = 0; i < n; i++)
    if ((unsigned char)s[i] < 0x20) return 0;
  const std::string line(s, n);
  for (int k = 0; k < kCmdCount; k++) {
    const ScriptWord& w = kScriptWords[k];
    size_t wl = std::strlen(w.word);
    // The blank must follow the word: "copydir" also begins with "copy", but its next byte is 'd',
    // so the loop goes on to kCmdCopyDir.
    if (line.compare(0, wl, w.word) != 0 || line.size() <= wl || line[wl] != ' ') continue;
    size_t at = wl + 1;
    // Filled while parsing, so *out may hold parts of a refused line.
    out->cmd = k;
    out->disk.clear();
    if (w.fromDisk) {
      size_t sp = line.find(' ', at);
      if (sp == std::string::npos || sp == at) return 0;
      out->disk = line.substr(at, sp - at);
      if (out->disk.find_first_of("*?") != std::string::npos) return 0;
      at = sp + 1;
    }
    size_t pl = std::strlen(kTapePrefix);
    if (line.compare(at, pl, kTapePrefix) != 0) return 0;
    at += pl;
    size_t sp = line.find(' ', at);
    if (sp == std::string::npos) sp = line.size();
    out->tape = line.substr(at, sp - at);
    // Keeps its leading blank, as the kSuf constants do: " DEL tp:\A /R" gives tape "\A" and
    // suffix " /R".
    out->suffix = line.substr(sp);
    if (out->tape.empty() && k != kCmdMd) return 0;
    return suffixFits(k, out->suffix);
  }
  return 0;
}
