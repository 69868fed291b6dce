#include "tool/driver.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "btree/btree.h"
#include "platform/brk.h"
#include "platform/config.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/env.h"
#include "platform/fileid.h"
#include "platform/isdir.h"
#include "tool/exclude.h"
#include "tool/passes.h"
#include "tool/script.h"
#include "tool/settings.h"
#include "tool/tdr.h"
#include "tool/version.h"

const char kUsage[] =
    "Usage: tdrdiff [-cx] disk-directory tdr-file tdr-dir out-file\n"
    "\t-xdir - exclude path (specify relative path)\n"
    "\t        for indirect file use @filename\n"
    "\t-c - don't delete files from the tape\n"
    "\t-a - append commands to output file\n"
    "\t-s - silent\n"
    "\n"
    "\terrorlevel 0 -> everything ok\n";

namespace {

int usage() {
  std::fputs(kUsage, stdout);
  return 1;
}

const char kIndexName[] = "S Y N C. BT";

TdrReader tdrRd;

// Hands the directories both passes will search to the listing threads:
// those of the tape directories, in the order the tape pass takes them.
// The disk pass enters only directories kept by the tape pass, all of them
// among these, so the rest of the disk tree (new directories, copied
// whole) is never listed.
void listAhead() {
  if (plat::listThreads() <= 1) return;
  std::vector<std::string> dirs;
  walkTapeDirs(&tdrRd, runSet.tdrDir, nullptr, &dirs);
  for (std::string& d : dirs) d = runSet.diskDir + bareRel(d.c_str());
  plat::prefetchDirs(dirs);
}

void closeTrees() { bTree::closeAll(); }

std::thread::id runThread;  // the passes' own thread
std::atomic<int> outOfMemoryMet(0);

// Any thread may run out of memory; the first to meet it says so, once.
// The passes' own thread ends the run as every fatal error does. A listing
// thread cannot clean up the passes' state under them: it ends the process
// at once, as a break does (the index's name removed, the script cut
// back), with the same code; so does the passes' thread when its own
// clean-up fails again. Any other thread waits for the end under way. The
// handler stays in place throughout, so no thread is left to abort.
void outOfMemory() {
  int mine = std::this_thread::get_id() == runThread;
  int before = outOfMemoryMet.exchange(mine ? 1 : 2);  // 0: none yet; 1, 2: whose
  if (!before && mine) fatalError("out of memory\n");
  if (!before) plat::sigWrite("out of memory\n");
  if (!before || (before == 1 && mine)) plat::sigExit(255);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// A run starts from nothing, also when a harness runs many in one process.
void freshRun() {
  runSet = RunSettings();
  exclReset();
  keptReset();
  forgetRunFiles();
}

}  // namespace

int tdrdiffMain(int argc, char** argv) {
  freshRun();
  runThread = std::this_thread::get_id();
  outOfMemoryMet = 0;
  std::set_new_handler(outOfMemory);
  plat::ignoreWriteSignals();
  plat::useHostConfig(plat::readHostConfig());
  std::printf("Synchronize arvid tape. Version " TDRDIFF_VERSION_MM ".\n");
  int append = 0;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i++) {
    const char* a = argv[i];
    switch (a[1]) {
      case 'a':
        append = 1;
        break;
      case 'c':
        runSet.noDelete = 1;
        break;
      case 's':
        runSet.verbose = 0;
        break;
      case 'x':
        if (a[2] == '@')
          readIndirect(a + 3);
        else
          addExclusion(a + 2);
        break;
      default:
        return usage();
    }
  }
  if (argc - i < 4) return usage();
  runSet.diskDir = argv[i];
  const char* tdrFile = argv[i + 1];
  runSet.tdrDir = argv[i + 2];
  const char* outName = argv[i + 3];
  plat::upCase(runSet.diskDir);
  plat::upCase(runSet.tdrDir);
  runSet.diskDirLen = runSet.diskDir.size();

  int ok = 0;
  if (!runSet.diskDir.empty() && runSet.diskDir.back() == '\\') {
    cutTrailingBackslash(runSet.tdrDir);
    ok = isValidDiskDir(runSet.diskDir);
  }
  if (!ok)
    fatalError("bad disk directory (no trailing \\ or not abs path) '%s'\n",
               runSet.diskDir.c_str());
  // An unmounted drive or a typo would otherwise give a script that
  // removes the whole tape directory.
  if (!plat::isDir(runSet.diskDir.c_str()))
    fatalError("can't find disk directory '%s'\n", runSet.diskDir.c_str());
  // Every line names tdr-dir: a line break or other control byte in it
  // would split a line into commands of its own. No tape name holds one.
  for (unsigned char c : runSet.tdrDir)
    if (c < 0x20) fatalError("bad tape directory '%s'\n", plat::printable(runSet.tdrDir).c_str());

  tdrOnExit = closeTrees;
  openTdr(&tdrRd, tdrFile);
  noteRunStream(tdrRd.f, "the TDR file");

  // Owned here, so a harness whose runExit unwinds does not lose it.
  std::unique_ptr<bTree> t(new (std::nothrow) bTree(kIndexName, 2048, nullptr));
  if (!t) fatalError("can't create temporary b-tree\n");
  // Between its creation and its open the file is the run's to remove:
  // the library knows it only once it is open. Breaks wait while it is
  // made, so the duty is set for exactly the file this run made.
  plat::holdBreaks();
  int made = t->create(2048);
  if (made) ownIndexFile(kIndexName);
  plat::releaseBreaks();
  if (!made) fatalError("can't create temporary b-tree\n");
  runSet.keptIndex = t.get();
  plat::FileId idx;
  if (plat::fileIdOf(kIndexName, &idx)) noteRunFile(idx, "the temporary b-tree");
  if (!t->open(0, bTree::kModeTemp)) fatalError("can't open temporary b-tree\n");
  // The library removes it from here on; a break's own exit (sigExit) too.
  ownIndexFile(nullptr);
  plat::removeOnBreak(kIndexName);

  openOutFile(outName, append);

  listAhead();

  if (runSet.verbose) std::printf("Looking through TDR file...\n");
  int32_t start = plat::clockSeconds();
  if (!walkTapeDirs(&tdrRd, runSet.tdrDir, checkTapeEntry)) writeTapeLine("MD", "", "");
  int32_t mid = plat::clockSeconds();
  if (runSet.verbose) std::printf("\nExecution time: %ld seconds\n", (long)(mid - start));

  if (runSet.verbose) std::printf("Looking for new files...\n");
  std::string pathBuf = runSet.diskDir;
  walkDisk(pathBuf, checkDiskEntry);
  plat::prefetchEnd();
  closeOutFile();
  int32_t end = plat::clockSeconds();
  if (runSet.verbose) std::printf("New files execution time: %ld seconds\n", (long)(end - mid));
  std::printf("Total execution time: %ld seconds\n", (long)(end - start));

  runSet.keptIndex = nullptr;
  plat::removeOnBreak(nullptr);
  t.reset();
  tdrClose(&tdrRd);
  // The script is whole and the run ends with 0: a break from here on is
  // ignored, whichever thread would take it, so it cannot end the run
  // with another code.
  plat::ignoreBreaks();
  keepOutFile();
  std::set_new_handler(nullptr);
  return 0;
}
