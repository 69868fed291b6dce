#include "tool/driver.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "btree/btree.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/env.h"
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

}  // namespace

int tdrdiffMain(int argc, char** argv) {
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

  tdrOnExit = closeTrees;
  openTdr(&tdrRd, tdrFile);

  bTree* t = new (std::nothrow) bTree("S Y N C. BT", 2048, nullptr);
  if (!t || !t->create(2048)) fatalError("can't create temporary b-tree\n");
  runSet.keptIndex = t;
  if (!t->open(0, bTree::kModeTemp)) fatalError("can't open temporary b-tree\n");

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
  delete t;
  dropStream(tdrRd.f);
  tdrClose(&tdrRd);
  return 0;
}
