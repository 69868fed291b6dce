// Stand-in until the Windows directory backend joins the shared search.
#include "platform/isdir.h"

namespace plat {

int isDir(const char*) { return 0; }

}  // namespace plat
