/*
 * Prints a failure's message to standard error, then throws RunEnd with the exit code, so neither
 * failure function returns to its caller.
 */
#include "tool/runend.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void fatalError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  throw RunEnd{255};
}

void fileError(int code, const char* first, const char* file, const char* reason) {
  // Written with fputs, so a '%' in a file name within first stays literal.
  std::fputs(first, stderr);
  if (reason)
    std::fprintf(stderr, "%s: %s\n", file, reason);
  else
    std::fprintf(stderr, "%s\n", file);
  throw RunEnd{code};
}

const char* hostReason(int e) { return e ? std::strerror(e) : nullptr; }
