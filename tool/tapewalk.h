// tdrdiff's walk over the TDR file (decoder in tdr.h): it picks the
// records at or under tdr-dir, leaves out excluded paths and badly named
// entries, and hands the rest to the tape pass.
//
// Bad input is a TDR error: "Can't open TDR file %s\n" or "Can't read TDR
// file\n" to standard error, then a line with the file and what is wrong
// with it, and RunEnd{1}.
#pragma once

#include <string>
#include <vector>

#include "tool/tdr.h"

struct Run;

// Called for each selected directory and file with its relative path
// ("" for tdr-dir itself, else "\SUB" or "\SUB\F.TXT"). For a directory,
// 1 skips its files and subtree; for a file, non-zero ends its directory's
// file loop.
typedef int (*EntryCheck)(Run& run, const char* relPath, const TdrEntry* e);

// Opens run.set.tdrName into run.tdr and notes it among run.files.
void openTdr(Run& run);
// why: what is wrong with the file; null: the host's reason for a failed
// read, else that the file ends too soon.
[[noreturn]] void tdrReadError(const Run& run, const char* why = nullptr);

// Walks every directory record of run.tdr at or under run.set.tdrDir in
// tree order and calls check on each and, unless it returns 1, on each of
// its files. A record more than one level below the one before it (the
// first must be level 0), or a tape path longer than kMaxTapePath, makes
// the file unreadable. Entries with bad names are skipped, a directory
// with its subtree, with one "skipping" line on standard error; the root's
// name may be empty. Returns 1 when some record lies at or under tdrDir,
// else 0.
// A directory name its directory lists twice (case-blind, in the tape's
// code page), tdr-dir's or one above it too, is walked at its first record
// with every entry below it a namesake (kept when unchanged, no delete
// line); each later record is skipped with its subtree, with a "skipping"
// line. A file and a directory record of one name count so, the file
// first. Those records are found by the walk with dirsOnly, which must
// come first.
// With dirsOnly, check is not called: the relative paths of the directories
// the walk would check, excluded subtrees left out, are added to it, with
// no "skipping" line, and a file that cannot be read ends the list early.
int walkTapeDirs(Run& run, EntryCheck check, std::vector<std::string>* dirsOnly = nullptr);

// When no record lies at or under tdr-dir: the tape path of a file that
// stands where tdr-dir, or a directory above it, would be (case-blind, in
// the tape's code page), so that no directory of that name can be made;
// else empty. A file entry of such a directory that cannot be read makes
// the file unreadable.
std::string tapeFileInTheWay(Run& run);
