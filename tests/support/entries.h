// Entries and key records as byte strings, for the B-tree tests (layout in
// btree/btreeint.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// tag, keyLen, key bytes.
Bytes keyRec(const std::string& key, uint8_t tag = 0);
// A complete entry: the key record, dataLen and the data.
Bytes entry(const std::string& key, const std::string& data, uint8_t tag = 0);
std::string keyOf(const uint8_t* e);   // the key bytes an entry stores
std::string dataOf(const uint8_t* e);  // its data
