// tdrmake: writes the TDR file a tape would have after DISK-DIR was copied
// to it as TAPE-DIR, with the names, attributes, times and sizes the
// directory search reports for the disk. Used to make test trees and the
// bundled example.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/brk.h"
#include "platform/config.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/env.h"
#include "platform/fileid.h"
#include "platform/isdir.h"
#include "tool/helpversion.h"
#include "tool/names.h"
#include "tool/tdrwrite.h"

namespace {

const char kUsageText[] =
    "Usage: tdrmake [-f] DISK-DIR TDR-FILE [TAPE-DIR]\n"
    "\tWrites TDR-FILE as the tape directory file after DISK-DIR was copied\n"
    "\tto the tape as TAPE-DIR (default \\, the tape root).\n"
    "\tDISK-DIR is a host directory, or a DOS path as tdrdiff takes it\n"
    "\t(X:\\... or \\...): a drive X: stands for what $TDRDIFF_DRIVE_X\n"
    "\tnames (on POSIX hosts it must be set): a host directory, or a FAT\n"
    "\tdisk image file (FILE for its first volume, FILE@N for the N-th);\n"
    "\tnames match case-blind.\n"
    "\tNames that do not fit 8.3 (those beginning with '.' among them) are\n"
    "\tleft out, each with a warning.\n"
    "\t-f: write over an existing TDR-FILE (it may be the only copy of a\n"
    "\ttape's directory); a disk image that a drive maps is never written.\n";

const char kHelpText[] =
    "\n"
    "Options:\n"
    "\t-f         write over an existing TDR-FILE (never over a drive's image)\n"
    "\t--help     this text, given alone\n"
    "\t--version  the version, given alone\n"
    "\n"
    "Environment:\n"
    "\tTDRDIFF_DRIVE_X  the host directory or FAT disk image (FILE, or FILE@N\n"
    "\t                 for its N-th volume) that drive X: stands for (X an\n"
    "\t                 upper-case letter)\n"
    "\tTDRDIFF_CODEPAGE the tape's DOS code page (437, 850, 866, ...): host names\n"
    "\t                 are seen in it; default 437, on Windows the OEM code page\n"
    "\tTZ               the time zone host modification times are read in as\n"
    "\t                 DOS times (a disk image's times are taken as stored)\n"
    "\n"
    "Exit codes:\n"
    "\t0  the TDR file was written; or --help or --version\n"
    "\t1  usage error, a disk directory that cannot be used or found (or one\n"
    "\t   below it that cannot be read), a tape directory name that does not\n"
    "\t   fit 8.3, more than 65,536 files, an existing TDR-FILE without -f, a\n"
    "\t   TDR-FILE that is a drive's image, or the TDR file cannot be written\n";

// The image being made, whether the disk held more files than it can, and
// the first directory that could not be read. top: the length of disk-dir
// as the walk starts from it.
struct Make {
  TdrImage img;
  int tooMany = 0;
  std::string unread;
  size_t top = 0;
};

// A path of the walk as messages show it: disk-dir as it was given (a host
// path, or a DOS path typed in UTF-8), the names below it from the code
// page.
std::string shownPath(const Make& m, const std::string& dosPath) {
  return dosPath.substr(0, m.top) + shownName(dosPath.substr(m.top));
}

TdrDirRecord dirRec(const TdrImage& img, uint16_t level, const TdrEntry& e) {
  TdrDirRecord r{};
  r.level = level;
  r.ent = e;
  r.firstFile = (uint16_t)img.files.size();
  r.fileCount = 0;
  return r;
}

TdrEntry plainDir(const std::string& name) {
  TdrEntry e{};
  std::memset(e.name, ' ', 8);
  std::memset(e.ext, ' ', 3);
  if (!name.empty()) setName83(&e, name);
  e.attr = plat::kAttrDir;
  return e;
}

// Adds the files of dosDir (ending in '\') to the record last pushed, then
// its subdirectories one level deeper.
void walk(Make& m, const std::string& dosDir, uint16_t level) {
  TdrImage& img = m.img;
  size_t me = img.dirs.size() - 1;
  std::vector<plat::FindEntry> subdirs;
  plat::DirSearch s;
  plat::FindEntry f;
  std::string pat = dosDir + "*.*";
  for (int ok = s.first(pat.c_str(), plat::kFindMask, &f); ok; ok = s.next(&f)) {
    if (f.name.empty() || f.name[0] == '.') continue;
    TdrEntry e{};
    if (!setName83(&e, f.name)) {
      std::fprintf(stderr, "skipping '%s': not an 8.3 name\n",
                   shownPath(m, dosDir + f.name).c_str());
      continue;
    }
    if (f.attr & plat::kAttrDir) {
      subdirs.push_back(f);
      continue;
    }
    if (img.files.size() >= 65536 || img.dirs[me].fileCount == 0xFFFF) {
      m.tooMany = 1;
      return;
    }
    e.attr = f.attr;
    e.time = f.time;
    e.date = f.date;
    e.size = f.size;
    img.files.push_back(e);
    img.dirs[me].fileCount++;
  }
  // To the search such a directory looks empty: the file would list it so.
  if (plat::unreadDirs()) {
    m.unread = dosDir;
    return;
  }
  for (const plat::FindEntry& d : subdirs) {
    TdrEntry e{};
    setName83(&e, d.name);
    e.attr = d.attr;
    e.time = d.time;
    e.date = d.date;
    img.dirs.push_back(dirRec(img, (uint16_t)(level + 1), e));
    walk(m, dosDir + d.name + "\\", (uint16_t)(level + 1));
    if (m.tooMany || !m.unread.empty()) return;
  }
}

int isDosPath(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':' && std::isalpha((unsigned char)p[0])) return 1;
  return !p.empty() && p[0] == '\\';
}

