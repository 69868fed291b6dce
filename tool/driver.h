// The tdrdiff run: command line, checks, both passes, timings.
//
// Returns the exit code of a run that got to its end (0) or stopped on a
// usage error (1); every other failure ends the process from inside
// (fatalError: 255, TDR file errors: 1). A run that returns 0 leaves the
// break signals ignored (plat::ignoreBreaks): its script is whole.
#pragma once

int tdrdiffMain(int argc, char** argv);

extern const char kUsage[];
