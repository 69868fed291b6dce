// --help and --version of tdrdiff and its helper programs.
#pragma once

#include <cstdio>
#include <cstring>

#include "tool/version.h"

// With "--help" or "--version" as the only argument: the usage text and
// then help, or "<prog> <version>", to standard output, and 1; else 0 and
// nothing printed.
inline int helpOrVersion(int argc, char** argv, const char* prog, const char* usage,
                         const char* help) {
  if (argc != 2) return 0;
  if (!std::strcmp(argv[1], "--help")) {
    std::fputs(usage, stdout);
    std::fputs(help, stdout);
    return 1;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("%s " TDRDIFF_VERSION "\n", prog);
    return 1;
  }
  return 0;
}
