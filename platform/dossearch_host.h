// How a DOS path reaches the host, shared by the directory search and
// isDir. Internal to platform/.
#pragma once

#include <string>
#include <vector>

namespace plat {

// Splits a DOS path into the host directory its drive stands for
// (TDRDIFF_DRIVE_X when set, else "/"; no drive means "/" too) and its
// non-empty components.
std::string dosToHost(const std::string& dosPath, std::vector<std::string>* comps);

}  // namespace plat
