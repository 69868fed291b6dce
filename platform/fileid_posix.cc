// File identity on POSIX: device and inode number.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileid.h"

namespace plat {

int fileIdOf(const char* name, FileId* id) {
  struct stat st;
  if (::stat(name, &st) != 0) return 0;
  id->dev = (uint64_t)st.st_dev;
  id->ino = (uint64_t)st.st_ino;
  return 1;
}

int streamFile(FILE* f, StreamFile* s) {
  struct stat st;
  if (::fstat(fileno(f), &st) != 0) return 0;
  s->id.dev = (uint64_t)st.st_dev;
  s->id.ino = (uint64_t)st.st_ino;
  s->regular = S_ISREG(st.st_mode) ? 1 : 0;
  s->len = s->regular ? (int64_t)st.st_size : 0;
  return 1;
}

int keepHandle(FILE* f) {
  // The duplicate shares the open file with f but has its own descriptor, so fclose(f) leaves it
  // usable; an exec'd program does not inherit it.
  int fd = ::fcntl(fileno(f), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? -1 : fd;
}

int cutHandle(int fd, int64_t len) {
  if (fd < 0 || len < 0) return -1;
  int r;
  do r = ::ftruncate(fd, (off_t)len);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : -1;
}

void dropHandle(int fd) {
  if (fd >= 0) ::close(fd);
}

// Acts beneath stdio's buffer: bytes still waiting in f are not dropped, and a later flush can
// lengthen the file again.
int cutStream(FILE* f, int64_t len) { return cutHandle(fileno(f), len); }

int isDevice(const char* name) {
  struct stat st;
  return ::stat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string linkEnd(const char* name) {
  std::string at = name;
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    // A dangling link ends here too, giving the missing target's name.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char buf[4096];
    ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    // readlink cuts long text silently, so a full buffer counts as truncated.
    if (n <= 0 || n >= (ssize_t)sizeof buf) return name;
    std::string to(buf, (size_t)n);
    size_t slash = at.rfind('/');
    // With at "a/b/l" and text "../x", the next name is "a/b/../x".
    if (to[0] != '/' && slash != std::string::npos) to = at.substr(0, slash + 1) + to;
    at = to;
  }
  return name;
}

FILE* newStream(const char* name, const char* like) {
  struct stat st;
  int haveMode = like && ::stat(like, &st) == 0 && S_ISREG(st.st_mode);
  int fd;
  do fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  // The umask trims the mode given to open but not this one.
  if (haveMode) ::fchmod(fd, st.st_mode & 07777);
  FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    // close and unlink may overwrite errno, so fdopen's reason is kept across them.
    int e = errno;
    ::close(fd);
    ::unlink(name);
    errno = e;
  }
  return f;
}

}  // namespace plat
