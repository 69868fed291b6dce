// Whether a DOS path names an existing directory on the host.
//
// The path follows the rules of dossearch.h (drive mapping, case-blind
// components; empty components, so trailing '\', are ignored). A drive
// root ("C:\", "\" or "") is a directory when its host directory exists.
// Unlike a "*.*" search, this also holds for an empty directory; a path
// holding '*' or '?' names no directory.
#pragma once

namespace plat {

int isDir(const char* dosPath);  // 1 or 0

}  // namespace plat
