// The two passes over the kept-files index (runSet.keptIndex).
//
// Tape pass: checkTapeEntry is the entry check of the TDR walk. An entry
// still on disk unchanged (same attributes apart from the archive bit;
// files also the same size, date and time) is inserted under its relative
// path; one that is gone or changed gets " DEL" or " RD" (not under -c),
// and a changed directory's contents are skipped (result 1).
//
// Disk pass: walkDisk walks a disk directory depth first ("*.*", hidden,
// system and directories included; names beginning with '.' and
// DESCRIPT.ION skipped; excluded paths neither checked nor entered).
// checkDiskEntry writes "copy" or "copydir" for an entry not in the index
// and returns its directory flag, so a copied directory is not entered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/tdr.h"

enum { kFindMask = 0x37 };

// 16 (0x10) for a directory, else 0; 0 from the check enters a directory.
typedef int (*DiskEntryCheck)(const char* fullPath, int dirFlag);

int checkTapeEntry(const char* relPath, const TdrEntry* e);
int walkDisk(std::string& path, DiskEntryCheck check);
int checkDiskEntry(const char* fullPath, int dirFlag);
// Ends the run through fatalError, naming path, once the host has met a
// directory it cannot read: both passes would act on a partial view.
void checkDiskRead(const char* path);

// The kept-files index (runSet.keptIndex); paths longer than kMaxKeptKey
// are kept in memory beside it (key layout and why in kept.cc). keepPath:
// 1, or 0 when the index failed (it has reported why). isKept: 1 when the
// path was kept.
enum { kMaxKeptKey = 255 };
void makeKeptKey(const char* relPath, std::vector<uint8_t>* key);
int keepPath(const char* relPath);
int isKept(const char* relPath);
void keptReset();  // forgets the paths kept beside the index

// The clock second at which the progress line was last considered.
extern int32_t lastProgressSecond;
