/*
 * Builds a scratch disk and work directory, runs tdrdiff's main function in-process on given
 * arguments, and checks the script it leaves line by line. fuzzSetUp must come first: it sets the
 * work path, opens the home directory and installs the small-memory Env. A run then sits between
 * fuzzEnter and fuzzLeave, because the index check and relative file names depend on the current
 * directory. A broken promise ends in fuzzCheck, which goes home, reports and aborts.
 */
#include "tests/fuzz/fuzz_run.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "platform/env.h"
#include "tool/driver.h"

namespace {

std::string work;
// Stays -1 until fuzzSetUp opens it, so a check that fails earlier leaves the directory alone.
int homeFd = -1;  // the directory the fuzzer was started in

void goHome() {
  // Aborts directly, since fuzzCheck calls goHome itself and would recurse.
  if (homeFd >= 0 && fchdir(homeFd) != 0) std::abort();
}

// The host's Env with a small memory budget: a cache of tens of pages
// instead of thousands is quick to make for every run, and the index
// spills to its file as a large tape's would.
class SmallEnv : public plat::Env {
 public:
  // Fetched when smallEnv is constructed, before fuzzSetUp installs smallEnv as the current Env.
  plat::Env* h = plat::hostEnv();
  int open(const char* name, int how) override { return h->open(name, how); }
  int seek(int fd, int32_t pos) override { return h->seek(fd, pos); }
  int32_t read(int fd, void* buf, uint32_t n) override { return h->read(fd, buf, n); }
  int32_t write(int fd, const void* buf, uint32_t n) override { return h->write(fd, buf, n); }
  int32_t length(int fd) override { return h->length(fd); }
  int setLength(int fd, int32_t len) override { return h->setLength(fd, len); }
  int close(int fd) override { return h->close(fd); }
  int remove(const char* name) override { return h->remove(name); }
  int rename(const char* from, const char* to) override { return h->rename(from, to); }
  int exists(const char* name) override { return h->exists(name); }
  void* alloc(size_t n) override { return h->alloc(n); }
  void* allocZero(size_t n) override { return h->allocZero(n); }
  void release(void* p) override { h->release(p); }
  uint32_t freeMemory() override { return 96u << 10; }  // 31 slots of 2 KiB pages
} smallEnv;

// For a file, the order matters: writing would renew the modification time, so the stamp follows
// it, and write permission goes last.
void mk(const std::string& p, int dir, size_t size = 0, int readOnly = 0) {
  if (dir) {
    fuzzCheck(mkdir(p.c_str(), 0755) == 0, "set-up: mkdir", p);
  } else {
    fuzzWrite(p, std::string(size, 'x'));
  }
  struct tm t {};
  // tm_year counts from 1900 and tm_mon from 0, so 120 and 4 mean May 2020. Ten seconds is five of
  // DOS's two-second units, so a DOS time holds it exactly.
  t.tm_year = 120;
  t.tm_mon = 4;
  t.tm_mday = 6;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 10;
  struct timespec ts[2] = {{timegm(&t), 0}, {timegm(&t), 0}};
  fuzzCheck(utimensat(AT_FDCWD, p.c_str(), ts, 0) == 0, "set-up: stamp", p);
  if (readOnly) chmod(p.c_str(), 0444);
}

}  // namespace

void fuzzSetUp() {
  // A filled work path marks set-up as done.
  if (!work.empty()) return;
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
  std::string tmpl = std::string(base ? base : "/tmp") + "/tdrdiff-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  fuzzCheck(mkdtemp(buf.data()) != nullptr, "set-up: mkdtemp", tmpl);
  std::string root = buf.data();
  std::string disk = root + "/c";
  mk(disk, 1);
  mk(disk + "/DATA", 1);
  mk(disk + "/DATA/F.TXT", 0, 3);
  mk(disk + "/DATA/lower.txt", 0, 1);
  mk(disk + "/DATA/SUB", 1);
  mk(disk + "/DATA/SUB/G.TXT", 0, 2);
  mk(disk + "/DATA/SUB/DEEP", 1);
  mk(disk + "/DATA/SUB/DEEP/H.TXT", 0, 0, 1);
  mk(disk + "/DATA/EMPTY", 1);
  work = root + "/work";
  mk(work, 1);
  for (char d = 'A'; d <= 'Z'; d++) {
    char var[] = "TDRDIFF_DRIVE_X";
    // sizeof counts the closing NUL: 16 - 2 = 14, the index of the final X.
    var[sizeof var - 2] = d;
    setenv(var, disk.c_str(), 1);
  }
  // Local time now agrees with the UTC stamps that mk made through timegm.
  setenv("TZ", "UTC", 1);
  tzset();
  // Opened before any fuzzEnter, while "." is still the starting directory.
  homeFd = open(".", O_RDONLY | O_DIRECTORY);
  // The banner and progress go nowhere; messages stay on standard error.
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  plat::setEnv(&smallEnv);
}

std::string fuzzWorkDir() { return work; }

void fuzzEnter() { fuzzCheck(chdir(work.c_str()) == 0, "chdir", work); }
void fuzzLeave() { goHome(); }

