// Emulator disk files read through their libraries (contract in vdisk.h):
// libvhdi, libqcow and libvmdk, each built in when CMake found its headers
// (TDRDIFF_VHDI, TDRDIFF_QCOW, TDRDIFF_VMDK). A library is loaded, and the
// functions used here looked up in it, when a run first opens a file of its
// kind: most runs read no disk file, and loading three libraries (and the
// ones they pull in) at every start would cost them more than their whole
// work on a small tree. Every file is opened for reading only. A
// differencing VHD, a qcow file with a backing file and a VMDK with a
// parent read through that parent, which the library is given opened: a
// parent's name as stored, when absolute, else beside the file that names
// it (a Windows path by its last component).
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dossearch.h"
#include "platform/drive.h"
#include "platform/env.h"
#include "platform/hostlib.h"
#include "platform/vdisk.h"

#if TDRDIFF_VHDI
#include <libvhdi.h>
#endif
#if TDRDIFF_QCOW
#include <libqcow.h>
#endif
#if TDRDIFF_VMDK
// Debian's libvmdk-dev asks for libbfio's header, which it does not bring,
// for calls that take a libbfio handle; none is used here.
#include <libvmdk/features.h>
#undef LIBVMDK_HAVE_BFIO
#include <libvmdk.h>
#endif

namespace plat {
namespace {

#if TDRDIFF_VHDI || TDRDIFF_QCOW || TDRDIFF_VMDK
constexpr int kMaxParents = 16;  // a longer chain is taken for a loop

// A library, loaded once by whichever thread first opens a file of its
// kind (another one opening such a file meanwhile waits on mu).
struct Loaded {
  explicit Loaded(const char* so) : soname(so), name(so) {}
  const char* soname;
  const char* name;  // the file loaded: soname, unless a test named another
  std::mutex mu;
  int state = 0;  // 0: not tried yet; 1: loaded; -1: it could not be (fault)
  std::string fault;
};

// Puts the address of the function name of the loaded library h in *to:
// 1, or 0 with *why.
template <class F>
int look(void* h, const char* name, F* to, std::string* why) {
  void* p = libFn(h, name, why);
  *to = reinterpret_cast<F>(p);
  return p != nullptr;
}
#define TDRDIFF_FN_PTR(f) decltype(&::f) f = nullptr;
#define TDRDIFF_FN_LOOK(f) &&look(h, #f, &f, why)

// What one library does, in the same terms for each.
struct Lib {
  Loaded* load;
  int (*look)(void* h, std::string* why);  // fills the library's table
  const char* parentWord;                  // "parent" or "backing"
  // A handle on the file at path, or null with *fault saying why (left
  // empty: the library could not read it).
  void* (*open)(VdiskKind k, const std::string& path, std::string* fault);
  std::string (*parentName)(void* h);  // as stored; empty: none
  int (*setParent)(void* h, void* parent);
  int (*mediaSize)(void* h, uint64_t* n);
  long long (*read)(void* h, void* buf, uint32_t n, uint64_t pos);
  void (*free)(void* h);
};

// One open container: its handle, then its parents', each freed after
// the one that reads through it. The libraries' handles keep a read
// position: one read at a time.
class LibDisk : public Vdisk {
 public:
  explicit LibDisk(const Lib& l) : lib(l) {}
  ~LibDisk() override {
    for (void* h : chain) lib.free(h);
  }
  uint64_t length() const override { return len; }
  int32_t readAt(uint64_t pos, void* buf, uint32_t n) const override {
    if (pos >= len) return 0;
    if (n > len - pos) n = (uint32_t)(len - pos);
    std::lock_guard<std::mutex> lk(mu);
    long long got = lib.read(chain[0], buf, n, pos);
    return got < 0 ? -1 : (int32_t)got;
  }

  const Lib& lib;
  std::vector<void*> chain;  // the file's handle first
  uint64_t len = 0;

