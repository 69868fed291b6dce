// The script reader and tdrapply's engine on any bytes.
//
// Input: one byte choosing the tape (0: \BACKUP with files, a subtree and
// a read-only file; 1: no directory record at all; 2: a root named TAPE;
// 3: the TDR file's bytes follow, their count in two bytes, little-endian,
// first), then the script. The disk is the fuzzers' shared tree (fuzz_run.h), on
// every drive; a copy or copydir line whose disk path has no drive is read
// but not carried out, as it would walk the host's own root.
//
// What must hold, besides no crash, leak or sanitizer report:
// - the lines nextLine gives and their ends cover the input exactly;
// - a line readScriptLine takes is made again, byte for byte, from its
//   word, paths and suffix;
// - a script that fits writes a TDR file that reads back with as many
//   entries as the tape after holds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_run.h"
#include "tool/apply.h"
#include "tool/scriptread.h"
#include "tool/tdrwrite.h"

namespace {

TdrEntry ent(const char* name, uint8_t attr, uint32_t size = 0) {
  TdrEntry e{};
  std::memset(e.name, ' ', 8);
  std::memset(e.ext, ' ', 3);
  if (*name) setName83(&e, name);
  e.attr = attr;
  e.size = size;
  return e;
}

TdrDirRecord dir(uint16_t level, const char* name, const TdrImage& img) {
  TdrDirRecord r{};
  r.level = level;
  r.ent = ent(name, 0x10);
  r.firstFile = (uint16_t)img.files.size();
  return r;
}

void add(TdrImage* img, const char* name, uint8_t attr, uint32_t size) {
  img->files.push_back(ent(name, attr, size));
  img->dirs.back().fileCount++;
}

std::string tapeFile(int which) {
  static std::string names[3];
  if (!names[which].empty()) return names[which];
  TdrImage img;
  if (which != 1) {
    img.dirs.push_back(dir(0, which == 2 ? "TAPE" : "", img));
    img.dirs.push_back(dir(1, "BACKUP", img));
    add(&img, "F.TXT", 0x20, 3);
    add(&img, "R.TXT", 0x21, 9);
    img.dirs.push_back(dir(2, "SUB", img));
    add(&img, "G.TXT", 0x20, 2);
    img.dirs.push_back(dir(3, "DEEP", img));
    img.dirs.push_back(dir(2, "OLD", img));
    add(&img, "X.DAT", 0x20, 100);
  }
  names[which] = fuzzWorkDir() + "/tape" + std::to_string(which) + ".tdr";
  fuzzCheck(tdrWriteFile(names[which].c_str(), img), "set-up: tape", names[which]);
  return names[which];
}

uint64_t entriesThere(const Tape& t) {
  uint64_t n = 0;
  for (const TapeNode& x : t.nodes) n += x.isThere;
  return n;
}

int load(const std::string& name, Tape* t) {
  TdrReader rd;
  int opened;
  std::string why;
  int ok = tdrOpenFile(&rd, name.c_str(), &opened) && loadTape(&rd, t, &why);
  if (opened) tdrClose(&rd);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzSetUp();
  if (size < 1) return 0;
  std::string tdr;
  size_t at = 1;
  if (data[0] % 4 == 3) {
    if (size < 3) return 0;
    size_t n = std::min<size_t>(data[1] | (size_t)data[2] << 8, size - 3);
    tdr = fuzzWorkDir() + "/input.tdr";
    fuzzWrite(tdr, std::string((const char*)data + 3, n));
    at = 3 + n;
  } else {
    tdr = tapeFile(data[0] % 4);
  }
  std::string text((const char*)data + at, size - at);

  FILE* sink = std::fopen("/dev/null", "w");
  fuzzCheck(sink != nullptr, "open /dev/null");
  ApplyRun run;
  run.scriptName = "fuzz";
  run.err = sink;
  if (!load(tdr, &run.tape)) {
    fuzzCheck(data[0] % 4 == 3, "a made tape does not load", tdr);
    std::fclose(sink);
    return 0;
  }
  size_t pos = 0, start, len, covered = 0;
  int stopped = 0;
  for (uint64_t no = 1; !stopped && nextLine(text, &pos, &start, &len); no++) {
    fuzzCheck(start == covered, "a line does not start where the last ended");
    size_t end = start + len;
    if (end < text.size() && text[end] == '\r') end++;
    if (end < text.size() && text[end] == '\n') end++;
    fuzzCheck(end == pos, "a line's end is not where the next begins");
    covered = pos;
    ScriptLine l;
    if (readScriptLine(text.data() + start, len, &l)) {
      std::string again = kScriptWords[l.cmd].word;
      again += " ";
      if (kScriptWords[l.cmd].fromDisk) again += l.disk + " ";
      again += kTapePrefix + l.tape + l.suffix;
      fuzzCheck(again == text.substr(start, len), "a line read is not made again", again);
      const std::string& d = l.disk;
      int drive = d.size() >= 2 && d[1] == ':' && ((d[0] | 0x20) >= 'a' && (d[0] | 0x20) <= 'z');
      if (kScriptWords[l.cmd].fromDisk && !drive) continue;
    }
    stopped = applyLine(&run, no, text.data() + start, len) < 0;
  }
  if (!stopped) fuzzCheck(covered == text.size(), "the lines do not cover the script");
  printSummary(sink, run, "fuzz.tdr");
  printChanges(sink, run);
  std::fclose(sink);
  if (!stopped && run.code == kApplyOk) {
    std::string out = fuzzWorkDir() + "/after.tdr";
    std::string why;
    if (writeTape(run.tape, out.c_str(), &why)) {
      Tape back;
      fuzzCheck(load(out, &back), "the tape after does not load");
      uint64_t want = entriesThere(run.tape) - (run.tape.nodes[0].isThere ? 1 : 0);
      uint64_t got = back.nodes.size() - 1;
      fuzzCheck(want == got, "the tape after lost or gained entries",
                std::to_string(want) + " against " + std::to_string(got));
    }
  }
  return 0;
}
