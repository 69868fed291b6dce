// The host directory backend on Windows (contract in drive.h), which sees
// the disk the way a DOS program on Windows does.
//
// A listing is one FindFirstFileEx/FindNextFile pass. Each entry is
// reported by its 8.3 name in the run's code page (tapePage: the OEM code
// page unless TDRDIFF_CODEPAGE names another), upper-cased with its map:
// the long name itself when it is a valid 8.3 name there, else the short
// name the volume keeps beside it. So a name reads as on a POSIX host,
// whichever short name the volume made up for it. An entry with neither is
// not reported (one "skipping" line). Attributes are the entry's own read-only, hidden,
// system, directory and archive bits; the time is the last-write time in
// local time, DOS packed, as Windows gives it to DOS programs (on a FAT
// volume written by DOS, the stamp DOS stored). Entries come in the host's
// order: directory order on FAT, name order where the volume sorts.
//
// Below a drive's root, host paths are in \\?\ form and UTF-8 (DirLoc::at
// 1); a root is the mapped text as the ANSI code page has it (at 0). Every
// host call goes through the \\?\ form, so paths past 260 characters work
// and an entry named CON, NUL or AUX is that file, never the device.
//
// Links and junctions are followed: such an entry, and every directory, is
// opened once for its identity (volume serial and file index); a directory
// that is the one listed or one above it is a loop, not reported, with a
// "skipping" line, as on POSIX.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/drive.h"
#include "platform/win32.h"

