// The files a run reads (the TDR file, indirect files) and the index it
// makes, so the command script can be refused when it names one of them:
// writing it would destroy what the run reads.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/fileid.h"

struct RunFiles {
  struct File {
    plat::FileId id;
    std::string what;  // how a message names the file
  };
  std::vector<File> files;

  void note(const plat::FileId& id, const std::string& what);
  void noteStream(FILE* f, const std::string& what);
  // The description of the noted file that id is, or null.
  const char* at(const plat::FileId& id) const;
};
