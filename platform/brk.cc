// The break's duties, the same on every host: what ordinary code asks a
// break to clean up, and their carrying out before the process ends.
#include "platform/brk.h"

#include <atomic>

#include "platform/brkhost.h"

namespace plat {
namespace {

// The length is stored before the handle, and the handle is cleared before
// the length changes, so the handler never pairs a handle with another
// file's length. Lock-free atomics, so a handler may read them.
std::atomic<const char*> doomedName[2] = {{nullptr}, {nullptr}};
std::atomic<int> cutFd{-1};
std::atomic<int64_t> cutLen{0};
static_assert(std::atomic<const char*>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free &&
                  std::atomic<int64_t>::is_always_lock_free,
              "a break handler reads the duties");

}  // namespace

void removeOnBreak(const char* name, int slot) {
  if (slot >= 0 && slot < 2) doomedName[slot] = name;
}

void cutOnBreak(int fd, int64_t len) {
  cutFd = -1;
  cutLen = len;
  cutFd = fd;
}

void sigExit(int code) {
  for (std::atomic<const char*>& d : doomedName)
    if (const char* name = d) sigRemove(name);
  int fd = cutFd;
  if (fd >= 0) sigCut(fd, cutLen);
  sigEnd(code);
}

}  // namespace plat