namespace plat {
namespace {

std::wstring toWide(const std::string& s, UINT cp) {
  int n = MultiByteToWideChar(cp, 0, s.data(), (int)s.size(), nullptr, 0);
  std::wstring w((size_t)(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(cp, 0, s.data(), (int)s.size(), &w[0], n);
  return w;
}

std::wstring hostPath(const DirLoc& d) { return toWide(d.path, d.at ? CP_UTF8 : CP_ACP); }

// A host path as a message shows it: whole, without the \\?\ prefix, in
// the ANSI code page, as the console and the command line have it.
std::string shown(const DirLoc& d, const std::wstring& name) {
  std::wstring p = longForm(hostPath(d));
  if (p.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    p = L"\\\\" + p.substr(8);
  else if (p.compare(0, 4, L"\\\\?\\") == 0)
    p = p.substr(4);
  if (!name.empty() && (p.empty() || p.back() != L'\\')) p += L'\\';
  return printable(fromWide(p + name, CP_ACP));
}

bool dot(const wchar_t* n) { return n[0] == L'.' && (!n[1] || (n[1] == L'.' && !n[2])); }

void dosStamp(const FILETIME& ft, uint16_t* time, uint16_t* date) {
  FILETIME lft;
  SYSTEMTIME t;
  if (FileTimeToLocalFileTime(&ft, &lft) && FileTimeToSystemTime(&lft, &t))
    packStamp(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, time, date);
  else  // beyond what the host can convert
    packStamp(9999, 1, 1, 0, 0, 0, time, date);
}

// The identity and what lies behind a path, links followed: 1, or 0 when
// it cannot be opened (a link that leads nowhere).
int openInfo(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* bi) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int ok = GetFileInformationByHandle(h, bi) != 0;
  CloseHandle(h);
  return ok;
}

class WinDrive : public DriveBackend {
 public:
  int list(const DirLoc& d, Listing* out) const override;
  DirLoc sub(const DirLoc& d, const std::vector<DirId>& chain, const DirEnt& e) const override {
    DirLoc s;
    s.path = fromWide(longForm(hostPath(d)), CP_UTF8);
    if (s.path.back() != '\\') s.path += '\\';
    s.path += e.host;
    s.at = 1;
    s.above = chain;
    return s;
  }
};

int WinDrive::list(const DirLoc& d, Listing* out) const {
  std::wstring dir = longForm(hostPath(d));
  out->chain = d.above;
  BY_HANDLE_FILE_INFORMATION self;
  if (!openInfo(dir, &self)) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_DIRECTORY) return 0;
    out->warn.push_back("can't read directory '" + shown(d, L"") + "'");
    return -1;
  }
  if (!(self.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  out->chain.push_back(
      DirId{self.dwVolumeSerialNumber, (uint64_t)self.nFileIndexHigh << 32 | self.nFileIndexLow});
  if (dir.back() != L'\\') dir += L'\\';

  std::vector<std::string> warn, nameWarn;
  const std::wstring own = toWide(ownFile().base, CP_ACP);
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW((dir + L"*").c_str(), FindExInfoStandard, &fd, FindExSearchNameMatch,
                              nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES) return 1;  // an empty root
    if (e == ERROR_PATH_NOT_FOUND) return 0;
    out->warn.push_back("can't read directory '" + shown(d, L"") + "'");
    return -1;
  }
  std::vector<DirEnt>& v = out->ents;
  int ok = 1;
  do {
    if (dot(fd.cFileName)) continue;
    std::wstring lng(fd.cFileName);
    if (!own.empty() &&
        CompareStringOrdinal(lng.c_str(), -1, own.c_str(), -1, TRUE) == CSTR_EQUAL) {
      BY_HANDLE_FILE_INFORMATION bi;
      if (openInfo(dir + lng, &bi) && !(bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          ownFile().id.a == bi.dwVolumeSerialNumber &&
          ownFile().id.b == ((uint64_t)bi.nFileIndexHigh << 32 | bi.nFileIndexLow))
        continue;
    }
    DirEnt e;
    NameFault why;
    if (!dosName(fd.cFileName, &e.name, &why) &&
        !(fd.cAlternateFileName[0] && dosName(fd.cAlternateFileName, &e.name))) {
      nameWarn.push_back("skipping '" + shown(d, lng) + "': " + tapePage().whyNot(why));
      continue;
    }
    DWORD attr = fd.dwFileAttributes;
    FILETIME wt = fd.ftLastWriteTime;
    uint64_t size = (uint64_t)fd.nFileSizeHigh << 32 | fd.nFileSizeLow;
    if (attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      BY_HANDLE_FILE_INFORMATION bi;
      countStat();
      if (!openInfo(dir + lng, &bi)) {
        // Gone, or a link that leads nowhere: not there. Any other failure
        // hides an entry that exists: the directory is unreadable.
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ||
            err == ERROR_CANT_RESOLVE_FILENAME)
          continue;
        ok = 0;
        break;
      }
      if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {
        attr = bi.dwFileAttributes;
        wt = bi.ftLastWriteTime;
        size = (uint64_t)bi.nFileSizeHigh << 32 | bi.nFileSizeLow;
      }
      if (attr & FILE_ATTRIBUTE_DIRECTORY) {
        DirId id{bi.dwVolumeSerialNumber, (uint64_t)bi.nFileIndexHigh << 32 | bi.nFileIndexLow};
        bool loop = false;
        for (const DirId& a : out->chain) loop |= a.a == id.a && a.b == id.b;
        if (loop) {
          warn.push_back("skipping '" + shown(d, lng) + "': directory loop");
          continue;
        }
      }
    }
    e.attr = (uint8_t)(attr & kFindMask);
    e.size = (attr & FILE_ATTRIBUTE_DIRECTORY) ? 0
             : size > 0xFFFFFFFFu              ? 0xFFFFFFFFu
                                               : (uint32_t)size;
    dosStamp(wt, &e.time, &e.date);
    e.host = fromWide(lng, CP_UTF8);
    e.shown = true;
    e.at = 0;
    v.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  if (GetLastError() != ERROR_NO_MORE_FILES) ok = 0;
  FindClose(h);
  if (!ok) {
    out->warn.push_back("can't read directory '" + shown(d, L"") + "'");
    v.clear();
    return -1;
  }
  out->warn = std::move(warn);
  out->nameWarn = std::move(nameWarn);
  // A volume keeps its 8.3 names apart, yet two may still meet.
  oneEntryPerName(out, [&d](const DirEnt& e) { return shown(d, toWide(e.host, CP_UTF8)); });
  return 1;
}

}  // namespace

std::wstring longForm(const std::wstring& path) {
  // An empty mapping names nothing (as on POSIX), not the current directory.
  if (path.empty() || path.compare(0, 4, L"\\\\?\\") == 0) return path;
  std::wstring p(path);
  for (wchar_t& c : p)
    if (c == L'/') c = L'\\';
  // GetFullPathName takes a last component such as CON or NUL for the
  // device: it resolves only the directory before it.
  size_t cut = p.find_last_of(L'\\');
  std::wstring head = p, tail;
  if (cut == std::wstring::npos && p.size() > 1 && p[1] == L':') cut = 1;
  if (cut == std::wstring::npos) {
    head = L".\\";
    tail = p;
  } else if (cut + 1 < p.size()) {
    head = p.substr(0, cut + 1);
    tail = p.substr(cut + 1);
  }
  if (tail == L"." || tail == L"..") {
    head = p;
    tail.clear();
  }
  DWORD n = GetFullPathNameW(head.c_str(), 0, nullptr, nullptr);
  if (n == 0) return L"\\\\?\\" + p;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(head.c_str(), n, &full[0], nullptr);
  full.resize(n);
  if (!tail.empty()) {
    if (full.empty() || full.back() != L'\\') full += L'\\';
    full += tail;
  }
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string fromWide(const std::wstring& w, UINT cp) {
  int n = WideCharToMultiByte(cp, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s((size_t)(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(cp, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
  return s;
}

int dosName(const wchar_t* w, std::string* name, NameFault* why) {
  NameFault f = kNameLetter;  // a name Windows holds that UTF-8 cannot
  std::string u = fromWide(w, CP_UTF8);
  int ok = (u.size() || !*w) && tapePage().dosName(u, name, &f);
  if (why) *why = f;
  return ok;
}

// Windows shows local times in the system's zone, whatever TZ says.
void useZone(bool, const std::string&) {}

const char* hostBase(char letter) {
  static const char* const roots[] = {"A:\\", "B:\\", "C:\\", "D:\\", "E:\\", "F:\\", "G:\\",
                                      "H:\\", "I:\\", "J:\\", "K:\\", "L:\\", "M:\\", "N:\\",
                                      "O:\\", "P:\\", "Q:\\", "R:\\", "S:\\", "T:\\", "U:\\",
                                      "V:\\", "W:\\", "X:\\", "Y:\\", "Z:\\"};
  return letter >= 'A' && letter <= 'Z' ? roots[letter - 'A'] : "\\";
}

int hostKind(const std::string& path) {
  DWORD a = GetFileAttributesW(longForm(toWide(path, CP_ACP)).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return 0;
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
    BY_HANDLE_FILE_INFORMATION bi;
    if (!openInfo(longForm(toWide(path, CP_ACP)), &bi)) return 0;
    a = bi.dwFileAttributes;
  }
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 2;
}

DriveRef hostDrive() {
  static const DriveRef d = std::make_shared<WinDrive>();
  return d;
}

}  // namespace plat
