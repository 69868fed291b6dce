// How a run of tdrdiff stops before its end.
//
// Every failure below tdrdiffMain, a fatal error as a TDR read error or a
// usage error, prints its message and throws RunEnd with the exit code;
// --help and --version, given alone, throw RunEnd{0} after their text.
// tdrdiffMain alone catches it, runs the end duties (endRun, run.h) and
// returns the code. Only memory that runs out ends the process from
// where it is met (driver.cc says why), and a break.
#pragma once

struct RunEnd {
  int code;
};

// The message to standard error, then RunEnd{255}.
[[noreturn]] void fatalError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
