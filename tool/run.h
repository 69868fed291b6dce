// One run of tdrdiff: what it was given and everything it holds, handed
// to each step as a parameter.
//
//   argv -> readSettings -> run.set        (settings.h)
//        -> openTdr      -> run.tdr        (tapewalk.h, tdr.h)
//        -> the index    -> run.kept       (kept.h)
//        -> script open  -> run.script     (script.h)
//   tapePass(run): run.tdr, run.excl -> run.kept, run.script
//   diskPass(run): the disk, run.excl, run.kept -> run.script
//   endRun(run): whatever is still open, closed or undone.
#pragma once

#include <memory>

#include "btree/btree.h"
#include "tool/exclude.h"
#include "tool/kept.h"
#include "tool/passes.h"
#include "tool/runfiles.h"
#include "tool/script.h"
#include "tool/settings.h"
#include "tool/tdr.h"

struct Run {
  RunSettings set;
  Exclusions excl;
  RunFiles files;  // what the script must not be
  TdrReader tdr;
  std::unique_ptr<bTree> index;  // the kept-files index; set.keptIndex while open
  // The index file from its creation until the library has it open, when
  // only the run knows it is there: endRun and a break remove it. Null:
  // the library has it (or there is none).
  const char* ownedIndex = nullptr;
  KeptFiles kept{&set};
  Script script{&set};
  TapePassState tape;

  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  void ownIndexFile(const char* name);
};

// The end duties of a run, whichever way it ends: every stream the run
// opened closed, every tree closed (so the temporary index is deleted),
// an index file made but not opened removed, and the script cut back to
// its length at open unless it was kept. Each step does nothing when its
// part is already done. endRun first waits for the listing threads.
void endRun(Run& run);
void closeRun(Run& run);
