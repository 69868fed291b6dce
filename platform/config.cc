#include "platform/config.h"

#include <cstdlib>

#include "platform/codepage.h"
#include "platform/dossearch.h"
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

// Written by the program's own thread between runs, while the listing
// threads are idle.
HostConfig& held = *new HostConfig;
CodePage& page = *new CodePage;

}  // namespace

const HostConfig& hostConfig() { return held; }

const CodePage& tapePage() { return page; }

int useHostConfig(const HostConfig& cfg, std::string* err) {
  held = cfg;
  useZone(cfg.tzSet, cfg.tz);
  CodePage cp;
  std::string why;
  int ok = runCodePage(cfg, &cp, &why);
  if (!ok) cp = CodePage();
  if (cp.num() != page.num()) {
    // The cached listings hold names in the old page; the listing threads
    // are idle once it returns.
    dirCacheReset();
    page = cp;
  }
  if (!ok && err) *err = why;
  return ok;
}

}  // namespace plat
