/*
 * Builds TDR images in memory for the tests and catches runs that end early. Entries come from
 * tdrEnt or tdrRaw, TdrBuild appends them to its image, and write turns that into bytes for
 * writeBytes to store.
 */
#include "tests/support/tdr_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"
#include "tool/runend.h"

namespace {

void fillPadded(char* dst, size_t n, const std::string& s) {
  std::memset(dst, ' ', n);
  std::memcpy(dst, s.data(), s.size() < n ? s.size() : n);
}

}  // namespace

TdrEntry tdrEnt(const std::string& name, uint8_t attr, uint16_t time, uint16_t date,
                uint32_t size) {
  // Only the first dot splits: "A.B.C" gives name "A" and extension "B.C"; without a dot the
  // extension is blank.
  size_t dot = name.find('.');
  TdrEntry e =
      tdrRaw(name.substr(0, dot), dot == std::string::npos ? "" : name.substr(dot + 1), attr);
  e.time = time;
  e.date = date;
  e.size = size;
  return e;
}

TdrEntry tdrRaw(const std::string& name8, const std::string& ext3, uint8_t attr) {
  TdrEntry e{};
  fillPadded(e.name, 8, name8);
  fillPadded(e.ext, 3, ext3);
  e.attr = attr;
  return e;
}

TdrBuild& TdrBuild::dir(uint16_t level, const std::string& name, uint8_t attr) {
  return dir(level, tdrEnt(name, attr));
}

TdrBuild& TdrBuild::dir(uint16_t level, const TdrEntry& e) {
  TdrDirRecord r{};
  r.level = level;
  r.ent = e;
  // The directory's files start at the current end of the shared file list.
  r.firstFile = (uint16_t)img.files.size();
  img.dirs.push_back(r);
  return *this;
}

TdrBuild& TdrBuild::file(const TdrEntry& e) {
  img.files.push_back(e);
  // Counts toward the last directory added, so a dir() call must come before the first file().
  img.dirs.back().fileCount++;
  return *this;
}

TdrBuild& TdrBuild::file(const std::string& name, uint8_t attr, uint16_t time, uint16_t date,
                         uint32_t size) {
  return file(tdrEnt(name, attr, time, date, size));
}

void TdrBuild::write(const std::string& path, size_t cut) const {
  std::vector<uint8_t> b = bytes();
  if (cut < b.size()) b.resize(cut);
  writeBytes(path, b);
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& b) {
  writeText(path, std::string(b.begin(), b.end()));
}

int runEndOf(const std::function<void()>& step, std::string* err) {
  // Stays -1 unless step throws RunEnd, whose code replaces it.
  int code = -1;
  testing::internal::CaptureStderr();
  try {
    step();
  } catch (const RunEnd& e) {
    code = e.code;
  }
  *err = testing::internal::GetCapturedStderr();
  return code;
}
