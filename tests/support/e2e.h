// End-to-end helpers: disk trees built on the host, tapes described by
// their full paths, and tdrdiff run as a user runs it (its own working
// directory, a fixed time zone, drive C: mapped to a scratch tree).
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/tdr_fixture.h"

// Every run and every stamp below uses this zone: local time is UTC-5 all
// year, so a stamp taken as UTC would be off by five hours.
extern const char kE2eTz[];

uint16_t dosTime(int h, int m, int s);
uint16_t dosDate(int y, int mo, int d);

// A local moment in kE2eTz, whole seconds.
struct Stamp {
  int y = 2020, mo = 5, d = 6, h = 7, mi = 8, s = 10;
  time_t host() const;  // seconds since 1970 UTC
  uint16_t time() const { return dosTime(h, mi, s); }
  uint16_t date() const { return dosDate(y, mo, d); }
};

// A tree under a host directory; rel paths use '/'. Every call fails the
// running test when the host refuses it.
struct DiskTree {
  std::string root;
  explicit DiskTree(std::string r) : root(std::move(r)) {}
  std::string at(const std::string& rel) const { return root + "/" + rel; }
  void dir(const std::string& rel, Stamp st = {}) const;  // parents made as needed
  // Parents made as needed, unstamped.
  void file(const std::string& rel, uint32_t size = 0, Stamp st = {}, int readOnly = 0) const;
  void link(const std::string& target, const std::string& rel) const;
  void stamp(const std::string& rel, Stamp st) const;
  void remove(const std::string& rel) const;  // with its contents
};

// A tape given by full tape paths ("\BACKUP\SUB\F.TXT"). Directories on
// the way are made as needed (attribute 0x10, zero stamp); children keep
// the order in which they were first named. write() lays the records out
// in tree order, each directory's files together.
class TapeTree {
 public:
  TapeTree();
  ~TapeTree();
  void dir(const std::string& path, uint8_t attr = 0x10, Stamp st = {});
  void file(const std::string& path, uint8_t attr = 0x20, uint32_t size = 0, Stamp st = {});
  void write(const std::string& hostPath) const;

 private:
  struct Node;
  Node* node(const std::string& path);
  std::unique_ptr<Node> root;
};

struct TdrdiffRun {
  RunResult r;
  std::string script;  // the out-file's bytes after the run
  int indexLeft = 0;   // "S Y N C. BT" was left in the working directory
};

// Runs tdrdiff with args (options, disk-directory, tdr-file, tdr-dir; the
// out-file, in the working directory, is added) in a fresh working
// directory, with TZ=kE2eTz and TDRDIFF_DRIVE_C=driveC, then env
// ("NAME=value", which wins). The out-file holds prior before the run when
// prior is given.
TdrdiffRun runTdrdiff(const std::vector<std::string>& args, const std::string& driveC,
                      const std::string* prior = nullptr, const std::vector<std::string>& env = {});
// Runs tdrmake the same way (TZ, drive C:); returns its result.
RunResult runTdrmake(const std::vector<std::string>& args, const std::string& driveC);

// Lines joined, each ended with CR LF.
std::string crlf(const std::vector<std::string>& lines);

// Standard output of a run: the banner line, then (verbose) the phase
// messages with any progress lines between, then the total time.
::testing::AssertionResult runOutput(const std::string& out, int verbose);
// The progress lines of a verbose run's standard output, in order.
std::vector<std::string> progressLines(const std::string& out);

// What a clean run gives apart from its script: exit 0, nothing on
// standard error, the usual standard output, no index file left.
::testing::AssertionResult cleanRun(const TdrdiffRun& run, int verbose = 1);

// A chain of levels directories named LEVEL100 below the host directory
// dir, the last holding an empty KEPT.TXT: at 9 bytes a level, 480 of them
// make a path longer than the host allows, so the deep ones cannot be read
// even by root (ENAMETOOLONG). Made and removed by handles, not by path.
void makeDeepChain(const std::string& dir, int levels);
void removeDeepChain(const std::string& dir, int levels);
