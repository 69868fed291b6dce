// Shared libraries loaded while the program runs, for code that needs one
// only when a run asks for it: a run that does not pays nothing for it at
// start. POSIX hosts (hostlib_posix.cc). Internal to platform/.
#pragma once

#include <string>

namespace plat {

// The library of that file name (its soname, found as the host's loader
// finds one), kept loaded until the process ends; null with *why in the
// host's words.
void* loadLib(const char* name, std::string* why);
// The address of the function of that name in lib; null with *why.
void* libFn(void* lib, const char* name, std::string* why);

}  // namespace plat
