// What the host's environment says about a run, read in one place: the
// program's entry calls readHostConfig once and hands the result to the
// layer below with useHostConfig. Nothing below reads the environment
// itself (the Env apart).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/fileid.h"

namespace plat {

struct HostConfig {
  // TDRDIFF_THREADS as given; unset when !threadsSet.
  bool threadsSet = false;
  std::string threadsText;
  // TDRDIFF_DRIVE_A .. TDRDIFF_DRIVE_Z: drive[i] is letter 'A' + i.
  bool driveSet[26] = {};
  std::string drive[26];
  // TZ, the zone host times are shown in (POSIX hosts).
  bool tzSet = false;
  std::string tz;
  // TDRDIFF_CODEPAGE as given (runCodePage reads it); unset when
  // !codePageSet.
  bool codePageSet = false;
  std::string codePageText;
};

// The only place that reads these variables.
HostConfig readHostConfig();

// Hands cfg to the directory search (drive mapping, listing threads, time
// zone, code page). Until the first call the search acts as for an empty
// environment. Called between runs, while no search is under way. On a
// POSIX host the zone is put in the process's own TZ, the one place the C
// library's local time takes it from. The code page is runCodePage's
// (codepage.h: tapePage); a new one drops the listings made under the old.
// Returns 1, or 0 when cfg names no code page held (TDRDIFF_CODEPAGE
// unknown, or a Windows host's own none of them): then *err (when given)
// holds the one line to report, without '\n', and the search goes by 437.
int useHostConfig(const HostConfig& cfg, std::string* err = nullptr);

// The configuration handed last (an empty one before): what the platform
// layer goes by.
const HostConfig& hostConfig();

// Lines for standard error (no '\n') about what cfg holds that the run
// goes on without: a TDRDIFF_THREADS that is not a number from 1 to 64
// (the default is used). Empty when all is well; an empty variable is as
// an unset one.
std::vector<std::string> configWarnings(const HostConfig& cfg);

// For the program's checks before a run, by the configuration handed
// over. driveProblem: 1 with *msg set (one line, no '\n') when the drive
// of the DOS path cannot stand for anything: a letter the configuration
// does not map on a POSIX host, or an image's bad volume number after its
// '@'; the search then gives that line itself no more. Else 0.
int driveProblem(const char* dosPath, std::string* msg);

// Appends the identity of every regular file a configured drive maps (a
// disk image, with or without its "@N"), with what to call it in a message
// ("the image of drive D:"), so no file the run writes can be one.
void mappedImages(std::vector<std::pair<FileId, std::string>>* out);
// What mappedImages calls the file name names, or "" when it is none of
// those images.
std::string mappedImageAt(const char* name);

}  // namespace plat
