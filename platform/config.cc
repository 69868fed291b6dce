#include "platform/config.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/dosname.h"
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

namespace {

// TDRDIFF_THREADS as a count: 1 .. kMaxThreads, else 0 (unset or empty: -1).
int threadsOf(const HostConfig& c) {
  const std::string& t = c.threadsText;
  if (!c.threadsSet || t.empty()) return -1;
  if (t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return 0;
  int n = std::atoi(t.c_str());
  return n >= 1 && n <= kMaxThreads ? n : 0;
}

int defaultThreads() {
  // Asked once: the host reads it from a file each time.
  static const unsigned h = std::thread::hardware_concurrency();
  return h == 0 ? 1 : h > (unsigned)kDefThreads ? kDefThreads : (int)h;
}

}  // namespace

std::vector<std::string> configWarnings(const HostConfig& cfg) {
  std::vector<std::string> w;
  if (threadsOf(cfg) == 0)
    w.push_back("TDRDIFF_THREADS '" + printable(cfg.threadsText) + "' is not a number from 1 to " +
                std::to_string((int)kMaxThreads) + ": the default, " +
                std::to_string(defaultThreads()) + ", is used");
  return w;
}

int listThreads() {
  int n = threadsOf(held);
  return n > 0 ? n : defaultThreads();
}

}  // namespace plat
