// File identity on Windows: volume serial number and file index. The
// handle kept for cutting the script is an Env handle, so the break
// handler reaches it through the same table.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/fileid.h"
#include "platform/win32.h"

namespace plat {
namespace {

void idOf(const BY_HANDLE_FILE_INFORMATION& bi, FileId* id) {
  id->dev = bi.dwVolumeSerialNumber;
  id->ino = (uint64_t)bi.nFileIndexHigh << 32 | bi.nFileIndexLow;
}

HANDLE streamHandle(FILE* f) { return (HANDLE)_get_osfhandle(_fileno(f)); }

}  // namespace

int fileIdOf(const char* name, FileId* id) {
  wchar_t w[kMaxPath];
  if (!name || MultiByteToWideChar(CP_ACP, 0, name, -1, w, kMaxPath) <= 0) return 0;
  HANDLE h =
      CreateFileW(w, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION bi;
  int ok = GetFileInformationByHandle(h, &bi) != 0;
  CloseHandle(h);
  if (ok) idOf(bi, id);
  return ok;
}

int streamFile(FILE* f, StreamFile* s) {
  HANDLE h = streamHandle(f);
  if (h == INVALID_HANDLE_VALUE) return 0;
  // A console, a pipe or NUL: no file of its own to guard or cut.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    s->id = FileId();
    s->regular = 0;
    s->len = 0;
    return 1;
  }
  BY_HANDLE_FILE_INFORMATION bi;
  if (!GetFileInformationByHandle(h, &bi)) return 0;
  idOf(bi, &s->id);
  s->regular = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
  s->len = s->regular ? (int64_t)((uint64_t)bi.nFileSizeHigh << 32 | bi.nFileSizeLow) : 0;
  return 1;
}

int keepHandle(FILE* f) {
  HANDLE h = streamHandle(f), dup;
  if (h == INVALID_HANDLE_VALUE || !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(),
                                                    &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return -1;
  int fd = takeSlot(dup);
  if (fd < 0) CloseHandle(dup);
  return fd;
}

int cutHandle(int fd, int64_t len) {
  if (fd < 0 || fd >= kMaxFiles || !fileTab[fd]) return -1;
  return cutFile(fileTab[fd], len) ? 0 : -1;
}

void dropHandle(int fd) {
  if (fd < 0 || fd >= kMaxFiles || !fileTab[fd]) return;
  CloseHandle(fileTab[fd]);
  fileTab[fd] = nullptr;
}

int cutStream(FILE* f, int64_t len) { return cutFile(streamHandle(f), len) ? 0 : -1; }

std::string linkEnd(const char* name) { return name; }

int isDevice(const char* name) {
  wchar_t w[kMaxPath];
  if (!name || MultiByteToWideChar(CP_ACP, 0, name, -1, w, kMaxPath) <= 0) return 0;
  HANDLE h = CreateFileW(w, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int dev = GetFileType(h) != FILE_TYPE_DISK;
  CloseHandle(h);
  return dev;
}

// Shared for deletion, which the C runtime's own open never asks for, so
// a break can remove the file while the stream holds it.
FILE* newStream(const char* name, const char* like) {
  (void)like;
  wchar_t w[kMaxPath];
  errno = EINVAL;
  if (!name || MultiByteToWideChar(CP_ACP, 0, name, -1, w, kMaxPath) <= 0) return nullptr;
  HANDLE h =
      CreateFileW(w, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setErrno();
    return nullptr;
  }
  int fd = _open_osfhandle((intptr_t)h, _O_BINARY | _O_WRONLY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileW(w);
    return nullptr;
  }
  FILE* f = _fdopen(fd, "wb");
  if (!f) {
    _close(fd);
    DeleteFileW(w);
  }
  return f;
}

}  // namespace plat
