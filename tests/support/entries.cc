/*
 * Builds and reads B-tree entries as byte strings: tag, 16-bit key length, key, 16-bit data
 * length, data. Key "AB" with data "xyz" takes 3 + 2 + 2 + 3 = 10 bytes, the data starting at 5 +
 * 2 = 7.
 */
#include "tests/support/entries.h"

#include <algorithm>

#include "btree/btreeint.h"

Bytes keyRec(const std::string& key, uint8_t tag) {
  Bytes r(3 + key.size());
  r[0] = tag;
  putW(&r[1], (uint16_t)key.size());
  std::copy(key.begin(), key.end(), r.begin() + 3);
  return r;
}

Bytes entry(const std::string& key, const std::string& data, uint8_t tag) {
  Bytes e = keyRec(key, tag);
  e.resize(e.size() + 2 + data.size());
  putW(&e[3 + key.size()], (uint16_t)data.size());
  std::copy(data.begin(), data.end(), e.begin() + 5 + key.size());
  return e;
}

std::string keyOf(const uint8_t* e) { return std::string((const char*)e + 3, keyLen(e)); }

std::string dataOf(const uint8_t* e) {
  return std::string((const char*)e + 5 + keyLen(e), dataLen(e));
}
