// DOS directory search (find first / find next) over host directories and
// FAT disk images.
//
// Paths are DOS paths: an optional drive "X:" (any case) followed by
// components separated by '\'. The drive stands for what the environment
// variable TDRDIFF_DRIVE_X (X upper case) names when it is set in the
// configuration handed over (config.h: useHostConfig): a host directory,
// or, when it names a regular file, the first FAT volume of that disk
// image ("FILE@N": the N-th, N from 1 to 999 without a leading zero,
// counting the primary partitions in table order, then the logical drives
// in chain order; a host directory or file named so stays what it is).
// An unset one stands for the host's own drive on Windows; on POSIX,
// which has none, it is a drive with nothing on it, with the one line
// "drive X: is not mapped (set TDRDIFF_DRIVE_X)". A path without a drive
// starts at the host root. A bad image, or a bad number after its '@',
// gives one line "image '...': ..." and a drive with nothing on it.
//
// Names are in the run's code page (codepage.h: tapePage, what
// TDRDIFF_CODEPAGE names). A component names the entry a search reports
// under the component upper-cased with the page's map, or, when that finds
// none and the component is UTF-8 (typed on a terminal), under its
// conversion to the page (drive.h has the whole rule). On a host directory
// several host names may come to one DOS name: the one reported, and found,
// is the one spelled as that name (upper case), else the smallest in byte
// order; each other one gets a "skipping" line. A host entry that has no
// DOS name is found only by its own host name (a-z case-blind), as a path
// to a tree names the directories above it. What a search reports, on a
// POSIX host:
// - name: the host name in the code page (UTF-8 converted, a letter
//   written decomposed as the one it is; other bytes taken as the page's),
//   upper-cased with its map; results come in byte
//   order of these names. A host name that has no 8.3 form there (too
//   long, a letter the page lacks, a byte DOS keeps out of 8.3 names: below
//   0x20 or any of space and "*+,./:;<=>?[\]|, a leading '.') is not
//   reported: a search with a wildcard that runs over its directory gives
//   the line "skipping '<host path>': not a DOS name" for it, with
//   " (no such letter in code page N)" where a letter was the cause;
// - attr: 0x10 for a directory; else 0x20, plus 0x01 when the owner has no
//   write permission;
// - time/date: the modification time in local time (the zone TZ of the
//   configuration handed over names), DOS packed, clamped to
//   1980-01-01 00:00:00 .. 2107-12-31 23:59:58; size: bytes, saturated at
//   0xFFFFFFFF, 0 for directories.
// Symbolic links are followed; one that cannot be followed is not reported.
// A directory the host cannot read reports nothing, with one "can't read
// directory" line; so does one holding an entry the host cannot stat for
// any other reason than its having gone (such a listing would leave the
// entry out unseen).
//
// On a disk image a component names the first entry, in directory order,
// whose short name equals it upper-cased (with the page's map). A search
// reports what DOS does:
// - name: the stored 8.3 name, blanks trimmed, "NAME.EXT" (no dot for a
//   blank extension), a first byte 0x05 as 0xE5, bytes above 0x7F as
//   stored; long-name pieces, deleted entries and the volume label never.
//   A stored name that is no DOS name (isDosName), or with a '.' in its
//   name or extension part (but "." and ".."), is not reported, with a
//   "skipping" line when a search with a wildcard runs over it;
// - attr: the stored byte's low 6 bits; time, date, size as stored (no
//   time zone), size 0 for directories;
// - order: directory order, "." and ".." in a subdirectory included.
// A damaged directory reports nothing, with one line "image '...':
// directory '...': ..." naming the fault.
//
// Directory listings are cached for the life of the process (dirCacheReset
// drops them, and the drives), so a lookup of one path costs O(1) host
// calls on average.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dosname.h"  // printable, and the vocabulary of what a search reports

namespace plat {

struct FindEntry {
  std::string name;  // reported name
  uint8_t attr;
  uint16_t time;
  uint16_t date;
  uint32_t size;
};

// One search. Searches are independent of each other, so nested walks each
// keep their own.
class DirSearch {
 public:
  DirSearch();
  ~DirSearch();
  DirSearch(const DirSearch&) = delete;
  DirSearch& operator=(const DirSearch&) = delete;

  // path is a DOS path whose last component may hold the wildcards '*' and
  // '?' ("*.*" matches every name). mask: DOS attribute mask; entries with
  // the hidden, system or directory bit are reported only when the mask has
  // that bit. Returns 1 and fills e for the first match, else 0.
  int first(const char* path, int mask, FindEntry* e);
  // The next match of the same search: 1 and e filled, or 0 at the end.
  int next(FindEntry* e);

  // Lookups of many names in one directory: openDir resolves the DOS path
  // of a directory once (1 when it is one that could be read, else 0);
  // in(name, ...) is then what first(path "\" name, ...) would give, name
  // holding no wildcard. A later first does not undo openDir.
  int openDir(const char* dirPath);
  int in(const char* name, int mask, FindEntry* e);

 private:
  struct State;
  State* st;
};

// How many directories the host could not read, or an image held damaged,
// so far in this process (each gave its line and reported nothing). A
// caller that must not act on a partial view of the disk checks it after
// each search: to the search, an unreadable directory looks empty.
int unreadDirs();

// A file of the program's own that host listings leave out, unsaid: the
// script's new file, which is renamed away when the run ends, so a line
// naming it would name nothing. name is a host file name (null forgets
// it); set it before listings that could hold the file are made.
void leaveOutFile(const char* name);

// Drops every cached directory listing (tests that change a tree between
// lookups call this), after the listing threads have ended the listings
// they are making; those they were yet to make are dropped.
void dirCacheReset();

// Lists ahead, on a pool of threads, the directories a run will search,
// given by their DOS paths, in the order given. Searches report exactly
// what they would without it, their "skipping" and "can't read" lines
// included, which each search gives out when it first reaches that
// directory, as it would have. A path that is not a directory, or leads
// through one that cannot be read, is passed over, and so is one on a
// drive whose listings must come in the searches' order (a disk image,
// which tells a cluster two directories share against the later one).
// With one listing thread (listThreads) it does nothing, nor when the
// paths hold a single directory below the drives' roots.
void prefetchDirs(const std::vector<std::string>& dirs);

// Drops the listing threads' work not yet begun and waits for what they
// are doing (a run that is done need not list more).
void prefetchEnd();

// The listing threads, the searching thread among them: TDRDIFF_THREADS
// of the configuration handed over, when it is a number 1 .. kMaxThreads,
// else the host's processor count, at most kDefThreads (configWarnings
// says when it was set to something else). Workers are made only while
// there are more directories waiting than idle workers, so a small tree
// starts few of them.
enum { kDefThreads = 64, kMaxThreads = 64 };
int listThreads();

}  // namespace plat
