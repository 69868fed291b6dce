// The tdrdiff run: command line, checks, both passes, timings.
//
// Returns the exit code: 0 for a run that got to its end, 1 for a usage
// or TDR file error, 255 for every other failure; whatever the run
// opened or made is closed or undone first (endRun). Memory that runs out
// ends the process with 255 after the same duties. A run that returns 0
// leaves the break signals ignored (plat::ignoreBreaks): its script is
// whole.
#pragma once

int tdrdiffMain(int argc, char** argv);
