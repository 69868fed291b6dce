#include "tool/runend.h"

#include <cstdarg>
#include <cstdio>

void fatalError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  throw RunEnd{255};
}