 private:
  mutable std::mutex mu;
};

std::string dirOf(const std::string& file) {
  size_t k = file.find_last_of('/');
  return k == std::string::npos ? "." : file.substr(0, k);
}

// The file a parent (or extent) stored as name in file stands for, or
// empty when there is none.
std::string besideFile(const std::string& file, const std::string& name) {
  if (name.empty()) return "";
  if (name[0] == '/') return hostKind(name) == 2 ? name : "";
  std::string dir = dirOf(file) + "/", rel = name;
  for (char& c : rel)
    if (c == '\\') c = '/';
  if (hostKind(dir + rel) == 2) return dir + rel;
  std::string last = rel.substr(rel.find_last_of('/') + 1);
  return !last.empty() && hostKind(dir + last) == 2 ? dir + last : "";
}

// A stored UTF-8 name through a library's size and text calls.
template <class H, class SizeFn, class TextFn>
std::string storedName(H* h, SizeFn size, TextFn text) {
  size_t n = 0;
  if (size(h, &n, nullptr) != 1 || n == 0 || n > 65536) return "";
  std::vector<uint8_t> b(n);
  if (text(h, b.data(), n, nullptr) != 1) return "";
  return std::string((const char*)b.data());
}

// Loads lib's library when no file of its kind was opened yet: 1, or 0
// with *why naming it (the same each time).
int loaded(const Lib& lib, std::string* why) {
  Loaded& l = *lib.load;
  std::lock_guard<std::mutex> lk(l.mu);
  if (!l.state) {
    std::string e;
    void* h = loadLib(l.name, &e);
    l.state = h && lib.look(h, &e) ? 1 : -1;
    if (l.state < 0) l.fault = std::string(l.name) + " could not be loaded: " + e;
  }
  if (l.state < 0) *why = l.fault;
  return l.state > 0;
}

void reload(Loaded& l, const char* name) {
  std::lock_guard<std::mutex> lk(l.mu);
  l.name = name ? name : l.soname;
  l.state = 0;
}

// The file and the chain of parents it names, each opened and handed to
// the one before it.
std::unique_ptr<Vdisk> openChain(const Lib& lib, VdiskKind k, const std::string& file,
                                 std::string* why) {
  if (!loaded(lib, why)) return nullptr;
  std::unique_ptr<LibDisk> d(new LibDisk(lib));
  std::string at = file, named;  // the file read, and its stored name when a parent
  std::string word = std::string(lib.parentWord) + " file '";
  for (int depth = 0;; depth++) {
    std::string fault;
    void* h = lib.open(k, at, &fault);
    if (!h) {
      std::string kind = vdiskName(k);
      if (!depth)
        *why = fault.empty() ? "damaged or unsupported " + kind + " file" : fault;
      else
        *why = word + printable(named) +
               (fault.empty() ? "' is not a readable " + kind + " file" : "': " + fault);
      return nullptr;
    }
    if (!d->chain.empty() && lib.setParent(d->chain.back(), h) != 1) {
      lib.free(h);
      *why = word + printable(named) + "' does not fit the file that names it";
      return nullptr;
    }
    d->chain.push_back(h);
    std::string name = lib.parentName(h);
    if (name.empty()) break;
    std::string next = besideFile(at, name);
    if (next.empty() || depth >= kMaxParents) {
      *why = word + printable(name) + "' can't be opened";
      return nullptr;
    }
    at = next;
    named = name;
  }
  if (lib.mediaSize(d->chain[0], &d->len) != 1) {
    *why = std::string("damaged or unsupported ") + vdiskName(k) + " file";
    return nullptr;
  }
  return d;
}
#endif

#if TDRDIFF_VHDI
// The library's functions used here. Each name is declared again below
// as a pointer of the function's type, filled when the library is loaded:
// the calls in this file, written as calls of the library, go through it.
// clang-format off
#define VHDI_FNS(X) \
  X(libvhdi_get_access_flags_read) \
  X(libvhdi_file_initialize) \
  X(libvhdi_file_open) \
  X(libvhdi_file_close) \
  X(libvhdi_file_free) \
  X(libvhdi_file_get_disk_type) \
  X(libvhdi_file_get_utf8_parent_filename_size) \
  X(libvhdi_file_get_utf8_parent_filename) \
  X(libvhdi_file_set_parent_file) \
  X(libvhdi_file_get_media_size) \
  X(libvhdi_file_read_buffer_at_offset)
// clang-format on
VHDI_FNS(TDRDIFF_FN_PTR)
Loaded vhdiLoaded("libvhdi.so.1");

const Lib vhdi = {
    &vhdiLoaded,
    [](void* h, std::string* why) -> int { return 1 VHDI_FNS(TDRDIFF_FN_LOOK); },
    "parent",
    [](VdiskKind, const std::string& path, std::string*) -> void* {
      libvhdi_file_t* f = nullptr;
      if (libvhdi_file_initialize(&f, nullptr) != 1) return nullptr;
      if (libvhdi_file_open(f, path.c_str(), libvhdi_get_access_flags_read(), nullptr) == 1)
        return f;
      libvhdi_file_free(&f, nullptr);
      return nullptr;
    },
    [](void* h) -> std::string {
      uint32_t type = 0;
      libvhdi_file_t* f = (libvhdi_file_t*)h;
      if (libvhdi_file_get_disk_type(f, &type, nullptr) != 1 ||
          type != LIBVHDI_DISK_TYPE_DIFFERENTIAL)
        return "";
      // A differencing disk always has a parent: a nameless one is missing.
      std::string n = storedName(f, libvhdi_file_get_utf8_parent_filename_size,
                                 libvhdi_file_get_utf8_parent_filename);
      return n.empty() ? "?" : n;
    },
    [](void* h, void* p) {
      return libvhdi_file_set_parent_file((libvhdi_file_t*)h, (libvhdi_file_t*)p, nullptr);
    },
    [](void* h, uint64_t* n) {
      size64_t v = 0;
      int r = libvhdi_file_get_media_size((libvhdi_file_t*)h, &v, nullptr);
      *n = v;
      return r;
    },
    [](void* h, void* buf, uint32_t n, uint64_t pos) -> long long {
      return libvhdi_file_read_buffer_at_offset((libvhdi_file_t*)h, buf, n, (off64_t)pos, nullptr);
    },
    [](void* h) {
      libvhdi_file_t* f = (libvhdi_file_t*)h;
      libvhdi_file_close(f, nullptr);
      libvhdi_file_free(&f, nullptr);
    }};
#endif

#if TDRDIFF_QCOW
// clang-format off
#define QCOW_FNS(X) \
  X(libqcow_get_access_flags_read) \
  X(libqcow_file_initialize) \
  X(libqcow_file_open) \
  X(libqcow_file_close) \
  X(libqcow_file_free) \
  X(libqcow_file_get_encryption_method) \
  X(libqcow_file_get_utf8_backing_filename_size) \
  X(libqcow_file_get_utf8_backing_filename) \
  X(libqcow_file_set_parent_file) \
  X(libqcow_file_get_media_size) \
  X(libqcow_file_read_buffer_at_offset)
// clang-format on
QCOW_FNS(TDRDIFF_FN_PTR)
Loaded qcowLoaded("libqcow.so.1");

void qcowFree(void* h) {
  libqcow_file_t* f = (libqcow_file_t*)h;
  libqcow_file_close(f, nullptr);
  libqcow_file_free(&f, nullptr);
}

uint64_t be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[i];
  return v;
}

// libqcow reads a cluster past the end of its file as if it were all
// there: every table the file maps, and every cluster they name that is
// not compressed, must lie inside it. Tables are read through the Env;
// overlapping ones are damage, so no more than the file is read.
std::string qcowFault(const std::string& path) {
  Env* e = env();
  int fd = e->open(path.c_str(), kOpenRead);
  if (fd < 0) return "can't read it";
  int64_t len = e->length64(fd);
  uint8_t h[48] = {};
  uint32_t n = len < 0 ? 0 : len < 48 ? (uint32_t)len : 48;
  const char* bad = e->readAt(fd, 0, h, n) != (int32_t)n || n < 48 ? "damaged" : nullptr;
  // A backing file may be of any kind: libqcow says so when it is not one.
  VdiskKind k = vdiskKind(h, n, h, n, n);
  if (k != kVdQcow && k != kVdQcow2) {
    e->close(fd);
    return "";
  }
  uint32_t clusBits = k == kVdQcow ? h[32] : (uint32_t)be(h + 20, 4);
  uint32_t tabBits = k == kVdQcow ? h[33] + 3 : clusBits;  // bytes of an L2 table, log 2
  uint64_t size = be(h + 24, 8), span = 0, l1 = 0, l1Off = be(h + 40, 8);
  uint64_t offMask = k == kVdQcow ? ~(1ull << 63) : 0x00FFFFFFFFFFFE00ull;
  uint64_t packed = k == kVdQcow ? 1ull << 63 : 1ull << 62;  // a compressed cluster
  if (!bad && (clusBits < 9 || clusBits > 21 || tabBits < 9 || tabBits > 24)) bad = "damaged";
  if (!bad) {
    span = clusBits + tabBits - 3 < 63 ? 1ull << (clusBits + tabBits - 3) : 0;
    l1 = k == kVdQcow ? (span ? size / span + (size % span != 0) : 1) : be(h + 36, 4);
    if (l1 > (uint64_t)len / 8 || l1Off > (uint64_t)len - l1 * 8) bad = "truncated";
    if (l1 > (1u << 23)) bad = "damaged";  // 64 MiB of L1: far beyond any disk
  }
  std::vector<uint8_t> l1b(bad ? 0 : l1 * 8), tab;
  std::set<uint64_t> seen;
  if (!bad && !l1b.empty() &&
      e->readAt(fd, l1Off, l1b.data(), (uint32_t)l1b.size()) != (int32_t)l1b.size())
    bad = "damaged";
  uint64_t tabSz = bad ? 0 : 1ull << tabBits, clusSz = bad ? 0 : 1ull << clusBits;
  for (uint64_t i = 0; !bad && i < l1; i++) {
    uint64_t t = be(&l1b[i * 8], 8) & offMask;
    if (!t || !seen.insert(t).second) continue;
    if (t > (uint64_t)len - tabSz || seen.size() * tabSz > (uint64_t)len) {
      bad = "truncated";
      break;
    }
    tab.resize(tabSz);
    if (e->readAt(fd, t, tab.data(), (uint32_t)tabSz) != (int32_t)tabSz) bad = "damaged";
    for (uint64_t j = 0; !bad && j < tabSz; j += 8) {
      uint64_t c = be(&tab[j], 8);
      if (!(c & packed) && (c & offMask) && (c & offMask) > (uint64_t)len - clusSz)
        bad = "truncated";
      // A compressed cluster of the first version keeps its size in the
      // bits above its offset; libqcow reads one of size 0 through a
      // pointer it never set.
      uint32_t sizeAt = 63 - clusBits;
      if (k == kVdQcow && (c & packed) && (c & ((1ull << sizeAt) - 1)) &&
          !((c >> sizeAt) & (clusSz - 1)))
        bad = "damaged";
    }
  }
  e->close(fd);
  return bad ? bad + std::string(*bad == 't' ? " " : " or unsupported ") + vdiskName(k) + " file"
             : "";
}

const Lib qcow = {
    &qcowLoaded,
    [](void* h, std::string* why) -> int { return 1 QCOW_FNS(TDRDIFF_FN_LOOK); },
    "backing",
    [](VdiskKind k, const std::string& path, std::string* fault) -> void* {
      *fault = qcowFault(path);
      if (!fault->empty()) return nullptr;
      libqcow_file_t* f = nullptr;
      if (libqcow_file_initialize(&f, nullptr) != 1) return nullptr;
      if (libqcow_file_open(f, path.c_str(), libqcow_get_access_flags_read(), nullptr) != 1) {
        libqcow_file_free(&f, nullptr);
        return nullptr;
      }
      uint32_t enc = 0;
      if (libqcow_file_get_encryption_method(f, &enc, nullptr) == 1 &&
          enc == LIBQCOW_ENCRYPTION_METHOD_NONE)
        return f;
      qcowFree(f);
      *fault = std::string("encrypted ") + vdiskName(k) + " files are not supported";
      return nullptr;
    },
    [](void* h) {
      return storedName((libqcow_file_t*)h, libqcow_file_get_utf8_backing_filename_size,
                        libqcow_file_get_utf8_backing_filename);
    },
    [](void* h, void* p) {
      return libqcow_file_set_parent_file((libqcow_file_t*)h, (libqcow_file_t*)p, nullptr);
    },
    [](void* h, uint64_t* n) {
      size64_t v = 0;
      int r = libqcow_file_get_media_size((libqcow_file_t*)h, &v, nullptr);
      *n = v;
      return r;
    },
    [](void* h, void* buf, uint32_t n, uint64_t pos) -> long long {
      return libqcow_file_read_buffer_at_offset((libqcow_file_t*)h, buf, n, (off64_t)pos, nullptr);
    },
    qcowFree};
#endif

#if TDRDIFF_VMDK
// clang-format off
#define VMDK_FNS(X) \
  X(libvmdk_get_access_flags_read) \
  X(libvmdk_handle_initialize) \
  X(libvmdk_handle_open) \
  X(libvmdk_handle_close) \
  X(libvmdk_handle_free) \
  X(libvmdk_handle_get_number_of_extents) \
  X(libvmdk_handle_get_extent_descriptor) \
  X(libvmdk_extent_descriptor_get_utf8_filename_size) \
  X(libvmdk_extent_descriptor_get_utf8_filename) \
  X(libvmdk_extent_descriptor_free) \
  X(libvmdk_handle_set_extent_data_files_path) \
  X(libvmdk_handle_open_extent_data_files) \
  X(libvmdk_handle_get_utf8_parent_filename_size) \
  X(libvmdk_handle_get_utf8_parent_filename) \
  X(libvmdk_handle_set_parent_handle) \
  X(libvmdk_handle_get_media_size) \
  X(libvmdk_handle_read_buffer_at_offset)
// clang-format on
VMDK_FNS(TDRDIFF_FN_PTR)
Loaded vmdkLoaded("libvmdk.so.1");

void vmdkFree(void* h) {
  libvmdk_handle_t* f = (libvmdk_handle_t*)h;
  libvmdk_handle_close(f, nullptr);
  libvmdk_handle_free(&f, nullptr);
}

// The descriptor's extent files, each beside it, opened; null with *fault
// naming one that is missing, or left empty when the file is not one
// libvmdk reads.
void* vmdkOpen(VdiskKind, const std::string& path, std::string* fault) {
  libvmdk_handle_t* f = nullptr;
  if (libvmdk_handle_initialize(&f, nullptr) != 1) return nullptr;
  int n = 0;
  // A descriptor naming no extent holds no disk; libvmdk's extent opening
  // also returns on it with the handle's lock held, so that closing the
  // handle fails and leaks it: it is not asked to.
  if (libvmdk_handle_open(f, path.c_str(), libvmdk_get_access_flags_read(), nullptr) != 1 ||
      libvmdk_handle_get_number_of_extents(f, &n, nullptr) != 1 || n < 1) {
    vmdkFree(f);
    return nullptr;
  }
  for (int i = 0; i < n && fault->empty(); i++) {
    libvmdk_extent_descriptor_t* x = nullptr;
    if (libvmdk_handle_get_extent_descriptor(f, i, &x, nullptr) != 1) {
      vmdkFree(f);
      return nullptr;
    }
    std::string name = storedName(x, libvmdk_extent_descriptor_get_utf8_filename_size,
                                  libvmdk_extent_descriptor_get_utf8_filename);
    libvmdk_extent_descriptor_free(&x, nullptr);
    if (besideFile(path, name).empty())
      *fault = "extent file '" + printable(name) + "' can't be opened";
  }
  std::string dir = dirOf(path);
  if (fault->empty() &&
      libvmdk_handle_set_extent_data_files_path(f, dir.c_str(), dir.size(), nullptr) == 1 &&
      libvmdk_handle_open_extent_data_files(f, nullptr) == 1)
    return f;
  vmdkFree(f);
  return nullptr;
}

const Lib vmdk = {
    &vmdkLoaded,
    [](void* h, std::string* why) -> int { return 1 VMDK_FNS(TDRDIFF_FN_LOOK); },
    "parent",
    vmdkOpen,
    [](void* h) {
      return storedName((libvmdk_handle_t*)h, libvmdk_handle_get_utf8_parent_filename_size,
                        libvmdk_handle_get_utf8_parent_filename);
    },
    [](void* h, void* p) {
      return libvmdk_handle_set_parent_handle((libvmdk_handle_t*)h, (libvmdk_handle_t*)p, nullptr);
    },
    [](void* h, uint64_t* n) {
      size64_t v = 0;
      int r = libvmdk_handle_get_media_size((libvmdk_handle_t*)h, &v, nullptr);
      *n = v;
      return r;
    },
    [](void* h, void* buf, uint32_t n, uint64_t pos) -> long long {
      return libvmdk_handle_read_buffer_at_offset((libvmdk_handle_t*)h, buf, n, (off64_t)pos,
                                                  nullptr);
    },
    vmdkFree};
#endif

}  // namespace

