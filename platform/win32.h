// Shared by the Windows host files of platform/. Internal to platform/.
#pragma once

#include <windows.h>

namespace plat {

constexpr int kMaxFiles = 256;   // Env handles open at once
constexpr int kMaxPath = 32768;  // wide characters in a \\?\ path

// The host handle of each Env handle, null when free. Read by the break
// handler while the main thread is stopped.
extern HANDLE fileTab[kMaxFiles];

}  // namespace plat
