/*
 * Stands between the storage code and the host's Env to inject failures and keep accounts. File
 * calls that can be made to fail ask fails() first, so except for close a failed call never
 * reaches the host. Successful writes, length changes and syncs can be logged, and replay()
 * rebuilds a file image from chosen records. Memory blocks are tracked by address from alloc to
 * release.
 */
#include "tests/support/fault_env.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/host.h"

namespace fs = std::filesystem;

// Restarts the count and the tripped mark but keeps made, the I/O log and the memory accounts, so
// those run on across rounds.
void FaultEnv::failNth(long k, int kindMask, int from) {
  failAt = k;
  sticky = from;
  kinds = kindMask;
  calls = 0;
  tripped = 0;
}

int FaultEnv::fails(Kind k) {
  made[k]++;
  if (!(kinds & k)) return 0;
  ++calls;
  // With failAt 3, the third counted call fails; with sticky set, the fourth and later ones fail
  // too.
  if (failAt == 0 || (sticky ? calls < failAt : calls != failAt)) return 0;
  // Under sticky, the first failure alone sets the kind and the snapshot.
  if (!tripped) {
    tripped = k;
    madeAtTrip = made;
  }
  return 1;
}

int FaultEnv::open(const char* name, int how) {
  return fails(kOpen) ? -1 : plat::hostEnv()->open(name, how);
}
int FaultEnv::seek(int fd, int32_t pos) {
  if (fails(kSeek)) return -1;
  int r = plat::hostEnv()->seek(fd, pos);
  if (r == 0) at[fd] = pos;
  return r;
}
int32_t FaultEnv::read(int fd, void* buf, uint32_t n) {
  if (fails(kRead)) return -1;
  int32_t r = plat::hostEnv()->read(fd, buf, n);
  if (r > 0) at[fd] += r;
  return r;
}
int32_t FaultEnv::write(int fd, const void* buf, uint32_t n) {
  if (fails(kWrite)) return -1;
  int32_t r = plat::hostEnv()->write(fd, buf, n);
  if (r > 0) {
    // Logs the r bytes the host took, not the n asked for, at the position before it advances.
    if (logging) log.push_back({kWrite, at[fd], std::string((const char*)buf, (size_t)r)});
    at[fd] += r;
  }
  return r;
}
int32_t FaultEnv::length(int fd) { return fails(kLength) ? -1 : plat::hostEnv()->length(fd); }
int FaultEnv::setLength(int fd, int32_t len) {
  if (fails(kSetLength)) return -1;
  int r = plat::hostEnv()->setLength(fd, len);
  if (r == 0 && logging) log.push_back({kSetLength, len, ""});
  return r;
}
int FaultEnv::sync(int fd) {
  if (fails(kSync)) return -1;
  int r = plat::hostEnv()->sync(fd);
  if (r == 0 && logging) log.push_back({kSync, 0, ""});
  return r;
}
int FaultEnv::lock(int fd, int exclusive) {
  return fails(kLock) ? -1 : plat::hostEnv()->lock(fd, exclusive);
}
// A failing close still gives the handle back, as a host close does.
int FaultEnv::close(int fd) {
  int bad = fails(kClose);
  int r = plat::hostEnv()->close(fd);
  return bad ? -1 : r;
}
int FaultEnv::remove(const char* name) { return plat::hostEnv()->remove(name); }
int FaultEnv::rename(const char* from, const char* to) { return plat::hostEnv()->rename(from, to); }
int FaultEnv::exists(const char* name) {
  return existsSays >= 0 ? existsSays : plat::hostEnv()->exists(name);
}

void* FaultEnv::alloc(size_t n) {
  ++allocs;
  if (allocs == allocFailAt || inUse + n > memCap) return nullptr;
  // A zero-size request still gets a real block, so null keeps meaning failure; it is booked as 0
  // bytes.
  void* p = ::malloc(n ? n : 1);
  if (!p) return nullptr;
  live[p] = n;
  inUse += n;
  sizes.push_back(n);
  return p;
}

void* FaultEnv::allocZero(size_t n) {
  void* p = alloc(n);
  if (p) std::memset(p, 0, n);
  return p;
}

void FaultEnv::release(void* p) {
  if (!p) return;
  auto it = live.find(p);
  // A block not handed out here is freed without touching the accounts.
  if (it != live.end()) {
    inUse -= it->second;
    live.erase(it);
  }
  ::free(p);
}

std::string replay(std::string img, const std::vector<FaultEnv::IoRec>& log,
                   const std::vector<size_t>& keep) {
  for (size_t i : keep) {
    const FaultEnv::IoRec& r = log[i];
    if (r.kind == FaultEnv::kSetLength) {
      img.resize((size_t)r.pos, '\0');
    } else if (r.kind == FaultEnv::kWrite) {
      // A write past the end fills the gap with zeros: 4 bytes at 12 in a 10-byte image make it 16
      // long, with bytes 10 and 11 zero.
      if (img.size() < r.pos + r.bytes.size()) img.resize(r.pos + r.bytes.size(), '\0');
      img.replace((size_t)r.pos, r.bytes.size(), r.bytes);
    }
  }
  return img;
}

std::vector<int16_t>& errLog() {
  static std::vector<int16_t> log;
  return log;
}
void logErr(int16_t code) { errLog().push_back(code); }
int errCount(int16_t code) {
  int n = 0;
  for (int16_t c : errLog()) n += c == code;
  return n;
}

bool fileThere(const std::string& name) {
  std::error_code ec;
  // Looks at the link itself, so a dangling symbolic link counts as there.
  return fs::symlink_status(name, ec).type() != fs::file_type::not_found;
}
