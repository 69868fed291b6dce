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

// A key record of k: the form find and insert take keys in.
std::vector<uint8_t> keyRec(const char* k) {
  uint16_t n = (uint16_t)std::strlen(k);
  std::vector<uint8_t> r(kKeyHdr + n);
  keyRecord(r.data(), k, n);
  return r;
}

void show(bTree& t, const char* k) {
  const uint8_t* e = t.find(keyRec(k).data());
  if (!e) {
    std::printf("%s: missing\n", k);
    return;
  }
  uint16_t n;
  const uint8_t* d = entryData(e, &n);
  std::printf("%s: %.*s\n", k, (int)n, (const char*)d);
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
