/*
 * Lists files by identity rather than by path, so another name for a noted file is still
 * recognised.
 */
#include "tool/runfiles.h"

void RunFiles::note(const plat::FileId& id, const std::string& what) {
  files.push_back(File{id, what});
}

void RunFiles::noteStream(FILE* f, const std::string& what) {
  plat::StreamFile sf;
  // A stream that yields no identity is not noted, so at cannot match it.
  if (plat::streamFile(f, &sf)) note(sf.id, what);
}

const char* RunFiles::at(const plat::FileId& id) const {
  for (const File& f : files)
    if (plat::sameFile(f.id, id)) return f.what.c_str();
  return nullptr;
}
