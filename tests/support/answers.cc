/*
 * Looks up each key through a record holding just that key, and copies the found data out before
 * the next find.
 */
#include "tests/support/answers.h"

#include <cstdint>

Model answers(bTree& t, const std::vector<std::string>& keys) {
  Model m;
  for (const std::string& k : keys) {
    std::vector<uint8_t> rec(kKeyHdr + k.size());
    keyRecord(rec.data(), k.data(), (uint16_t)k.size());
    const uint8_t* e = t.find(rec.data());
    uint16_t n = 0;
    const uint8_t* d = e ? entryData(e, &n) : nullptr;
    m[k] = e ? std::string((const char*)d, n) : "";
  }
  return m;
}
