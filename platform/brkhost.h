// What the portable part of the break hook (brk.cc) takes from the host's
// file. Both are async-signal-safe, as the sig* calls of brk.h.
// Internal to platform/.
#pragma once

#include <cstdint>

namespace plat {

void sigCut(int fd, int64_t len);    // cut a handle from Env::open back to len bytes
[[noreturn]] void sigEnd(int code);  // end the process at once, no exit handlers run

}  // namespace plat
