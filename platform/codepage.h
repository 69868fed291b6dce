// One DOS code page for a run: the bytes a tape and a FAT volume hold
// names in. It turns host names (UTF-8, or bytes already in the code page)
// into DOS names, and DOS names into UTF-8 for people to read. Plain
// tables (codepage_tables.inc), the same on every host; no host calls.
#pragma once

#include <cstdint>
#include <string>

#include "platform/config.h"

namespace plat {

// Why a host name has no DOS name.
enum NameFault : uint8_t {
  kNameOk = 0,
  kNameLong,    // more than 8 bytes before the dot, or more than 3 after it
  kNameLetter,  // a character the code page lacks
  kNameChar,    // a byte DOS keeps out of names, or no NAME[.EXT] form
};

class CodePage {
 public:
  // A new page is 437.
  CodePage();

  // 1 and this page becomes code page num, or 0 (the page as it was) when
  // num is none of codePages().
  int open(int num);
  int num() const { return num_; }

  // 1 and *out = s in this page's bytes, or 0 when s is not valid UTF-8 or
  // a character of it has no form here (*out then untouched).
  int fromUtf8(const std::string& s, std::string* out) const;
  // The page's bytes b as UTF-8: always valid UTF-8; a byte the page gives
  // no character shows as "\xNN" (two capital hex digits).
  std::string toUtf8(const std::string& b) const;

  // DOS's upper case of c: the file-name upper-case map of the page's
  // country table (a-z included; a small letter with no capital here
  // becomes what DOS makes of it, often the plain capital).
  char up(char c) const {
    unsigned char u = (unsigned char)c;
    return u >= 0x80 ? (char)up_[u - 0x80] : (u >= 'a' && u <= 'z') ? (char)(u - 0x20) : c;
  }
  void upCase(std::string& s) const;
  // Whether the first n bytes of a and b are one text to DOS (equal once
  // upper-cased).
  bool sameUp(const char* a, const char* b, size_t n) const {
    for (size_t i = 0; i < n; i++)
      if (up(a[i]) != up(b[i])) return false;
    return true;
  }

  // The DOS name of one host directory entry's name: when host is valid
  // UTF-8 it is converted to the page first, else its bytes are taken as
  // the page's. Upper-cased, it must be NAME[.EXT] with 1-8 and 0-3
  // bytes, none below 0x20 nor any of space and "*+,./:;<=>?[\]|. 1 and
  // *dos set, or 0 with *why saying what stood in the way (*dos untouched).
  int dosName(const std::string& host, std::string* dos, NameFault* why) const;
  // dosName of a name a POSIX host keeps: there a letter may be written
  // decomposed (a letter, then a combining mark, as macOS writes names),
  // which is the one character it stands for (composeUtf8).
  int hostDosName(const std::string& host, std::string* dos, NameFault* why) const;
  // What a "skipping" line says of a name dosName refused for why: "not a
  // DOS name", naming this page where a letter was the cause.
  std::string whyNot(NameFault why) const;

 private:
  struct Rev {
    uint16_t u;  // a character of the page ...
    uint8_t b;   // ... and its byte, 0x80..0xFF
  };
  int num_;
  const uint16_t* uni_;  // bytes 0x80..0xFF as Unicode, 0 where none
  const uint8_t* up_;    // upper case of bytes 0x80..0xFF
  Rev rev_[128];         // uni_ sorted by character, for fromUtf8
  int nRev_;
};

// 1 when s is valid UTF-8: shortest forms only, no surrogates, nothing
// past U+10FFFF.
int isUtf8(const std::string& s);

// s with each letter written decomposed (a letter, then a combining mark)
// put together as the one character it is, where one of the code pages
// has that character: 1 and *out set, or 0 (*out untouched) when s is no
// valid UTF-8 or holds nothing to put together.
int composeUtf8(const std::string& s, std::string* out);

// The code pages held, ascending, ended by 0: 437, 737, 775, 850, 852,
// 855, 857, 858, 860, 861, 862, 863, 865, 866, 869, 1125.
const int* codePages();

// The host's own default: 437 on POSIX, the system's OEM code page on
// Windows (which may be none of codePages()).
int hostCodePage();

// The code page of a run: cfg's TDRDIFF_CODEPAGE when set, else
// hostCodePage(). 1 and *cp opened, or 0 and *err says why, for the
// caller to report (the value unknown, or the host's default none held).
int runCodePage(const HostConfig& cfg, CodePage* cp, std::string* err);

// The code page of the run, the one the configuration handed over names
// (useHostConfig; 437 before, and when it names none held): the page of
// the names the directory search reports and looks up. It changes only in
// useHostConfig, between runs, so the listing threads read it freely.
const CodePage& tapePage();

}  // namespace plat
