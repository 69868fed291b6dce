#include "tool/settings.h"

#include <cstring>

#include "platform/codepage.h"
#include "platform/config.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/env.h"
#include "platform/isdir.h"
#include "tool/exclude.h"
#include "tool/helpversion.h"
#include "tool/names.h"
#include "tool/runend.h"
#include "tool/tdr.h"

const char kUsage[] =
    "Usage: tdrdiff [-cx] disk-directory tdr-file tdr-dir out-file\n"
    "\t-xdir - exclude path (specify relative path)\n"
    "\t        for indirect file use @filename\n"
    "\t-c - don't delete files from the tape\n"
    "\t-a - append commands to output file\n"
    "\t-s - silent\n"
    "\n"
    "\terrorlevel 0 -> everything ok\n";

const char kHelp[] =
    "\n"
    "Options (before the four arguments; only the letter after '-' counts):\n"
    "\t-xPATH     exclude PATH, relative to disk-directory and tdr-dir, on both\n"
    "\t           sides: its tape entries get no DEL or RD line, its disk\n"
    "\t           entries no copy line; '*' and '?' are wildcards, case-blind\n"
    "\t-x@FILE    exclude every line of FILE (a line beginning with a blank, a\n"
    "\t           tab, ';' or '#' is a comment)\n"
    "\t-c         write no DEL or RD lines\n"
    "\t-a         append to out-file instead of replacing it\n"
    "\t-s         silent: no progress line and no phase times\n"
    "\t--help     this text, given alone\n"
    "\t--version  the version, given alone\n"
    "\n"
    "Environment:\n"
    "\tTDRDIFF_DRIVE_X  the host directory or FAT disk image (FILE, or FILE@N\n"
    "\t                 for its N-th volume) that drive X: stands for (X an\n"
    "\t                 upper-case letter)\n"
    "\tTDRDIFF_CODEPAGE the tape's DOS code page (437, 850, 866, ...): host names\n"
    "\t                 are seen in it; default 437, on Windows the OEM code page\n"
    "\tTDRDIFF_THREADS  how many threads list directories, 1 to 64 (1 lists\n"
    "\t                 nothing ahead); unset: the processor count, at most 64\n"
    "\tTZ               the time zone host modification times are read in as\n"
    "\t                 DOS times\n"
    "\n"
    "Exit codes:\n"
    "\t0      both passes ran to the end, the script is complete; or --help or\n"
    "\t       --version\n"
    "\t1      usage error, or the TDR file cannot be opened or read\n"
    "\t255    fatal error, its message on standard error\n"
    "\t128+n  interrupted by signal n (Ctrl-Break: SIGINT, SIGTERM, SIGHUP)\n";

namespace {

const char kNoSuchName[] = "a letter in its name that the ANSI code page lacks";

[[noreturn]] void usage() {
  std::fputs(kUsage, stdout);
  throw RunEnd{1};
}

}  // namespace

