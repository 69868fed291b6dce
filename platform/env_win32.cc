// Windows implementation of the Env file, memory, clock and name services.
//
// A handle is an index into a fixed table of host file handles, so the
// break handler can close one without the C runtime (whose locks the
// stopped main thread may hold). Names are taken in the ANSI code page, as
// the command line arrives. Files are opened with every sharing mode, so a
// file can be removed while open, as on POSIX.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/env.h"
#include "platform/envhost.h"
#include "platform/win32.h"

namespace plat {

HANDLE fileTab[kMaxFiles];

namespace {

int wide(const char* name, wchar_t* buf, int n) {
  return name && MultiByteToWideChar(CP_ACP, 0, name, -1, buf, n) > 0;
}

HANDLE hnd(int fd) {
  if (fd < 0 || fd >= kMaxFiles) return INVALID_HANDLE_VALUE;
  HANDLE h = fileTab[fd];
  return h ? h : INVALID_HANDLE_VALUE;
}

class WinEnv : public Env {
 public:
  int open(const char* name, int how) override {
    wchar_t w[kMaxPath];
    if (!wide(name, w, kMaxPath)) return -1;
    DWORD acc = GENERIC_READ, disp = OPEN_EXISTING, flags = FILE_ATTRIBUTE_NORMAL;
    if (how == kOpenRdWr) {
      acc |= GENERIC_WRITE;
      disp = OPEN_ALWAYS;
    }
    if (how == kOpenCreateNew) {
      acc |= GENERIC_WRITE;
      disp = CREATE_NEW;  // fails on any existing entry, a link included
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    HANDLE h = CreateFileW(w, acc, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disp, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    int fd = takeSlot(h);
    if (fd < 0) CloseHandle(h);
    return fd;
  }
  int seek(int fd, int32_t pos) override {
    LARGE_INTEGER li;
    li.QuadPart = pos;
    if (pos < 0 || hnd(fd) == INVALID_HANDLE_VALUE) return -1;
    return SetFilePointerEx(hnd(fd), li, nullptr, FILE_BEGIN) ? 0 : -1;
  }
  int32_t read(int fd, void* buf, uint32_t n) override {
    HANDLE h = hnd(fd);
    if (h == INVALID_HANDLE_VALUE || n > INT32_MAX) return -1;
    uint32_t got = 0;
    while (got < n) {
      DWORD r = 0;
      if (!ReadFile(h, (char*)buf + got, n - got, &r, nullptr)) return -1;
      if (r == 0) break;
      got += r;
    }
    return (int32_t)got;
  }
  int32_t write(int fd, const void* buf, uint32_t n) override {
    HANDLE h = hnd(fd);
    if (h == INVALID_HANDLE_VALUE || n > INT32_MAX) return -1;
    uint32_t put = 0;
    while (put < n) {
      DWORD r = 0;
      if (!WriteFile(h, (const char*)buf + put, n - put, &r, nullptr) || r == 0)
        return put ? (int32_t)put : -1;
      put += r;
    }
    return (int32_t)put;
  }
  int32_t length(int fd) override {
    LARGE_INTEGER li;
    if (!GetFileSizeEx(hnd(fd), &li) || li.QuadPart > INT32_MAX) return -1;
    return (int32_t)li.QuadPart;
  }
  int64_t length64(int fd) override {
    LARGE_INTEGER li;
    return GetFileSizeEx(hnd(fd), &li) ? (int64_t)li.QuadPart : -1;
  }
  // The read names its position; that it also moves the handle's own
  // position matters to no caller of readAt.
  int32_t readAt(int fd, uint64_t pos, void* buf, uint32_t n) override {
    HANDLE h = hnd(fd);
    if (h == INVALID_HANDLE_VALUE || n > INT32_MAX) return -1;
    uint32_t got = 0;
    while (got < n) {
      OVERLAPPED ov{};
      uint64_t at = pos + got;
      ov.Offset = (DWORD)at;
      ov.OffsetHigh = (DWORD)(at >> 32);
      DWORD r = 0;
      if (!ReadFile(h, (char*)buf + got, n - got, &r, &ov))
        return GetLastError() == ERROR_HANDLE_EOF ? (int32_t)got : -1;
      if (r == 0) break;
      got += r;
    }
    return (int32_t)got;
  }
  int setLength(int fd, int32_t len) override { return cutFile(hnd(fd), len) ? 0 : -1; }
  int close(int fd) override {
    HANDLE h = hnd(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    fileTab[fd] = nullptr;
    return CloseHandle(h) ? 0 : -1;
  }
  int remove(const char* name) override {
    wchar_t w[kMaxPath];
    return wide(name, w, kMaxPath) && DeleteFileW(w) ? 0 : -1;
  }
  int rename(const char* from, const char* to) override {
    wchar_t f[kMaxPath], t[kMaxPath];
    if (wide(from, f, kMaxPath) && wide(to, t, kMaxPath) &&
        MoveFileExW(f, t, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return 0;
    setErrno();
    return -1;
  }
  int exists(const char* name) override {
    wchar_t w[kMaxPath];
    return wide(name, w, kMaxPath) && GetFileAttributesW(w) != INVALID_FILE_ATTRIBUTES;
  }
  int sync(int fd) override { return FlushFileBuffers(hnd(fd)) ? 0 : -1; }
  // One byte at 4 GiB, past every position the store can reach: a Windows
  // lock bars others' transfers in its range, and this range holds none.
  int lock(int fd, int exclusive) override {
    OVERLAPPED ov{};
    ov.OffsetHigh = 1;
    DWORD how = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(hnd(fd), how, 0, 1, 0, &ov) ? 0 : -1;
  }
  void* alloc(size_t n) override { return std::malloc(n ? n : 1); }
  void* allocZero(size_t n) override { return std::calloc(n ? n : 1, 1); }
  void release(void* p) override { std::free(p); }
  uint32_t freeMemory() override { return kFreeMemory; }
};

WinEnv hostImpl;

}  // namespace

int takeSlot(HANDLE h) {
  for (int fd = 0; fd < kMaxFiles; fd++)
    if (!fileTab[fd]) {
      fileTab[fd] = h;
      return fd;
    }
  return -1;
}

int cutFile(HANDLE h, int64_t len) {
  // SetEndOfFile cuts at the file pointer; the caller's position stays.
  LARGE_INTEGER zero, at, to;
  zero.QuadPart = 0;
  to.QuadPart = len;
  if (len < 0 || h == INVALID_HANDLE_VALUE || !SetFilePointerEx(h, zero, &at, FILE_CURRENT))
    return 0;
  int ok = SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
  return ok;
}

void setErrno() {
  DWORD e = GetLastError();
  errno = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS        ? EEXIST
          : e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND   ? ENOENT
          : e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? EACCES
          : e == ERROR_WRITE_PROTECT                                 ? EROFS
          : e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL      ? ENOSPC
                                                                     : EIO;
}

Env* hostEnv() { return &hostImpl; }

unsigned procId() { return (unsigned)GetCurrentProcessId(); }

void rawStdin() { _setmode(0, _O_BINARY); }

namespace {

// The wide argument argv[k] was made from, into *w: 1, or 0 when the C
// runtime split the line otherwise (its own rules), so none is known.
int wideArg(int argc, char** argv, int k, std::wstring* w) {
  int n = 0;
  LPWSTR* all = CommandLineToArgvW(GetCommandLineW(), &n);
  int ok = all && n == argc && fromWide(all[k], CP_ACP) == argv[k];
  if (ok) *w = all[k];
  if (all) LocalFree(all);
  return ok;
}

}  // namespace

// An argument in plain ASCII is looked up too: it may be a best fit.
std::string typedArg(int argc, char** argv, int k) {
  std::wstring w;
  return wideArg(argc, argv, k, &w) ? fromWide(w, CP_UTF8) : std::string(argv[k]);
}

int argExact(int argc, char** argv, int k) {
  std::wstring w;
  if (!wideArg(argc, argv, k, &w)) return 1;
  // Read back, argv[k] gives other letters where the page lacked some.
  int len = MultiByteToWideChar(CP_ACP, 0, argv[k], -1, nullptr, 0);
  if (len <= 0) return 1;
  std::wstring back((size_t)len, L'\0');
  MultiByteToWideChar(CP_ACP, 0, argv[k], -1, &back[0], len);
  back.resize((size_t)len - 1);
  return back == w;
}

void openStdStreams() {
  static const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  FILE* const streams[] = {stdin, stdout, stderr};
  for (int i = 0; i < 3; i++) {
    HANDLE h = GetStdHandle(ids[i]);
    if (h && h != INVALID_HANDLE_VALUE) continue;
    // The stream and its descriptor on NUL, and the handle the break's own
    // writes use (sigWrite) with them.
    if (!std::freopen("NUL", i ? "w" : "r", streams[i])) continue;
    intptr_t n = _get_osfhandle(_fileno(streams[i]));
    if (n != -1 && n != -2) SetStdHandle(ids[i], (HANDLE)n);
  }
}

}  // namespace plat
