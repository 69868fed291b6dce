// Writing TDR files (layout in tdr.cc), for tdrmake and the tests.
//
// The file is laid out as header, directory area, file-entry area; the
// fields tdrdiff does not read are written as zeros.
#pragma once

#include <string>
#include <vector>

#include "tool/tdr.h"

struct TdrImage {
  std::vector<TdrDirRecord> dirs;  // tree order, dirs[0] the root at level 0
  std::vector<TdrEntry> files;     // at most 65536: indexes are 16-bit
};

// Fills e's name and extension from a DOS name ("F.TXT", "README", "A.B"):
// 1 when it is a DOS name (plat::isDosName) that fits 8.3 (name 1-8
// bytes, at most one '.', extension 0-3 bytes) and that makeTapeName reads
// back as it is (no blank ending either part or beginning the extension),
// else 0.
int setName83(TdrEntry* e, const std::string& name);

// The file's bytes: header, directory area, file-entry area.
std::vector<uint8_t> tdrBytes(const TdrImage& img);
// 1, or 0 when the file cannot be written or the image does not fit.
// Without overwrite, a file name already names (a link included) is not
// written: a TDR file may be the only copy of a tape's directory. With it,
// a file there is replaced only by a whole new one (what a link leads to;
// a device is written as it is). A new file that cannot be written whole
// is removed again.
int tdrWriteFile(const char* name, const TdrImage& img, int overwrite = 1);
