#include <windows.h>

#include "platform/codepage.h"

namespace plat {

// The code page Windows itself gives DOS names in.
int hostCodePage() { return (int)GetOEMCP(); }

}  // namespace plat
