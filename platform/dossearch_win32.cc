// The host directory backend on Windows (contract in drive.h), which sees
// the disk the way a DOS program on Windows does.
//
// A listing is one FindFirstFileEx/FindNextFile pass. Each entry is
// reported by its 8.3 name: the short name the volume keeps beside the long
// name, else the long name itself when it is a valid 8.3 name, upper-cased
// and in the OEM code page. An entry with neither is not reported (one
// "skipping" line). Attributes are the entry's own read-only, hidden,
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

#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/drive.h"
#include "platform/win32.h"

namespace plat {
namespace {

constexpr DWORD kDosBits = 0x01 | 0x02 | 0x04 | 0x10 | 0x20;

std::wstring toWide(const std::string& s, UINT cp) {
  int n = MultiByteToWideChar(cp, 0, s.data(), (int)s.size(), nullptr, 0);
  std::wstring w((size_t)(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(cp, 0, s.data(), (int)s.size(), &w[0], n);
  return w;
}

std::string fromWide(const std::wstring& w, UINT cp) {
  int n = WideCharToMultiByte(cp, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s((size_t)(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(cp, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
  return s;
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
  int lo = 0, hi = 0;
  if (FileTimeToLocalFileTime(&ft, &lft) && FileTimeToSystemTime(&lft, &t)) {
    lo = t.wYear < 1980;
    hi = t.wYear > 2107;
  } else {  // beyond what the host can convert
    hi = 1;
  }
  if (lo) {
    *time = 0;
    *date = (uint16_t)(1 << 5 | 1);
  } else if (hi) {
    *time = (uint16_t)(23 << 11 | 59 << 5 | 29);
    *date = (uint16_t)(127 << 9 | 12 << 5 | 31);
  } else {
    *time = (uint16_t)(t.wHour << 11 | t.wMinute << 5 | t.wSecond / 2);
    *date = (uint16_t)((t.wYear - 1980) << 9 | t.wMonth << 5 | t.wDay);
  }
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

  std::vector<std::string> warn;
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
    DirEnt e;
    if (!dosName(fd.cAlternateFileName[0] ? fd.cAlternateFileName : fd.cFileName, &e.name)) {
      warn.push_back("skipping '" + shown(d, lng) + "': not a DOS name");
      continue;
    }
    DWORD attr = fd.dwFileAttributes;
    FILETIME wt = fd.ftLastWriteTime;
    uint64_t size = (uint64_t)fd.nFileSizeHigh << 32 | fd.nFileSizeLow;
    if (attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      BY_HANDLE_FILE_INFORMATION bi;
      countStat();
      if (!openInfo(dir + lng, &bi)) {
        DWORD err = GetLastError();
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND &&
            err != ERROR_CANT_RESOLVE_FILENAME)
          warn.push_back("skipping '" + shown(d, lng) + "': can't read its attributes");
        continue;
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
    e.attr = (uint8_t)(attr & kDosBits);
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
  // A volume keeps its 8.3 names apart; should two still meet, the first
  // listed is the one a lookup finds and the only one reported.
  std::vector<uint32_t> order(v.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = (uint32_t)i;
  std::stable_sort(order.begin(), order.end(),
                   [&v](uint32_t a, uint32_t b) { return v[a].name < v[b].name; });
  for (size_t i = 1; i < order.size(); i++) {
    DirEnt& x = v[order[i]];
    const DirEnt& first = v[order[i - 1]];
    if (x.name != first.name) continue;
    x.shown = false;
    warn.push_back("skipping '" + shown(d, toWide(x.host, CP_UTF8)) + "': same DOS name as '" +
                   shown(d, toWide(first.host, CP_UTF8)) + "'");
  }
  std::sort(warn.begin(), warn.end());
  out->warn = std::move(warn);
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

int dosName(const wchar_t* w, std::string* name) {
  size_t n = wcslen(w);
  if (n == 0 || n > 12) return 0;
  std::wstring u(w, n);
  CharUpperBuffW(&u[0], (DWORD)n);
  BOOL lost = FALSE;
  int len = WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, u.data(), (int)n, nullptr, 0,
                                nullptr, &lost);
  if (len <= 0 || lost) return 0;
  std::string s((size_t)len, '\0');
  WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, u.data(), (int)n, &s[0], len, nullptr, &lost);
  if (lost) return 0;
  // NAME[.EXT]: 1-8 and 0-3 bytes, none of them a byte DOS keeps out of names.
  size_t dotAt = s.find('.');
  size_t stem = dotAt == std::string::npos ? s.size() : dotAt;
  size_t ext = dotAt == std::string::npos ? 0 : s.size() - dotAt - 1;
  if (stem == 0 || stem > 8 || ext > 3 || (dotAt != std::string::npos && ext == 0)) return 0;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = (unsigned char)s[i];
    if (i == dotAt) continue;
    if (c < 0x20 || std::strchr("\"*+,./:;<=>?[\\]| ", c)) return 0;
  }
  *name = std::move(s);
  return 1;
}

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
