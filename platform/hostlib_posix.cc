// POSIX implementation of the shared libraries loaded at run time.
#include <dlfcn.h>

#include "platform/hostlib.h"

namespace plat {

namespace {

std::string lastError() {
  const char* e = dlerror();
  return e ? e : "unknown error";
}

}  // namespace

void* loadLib(const char* name, std::string* why) {
  // Bound at once, so a library short of what it needs fails here, not in
  // the middle of a read; local, so nothing else resolves against it.
  void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!h) *why = lastError();
  return h;
}

void* libFn(void* lib, const char* name, std::string* why) {
  dlerror();
  void* f = dlsym(lib, name);
  if (!f) *why = lastError();
  return f;
}

}  // namespace plat
