// tdrdiff: writes the command script that brings a tape directory in line
// with a disk directory, from the tape's TDR file.
#include "platform/env.h"
#include "tool/driver.h"

int main(int argc, char** argv) {
  plat::openStdStreams();
  return tdrdiffMain(argc, argv);
}
