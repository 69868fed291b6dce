// The two passes over the kept-files index (run.kept).
//
// Tape pass: checkTapeEntry is the entry check of the TDR walk. An entry
// still on disk unchanged (same attributes apart from the archive bit;
// files also the same size, date and time) is kept under its relative
// path; one that is gone or changed gets " DEL" or " RD" (not under -c),
// and a changed directory's contents are skipped (result 1). When no
// record lies at or under tdr-dir, the pass writes "MD" for it.
//
// Disk pass: walks the disk directory depth first ("*.*", hidden, system
// and directories included; names beginning with '.' and DESCRIPT.ION
// skipped; excluded paths neither checked nor entered). checkDiskEntry
// writes "copy" or "copydir" for an entry not kept and returns its
// directory flag, so a copied directory is not entered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tool/tdr.h"

struct Run;
struct RunSettings;
namespace plat {
class DirSearch;
}

// What the tape pass carries from one entry to the next.
struct TapePassState {
  int32_t lastProgress = 0;  // the clock second the progress line was last considered
  // The disk directory of the entries being checked, resolved once for all
  // of them: its relative path (as the entries' before their last '\') and
  // its search.
  std::string dir;
  std::shared_ptr<plat::DirSearch> search;
  std::string key;  // the path being kept, as the disk pass spells it
  // The file being checked shares its name with another entry of its
  // directory: kept when unchanged, else no line.
  int namesake = 0;
  // Directory records whose name their directory lists twice (case-blind),
  // by offset in the TDR's directory area, found before the pass: the first
  // of each name, and the later ones. Below a first one every entry is a
  // namesake (which directory a tape path there names is not known);
  // the later ones are skipped whole.
  std::vector<uint32_t> twiceFirst, twiceLater;
  // The directory records the pass may check, by their directory's record
  // and upper-cased name, found before the pass. A file its directory
  // lists by such a name comes first; the directory record is then a later
  // one (added to twiceLater).
  struct Subdir {
    uint32_t parent;
    std::string name;
    uint32_t off;
  };
  std::vector<Subdir> subdirs;
};

void tapePass(Run& run);
void diskPass(Run& run);

int checkTapeEntry(Run& run, const char* relPath, const TdrEntry* e);
// plat::kAttrDir for a directory, else 0; 0 from the check enters a directory.
int checkDiskEntry(Run& run, const char* fullPath, int dirFlag);
// A fatalError naming path, once the host has met a directory it cannot
// read: both passes would act on a partial view.
void checkDiskRead(const RunSettings& set, const char* path);
