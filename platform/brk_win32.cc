// The break hook on Windows: Ctrl-C and Ctrl-Break run the handler as
// SIGINT does on POSIX (exit 130); closing the console runs it as SIGHUP.
// Its duties (a file to remove, the script to cut back) are brk.cc's, as
// on POSIX.
//
// The console calls the control handler on a thread of its own, while the
// main thread goes on. So the handler first stops the main thread (the one
// that hooked the break) and waits until it has stopped; only then does it
// run the break function, which sees the trees as the main thread left
// them, as a signal handler would. A second break while one is handled
// waits for the process to end. The sig* calls use the host's calls only,
// never the C runtime, whose locks the stopped thread may hold, and the
// process ends without running exit handlers for the same reason.
#include <windows.h>

#include <cstring>

#include "platform/brk.h"
#include "platform/brkhost.h"
#include "platform/win32.h"

namespace plat {
namespace {

constexpr int kSigInt = 2;
constexpr int kSigHup = 1;

BreakFn brkFn = nullptr;
HANDLE mainThr = nullptr;
volatile LONG inBreak = 0;

// Breaks held off (holdBreaks) and the one that came meanwhile, taken
// under the lock, so a break is either seen as pending by releaseBreaks
// or handled at once.
SRWLOCK holdLock = SRWLOCK_INIT;
bool held = false;
int pending = 0;
bool done = false;  // ignoreBreaks: every break from now on is dropped

// Ends a break on the calling thread; the main thread is stopped already,
// or is the caller.
void runBreak(BreakFn fn, int sig) {
  if (InterlockedExchange(&inBreak, 1)) {
    Sleep(INFINITE);
    return;
  }
  fn(sig);
  sigExit(128 + sig);
}

BOOL WINAPI onCtrl(DWORD ev) {
  int sig;
  if (ev == CTRL_C_EVENT || ev == CTRL_BREAK_EVENT)
    sig = kSigInt;
  else if (ev == CTRL_CLOSE_EVENT)
    sig = kSigHup;
  else
    return FALSE;
  BreakFn fn = brkFn;
  if (!fn) return FALSE;
  AcquireSRWLockExclusive(&holdLock);
  bool later = held && !done, drop = done;
  if (later) pending = sig;
  ReleaseSRWLockExclusive(&holdLock);
  if (later || drop) return TRUE;
  if (inBreak) {
    Sleep(INFINITE);
    return TRUE;
  }
  if (mainThr && SuspendThread(mainThr) != (DWORD)-1) {
    // SuspendThread only asks; reading the context waits until it holds.
    CONTEXT ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(mainThr, &ctx);
  }
  runBreak(fn, sig);
  return TRUE;
}

}  // namespace

void hookBreak(BreakFn fn) {
  if (!mainThr)
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThr,
                    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0);
  if (!brkFn) SetConsoleCtrlHandler(onCtrl, TRUE);
  brkFn = fn;
}

// The console delivers a break on a thread of its own, never on one of
// the library's: nothing to keep off.
void startHelper(const std::function<void()>& start) { start(); }

void sigWrite(const char* s) {
  DWORD saved = GetLastError(), put;
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD n = (DWORD)std::strlen(s);
  while (n > 0 && h && h != INVALID_HANDLE_VALUE && WriteFile(h, s, n, &put, nullptr) && put) {
    s += put;
    n -= put;
  }
  SetLastError(saved);
}

void sigClose(int fd) {
  DWORD saved = GetLastError();
  if (fd >= 0 && fd < kMaxFiles && fileTab[fd]) {
    CloseHandle(fileTab[fd]);
    fileTab[fd] = nullptr;
  }
  SetLastError(saved);
}

void sigRemove(const char* name) {
  DWORD saved = GetLastError();
  wchar_t w[1024];
  if (name && *name && MultiByteToWideChar(CP_ACP, 0, name, -1, w, 1024) > 0) DeleteFileW(w);
  SetLastError(saved);
}

void sigCut(int fd, int64_t len) {
  DWORD saved = GetLastError();
  if (fd >= 0 && fd < kMaxFiles && fileTab[fd]) cutFile(fileTab[fd], len);
  SetLastError(saved);
}

void sigEnd(int code) {
  TerminateProcess(GetCurrentProcess(), (UINT)code);
  for (;;) Sleep(INFINITE);
}

void holdBreaks() {
  AcquireSRWLockExclusive(&holdLock);
  held = true;
  ReleaseSRWLockExclusive(&holdLock);
}

void releaseBreaks() {
  AcquireSRWLockExclusive(&holdLock);
  held = false;
  int sig = pending;
  pending = 0;
  ReleaseSRWLockExclusive(&holdLock);
  // The held break is handled here, on the main thread itself.
  if (sig && brkFn) runBreak(brkFn, sig);
}

void ignoreBreaks() {
  AcquireSRWLockExclusive(&holdLock);
  done = true;
  pending = 0;
  ReleaseSRWLockExclusive(&holdLock);
}

// Windows has no signal for a write to a closed pipe or past a size
// limit: such a write fails as it is.
void ignoreWriteSignals() {}

}  // namespace plat
