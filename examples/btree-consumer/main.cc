// btree-consumer: the B-tree library from outside its project. Makes an
// index file, inserts two entries, finds one present and one absent key,
// and closes the tree (a temporary tree: closing deletes its file).
//
//   btree-consumer [FILE]     (default consumer.bt in the working directory)
#include <cstdio>
#include <cstring>
#include <vector>

#include "btree/btree.h"

namespace {

// A key record: tag byte 0, the key's length as a little-endian word, the
// key bytes.
std::vector<uint8_t> keyRec(const char* k) {
  size_t n = std::strlen(k);
  std::vector<uint8_t> r(3 + n);
  r[0] = 0;
  r[1] = (uint8_t)(n & 0xFF);
  r[2] = (uint8_t)(n >> 8);
  std::memcpy(r.data() + 3, k, n);
  return r;
}

uint16_t word(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

void show(bTree& t, const char* k) {
  std::vector<uint8_t> r = keyRec(k);
  // The entry found: the key record, then the data length and the data.
  const uint8_t* e = t.find(r.data());
  if (!e) {
    std::printf("%s: missing\n", k);
    return;
  }
  const uint8_t* d = e + 3 + word(e + 1);
  std::printf("%s: %.*s\n", k, (int)word(d), (const char*)d + 2);
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "consumer.bt";
  bTree t(name, 2048);
  if (!t.create(2048) || !t.open(0, bTree::kModeTemp)) return 1;
  const char* kv[][2] = {{"pear", "green"}, {"apple", "red"}};
  for (auto& p : kv)
    if (!t.insert(keyRec(p[0]).data(), (uint16_t)std::strlen(p[1]), (const uint8_t*)p[1])) return 1;
  show(t, "apple");
  show(t, "pear");
  show(t, "plum");
  return t.close() ? 0 : 1;
}
