// Tape pass: the entry check of the TDR walk (contract in passes.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/env.h"
#include "tool/names.h"
#include "tool/passes.h"
#include "tool/run.h"
#include "tool/runend.h"
#include "tool/tapewalk.h"

namespace {

void progress(Run& run, const char* relPath, uint8_t a) {
  int32_t now = plat::clockSeconds();
  if (now == run.tape.lastProgress) return;
  run.tape.lastProgress = now;
  if (!run.set.verbose) return;
  // Padded to 65 characters, not bytes, so it covers the line before.
  std::string shown = plat::tapePage().toUtf8(relPath);
  size_t chars = 0;
  for (unsigned char c : shown) chars += (c & 0xC0) != 0x80;
  if (chars < 65) shown.append(65 - chars, ' ');
  std::printf("%s %s\r", attrLetters(a).c_str(), shown.c_str());
  std::fflush(stdout);
}

const uint8_t kAttrBits = 0xFF & ~plat::kAttrArch;  // the archive bit aside

int unchangedOnDisk(Run& run, const char* relPath, const TdrEntry* e) {
  TapePassState& st = run.tape;
  const std::string& diskDir = run.set.diskDir;
  const char* name = std::strrchr(relPath, '\\') + 1;
  size_t dirLen = (size_t)(name - 1 - relPath);
  if (!st.search || st.dir.compare(0, std::string::npos, relPath, dirLen) != 0) {
    if (!st.search) st.search = std::make_shared<plat::DirSearch>();
    st.dir.assign(relPath, dirLen);
    std::string dp = diskDir + bareRel(st.dir.c_str());
    st.search->openDir(dp.c_str());
  }
  plat::FindEntry f;
  int hit = st.search->in(name, plat::kFindMask, &f);
  if (plat::unreadDirs()) checkDiskRead(run.set, (diskDir + bareRel(relPath)).c_str());
  if (!hit) return 0;
  if ((f.attr & kAttrBits) != (e->attr & kAttrBits)) return 0;
  if (e->attr & plat::kAttrDir) return 1;
  return f.size == e->size && f.date == e->date && f.time == e->time;
}

}  // namespace

int checkTapeEntry(Run& run, const char* relPath, const TdrEntry* e) {
  if (!*relPath) return 0;
  if (run.excl.match(bareRel(relPath))) return 0;
  progress(run, relPath, e->attr);
  if (unchangedOnDisk(run, relPath, e)) {
    // Kept as the disk pass spells it: DOS names are case-blind, and the
    // disk's come upper case. The script keeps the tape's own spelling.
    std::string& key = run.tape.key;
    key = relPath;
    plat::tapePage().upCase(key);
    if (!run.kept.keep(key.c_str()))
      fatalError("bTree insert error on '%s'\n", plat::tapePage().toUtf8(relPath).c_str());
    return 0;
  }
  if (e->attr & plat::kAttrDir) {
    if (!run.set.noDelete && !run.tape.namesake) run.script.removeDir(relPath);
    return 1;
  }
  if (run.tape.namesake) return 0;
  // The AVD log's blank is put there to keep it out of the script: a line
  // left out on purpose, not one to warn of.
  const char* name = std::strrchr(relPath, '\\');
  if (isAvdLog(e) && !std::memchr(relPath, ' ', (size_t)(name - relPath))) return 0;
  if (!run.set.noDelete) run.script.removeFile(relPath, e->attr);
  return 0;
}

void tapePass(Run& run) {
  if (walkTapeDirs(run, checkTapeEntry)) return;
  const std::string& d = run.set.tdrDir;
  // The tape software could make no such directory, nor copy into it.
  std::string file = tapeFileInTheWay(run);
  if (!file.empty())
    fatalError("bad tape directory '%s': '%s' is a file on the tape\n", shownName(d).c_str(),
               shownName(file).c_str());
  run.script.makeDir();
  std::fprintf(stderr,
               "tape directory '%s' is not on the tape: the script makes it and copies the whole "
               "disk directory\n",
               d.empty() ? "\\" : shownName(d).c_str());
}
