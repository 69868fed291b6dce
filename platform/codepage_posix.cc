#include "platform/codepage.h"

namespace plat {

// A POSIX host has no code page of its own for DOS names: the tapes of
// the US and most of the world's first PCs.
int hostCodePage() { return 437; }

}  // namespace plat
