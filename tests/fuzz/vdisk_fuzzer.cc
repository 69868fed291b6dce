// Any bytes as an emulator's disk file (VHD, VHDX, qcow, VMDK, or raw when
// no signature fits): opening its first volumes and walking every
// directory reached must end cleanly (a volume, a listing or a line
// saying what is wrong), never crash, hang or read outside the file. The
// libraries open files by name: the input is a memory file, named through
// /proc/self/fd, read through the host's Env.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/drive.h"

namespace {

int budget;  // listings left for this input

void walk(const plat::DriveRef& drv, const plat::DirLoc& d, int depth) {
  if (budget-- <= 0) return;
  plat::Listing l;
  if (drv->list(d, &l) != 1 || depth >= 12) return;
  for (const plat::DirEnt& e : l.ents)
    if ((e.attr & 0x10) && e.name != "." && e.name != "..")
      walk(drv, drv->sub(d, l.chain, e), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("vdisk", 0);
  static std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  for (size_t at = 0; at < size;) {
    ssize_t n = pwrite(fd, data + at, size - at, (off_t)at);
    if (n <= 0) std::abort();
    at += (size_t)n;
  }
  for (int vol = 1; vol <= 2; vol++) {
    std::string err;
    plat::DriveRef drv = plat::imageDrive(path, vol, &err);
    if (!drv) {
      if (err.empty()) std::abort();  // a refusal always says why
      continue;
    }
    budget = 64;
    walk(drv, plat::DirLoc(), 0);
  }
  return 0;
}
