// POSIX implementation of the Env file, memory, clock and name services.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/env.h"
#include "platform/envhost.h"

namespace plat {
namespace {

class PosixEnv : public Env {
  // Blocks taken with mmap, so release can tell them from malloc's; a
  // request beyond these few slots falls back to calloc.
  static constexpr size_t kMapMin = 1u << 20;
  struct Mapped {
    void* p = nullptr;
    size_t n = 0;
  } mapped[8];

 public:
  int open(const char* name, int how) override {
    int flags = O_RDONLY;
    if (how == kOpenRdWr) flags = O_RDWR | O_CREAT;
    if (how == kOpenCreateNew) flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    // Opened without waiting: a read-only open of a FIFO with no writer
    // would wait for one forever. Its transfers then wait as any file's do.
    int fd;
    do fd = ::open(name, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int fl = ::fcntl(fd, F_GETFL);
    if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  int seek(int fd, int32_t pos) override {
    if (pos < 0) return -1;
    return ::lseek(fd, pos, SEEK_SET) == (off_t)pos ? 0 : -1;
  }
  int32_t read(int fd, void* buf, uint32_t n) override {
    uint32_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fd, (char*)buf + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) break;
      got += (uint32_t)r;
    }
    return (int32_t)got;
  }
  int32_t write(int fd, const void* buf, uint32_t n) override {
    uint32_t put = 0;
    while (put < n) {
      ssize_t r = ::write(fd, (const char*)buf + put, n - put);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return put ? (int32_t)put : -1;
      put += (uint32_t)r;
    }
    return (int32_t)put;
  }
  int32_t length(int fd) override {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size > INT32_MAX) return -1;
    return (int32_t)st.st_size;
  }
  int64_t length64(int fd) override {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? (int64_t)st.st_size : -1;
  }
  int32_t readAt(int fd, uint64_t pos, void* buf, uint32_t n) override {
    if (pos > (uint64_t)INT64_MAX || n > INT32_MAX) return -1;
    uint32_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd, (char*)buf + got, n - got, (off_t)(pos + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) break;
      got += (uint32_t)r;
    }
    return (int32_t)got;
  }
  int setLength(int fd, int32_t len) override {
    if (len < 0) return -1;
    return ::ftruncate(fd, len) == 0 ? 0 : -1;
  }
  int close(int fd) override { return ::close(fd) == 0 ? 0 : -1; }
  int remove(const char* name) override { return ::unlink(name) == 0 ? 0 : -1; }
  int rename(const char* from, const char* to) override { return ::rename(from, to) == 0 ? 0 : -1; }
  int exists(const char* name) override {
    struct stat st;
    return ::lstat(name, &st) == 0 ? 1 : 0;
  }
  int sync(int fd) override {
#ifdef __linux__
    // The data and what reading it back needs (the length among it).
    return ::fdatasync(fd) == 0 ? 0 : -1;
#else
    return ::fsync(fd) == 0 ? 0 : -1;
#endif
  }
  // flock, not fcntl: its lock belongs to the open file, so two handles of
  // one process conflict too, and closing another handle of the same file
  // does not drop it.
  int lock(int fd, int exclusive) override {
    int r;
    do r = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
  }
  int zeroGap() override { return 1; }
  void* alloc(size_t n) override { return std::malloc(n ? n : 1); }
  void* allocZero(size_t n) override {
    // A large block (the page cache's) comes straight from the kernel: its
    // pages are zero and made only when first touched, so a small run pays
    // for the few it uses. No huge pages: one costs a 2 MiB clear (and at
    // times a compaction stall) where a small run touches a few kilobytes.
    if (n >= kMapMin) {
      for (Mapped& m : mapped) {
        if (m.p) continue;
        void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) break;
#ifdef MADV_NOHUGEPAGE
        madvise(p, n, MADV_NOHUGEPAGE);
#endif
        m.p = p;
        m.n = n;
        return p;
      }
    }
    return std::calloc(n ? n : 1, 1);
  }
  void release(void* p) override {
    for (Mapped& m : mapped)
      if (p && m.p == p) {
        munmap(p, m.n);
        m.p = nullptr;
        return;
      }
    std::free(p);
  }
  uint32_t freeMemory() override { return kFreeMemory; }
};

PosixEnv hostImpl;

}  // namespace

Env* hostEnv() { return &hostImpl; }

unsigned procId() { return (unsigned)::getpid(); }

void rawStdin() {}

// Arguments come as typed: UTF-8 or the code page's own bytes.
std::string typedArg(int, char** argv, int k) { return argv[k]; }
int argExact(int, char**, int) { return 1; }

void openStdStreams() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: those below it are open.
    int n = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (n >= 0 && n != fd) {
      dup2(n, fd);
      ::close(n);
    }
  }
}

}  // namespace plat
