// Scratch directories and whole files, for every test.
#pragma once

#include <string>

// A fresh empty directory under the system's temporary directory, named
// from prefix; removed with its contents (read-only entries too) by the
// destructor. Made the working directory for its life when enter is set.
// path is "" when none could be made. Host separators are '/'.
struct ScratchDir {
  std::string path;

  explicit ScratchDir(const char* prefix = "tdrtest", bool enter = false);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }

 private:
  std::string old;  // the working directory before, when entered
};

// A whole file as a string ("" when missing), and a file made (or
// emptied) to hold exactly bytes.
std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& bytes);