int fuzzRun(const std::vector<std::string>& args) {
  // A copy gives argv writable strings. The program name goes in before any pointer is taken, as
  // inserting later could move the strings.
  std::vector<std::string> a = args;
  a.insert(a.begin(), "tdrdiff");
  std::vector<char*> argv;
  for (std::string& s : a) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  int code = tdrdiffMain((int)a.size(), argv.data());
  std::fflush(stdout);
  fuzzCheck(code == 0 || code == 1 || code == 255, "exit code not 0, 1 or 255",
            std::to_string(code));
  return code;
}

void fuzzCheck(bool cond, const char* what, const std::string& detail) {
  if (cond) return;
  goHome();  // the fuzzer writes the input that did it where it was started
  std::string msg = std::string("tdrdiff fuzz: ") + what + ": " + detail;
  // The fuzzer may have closed standard error; the sanitizer's report
  // channel is still there.
  __sanitizer_report_error_summary(msg.c_str());
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::abort();
}

namespace {

int badComponent(const std::string& c) {
  if (c.empty() || c == "." || c == "..") return 1;
  // Unsigned, so bytes above 0x7F don't turn negative and count as control characters.
  for (unsigned char b : c)
    if (b < 0x20 || b == '*' || b == '?' || b == ':' || b == '/') return 1;
  return 0;
}

// rest: "\A\B..." with each component good; empty is good when allowEmpty.
int goodPath(const std::string& rest, int allowEmpty) {
  if (rest.empty()) return allowEmpty;
  if (rest[0] != '\\') return 0;
  size_t at = 1;
  for (;;) {
    size_t end = rest.find('\\', at);
    if (end == std::string::npos) end = rest.size();
    if (badComponent(rest.substr(at, end - at))) return 0;
    if (end == rest.size()) return 1;
    // A trailing backslash is refused: for "\A\" this sets at to 3, the size, and the next
    // component is empty.
    at = end + 1;
  }
}

int startsWith(const std::string& s, const std::string& p) {
  return s.compare(0, p.size(), p) == 0;
}

// Cuts the suffix off a line's last field: the path runs to the first
// blank (no path of a line holds one).
std::string field(const std::string& s, size_t at) {
  // at must not exceed the length of s, or substr throws; callers check the prefix first.
  size_t end = s.find(' ', at);
  return s.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

void fuzzCheckScript(const std::string& script, const std::string& tdrDir,
                     const std::string& diskDir) {
  // tdr-dir may hold blanks; the relative paths never do.
  const std::string tp = "tp:" + tdrDir;
  size_t at = 0;
  while (at < script.size()) {
    size_t end = script.find("\r\n", at);
    fuzzCheck(end != std::string::npos, "script line without CR LF", script.substr(at));
    std::string line = script.substr(at, end - at);
    at = end + 2;
    // The line was cut at the first CR LF pair, so this catches a lone CR or LF.
    fuzzCheck(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos,
              "line break inside a script line", line);
    if (startsWith(line, " DEL ") || startsWith(line, " RD ")) {
      // Searching from 1 skips the leading blank: p is 5 after " DEL " and 4 after " RD ".
      size_t p = line.find(' ', 1) + 1;
      fuzzCheck(startsWith(line.substr(p), tp), "delete line outside tdr-dir", line);
      std::string path = field(line, p + tp.size());
      // An empty path would name tdr-dir itself. The required backslash also keeps out siblings:
      // with \BACKUP as tdr-dir, "\BACKUP2\X" leaves "2\X", which fails.
      fuzzCheck(goodPath(path, 0), "delete line names no single entry under tdr-dir", line);
      std::string suffix = line.substr(p + tp.size() + path.size());
      if (line[1] == 'R')
        fuzzCheck(suffix == " /C/R/H", "remove line suffix", line);
      else
        fuzzCheck(suffix == "" || suffix == " /R" || suffix == " /H/R", "delete line suffix", line);
    } else if (startsWith(line, "MD ")) {
      fuzzCheck(line == "MD " + tp, "make-directory line", line);
    } else if (startsWith(line, "copy ") || startsWith(line, "copydir ")) {
      size_t p = line.find(' ') + 1;
      std::string from = field(line, p);
      // With diskDir "C:\DATA\", the source "C:\DATA\SUB\G.TXT" leaves "SUB\G.TXT", and the added
      // backslash gives goodPath its expected form. The prefix test comes first so that substr
      // stays in range.
      fuzzCheck(startsWith(from, diskDir) && goodPath("\\" + from.substr(diskDir.size()), 0),
                "copy line source outside the disk directory", line);
      // The same relative path must follow tdr-dir, so a copy can't land under another name.
      fuzzCheck(
          line.substr(p + from.size()) == " " + tp + "\\" + from.substr(diskDir.size()) + " /R/H/O",
          "copy line target", line);
    } else {
      // An empty line ends up here too.
      fuzzCheck(false, "not a script line", line);
    }
  }
}

void fuzzCheckNoIndex() {
  struct stat st;
  // lstat doesn't follow links, so even a dangling link of this name counts as left behind.
  fuzzCheck(lstat("S Y N C. BT", &st) != 0, "S Y N C. BT left behind");
}

std::string fuzzRead(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  // A missing file and an empty one read alike, so comparing with "" can't tell them apart.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fuzzWrite(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
  fuzzCheck((bool)out, "set-up: write", name);
}
