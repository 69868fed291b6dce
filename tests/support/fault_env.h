// Test doubles for the storage code: an Env that fails the k-th host call
// of chosen kinds and tracks (and can cap) the memory it hands out, a
// recording error callback, and the frame of a storage test.
//
// FaultEnv passes every call on to the host's Env. Counted calls are the
// file calls named by `kinds`; when the counter reaches `failAt`, that call
// fails as the host's would (-1, nothing done) and `tripped` records its
// kind. Memory is the host's malloc, so blocks may cross between the two
// Envs; a release of a block FaultEnv did not hand out goes to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/env.h"
#include "tests/support/scratch.h"

class FaultEnv : public plat::Env {
 public:
  enum Kind {
    kOpen = 1,
    kSeek = 2,
    kRead = 4,
    kWrite = 8,
    kLength = 16,
    kSetLength = 32,
    kClose = 64,
    kAllIo = 127,
    kSync = 128,  // counted only when named
    kLock = 256,
  };

  int kinds = kAllIo;              // which calls count towards failAt
  long failAt = 0;                 // the failAt-th counted call fails; 0: none does
  int sticky = 0;                  // every counted call from the failAt-th on fails (a full disk)
  long calls = 0;                  // counted calls so far
  int tripped = 0;                 // kind of the call made to fail, 0 while none was
  std::map<int, long> made;        // calls made of each kind, counted or not
  std::map<int, long> madeAtTrip;  // made as it stood just after the failing call
  int existsSays = -1;             // the answer of exists; -1: the host's

  long allocFailAt = 0;                  // the allocFailAt-th allocation fails; 0: none
  long allocs = 0;                       // allocations asked for
  size_t memCap = SIZE_MAX;              // a request above this many bytes in use fails
  size_t inUse = 0;                      // bytes handed out and not released
  std::vector<size_t> sizes;             // sizes of the allocations met, in order
  uint32_t freeMem = plat::kFreeMemory;  // what freeMemory reports

  // While logging is set, every write, length change and sync that reaches
  // the host is logged, in order: what a power cut could leave is replayed
  // from it (see replay).
  struct IoRec {
    int kind;           // kWrite, kSetLength or kSync
    int64_t pos;        // where the bytes went; the new length for kSetLength
    std::string bytes;  // what was written
  };
  int logging = 0;
  std::vector<IoRec> log;

  // Starts a new round: the k-th counted call from now on fails (with
  // from set, every one from the k-th on).
  void failNth(long k, int kindMask = kAllIo, int from = 0);
  size_t blocks() const { return live.size(); }  // allocations not released

  int open(const char* name, int how) override;
  int seek(int fd, int32_t pos) override;
  int32_t read(int fd, void* buf, uint32_t n) override;
  int32_t write(int fd, const void* buf, uint32_t n) override;
  int32_t length(int fd) override;
  int setLength(int fd, int32_t len) override;
  int close(int fd) override;
  int remove(const char* name) override;
  int rename(const char* from, const char* to) override;
  int exists(const char* name) override;
  int sync(int fd) override;
  int lock(int fd, int exclusive) override;
  void* alloc(size_t n) override;
  void* allocZero(size_t n) override;
  void release(void* p) override;
  uint32_t freeMemory() override { return freeMem; }

 private:
  int fails(Kind k);
  std::map<void*, size_t> live;
  std::map<int, int64_t> at;  // each handle's position, for the log
};

// The file image of base with the logged writes and length changes keep[i]
// applied in order (syncs are nothing to apply).
std::string replay(std::string base, const std::vector<FaultEnv::IoRec>& log,
                   const std::vector<size_t>& keep);

// Installs an Env for the life of the object.
struct UseEnv {
  explicit UseEnv(plat::Env* e) { plat::setEnv(e); }
  ~UseEnv() { plat::setEnv(nullptr); }
};

// An error callback that records every code it gets.
std::vector<int16_t>& errLog();
void logErr(int16_t code);
int errCount(int16_t code);  // how often code was logged

bool fileThere(const std::string& name);

// The frame of a storage test: a scratch working directory, a FaultEnv in
// use and an empty error log. At the end every block the FaultEnv handed
// out must be back (a derived TearDown releases its objects first).
class StoreTest : public ::testing::Test {
 protected:
  ScratchDir dir{"store", true};
  FaultEnv fe;
  UseEnv use{&fe};

  void SetUp() override { errLog().clear(); }
  void TearDown() override { EXPECT_EQ(fe.blocks(), 0u) << "blocks not released"; }
};