RunSettings readSettings(int argc, char** argv, Exclusions& excl, RunFiles& files) {
  RunSettings s;
  if (helpOrVersion(argc, argv, "tdrdiff", kUsage, kHelp)) throw RunEnd{0};
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i++) {
    const char* a = argv[i];
    switch (a[1]) {
      case 'a':
        s.append = 1;
        break;
      case 'c':
        s.noDelete = 1;
        break;
      case 's':
        s.verbose = 0;
        break;
      case 'x':
        if (a[2] == '@') {
          if (!plat::argExact(argc, argv, i)) {
            std::string typed = plat::typedArg(argc, argv, i).substr(3);
            fileError(255, ("can't open indirect file " + typed + "\n").c_str(), typed.c_str(),
                      kNoSuchName);
          }
          excl.readFile(a + 3, files);
        } else
          excl.add(plat::typedArg(argc, argv, i).c_str() + 2);
        break;
      default:
        usage();
    }
  }
  if (argc - i < 4) usage();
  // Both name the script's paths, in the code page.
  s.diskDir = dosArgPath(plat::typedArg(argc, argv, i), &s.diskShown);
  s.tdrName = argv[i + 1];
  std::string tdrShown;
  s.tdrDir = dosArgPath(plat::typedArg(argc, argv, i + 2), &tdrShown);
  s.outName = argv[i + 3];
  // A file name the host could only take with other letters would name
  // another file: a tape directory not the tape's, or a file to replace.
  if (!plat::argExact(argc, argv, i + 1)) {
    std::string typed = plat::typedArg(argc, argv, i + 1);
    fileError(1, ("Can't open TDR file " + typed + "\n").c_str(), typed.c_str(), kNoSuchName);
  }
  if (!plat::argExact(argc, argv, i + 3))
    fileError(255, "can't open output file\n", plat::typedArg(argc, argv, i + 3).c_str(),
              kNoSuchName);
  s.diskDirLen = s.diskDir.size();

  int ok = 0;
  if (!s.diskDir.empty() && s.diskDir.back() == '\\') {
    cutTrailingBackslash(s.tdrDir);
    cutTrailingBackslash(tdrShown);
    ok = isValidDiskDir(s.diskDir);
  }
  if (!ok)
    fatalError("bad disk directory (no trailing \\ or not abs path) '%s'\n", s.diskShown.c_str());
  // Every copy line names it, and the tape software splits a line at blanks.
  if (s.diskDir.find(' ') != std::string::npos)
    fatalError("bad disk directory '%s': a blank cannot be written to the script\n",
               s.diskShown.c_str());
  // A drive that stands for nothing (unmapped, a bad volume number) would
  // be the host's root or an empty disk.
  std::string why;
  if (plat::driveProblem(s.diskDir.c_str(), &why)) fatalError("%s\n", why.c_str());
  // An unmounted drive or a typo would otherwise give a script that
  // removes the whole tape directory.
  if (!plat::isDir(s.diskDir.c_str()))
    fatalError("can't find disk directory '%s'\n", s.diskShown.c_str());
  // Its a-z go upper case into the script: a host directory on the way
  // that has no DOS name is then found case-blind, and another spelled so
  // in another case may be found in its place.
  std::string meant, found;
  if (caseTwin(argv[i], &meant, &found))
    fatalError(
        "bad disk directory '%s': host directories '%s' and '%s' differ only in case and "
        "have no DOS name\n",
        s.diskShown.c_str(), plat::printable(meant).c_str(), plat::printable(found).c_str());
  // Every line names tdr-dir: a line break or other control byte in it
  // would split a line into commands of its own. No tape name holds one.
  for (unsigned char c : s.tdrDir)
    if (c < 0x20) fatalError("bad tape directory '%s'\n", plat::printable(tdrShown).c_str());
  // "" would be the tape root, which is typed '\': an empty argument (an
  // unset variable) would have the whole tape compared with the disk.
  if (!argv[i + 2][0]) fatalError("bad tape directory '': a tape path begins with '\\'\n");
  if (const char* why = tapeDirFault(s.tdrDir))
    fatalError("bad tape directory '%s': %s\n", plat::printable(tdrShown).c_str(), why);
  // Its UTF-8 bytes would go into the script, read there as other letters.
  if (!unspeltName(argv[i + 2]).empty())
    fatalError("bad tape directory '%s': a letter in it that code page %d lacks\n",
               plat::printable(tdrShown).c_str(), plat::tapePage().num());
  // The four are all the run takes; what follows them does nothing, an
  // option among it too.
  if (argc - i > 4) {
    std::string rest;
    for (int k = i + 4; k < argc; k++)
      rest += std::string(rest.empty() ? "'" : " '") + argv[k] + "'";
    std::fprintf(stderr, "ignoring what follows out-file: %s (options go before disk-directory)\n",
                 plat::printable(rest).c_str());
  }
  return s;
}

std::string shownDiskPath(const RunSettings& s, const char* fullPath) {
  if (s.diskShown.empty() || std::strncmp(fullPath, s.diskDir.c_str(), s.diskDirLen) != 0)
    return shownName(fullPath);
  return s.diskShown + shownName(fullPath + s.diskDirLen);
}

const char* tapeDirFault(const std::string& d) {
  if (d.empty()) return nullptr;  // the tape root
  if (d[0] != '\\') return "a tape path begins with '\\'";
  if (d.find(' ') != std::string::npos) return "a blank cannot be written to the script";
  for (size_t at = 1;;) {
    size_t end = d.find('\\', at);
    if (end == std::string::npos) end = d.size();
    std::string name = d.substr(at, end - at);
    if (name.empty() || name == "." || name == "..") return "an empty, '.' or '..' name in it";
    if (name.find_first_of("*?") != std::string::npos) return "a wildcard in it";
    if (isBadTapeName(name)) return "a name in it that no tape entry can have";
    if (end == d.size()) return nullptr;
    at = end + 1;
  }
}

void cutTrailingBackslash(std::string& s) {
  if (!s.empty() && s.back() == '\\') s.pop_back();
}

void cutTrailingBlanks(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

int isRootedPath(const std::string& p) {
  size_t i = 0;
  if (p.size() >= 2 && p[1] == ':') {
    char c = p[0];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') i = 2;
  }
  auto endOrSlash = [&](size_t k) { return k >= p.size() || p[k] == '\\'; };
  if (i < p.size() && p[i] == '\\') return 1;
  if (i < p.size() && p[i] == '.' && endOrSlash(i + 1)) return 1;
  if (i + 1 < p.size() && p[i] == '.' && p[i + 1] == '.' && endOrSlash(i + 2)) return 1;
  return 0;
}

int isValidDiskDir(const std::string& p) {
  if (!isRootedPath(p)) return 0;
  auto endOrSlash = [&](size_t k) { return k >= p.size() || p[k] == '\\'; };
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] != '.' || (i > 0 && p[i - 1] != '\\')) continue;
    if (endOrSlash(i + 1)) return 0;
    if (i + 1 < p.size() && p[i + 1] == '.' && endOrSlash(i + 2)) return 0;
  }
  return 1;
}