int vdiskSupported(VdiskKind k) {
  switch (k) {
    case kVdRaw:
      return 1;
    case kVdVhd:
    case kVdVhdx:
      return TDRDIFF_VHDI;
    case kVdQcow:
    case kVdQcow2:
      return TDRDIFF_QCOW;
    case kVdVmdk:
      return TDRDIFF_VMDK;
  }
  return 0;
}

void vdiskLibName(VdiskKind k, const char* name) {
  switch (k) {
#if TDRDIFF_VHDI
    case kVdVhd:
    case kVdVhdx:
      return reload(vhdiLoaded, name);
#endif
#if TDRDIFF_QCOW
    case kVdQcow:
    case kVdQcow2:
      return reload(qcowLoaded, name);
#endif
#if TDRDIFF_VMDK
    case kVdVmdk:
      return reload(vmdkLoaded, name);
#endif
    default:
      (void)name;
  }
}

std::unique_ptr<Vdisk> openLibDisk(VdiskKind k, const std::string& file, std::string* why) {
  switch (k) {
#if TDRDIFF_VHDI
    case kVdVhd:
    case kVdVhdx:
      return openChain(vhdi, k, file, why);
#endif
#if TDRDIFF_QCOW
    case kVdQcow:
    case kVdQcow2:
      return openChain(qcow, k, file, why);
#endif
#if TDRDIFF_VMDK
    case kVdVmdk:
      return openChain(vmdk, k, file, why);
#endif
    default:
      break;
  }
  (void)file;
  *why = std::string(vdiskName(k)) + " files are not supported in this build";
  return nullptr;
}

}  // namespace plat
