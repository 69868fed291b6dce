// The break hook on POSIX (its duties are brk.cc's): SIGINT, SIGTERM and SIGHUP run the one
// handler, and so do the other signals that would end the process from outside and can be caught
// (SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU): whatever ends a run, its files are cleaned up. The timer
// signals (SIGALRM, SIGVTALRM, SIGPROF) belong to whatever runs the program under a timer or a
// profiler, and faults (SIGSEGV and the like) to the host and its tools.
//
// While the handler runs, all of them are blocked, so a second break cannot
// start it again halfway through; the handler ends the process, so a
// blocked signal is never delivered. A break signal that was ignored when
// the process started (nohup, a background job) stays ignored: whoever
// started the program asked for that.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "platform/brk.h"
#include "platform/brkhost.h"

namespace plat {
namespace {

const int kSigs[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU};
constexpr int kNSigs = sizeof kSigs / sizeof kSigs[0];

bool looked = false;
bool ignored[kNSigs];

// Blocks or unblocks the break signals on the calling thread; *old gets
// the mask before, when given.
void maskBreaks(int how, sigset_t* old = nullptr) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSigs) sigaddset(&set, s);
  pthread_sigmask(how, &set, old);
}

}  // namespace

void hookBreak(BreakFn fn) {
  if (!looked) {
    for (int i = 0; i < kNSigs; i++) {
      struct sigaction old;
      ignored[i] = sigaction(kSigs[i], nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
    }
    looked = true;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  for (int s : kSigs) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < kNSigs; i++)
    if (!ignored[i]) sigaction(kSigs[i], &sa, nullptr);
}

void startHelper(const std::function<void()>& start) {
  sigset_t old;
  maskBreaks(SIG_BLOCK, &old);
  start();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void sigWrite(const char* s) {
  int saved = errno;
  size_t n = strlen(s);
  while (n > 0) {
    ssize_t r = write(2, s, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    s += r;
    n -= (size_t)r;
  }
  errno = saved;
}

void sigClose(int fd) {
  int saved = errno;
  if (fd >= 0) close(fd);
  errno = saved;
}

void sigRemove(const char* name) {
  int saved = errno;
  if (name && *name) unlink(name);
  errno = saved;
}

void sigCut(int fd, int64_t len) {
  int saved = errno, r;
  do r = ftruncate(fd, (off_t)len);
  while (r != 0 && errno == EINTR);
  errno = saved;
}

void sigEnd(int code) { _exit(code); }

void holdBreaks() { maskBreaks(SIG_BLOCK); }
void releaseBreaks() { maskBreaks(SIG_UNBLOCK); }

void ignoreBreaks() {
  for (int s : kSigs) signal(s, SIG_IGN);
}

void ignoreWriteSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace plat
