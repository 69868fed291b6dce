// The Env in use, the clock and temporary names: the same on every host.
#include "platform/env.h"

#include <cstdio>
#include <ctime>

#include "platform/envhost.h"

namespace plat {
namespace {

Env* current = nullptr;  // null: the host's

}  // namespace

Env* env() { return current ? current : hostEnv(); }
void setEnv(Env* e) { current = e; }

int32_t clockSeconds() { return (int32_t)std::time(nullptr); }

int tempName(char* buf, size_t n) {
  // BTppppcc.TMP: five hex digits of the process id and a counter; the
  // existence test keeps it unique in the working directory.
  static unsigned counter = 0;
  if (n < 13) return 0;
  unsigned pid = procId() & 0xFFFFF;
  for (int tries = 0; tries < 4096; tries++) {
    unsigned c = counter++ & 0xFFF;
    std::snprintf(buf, n, "B%05X%02X.TMP", pid, c & 0xFF);
    if (c > 0xFF) std::snprintf(buf, n, "B%05X%02X.T%02X", pid, c & 0xFF, c >> 8);
    if (!hostEnv()->exists(buf)) return 1;
  }
  return 0;
}

}  // namespace plat
