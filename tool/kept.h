// The kept-files index as the two passes see it: the paths the tape pass
// found unchanged on disk, which the disk pass must not copy again. Paths
// longer than kMaxKeptKey are kept in memory beside the index (key layout
// and why in kept.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tool/settings.h"

enum { kMaxKeptKey = 255 };

// The key record of relPath, n bytes long.
void makeKeptKey(const char* relPath, size_t n, std::vector<uint8_t>* key);

struct KeptFiles {
  explicit KeptFiles(const RunSettings* s) : set(s) {}

  const RunSettings* set;  // its keptIndex: the run's temporary tree, while it is open
  std::set<std::string> longPaths;
  std::vector<uint8_t> keyRec;  // the key being built

  // 1, or 0 when the index failed (it has reported why).
  int keep(const char* relPath);
  // 1 when the path was kept, 0 when not, -1 when the index failed (it
  // has reported why): a path it could not look up is not known to be
  // new.
  int has(const char* relPath);
};
