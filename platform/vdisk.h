// A virtual disk: the bytes of the disk an image file holds, whatever
// holds them. The disk image backend reads its partition table and FAT
// volumes from one. Internal to platform/.
//
// A raw image (a copy made with dd) is the disk itself, read through the
// Env. An emulator's disk file is read through the library made for its
// format: VHD and VHDX (libvhdi), qcow and qcow2 (libqcow), VMDK (libvmdk),
// each optional at build time. The format is told by its signature, never
// by the file's name:
// - "conectix" at byte 0 (a dynamic or differencing VHD's copy of its
//   footer), or a footer ending the file (a fixed VHD: the disk, then 512
//   bytes); a file whose length is not whole sectors with "conectix" in its
//   last 512 bytes is a VHD whose footer was cut short;
// - "vhdxfile" at byte 0: VHDX;
// - "QFI" 0xFB at byte 0: qcow, version 1 or 2 and above (big-endian at 4);
// - "KDMV" or "COWD" at byte 0 (a sparse extent), or a text descriptor
//   beginning "# Disk DescriptorFile": VMDK;
// - anything else: raw.
// Every file is opened read-only; nothing is ever written to one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace plat {

class Vdisk {
 public:
  virtual ~Vdisk() = default;
  virtual uint64_t length() const = 0;  // bytes of the disk
  // Bytes read (fewer only past the end of the disk), -1 on error. Any
  // thread may read at once: a reader that must not be shared guards itself.
  virtual int32_t readAt(uint64_t pos, void* buf, uint32_t n) const = 0;
};

enum VdiskKind { kVdRaw, kVdVhd, kVdVhdx, kVdQcow, kVdQcow2, kVdVmdk };

// The kind of a file of len bytes, from up to 512 of its first bytes and
// up to 512 of its last.
VdiskKind vdiskKind(const uint8_t* head, uint32_t nHead, const uint8_t* tail, uint32_t nTail,
                    uint64_t len);

// The format's name in messages ("VHD", "QCOW2", ...).
const char* vdiskName(VdiskKind k);

// Opens file read-only: a raw one through env(), any other through its
// library. Null with *why saying what is wrong (one line, no '\n', without
// the file's name): "can't open it", "can't read it", "VHD files are not
// supported in this build", a damaged container's fault.
std::unique_ptr<Vdisk> openVdisk(const std::string& file, std::string* why);

// In vdisk_libs.cc: 1 when this build reads kind k (raw: always).
int vdiskSupported(VdiskKind k);
// A container through its library (k not raw, supported), null with *why.
// The library is loaded when the first file of its kind is opened; when it
// cannot be, *why is "<library> could not be loaded: <the host's reason>".
std::unique_ptr<Vdisk> openLibDisk(VdiskKind k, const std::string& file, std::string* why);
// For tests: the file the library of kind k is loaded from (null: its own
// soname), loaded again at the next open of such a file. No effect when
// this build does not read kind k.
void vdiskLibName(VdiskKind k, const char* name);

}  // namespace plat
