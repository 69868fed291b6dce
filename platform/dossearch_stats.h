// Counters of the host calls made by the directory search, so tests can
// pin its cost as a count (one listing per directory, one stat per entry, a read
// per directory cluster or FAT sector)
// rather than a timing. Internal to platform/ and its tests.
#pragma once

#include <cstdint>

namespace plat {

struct DirSearchStats {
  uint64_t listings;  // directories opened and read (opendir .. closedir)
  uint64_t stats;     // entries stat'ed (links followed)
  uint64_t reads;     // reads of disk images (boot sectors, FAT sectors, directory clusters)
};

// The counts since the process started; dirCacheReset does not clear them.
DirSearchStats dirSearchStats();

}  // namespace plat
