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
};

// The host text the drive of the DOS path p (len bytes) is mapped from,
// with *at set to where the path goes on after the drive.
const char* driveBase(const char* p, size_t len, size_t* at);

// The drive a host text maps: a directory (or nothing there), a disk
// image file, or "FILE@N" for the N-th volume of one. A bad image gives its
// line once and a drive without a root.
Drive& driveFor(const std::string& base);

// The listing of the drive's root, made at its first call; rootList is
// its use by a search.
const ListRef& rootOf(const std::string& base);
const ListRef& rootList(const std::string& base);

// Forgets every drive (and so every listing); dirCacheReset's.
void dropDrives();

}  // namespace plat
