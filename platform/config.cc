#include "platform/config.h"

#include <cstdlib>

#include "platform/drive.h"

namespace plat {

HostConfig readHostConfig() {
  HostConfig c;
  if (const char* v = std::getenv("TDRDIFF_THREADS")) {
    c.threadsSet = true;
    c.threadsText = v;
  }
  char var[] = "TDRDIFF_DRIVE_X";
  for (int i = 0; i < 26; i++) {
    var[sizeof var - 2] = (char)('A' + i);
    if (const char* v = std::getenv(var)) {
      c.driveSet[i] = true;
      c.drive[i] = v;
    }
  }
  if (const char* v = std::getenv("TZ")) {
    c.tzSet = true;
    c.tz = v;
  }
  if (const char* v = std::getenv("TDRDIFF_CODEPAGE")) {
    c.codePageSet = true;
    c.codePageText = v;
  }
  return c;
}

namespace {

// Written by the program's own thread between runs; the listing threads
// never read it.
HostConfig& held = *new HostConfig;

}  // namespace

const HostConfig& hostConfig() { return held; }

void useHostConfig(const HostConfig& cfg) {
  held = cfg;
  useZone(cfg.tzSet, cfg.tz);
}

}  // namespace plat
