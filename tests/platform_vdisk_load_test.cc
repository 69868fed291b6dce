// An emulator disk file whose library cannot be loaded: its open names
// the library and gives the host's reason, as a bad image, and once the
// library is there again the same file opens as the library reads it.
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/drive.h"
#include "platform/vdisk.h"
#include "tests/support/tdr_fixture.h"

namespace {

TEST(VdiskLoad, LibraryThatCannotBeLoaded) {
  ScratchDir s;
  const char kNone[] = "libtdrdiff-none.so.1";
  struct {
    const char* sig;
    size_t n;
    plat::VdiskKind kind;
  } rows[] = {{"conectix", 8, plat::kVdVhd},
              {"vhdxfile", 8, plat::kVdVhdx},
              {"QFI\xFB\0\0\0\2", 8, plat::kVdQcow2},
              {"KDMV", 4, plat::kVdVmdk}};
  int tried = 0;
  for (const auto& r : rows) {
    if (!plat::vdiskSupported(r.kind)) continue;
    tried++;
    std::string name = plat::vdiskName(r.kind);
    SCOPED_TRACE(name);
    std::string f = s / "disk.img";
    std::vector<uint8_t> b(8192, 0);
    std::memcpy(b.data(), r.sig, r.n);
    if (r.kind == plat::kVdVhd) std::memcpy(b.data() + b.size() - 512, r.sig, r.n);
    writeBytes(f, b);

    plat::vdiskLibName(r.kind, kNone);
    std::string head = "image '" + f + "': " + kNone + " could not be loaded: ";
    for (int again = 0; again < 2; again++) {  // the second open is told the same
      std::string err;
      EXPECT_FALSE(plat::imageDrive(f, 1, &err));
      EXPECT_EQ(err.compare(0, head.size(), head), 0) << err;
      EXPECT_NE(err.find(kNone, head.size()), std::string::npos) << err;  // the host's reason
      EXPECT_EQ(err.find('\n'), std::string::npos) << err;
    }

    plat::vdiskLibName(r.kind, nullptr);
    std::string err;
    EXPECT_FALSE(plat::imageDrive(f, 1, &err));
    EXPECT_EQ(err, "image '" + f + "': damaged or unsupported " + name + " file");
  }
  if (!tried) GTEST_SKIP() << "this build reads no emulator disk file";
}

}  // namespace
