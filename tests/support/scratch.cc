/*
 * Ties a scratch directory's life to an object, and reads and writes whole files in binary mode,
 * so line ends stay as they are.
 */
#include "tests/support/scratch.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/host.h"

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const char* prefix, bool enter) : path(makeScratch(prefix)) {
  if (!enter || path.empty()) return;
  old = fs::current_path().string();
  fs::current_path(path);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Leave the directory before removing it; old is empty when it was never entered.
  if (!old.empty()) fs::current_path(old, ec);
  removeTree(path);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), (std::streamsize)bytes.size());
}
