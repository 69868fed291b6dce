// The command line and indirect files on any bytes. An input is fields
// split at NUL bytes: the first is the content of the indirect file "ind",
// the rest are the arguments (so -x@ind reads it). The working directory
// also holds "t.tdr", a tape of the scratch disk as \BACKUP, and "out",
// an earlier script. Inputs naming a host path ('/') or a disk directory
// without a drive (the host's root) are passed over: every drive is the
// scratch disk.
//
// Whatever the run: exit 0, 1 or 255; no index left; the TDR file and an
// indirect file read are unchanged (an out-file naming one is refused); a
// failed run leaves "out" empty or, under -a, as it was; a finished one
// writes only lines tdrdiff writes.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_run.h"
#include "tool/names.h"
#include "tool/tdrwrite.h"

namespace {

std::string tape;

void makeTape() {
  TdrImage img;
  auto ent = [](const char* name, uint8_t attr, uint32_t size) {
    TdrEntry e{};
    setName83(&e, name);
    e.attr = attr;
    e.time = (uint16_t)(7 << 11 | 8 << 5 | 5);
    e.date = (uint16_t)(40 << 9 | 5 << 5 | 6);
    e.size = size;
    return e;
  };
  auto dir = [&](uint16_t level, const char* name, uint16_t first, uint16_t count) {
    TdrDirRecord r{};
    r.level = level;
    r.ent = ent(name, 0x10, 0);
    r.firstFile = first;
    r.fileCount = count;
    img.dirs.push_back(r);
  };
  TdrDirRecord root{};  // the tape root: a blank name
  std::memset(root.ent.name, ' ', sizeof root.ent.name);
  std::memset(root.ent.ext, ' ', sizeof root.ent.ext);
  root.ent.attr = 0x10;
  img.dirs.push_back(root);
  dir(1, "BACKUP", 0, 3);
  img.files.push_back(ent("F.TXT", 0x20, 3));
  img.files.push_back(ent("GONE.TXT", 0x21, 9));
  img.files.push_back(ent("LOWER.TXT", 0x20, 1));
  dir(2, "SUB", 3, 1);
  img.files.push_back(ent("G.TXT", 0x20, 5));
  dir(3, "DEEP", 4, 1);
  img.files.push_back(ent("H.TXT", 0x21, 0));
  dir(2, "OLD", 5, 0);
  fuzzCheck(tdrWriteFile("t.tdr", img) == 1, "set-up: t.tdr");
  tape = fuzzRead("t.tdr");
}

// The files a run may have made in the working directory go, so the next
// run starts from the same place.
void clearWork() {
  DIR* d = opendir(".");
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n != "t.tdr") names.push_back(n);
  }
  closedir(d);
  for (const std::string& n : names) unlink(n.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzSetUp();
  fuzzEnter();
  makeTape();
  fuzzLeave();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; i++)
    if (data[i] == 0)
      fields.emplace_back();
    else
      fields.back() += (char)data[i];
  std::vector<std::string> args(fields.begin() + 1, fields.end());
  // The options as the driver reads them; the first other argument is the
  // disk directory.
  size_t i = 0;
  int append = 0;
  std::vector<std::string> indirect;
  for (; i < args.size() && args[i][0] == '-'; i++) {
    if (args[i][1] == 'a') append = 1;
    if (args[i][1] == 'x' && args[i][2] == '@') indirect.push_back(args[i].substr(3));
  }
  for (const std::string& a : args)
    if (a.find('/') != std::string::npos) return -1;
  if (i < args.size()) {
    const std::string& disk = args[i];
    if (disk.size() < 2 || disk[1] != ':') return -1;
  }
  fuzzEnter();
  clearWork();
  fuzzWrite("ind", fields[0]);
  fuzzWrite("out", "OLD\r\n");
  if (fuzzRead("t.tdr") != tape) fuzzWrite("t.tdr", tape);
  int code = fuzzRun(args);
  fuzzCheckNoIndex();
  const int positional = i + 4 <= args.size();
  if (positional && args[i + 1] == "t.tdr")
    fuzzCheck(fuzzRead("t.tdr") == tape, "the TDR file changed");
  for (const std::string& n : indirect)
    if (n == "ind") fuzzCheck(fuzzRead("ind") == fields[0], "the indirect file changed");
  if (positional && args[i + 3] == "out") {
    std::string script = fuzzRead("out");
    if (code != 0) {
      fuzzCheck(script == (append ? "OLD\r\n" : "") || script == "OLD\r\n",
                "a failed run left a script", script);
    } else if (args[i + 1] == "t.tdr") {
      if (append) {
        fuzzCheck(script.compare(0, 5, "OLD\r\n") == 0, "-a lost the earlier script", script);
        script = script.substr(5);
      }
      // The arguments as the run takes them: in its code page, upper-cased
      // by it (a byte above 0x7F is a letter of the page).
      std::string disk = dosArgPath(args[i]), tdrDir = dosArgPath(args[i + 2]);
      if (!tdrDir.empty() && tdrDir.back() == '\\') tdrDir.pop_back();
      fuzzCheckScript(script, tdrDir, disk);
    }
  }
  fuzzLeave();
  return 0;
}
