// Which kind of virtual disk a file is, and the raw kind, read through the
// Env (contract in vdisk.h). Plain portable code.
#include "platform/vdisk.h"

#include <cstring>

#include "platform/env.h"

namespace plat {
namespace {

bool at(const uint8_t* b, uint32_t n, uint32_t off, const char* sig) {
  size_t k = std::strlen(sig);
  return off + k <= n && std::memcmp(b + off, sig, k) == 0;
}

class RawDisk : public Vdisk {
 public:
  RawDisk(Env* e, int fd, uint64_t len) : env(e), fd(fd), len(len) {}
  ~RawDisk() override { env->close(fd); }
  uint64_t length() const override { return len; }
  int32_t readAt(uint64_t pos, void* buf, uint32_t n) const override {
    return env->readAt(fd, pos, buf, n);
  }

 private:
  Env* env;
  int fd;
  uint64_t len;
};

}  // namespace

VdiskKind vdiskKind(const uint8_t* head, uint32_t nHead, const uint8_t* tail, uint32_t nTail,
                    uint64_t len) {
  if (at(head, nHead, 0, "conectix")) return kVdVhd;
  if (at(head, nHead, 0, "vhdxfile")) return kVdVhdx;
  if (at(head, nHead, 0, "QFI\xFB"))
    return nHead >= 8 && head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] == 1 ? kVdQcow
                                                                                      : kVdQcow2;
  if (at(head, nHead, 0, "KDMV") || at(head, nHead, 0, "COWD") ||
      at(head, nHead, 0, "# Disk DescriptorFile"))
    return kVdVmdk;
  if (nTail >= 512 && at(tail, nTail, nTail - 512, "conectix")) return kVdVhd;
  // A fixed VHD's footer cut short: the disk's sectors, then part of it.
  if (len % 512)
    for (uint32_t i = 0; i + 8 <= nTail; i++)
      if (at(tail, nTail, i, "conectix")) return kVdVhd;
  return kVdRaw;
}

const char* vdiskName(VdiskKind k) {
  switch (k) {
    case kVdVhd:
      return "VHD";
    case kVdVhdx:
      return "VHDX";
    case kVdQcow:
      return "QCOW";
    case kVdQcow2:
      return "QCOW2";
    case kVdVmdk:
      return "VMDK";
    default:
      return "raw";
  }
}

std::unique_ptr<Vdisk> openVdisk(const std::string& file, std::string* why) {
  Env* e = env();
  int fd = e->open(file.c_str(), kOpenRead);
  if (fd < 0) {
    *why = "can't open it";
    return nullptr;
  }
  int64_t len = e->length64(fd);
  uint8_t head[512], tail[512];
  uint32_t nHead = len < 512 ? (uint32_t)(len < 0 ? 0 : len) : 512, nTail = nHead;
  bool ok = len >= 0 && e->readAt(fd, 0, head, nHead) == (int32_t)nHead;
  std::memcpy(tail, head, nHead);
  if (ok && len > 512) ok = e->readAt(fd, (uint64_t)len - 512, tail, 512) == 512;
  if (!ok) {
    e->close(fd);
    *why = "can't read it";
    return nullptr;
  }
  VdiskKind k = vdiskKind(head, nHead, tail, nTail, (uint64_t)len);
  if (k == kVdRaw) return std::unique_ptr<Vdisk>(new RawDisk(e, fd, (uint64_t)len));
  e->close(fd);
  if (!vdiskSupported(k)) {
    *why = std::string(vdiskName(k)) + " files are not supported in this build";
    return nullptr;
  }
  // The library reads a VHD's footer from the end of the file: say what
  // is wrong when it is not all there.
  if (k == kVdVhd && !(nTail >= 512 && at(tail, nTail, nTail - 512, "conectix"))) {
    *why = "truncated VHD footer";
    return nullptr;
  }
  return openLibDisk(k, file, why);
}

}  // namespace plat
