// The tool's own files on the host: which file a name or a stream stands
// for, and the handle that cuts the command script back when a run fails.
//
// Two names are one file when their identities are equal, however the
// names are spelt (links, "." components, another drive mapping). Every
// call returns 0 or -1 on failure and never throws.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace plat {

struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
};

inline bool sameFile(const FileId& a, const FileId& b) { return a.dev == b.dev && a.ino == b.ino; }

// 1 and *id filled when name (links followed) names a file, else 0.
int fileIdOf(const char* name, FileId* id);

// The file under an open stream.
struct StreamFile {
  FileId id;
  int regular = 0;  // a plain file, not a device, pipe or socket
  int64_t len = 0;  // its length now (0 unless regular)
};
int streamFile(FILE* f, StreamFile* s);  // 1 or 0

// A second handle on the stream's file that outlives the stream, so the
// file can still be cut after a failed close: the handle, or -1.
int keepHandle(FILE* f);
int cutHandle(int fd, int64_t len);  // the file cut back to len: 0 or -1
void dropHandle(int fd);
int cutStream(FILE* f, int64_t len);  // through the stream's own handle

// 1 when name (links followed) is a device, a pipe or a socket: written
// as it is, never replaced.
int isDevice(const char* name);

// The name a file is reached by at the end of name's symbolic links (a
// link's text taken from the link's own directory), so that a file put in
// place there replaces what the link leads to; name itself when it is no
// link, or the chain is broken off (a loop, too many links). On Windows,
// name itself.
std::string linkEnd(const char* name);

// A new file name (it must not exist; a link is never followed), opened
// for binary writing, with the permission bits of the file like when like
// names one (else the host's for a new file). Made so that the break's
// sigRemove can remove it while the stream is open. Null on failure, with
// errno telling why where the host says.
FILE* newStream(const char* name, const char* like);

}  // namespace plat
