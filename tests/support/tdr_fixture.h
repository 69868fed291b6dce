// Test helpers for the tool: TDR files built entry by entry (well-formed or
// not), scratch directories, whole files as strings, and running a program
// with its output captured.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/host.h"
#include "tests/support/scratch.h"
#include "tool/tdrwrite.h"

// An entry named "NAME.EXT" (split at the first '.', blank padded; longer
// parts are cut to 8 and 3 bytes, so any raw name can be made).
TdrEntry tdrEnt(const std::string& name, uint8_t attr, uint16_t time = 0, uint16_t date = 0,
                uint32_t size = 0);
// An entry from its raw 8 name and 3 extension bytes (blank padded).
TdrEntry tdrRaw(const std::string& name8, const std::string& ext3, uint8_t attr);

// A TDR image in tree order: dir() adds a directory record whose files are
// the ones file() adds after it.
struct TdrBuild {
  TdrImage img;
  TdrBuild& dir(uint16_t level, const std::string& name, uint8_t attr = 0x10);
  TdrBuild& dir(uint16_t level, const TdrEntry& e);
  TdrBuild& file(const TdrEntry& e);
  TdrBuild& file(const std::string& name, uint8_t attr = 0x20, uint16_t time = 0, uint16_t date = 0,
                 uint32_t size = 0);
  std::vector<uint8_t> bytes() const { return tdrBytes(img); }
  // Writes the file, cut to its first cut bytes when cut is given.
  void write(const std::string& path, size_t cut = (size_t)-1) const;
};

// writeText for bytes held as a vector.
void writeBytes(const std::string& path, const std::vector<uint8_t>& b);

// Runs step, a part of a run that must stop as a failing run does (by
// RunEnd): its exit code, and what it wrote to standard error in *err;
// -1 when it went on to its end.
int runEndOf(const std::function<void()>& step, std::string* err);
