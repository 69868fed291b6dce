// The kept-files index as the two passes see it.
//
// KeptKey, the key record of one relative path:
//   0  1  tag, always 0 (the tree never reads it)
//   1  2  keyLen n, little-endian
//   3  n  the relative path with its leading '\', no end-of-string byte
// Entries carry no data.
//
// The index stores a path's key only up to kMaxKeptKey bytes: a page slot
// holds the prefix a key shares with its neighbour in one byte, and an
// entry must fit a quarter page. No DOS path comes near that; the longer
// paths a host tree can hold are kept in memory beside the index, so they
// are neither lost nor copied again.
#include "tool/kept.h"

#include <cstring>

#include "btree/btree.h"

void makeKeptKey(const char* relPath, size_t n, std::vector<uint8_t>* key) {
  key->resize(kKeyHdr + n);
  keyRecord(key->data(), relPath, (uint16_t)n);
}

int KeptFiles::keep(const char* relPath) {
  size_t n = std::strlen(relPath);
  if (n > kMaxKeptKey) {
    longPaths.insert(relPath);
    return 1;
  }
  makeKeptKey(relPath, n, &keyRec);
  return set->keptIndex->insert(keyRec.data(), 0, keyRec.data()) != 0;
}

int KeptFiles::has(const char* relPath) {
  size_t n = std::strlen(relPath);
  if (n > kMaxKeptKey) return longPaths.count(relPath) != 0;
  makeKeptKey(relPath, n, &keyRec);
  if (set->keptIndex->find(keyRec.data())) return 1;
  // Every failure of the index ends the run, so any code is this find's.
  return set->keptIndex->error() ? -1 : 0;
}
