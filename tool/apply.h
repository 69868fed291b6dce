// A command script carried out on a tape's directory in memory, line by
// line, as the tape software carries it out on the tape:
//   DEL P      removes the file P;
//   RD P       removes the directory P with everything under it;
//   MD P       makes the directory P, and those above it that are missing;
//   copy D P   puts disk file D at P with the attributes, size, date and
//              time the directory search reports for it, replacing what is
//              at P (a directory with everything under it);
//   copydir D P  puts disk directory D at P and every entry the search
//              lists under it (no exclusions: the tape software knows
//              none), merged into a directory already at P, replacing
//              files of the same names (and a file at P itself).
// Disk paths go through the directory search (drive mapping, images,
// hosts). Tape names compare case-blind, the byte-for-byte equal one
// first. A line that does not fit the tape changes nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dossearch.h"
#include "tool/scriptwords.h"
#include "tool/tdr.h"

// Exit codes of tdrapply: a misfit's code is that of the first misfit.
enum {
  kApplyOk = 0,
  kApplyUsage = 1,
  kApplyRead = 2,     // the script, the TDR file or a disk directory cannot be read
  kApplyWrite = 3,    // -o: the new TDR file cannot be written
  kMisNotLine = 10,   // not a script line
  kMisOutside = 11,   // a tape path outside the TDR's root, or the root itself
  kMisNotThere = 12,  // DEL or RD of something not on the tape
  kMisKind = 13,      // RD of a file, DEL of a directory
  kMisThere = 14,     // MD of a directory (or file) that is there
  kMisDiskGone = 15,  // copy or copydir whose disk entry is missing or of the other kind
  kMisNoDir = 16,     // copy, copydir or MD into a directory that is not on the tape
  kMisSuffix = 17,    // DEL whose suffix does not let it remove the file's protection
};

// One tape entry, before and after the script. Old entries keep the bytes
// they were read with; new ones get their name bytes from the 8.3 name.
struct TapeNode {
  std::string name;
  TdrEntry ent{};  // after
  TdrEntry was{};  // before (when wasThere)
  uint32_t parent = 0;
  std::vector<uint32_t> kids;  // the old ones in tape order, then new ones as added
  uint8_t isDir = 0, wasDir = 0;
  uint8_t wasThere = 0, isThere = 0;
  uint8_t touched = 0;  // written by the script
  uint8_t fits83 = 1;   // ent's name bytes spell name
  // A large directory's kids by upper-cased name, made when it is first
  // searched; a small one is scanned.
  mutable std::unique_ptr<std::unordered_multimap<std::string, uint32_t>> names;
};

struct Tape {
  std::vector<TapeNode> nodes;  // [0] the root (not there on a tape without records)
};

// Reads every directory record and file entry: 1, or 0 with *why naming
// what could not be read.
int loadTape(TdrReader* rd, Tape* t, std::string* why);

struct Tally {
  uint64_t lines = 0, files = 0, dirs = 0, bytes = 0;
};

struct ApplyRun {
  Tape tape;
  Tally kind[kCmdCount];  // what each kind removes (DEL, RD) or puts (MD, copy, copydir)
  uint64_t replaced = 0;  // entries copy and copydir put over ones on the tape
  uint64_t lines = 0, blank = 0, misfits = 0;
  uint64_t firstMisfitLine = 0;
  int code = kApplyOk;  // first misfit's code
  // The directory the script's lines are for: the longest common one
  // (upper-cased components, and as first spelt).
  int scopeSet = 0;
  std::vector<std::string> scope, scopeText;
  const char* scriptName = "";
  FILE* err = stderr;
  int unreadBefore = 0;
  // The disk directory the last copy looked in, kept open: a script's
  // copies come a directory at a time.
  std::unique_ptr<plat::DirSearch> look{new plat::DirSearch};
  std::string lookDir;
};

// Carries out line lineNo (its n bytes at s, end left out): 1 when it fit,
// 0 for a misfit (one line on run->err naming the line), -1 when a disk
// directory cannot be read (the run must stop: the disk was seen in part).
int applyLine(ApplyRun* run, uint64_t lineNo, const char* s, size_t n);

// The summary: per kind of line, the tape under the scope before and after.
void printSummary(FILE* f, const ApplyRun& run, const char* tdrName);
// Every entry removed, added or replaced, in tape order.
void printChanges(FILE* f, const ApplyRun& run);
// The tape after, as tdrmake lays a TDR file out: 1, or 0 with *why.
int writeTape(const Tape& t, const char* name, std::string* why);

// n bytes in a readable unit: "512 B", "1.5 KiB", "118.3 MiB".
std::string readableBytes(uint64_t n);
