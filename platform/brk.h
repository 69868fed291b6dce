// The break hook: Ctrl-Break of the DOS program. On POSIX hosts SIGINT,
// SIGTERM and SIGHUP are all delivered to the one handler, and so is any
// other signal that would end the process and can be caught.
//
// The handler runs asynchronously, possibly in the middle of any library
// operation. It may call only the sig* functions below (each is
// async-signal-safe: no stdio, no heap) and must end with sigExit.
#pragma once

#include <cstdint>
#include <functional>

namespace plat {

typedef void (*BreakFn)(int sig);

// Installs fn for every break signal. Later calls replace the handler.
void hookBreak(BreakFn fn);

// Runs start, which starts a helper thread of the library, with the break
// signals blocked on the calling thread, then puts its mask back as it was.
// The helper inherits the blocked mask from its first instruction on, so
// the handler only ever runs on the program's own threads.
void startHelper(const std::function<void()>& start);

void sigWrite(const char* s);      // to standard error, unbuffered
void sigClose(int fd);             // close a handle obtained from Env::open
void sigRemove(const char* name);  // unlink a name prepared beforehand
[[noreturn]] void sigExit(int code);

// Duties of a break, set from ordinary code and carried out by sigExit
// before the process ends, so that a break at any moment leaves behind no
// file the program made and did not finish. name must stay valid while it
// is registered; null (or fd -1) forgets the duty.
void removeOnBreak(const char* name);  // a file the program made itself
void cutOnBreak(int fd, int64_t len);  // cut the file back to len bytes

// Breaks held off, then let through (one pending is delivered at release),
// around a step that must not be cut in two: a file made and its duty set.
void holdBreaks();
void releaseBreaks();

// Every break signal ignored from now on, on every thread (a pending one
// is dropped): the program's work is done and its result stands.
void ignoreBreaks();

// A write to a closed pipe or past the host's file-size limit fails like
// any other write instead of ending the process, so the program's own
// error path runs and cleans up.
void ignoreWriteSignals();

}  // namespace plat
