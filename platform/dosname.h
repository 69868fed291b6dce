// The DOS vocabulary shared by the drive backends, the tape side and the
// tools: attribute bits, the search mask, the rule of what can be one DOS
// name, the DOS stamp, upper-casing, wildcard matching and names made fit
// for a message. Plain code, no host calls.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// Attribute bits of a DOS directory entry (and of a TDR file entry).
enum : uint8_t {
  kAttrRdOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrLabel = 0x08,
  kAttrDir = 0x10,
  kAttrArch = 0x20,
};
// The search mask that reports every file and directory: hidden, system
// and directories included, the volume label not.
enum { kFindMask = kAttrRdOnly | kAttrHidden | kAttrSystem | kAttrDir | kAttrArch };

// 1 when name can stand for one DOS directory entry on a command line:
// not empty, not "." or "..", and no byte below 0x20 nor any of
// '\' '/' ':' '*' '?', nor the '<' '>' '|' '"' that the command line
// takes as redirection, a pipe or quoting.
int isDosName(const std::string& name);

// The DOS stamp (packed time and date) of a broken-down local time,
// clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58; a leap second
// stays in its minute. A time beyond what a host can convert is passed as
// year 0 (before) or 9999 (after).
void packStamp(int year, int mon, int day, int hour, int min, int sec, uint16_t* time,
               uint16_t* date);

// a-z upper-cased; every other byte (those above 0x7F too) as it is.
inline char upCh(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }
void upCase(std::string& s);

// 1 when pattern matches the whole text: '*' any run (backslashes too),
// '?' exactly one character, anything else itself; exactCase 0 compares
// letters after upper-casing. Linear in text length per pattern star, so
// patterns with many '*' stay cheap.
int wildMatch(const char* text, const char* pattern, int exactCase);

// name with its bytes below 0x20 and 0x7F written as \xNN, so a message
// naming a host or tape path stays on one line (the search's own
// "skipping" lines use it).
std::string printable(const std::string& name);

}  // namespace plat
