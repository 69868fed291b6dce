#include "tool/driver.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "btree/btree.h"
#include "platform/brk.h"
#include "platform/config.h"
#include "platform/dossearch.h"
#include "platform/env.h"
#include "platform/fileid.h"
#include "tool/passes.h"
#include "tool/run.h"
#include "tool/runend.h"
#include "tool/tapewalk.h"
#include "tool/version.h"

namespace {

const char kIndexName[] = "S Y N C. BT";

// Looks over the tape's directories before the tape pass (which notes the
// names a directory lists twice) and hands those both passes will search
// to the listing threads, in the order the tape pass takes them. The disk
// pass enters only directories kept by the tape pass, all of them among
// these, so the rest of the disk tree (new directories, copied whole) is
// never listed.
void listAhead(Run& run) {
  std::vector<std::string> dirs;
  walkTapeDirs(run, nullptr, &dirs);
  if (plat::listThreads() <= 1) return;
  for (std::string& d : dirs) d = run.set.diskDir + bareRel(d.c_str());
  plat::prefetchDirs(dirs);
}

// The one process-wide state of the tool: what the out-of-memory handler
// needs, which no parameter can reach. The passes' own thread, whose
// failure came first (0: none yet; 1: the passes' thread; 2: another),
// and the run whose end duties the handler carries out.
struct OutOfMemoryDuty {
  std::thread::id runThread;
  std::atomic<int> met{0};
  Run* run = nullptr;
} oomDuty;

// Any thread may run out of memory; the first to meet it says so, once.
// No thread unwinds from it: the directory search it may be inside of
// would be left half done, with listing threads waiting on it. The
// passes' own thread ends the run as every fatal error does (its end
// duties, then 255); a listing thread cannot clean up the passes' state
// under them: it ends the process at once, as a break does (the index's
// name removed, the script cut back), with the same code; so does the
// passes' thread when its own clean-up fails again. Any other thread
// waits for the end under way. The handler stays in place throughout, so
// no thread is left to abort.
void outOfMemory() {
  int mine = std::this_thread::get_id() == oomDuty.runThread;
  int before = oomDuty.met.exchange(mine ? 1 : 2);
  if (!before && mine) {
    std::fputs("out of memory\n", stderr);
    if (oomDuty.run) closeRun(*oomDuty.run);
    std::exit(255);
  }
  if (!before) plat::sigWrite("out of memory\n");
  if (!before || (before == 1 && mine)) plat::sigExit(255);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The index: made, owned by the run until the library has it open, then
// the library's.
void openIndex(Run& run) {
  run.index.reset(new (std::nothrow) bTree(kIndexName, 2048, nullptr));
  if (!run.index) fatalError("can't create temporary b-tree\n");
  // Between its creation and its open the file is the run's to remove:
  // the library knows it only once it is open. Breaks wait while it is
  // made, so the duty is set for exactly the file this run made.
  plat::holdBreaks();
  int made = run.index->create(2048);
  if (made) run.ownIndexFile(kIndexName);
  plat::releaseBreaks();
  if (!made && plat::env()->exists(kIndexName)) {
    // Left by a run that was killed, or held by one under way here.
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    fatalError(
        "can't create temporary b-tree\n"
        "'%s' is in the working directory %s: another run may hold it; remove it when "
        "none does\n",
        kIndexName, ec ? "." : cwd.c_str());
  }
  if (!made) fatalError("can't create temporary b-tree\n");
  run.set.keptIndex = run.index.get();
  plat::FileId idx;
  if (plat::fileIdOf(kIndexName, &idx)) run.files.note(idx, "the temporary b-tree");
  if (!run.index->open(0, bTree::kModeTemp)) fatalError("can't open temporary b-tree\n");
  // The library removes it from here on; a break's own exit (sigExit) too.
  run.ownIndexFile(nullptr);
  plat::removeOnBreak(kIndexName);
}

void closeIndex(Run& run) {
  run.set.keptIndex = nullptr;
  plat::removeOnBreak(nullptr);
  run.index.reset();
}

void runPasses(Run& run, int argc, char** argv) {
  run.set = readSettings(argc, argv, run.excl, run.files);
  // Every image a drive maps is a file the run reads.
  std::vector<std::pair<plat::FileId, std::string>> images;
  plat::mappedImages(&images);
  for (const auto& im : images) run.files.note(im.first, im.second);
  openTdr(run);
  openIndex(run);
  run.script.open(run.files);

  listAhead(run);

  const RunSettings& set = run.set;
  if (set.verbose) std::printf("Looking through TDR file...\n");
  int32_t start = plat::clockSeconds();
  tapePass(run);
  int32_t mid = plat::clockSeconds();
  if (set.verbose) std::printf("\nExecution time: %ld seconds\n", (long)(mid - start));

  if (set.verbose) std::printf("Looking for new files...\n");
  diskPass(run);
  plat::prefetchEnd();
  // The script is whole and goes in place; the run ends with 0 from here
  // on (or 255 if that fails): a break is ignored, whichever thread would
  // take it, so it cannot end the run with another code.
  plat::ignoreBreaks();
  run.script.close();
  int32_t end = plat::clockSeconds();
  if (set.verbose) std::printf("New files execution time: %ld seconds\n", (long)(end - mid));
  std::printf("Total execution time: %ld seconds\n", (long)(end - start));

  closeIndex(run);
  tdrClose(&run.tdr);
  run.script.keep();
}

}  // namespace

void Run::ownIndexFile(const char* name) {
  ownedIndex = name;
  plat::removeOnBreak(name);
}

void endRun(Run& run) {
  plat::prefetchEnd();
  closeRun(run);
}

void closeRun(Run& run) {
  // The streams before the trees: a Windows host removes no file a stream
  // still holds (an out-file refused for being the index file).
  tdrClose(&run.tdr);
  run.script.drop();
  bTree::closeAll();
  if (run.ownedIndex) plat::env()->remove(run.ownedIndex);
  run.ownIndexFile(nullptr);
  closeIndex(run);
  run.script.cutBack();
}

int tdrdiffMain(int argc, char** argv) {
  oomDuty.runThread = std::this_thread::get_id();
  oomDuty.met = 0;
  std::set_new_handler(outOfMemory);
  plat::ignoreWriteSignals();
  std::printf("Synchronize arvid tape. Version " TDRDIFF_VERSION_MM ".\n");
  int code = 0;
  {
    Run run;
    oomDuty.run = &run;
    try {
      // Read once, before anything searches.
      plat::HostConfig cfg = plat::readHostConfig();
      std::string err;
      if (!plat::useHostConfig(cfg, &err)) fatalError("%s\n", err.c_str());
      for (const std::string& w : plat::configWarnings(cfg))
        std::fprintf(stderr, "%s\n", w.c_str());
      runPasses(run, argc, argv);
    } catch (const RunEnd& e) {
      code = e.code;
    }
    endRun(run);
    oomDuty.run = nullptr;
  }
  std::set_new_handler(nullptr);
  return code;
}
