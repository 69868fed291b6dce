// The break hook: Ctrl-Break of the DOS program. On POSIX hosts SIGINT,
// SIGTERM and SIGHUP are all delivered to the one handler.
//
// The handler runs asynchronously, possibly in the middle of any library
// operation. It may call only the sig* functions below (each is
// async-signal-safe: no stdio, no heap) and must end with sigExit.
#pragma once

namespace plat {

typedef void (*BreakFn)(int sig);

// Installs fn for every break signal. Later calls replace the handler.
void hookBreak(BreakFn fn);

// Keeps break signals off the calling thread (a helper thread of the
// library), so the handler runs on the program's own.
void blockBreakHere();

void sigWrite(const char* s);      // to standard error, unbuffered
void sigClose(int fd);             // close a handle obtained from Env::open
void sigRemove(const char* name);  // unlink a name prepared beforehand
[[noreturn]] void sigExit(int code);

}  // namespace plat
