// What the tests need of the host they run on, the same on POSIX and on
// Windows: scratch directories, file time stamps, environment variables,
// the build's programs and running one with its output captured.
// host_posix.cc and host_win32.cc implement it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Which host the tests were built for; a case only a POSIX host can show
// skips itself on Windows (HOST_ONLY_POSIX), and the Windows host's own
// cases are built for it alone (e2e_win32_test).
#ifdef _WIN32
constexpr bool kWinHost = true;
#else
constexpr bool kWinHost = false;
#endif

// Skips the running test unless built for a POSIX host.
#define HOST_ONLY_POSIX() \
  if (kWinHost) GTEST_SKIP() << "POSIX host only"

// A fresh empty directory under the system's temporary directory, named
// from prefix; "" when none could be made. Host separators are '/'.
std::string makeScratch(const char* prefix);
// Removes path with its contents, read-only entries included.
void removeTree(const std::string& path);

// The local moment y-mo-d h:mi:s as a host time: in the zone of offset
// hours west of UTC on POSIX (tests fix TZ), in the system's zone on
// Windows (the zone is fixed before Wine starts).
time_t localMoment(int y, int mo, int d, int h, int mi, int s, int westHours);
// Sets the last-write (and access) time; a link's own time when noFollow.
// Returns 1 or 0.
int setStamp(const std::string& path, time_t t, int noFollow = 0);
// Makes (or empties) the file path with size zero bytes and last-write
// time t, through one handle. Returns 1, or 0 (parents are not made).
int makeFile(const std::string& path, uint32_t size, time_t t);
// Sets the length of the file path (sparse where the host can). 1 or 0.
int setSize(const std::string& path, uint64_t size);
// The last-write time of path (links followed), -1 when unknown.
time_t stampOf(const std::string& path);
// The host's read-only mark: owner write permission off on POSIX, the
// read-only attribute on Windows. Returns 1 or 0.
int setReadOnly(const std::string& path);
// A symbolic link at path to target (a file's; a directory's when dir).
// Returns 1 or 0.
int makeLink(const std::string& target, const std::string& path, int dir = 0);
// Sets POSIX permission bits; on Windows only the owner's write bit counts
// (the read-only attribute). Returns 1 or 0.
int setMode(const std::string& path, int mode);
// Sets (value non-null) or removes an environment variable of this
// process, then hands the configuration read afresh to the platform layer
// (plat::useHostConfig), as a program's entry does, so the searches made
// in this process follow it.
void setVar(const char* name, const char* value);

// A program built beside the tests (tdrdiff, tdrmake, tdrdump, bttool),
// with the host's suffix: the build's bin directory is next to the tests'.
std::string binPath(const std::string& name);

struct RunResult {
  int code = -1;         // exit code; 128+n when ended by signal n
  std::string out, err;  // on Windows with CR LF line ends made LF
};
// Runs prog with args in the working directory cwd, with env ("NAME=value")
// added to the environment, and standard input from input (when given, else
// empty). A run past limit seconds (when above 0) is ended: a hang fails
// the test instead of stopping the suite.
RunResult runProg(const std::string& prog, const std::vector<std::string>& args,
                  const std::string& cwd, const std::vector<std::string>& env = {},
                  const std::string* input = nullptr, int limit = 0);

#ifdef _WIN32
// runProg with args as wide text, so a letter the ANSI code page lacks
// reaches the program's command line as it is.
RunResult runProgWide(const std::string& prog, const std::vector<std::wstring>& args,
                      const std::string& cwd, const std::vector<std::string>& env = {},
                      const std::string* input = nullptr, int limit = 0);
#else
// A chain of levels directories named LEVEL100 below the host directory
// dir, the last holding an empty KEPT.TXT: at 9 bytes a level, 480 of them
// make a path longer than the host allows, so the deep ones cannot be read
// even by root (ENAMETOOLONG). Made and removed by handles, not by path;
// a POSIX host's alone.
void makeDeepChain(const std::string& dir, int levels);
void removeDeepChain(const std::string& dir, int levels);
#endif
