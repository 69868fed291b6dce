// A drive's backend: the one piece of the directory search that knows what
// kind of disk a drive is. Internal to platform/.
//
// Everything a search does beyond listing one directory is done once, in
// dossearch.cc, for every kind of drive: the drive mapping, splitting a
// path into components, the listing cache (one listing per directory for
// the life of the process), the lookup of one component, the wildcard and
// mask rules, and the count of unreadable directories. A backend lists.
//
// Contract of a backend:
// - list(d, out) reads the directory d once and fills out:
//   - ents: every entry a search may see, in the order searches report
//     them. A backend decides that order (a host directory: byte order of
//     the reported names; a disk image: directory order). Names are
//     reported as they are (no upper-casing is done above the backend).
//     "." and ".." may be present; no lookup of a path component ever
//     finds them, so a path cannot climb above its drive.
//   - chain: d.above followed by d's own DirId, so the listings of its
//     subdirectories can tell a loop.
//   - warn: lines for standard error (no '\n'), printed once, in order,
//     when a search first uses the listing (whichever thread made it).
//   - nameWarn: the lines about entries that have no DOS name (left out),
//     printed once, in order, when a search with a wildcard first runs
//     over the listing: those entries are what such a search leaves out,
//     while a directory only passed through on the way to another (the
//     host directories above a tree) says nothing of them. When both come
//     at once they are printed as one run, merged in order.
//   It returns 1 when the directory was read; 0 when it is not there (no
//   line: a missing drive directory or a path that vanished); -1 when it
//   exists but cannot be read, or is damaged, with warn holding the one
//   line that says so. The caller counts a -1 as an unreadable directory;
//   such a listing reports nothing.
// - sub(d, chain, e) names the subdirectory e of d (an entry of its
//   listing with the directory bit); chain is d's listing's chain.
// - Listing is the backend's only job and it may run on several threads at
//   once, for different directories or the same one: list and sub are
//   const and keep no mutable state outside a lock. A backend is immutable
//   once made (its drive opened), apart from such guarded caches. The
//   cache above the backends (dossearch.cc) calls them from its listing
//   threads (prefetchDirs) as well as from the searching thread; the
//   counters below may be bumped from any of them.
// - Names are in the run's code page (tapePage). A host directory entry
//   whose host name has no DOS name there may still be listed with an
//   empty name and not shown: a path typed on the host (the directories
//   above a tree) can name it, nothing else.
// - A lookup of a path component (dircache.cc: lookup) finds the entry the
//   listing reports under the component's DOS name: the component's bytes
//   upper-cased with the code page's map (a tape name, a reported name),
//   else, when it is UTF-8, converted to the page (an argument typed on a
//   UTF-8 terminal). Of entries with that name it is the one shown (the
//   first in listing order when several are, as on an image). A component
//   with no DOS name finds an entry with none whose host name equals it
//   with a-z upper-cased on both sides, byte for byte equal first, else the
//   first in listing order. Entries not shown are found by a lookup only,
//   never by a wildcard search.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// A directory's identity for loop checks, in the backend's own terms
// (a host directory: device and inode; an image: first cluster).
struct DirId {
  uint64_t a;
  uint64_t b;
};

// leaveOutFile's file for the host listings: its last name component
// ("" when none is set) and its identity, as fileIdOf gives it.
struct OwnFile {
  std::string base;
  DirId id;
};
const OwnFile& ownFile();

struct DirEnt {
  std::string name;  // reported name, what a lookup compares with; empty: no DOS name
  std::string host;  // the backend's own name for it when not name (host directory), else empty
  uint8_t attr;
  bool shown;  // reported by wildcard searches
  uint16_t time;
  uint16_t date;
  uint32_t size;
  uint64_t at;  // the backend's own way to reach a subdirectory, opaque above it
};

// The backend's own name of an entry (its reported name when it has none).
inline const std::string& hostName(const DirEnt& e) { return e.host.empty() ? e.name : e.host; }

// Where a directory is: what the backend needs to read it.
struct DirLoc {
  std::string path;          // a host path, or the directory's path in an image (for messages)
  uint64_t at = 0;           // as DirEnt::at of the entry it was reached by; 0 for a drive's root
  std::vector<DirId> above;  // the directories above it, the drive's root first
};

struct Listing {
  std::vector<DirEnt> ents;
  std::vector<DirId> chain;
  std::vector<std::string> warn;
  std::vector<std::string> nameWarn;
};

class DriveBackend {
 public:
  virtual ~DriveBackend() = default;
  virtual int list(const DirLoc& d, Listing* out) const = 0;
  virtual DirLoc sub(const DirLoc& d, const std::vector<DirId>& chain, const DirEnt& e) const = 0;
  // 1 when what list gives for a directory does not depend on which
  // directories were listed before it: then listings may be made ahead, in
  // any order, on several threads (prefetchDirs). 0: only as searches
  // reach them, so a run says the same things with any number of threads.
  virtual int orderFree() const { return 1; }
};

typedef std::shared_ptr<const DriveBackend> DriveRef;

// The host's own, in its *_posix.cc (or *_win32.cc) file.
//
// The host text an unmapped drive stands for (letter 'A'..'Z'; 0 for a
// path without a drive): on Windows the drive itself (C:\ for C), and the
// current drive's root for no drive; on POSIX the host root "/" for no
// drive, and null for a letter: the host has no such drive.
const char* hostBase(char letter);

// What a host path names: 0 nothing (or something else), 1 a directory,
// 2 a regular file. Symbolic links are followed.
int hostKind(const std::string& path);

// Puts the zone the host's local times are shown in (TZ: set, and its
// text) in force for the listings made from now on (useHostConfig's).
void useZone(bool set, const std::string& tz);

// The host directory backend (one for every drive: the drive's host
// directory is its root's DirLoc::path). Listing a directory that does not
// exist reports nothing, as a missing directory.
DriveRef hostDrive();

// The disk image backend over FAT volume vol (1, 2, ...) of the image
// file, opened read-only through env() (which must outlive it: tests that
// swap the Env drop the drives first). Null with *err set (one line naming
// the image and the fault, no '\n') when the file holds no such volume.
DriveRef imageDrive(const std::string& file, int vol, std::string* err);

// For a host directory's listing, whose names may upper-case alike: of
// entries with the same reported name, marks shown only one: the first
// whose host name is spelled as that name (already upper case, in UTF-8
// or in the page's bytes), else the first in listing order; adds for each
// other one the line "skipping 'P': same DOS name as 'Q'" (P and Q the two
// entries' paths as shown gives them), then sorts warn and nameWarn each.
// Entries with no DOS name are left as they are. A backend's list calls it
// last; a disk image reports every entry, as DOS does.
void oneEntryPerName(Listing* out, const std::function<std::string(const DirEnt&)>& shown);

// Counters behind dossearch_stats.h that a backend bumps (the listings
// are counted above it, one per list call).
void countStat();
void countRead();

}  // namespace plat
