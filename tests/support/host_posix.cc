/*
 * Gives the tests their POSIX host operations: scratch trees, files of chosen size, stamp and
 * mode, links, environment changes and child processes. runProg captures output in files inside a
 * makeScratch directory, which it reads back and clears with removeTree. The int helpers return 1
 * for success and 0 for failure, unlike the system calls they wrap.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"
#include "platform/config.h"
#include "tests/support/host.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
std::string makeScratch(const char* prefix) {
  std::string t = (fs::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
  // mkdtemp writes the unique name over the X's in place, so it needs a writable, NUL-terminated
  // copy.
  std::vector<char> b(t.begin(), t.end());
  b.push_back(0);
  return mkdtemp(b.data()) ? std::string(b.data()) : std::string();
}

// The iterator enters a directory only on the next increment, after the loop has given its owner
// access, so locked subdirectories open too.
void removeTree(const std::string& path) {
  std::error_code ec;
  if (path.empty()) return;
  // Read-only entries must be writable again to go.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

time_t localMoment(int y, int mo, int d, int h, int mi, int s, int westHours) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // The fields are read as UTC, then moved west: 12:00 with westHours 5 is 17:00 UTC.
  return timegm(&t) + westHours * 3600;
}

int setStamp(const std::string& path, time_t t, int noFollow) {
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  return utimensat(AT_FDCWD, path.c_str(), ts, noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0;
}

int makeFile(const std::string& path, uint32_t size, time_t t) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return 0;
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  // O_TRUNC has already emptied the file, so size 0 needs no ftruncate; a larger one reads as
  // zeros.
  int r = (size ? ftruncate(fd, size) : 0) | futimens(fd, ts);
  ::close(fd);
  return r == 0;
}

int setSize(const std::string& path, uint64_t size) {
  return truncate(path.c_str(), (off_t)size) == 0;
}

time_t stampOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : (time_t)-1;
}

int setReadOnly(const std::string& path) { return setMode(path, 0444); }

int setMode(const std::string& path, int mode) { return chmod(path.c_str(), (mode_t)mode) == 0; }

int makeLink(const std::string& target, const std::string& path, int) {
  return symlink(target.c_str(), path.c_str()) == 0;
}

void setVar(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
  // Read again after the change, so that the configuration in use follows the new environment.
  plat::useHostConfig(plat::readHostConfig());
}

std::string binPath(const std::string& name) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "bin" / name).string();
}

RunResult runProg(const std::string& prog, const std::vector<std::string>& args,
                  const std::string& cwd, const std::vector<std::string>& env,
                  const std::string* input, int limit) {
  RunResult r;
  std::string cap = makeScratch("tdrrun");
  std::string inName = cap + "/in", outName = cap + "/out", errName = cap + "/err";
  {
    // Made even without input, so that the child then meets end of file at once.
    std::ofstream f(inName, std::ios::binary);
    if (input) f << *input;
  }
  pid_t pid = fork();
  if (pid == 0) {
    int i = ::open(inName.c_str(), O_RDONLY);
    int o = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The capture files are opened before chdir; a relative prog is looked up after it, from cwd.
    if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
        chdir(cwd.c_str()) != 0)
      _exit(127);
    if (limit > 0) alarm((unsigned)limit);  // outlives the exec
    for (const std::string& v : env) putenv(strdup(v.c_str()));
    std::vector<char*> av;
    av.push_back(strdup(prog.c_str()));
    for (const std::string& a : args) av.push_back(strdup(a.c_str()));
    av.push_back(nullptr);
    execv(prog.c_str(), av.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers inherited
    // from the parent.
    _exit(127);
  }
  int st = 0;
  // Death by a signal gives 128 plus its number: 142 when the alarm (SIGALRM, 14) ends it.
  if (pid > 0 && waitpid(pid, &st, 0) == pid)
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = readText(outName);
  r.err = readText(errName);
  removeTree(cap);
  return r;
}

// Each step starts from the open parent directory, so the full path may grow past PATH_MAX. levels
// 2 gives LEVEL100/LEVEL100/KEPT.TXT under dir.
void makeDeepChain(const std::string& dir, int levels) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0) << dir;
  for (int i = 0; i < levels; i++) {
    ASSERT_EQ(mkdirat(fd, "LEVEL100", 0755), 0) << i;
    int sub = openat(fd, "LEVEL100", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(sub, 0) << i;
    close(fd);
    fd = sub;
  }
  int f = openat(fd, "KEPT.TXT", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(f, 0);
  close(f);
  close(fd);
}

void removeDeepChain(const std::string& dir, int levels) {
  int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0) << dir;
  // One level at a time, from the top down to the deepest left.
  for (int left = levels; left > 0; left--) {
    // Each pass walks down afresh from a copy of top, which stays open: with levels 3, by 2, 1,
    // then 0 directories.
    int fd = dup(top);
    for (int i = 0; i + 1 < left; i++) {
      int sub = openat(fd, "LEVEL100", O_RDONLY | O_DIRECTORY);
      ASSERT_GE(sub, 0);
      close(fd);
      fd = sub;
    }
    // Only the deepest directory holds KEPT.TXT, and it must be empty before it can be removed.
    if (left == levels) {
      int last = openat(fd, "LEVEL100", O_RDONLY | O_DIRECTORY);
      ASSERT_GE(last, 0);
      ASSERT_EQ(unlinkat(last, "KEPT.TXT", 0), 0);
      close(last);
    }
    ASSERT_EQ(unlinkat(fd, "LEVEL100", AT_REMOVEDIR), 0) << left;
    close(fd);
  }
  close(top);
}
