// Shared by the Windows host files of platform/. Internal to platform/.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/codepage.h"

namespace plat {

constexpr int kMaxFiles = 256;   // Env handles open at once
constexpr int kMaxPath = 32768;  // wide characters in a \\?\ path

// The host handle of each Env handle, null when free. Read by the break
// handler while the main thread is stopped.
extern HANDLE fileTab[kMaxFiles];

// The first free Env handle, now standing for h; -1 when none is free.
int takeSlot(HANDLE h);

// Cuts the file of h to len bytes, its position kept: 1 or 0.
int cutFile(HANDLE h, int64_t len);

// errno set to the nearest word for the host's last error, for a message
// that gives the host's reason.
void setErrno();

// The \\?\ form of a host path: made absolute, '/' turned into '\', a
// last component named like a device (CON, NUL, ...) kept a name.
std::wstring longForm(const std::wstring& path);

// w in code page cp (CP_UTF8, CP_ACP, ...); a character cp lacks as the
// host's best fit or '?', as the C runtime's argv has it.
std::string fromWide(const std::wstring& w, UINT cp);

// The DOS name of a host name w, when it is a valid 8.3 name in the run's
// code page (tapePage; CodePage::dosName of w as UTF-8). Returns 1 and sets
// *name, or 0 when w is no 8.3 name or the code page cannot hold it; *why
// (when given) says which.
int dosName(const wchar_t* w, std::string* name, NameFault* why = nullptr);

}  // namespace plat
