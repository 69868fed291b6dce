// The drive mapping of the directory search: which host text a DOS
// path's drive stands for (the configuration handed over, else the
// host's own), and the drive that text maps (dossearch.h has the rules).
// Internal to platform/.
#pragma once

#include <cstddef>
#include <string>

#include "platform/dircache.h"
#include "platform/drive.h"

namespace plat {

// A mapped drive: its backend and the listing of its root.
struct Drive {
  DriveRef drv;
  bool there = false;    // its root directory exists
  std::string rootPath;  // the root's DirLoc::path
  ListRef root;
  std::string fault;  // why it has nothing on it, a line for standard error; or empty
  bool said = false;  // fault given out
};

// The host text the drive of the DOS path p (len bytes) is mapped from,
// with *at set to where the path goes on after the drive. A letter the
// host has no drive of its own for (any, on POSIX) and the configuration
// does not map gives a text no mapping can hold (it begins with a NUL): a
// drive with nothing on it. Valid until the next useHostConfig.
const std::string& driveBase(const char* p, size_t len, size_t* at);

// The drive a host text maps: a directory (or nothing there), a disk
// image file, or "FILE@N" for the N-th volume of one. An unmapped drive, a
// bad volume number or a bad image gives its line once and a drive
// without a root.
Drive& driveFor(const std::string& base);
// The same, its line not given out (driveFor gives it at the drive's first
// use by a search).
Drive& makeDrive(const std::string& base);

// The listing of the drive's root, made at its first call; rootList is
// its use by a search.
const ListRef& rootOf(const std::string& base);
const ListRef& rootList(const std::string& base);

// Forgets every drive (and so every listing); dirCacheReset's.
void dropDrives();

}  // namespace plat