// A host directory as a DOS path: on POSIX without a drive (the host
// root), then its host components, which the directory search finds by
// their DOS names in the code page or, having none, by their host names;
// on Windows with its own drive, its components matched as DOS names.
int hostToDos(std::string* p) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(*p, ec);
  if (ec) return 0;
  std::string s = a.lexically_normal().string();
  // A '\' in a host name would split it; where the host itself separates
  // with '\', it is one of its separators.
  if (std::filesystem::path::preferred_separator == '/' && s.find('\\') != std::string::npos)
    return 0;
  for (char& c : s)
    if (c == '/') c = '\\';
  *p = s;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  plat::openStdStreams();
  if (helpOrVersion(argc, argv, "tdrmake (tdrdiff)", kUsageText, kHelpText)) return 0;
  std::string err;
  if (!plat::useHostConfig(plat::readHostConfig(), &err)) {
    std::fprintf(stderr, "tdrmake: %s\n", err.c_str());
    return 1;
  }
  // Past the file-size limit a write fails, and the file made is removed.
  plat::ignoreWriteSignals();
  // The arguments as typed, counted as the command line has them (beyond
  // ASCII, argv may hold another letter than was typed).
  const int lineArgc = argc;
  char** const lineArgv = argv;
  int force = argc > 1 && std::strcmp(argv[1], "-f") == 0;
  auto typed = [&](int k) { return plat::typedArg(lineArgc, lineArgv, k + force); };
  if (force) {
    argv[1] = argv[0];
    argv++;
    argc--;
  }
  if (argc < 3 || argc > 4) {
    std::fputs(kUsageText, stderr);
    return 1;
  }
  // A TDR file named with letters the host could only take as others
  // would be some other file, perhaps one to be replaced.
  if (!plat::argExact(lineArgc, lineArgv, 2 + force)) {
    std::fprintf(stderr, "tdrmake: '%s': a letter in its name that the ANSI code page lacks\n",
                 typed(2).c_str());
    return 1;
  }
  // The TDR file must be none of the images the drives map, -f or not.
  std::string image = plat::mappedImageAt(argv[2]);
  if (!image.empty()) {
    std::fprintf(stderr, "tdrmake: '%s' is %s, which is never written\n", argv[2], image.c_str());
    return 1;
  }
  std::string disk = argv[1];
  // A Windows host path may look like a DOS one but for its '/'.
  bool hostSep =
      std::filesystem::path::preferred_separator == '\\' && disk.find('/') != std::string::npos;
  // A DOS path as typed, as tdrdiff takes it; a host path is a host file
  // name, opened as given.
  if (isDosPath(disk) && !hostSep) disk = typed(1);
  if ((!isDosPath(disk) || hostSep) && !hostToDos(&disk)) {
    std::fprintf(stderr, "tdrmake: can't use host directory '%s'\n", argv[1]);
    return 1;
  }
  if (disk.empty() || disk.back() != '\\') disk += '\\';
  if (!plat::isDir(disk.c_str())) {
    std::fprintf(stderr, "tdrmake: can't find disk directory '%s'\n", argv[1]);
    return 1;
  }
  // The TDR file names it in the code page, which must have its letters.
  const std::string typedTape = argc == 4 ? typed(3) : "\\";
  std::string unspelt = unspeltName(typedTape);
  if (!unspelt.empty()) {
    std::fprintf(stderr, "tdrmake: tape directory name '%s' does not fit 8.3\n",
                 plat::printable(unspelt).c_str());
    return 1;
  }
  std::string tape = dosArgPath(typedTape);
  std::vector<std::string> parts;
  for (size_t i = 0; i <= tape.size();) {
    size_t j = tape.find('\\', i);
    if (j == std::string::npos) j = tape.size();
    if (j > i) parts.push_back(tape.substr(i, j - i));
    i = j + 1;
  }
  Make m;
  TdrImage& img = m.img;
  img.dirs.push_back(dirRec(img, 0, plainDir("")));
  for (const std::string& p : parts) {
    TdrEntry e{};
    if (!setName83(&e, p)) {
      std::fprintf(stderr, "tdrmake: tape directory name '%s' does not fit 8.3\n", p.c_str());
      return 1;
    }
    img.dirs.push_back(dirRec(img, (uint16_t)img.dirs.size(), plainDir(p)));
  }
  m.top = disk.size();
  walk(m, disk, (uint16_t)(img.dirs.size() - 1));
  if (m.tooMany) {
    std::fprintf(stderr, "tdrmake: more files than one TDR file can index (65536)\n");
    return 1;
  }
  if (!m.unread.empty()) {
    std::fprintf(stderr, "tdrmake: can't read disk directory at '%s'\n",
                 shownPath(m, m.unread).c_str());
    return 1;
  }
  if (!force && plat::hostEnv()->exists(argv[2])) {
    std::fprintf(stderr, "tdrmake: '%s' exists: give -f to write over it\n", argv[2]);
    return 1;
  }
  if (!tdrWriteFile(argv[2], img, force)) {
    std::fprintf(stderr, "tdrmake: can't write '%s'\n", argv[2]);
    return 1;
  }
  return 0;
}
