#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/config.h"
#include "platform/win32.h"
#include "tests/support/host.h"

namespace {

std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], n);
  w.resize(w.size() - 1);
  return w;
}

// The \\?\ form of a host path, so long paths and names such as CON reach
// the file system as they are.
std::wstring longForm(const std::string& path) { return plat::longForm(wide(path)); }

FILETIME fileTime(time_t t) {
  ULARGE_INTEGER u;
  u.QuadPart = ((unsigned long long)t + 11644473600ULL) * 10000000u;
  FILETIME ft;
  ft.dwLowDateTime = u.LowPart;
  ft.dwHighDateTime = u.HighPart;
  return ft;
}

void removeLong(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL | (a & FILE_ATTRIBUTE_DIRECTORY));
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((p + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const wchar_t* n = fd.cFileName;
        if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
        removeLong(p + L"\\" + n);
      } while (FindNextFileW(h, &fd));
      FindClose(h);
    }
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY)
    RemoveDirectoryW(p.c_str());
  else
    DeleteFileW(p.c_str());
}

std::string slurpFile(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  std::string s;
  if (h == INVALID_HANDLE_VALUE) return s;
  char b[4096];
  DWORD n;
  while (ReadFile(h, b, sizeof b, &n, nullptr) && n) s.append(b, n);
  CloseHandle(h);
  return s;
}

// Console line ends, CR LF, as POSIX writes them, LF; a lone CR (the
// progress lines) stays.
std::string lfEnds(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); i++)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) r += s[i];
  return r;
}

// One argument of a command line as the C runtime splits it again.
void quoteArg(std::wstring* cmd, const std::wstring& a) {
  if (!cmd->empty()) *cmd += L' ';
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) {
    *cmd += a;
    return;
  }
  *cmd += L'"';
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      slashes++;
      continue;
    }
    cmd->append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    *cmd += c;
  }
  cmd->append(2 * slashes, L'\\');
  *cmd += L'"';
}

}  // namespace

// Named NAMEhhhh under the short form of the temporary directory: every
// component is an 8.3 name, so a host path there reads as a DOS path too.
std::string makeScratch(const char* prefix) {
  char tmp[MAX_PATH + 1], sh[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof tmp, tmp);
  if (n == 0 || n > MAX_PATH) return "";
  n = GetShortPathNameA(tmp, sh, sizeof sh);
  if (n == 0 || n > MAX_PATH) return "";
  static unsigned counter = 0;
  for (int tries = 0; tries < 1000; tries++) {
    char name[MAX_PATH + 64];
    unsigned tag = (GetCurrentProcessId() * 131u + GetTickCount() + counter++ * 7919u) & 0xFFFF;
    std::snprintf(name, sizeof name, "%s%.4s%04X", sh, prefix, tag);
    if (CreateDirectoryA(name, nullptr)) {
      std::string r(name);
      for (char& c : r)
        if (c == '\\') c = '/';
      return r;
    }
  }
  return "";
}

void removeTree(const std::string& path) {
  if (!path.empty()) removeLong(longForm(path));
}

time_t localMoment(int y, int mo, int d, int h, int mi, int s, int) {
  SYSTEMTIME lt{}, ut;
  lt.wYear = (WORD)y;
  lt.wMonth = (WORD)mo;
  lt.wDay = (WORD)d;
  lt.wHour = (WORD)h;
  lt.wMinute = (WORD)mi;
  lt.wSecond = (WORD)s;
  FILETIME ft;
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &lt, &ut) || !SystemTimeToFileTime(&ut, &ft))
    return (time_t)-1;
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return (time_t)(u.QuadPart / 10000000u) - (time_t)11644473600LL;
}

int setStamp(const std::string& path, time_t t, int noFollow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(longForm(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILETIME ft = fileTime(t);
  int ok = SetFileTime(h, nullptr, &ft, &ft) != 0;
  CloseHandle(h);
  return ok;
}

int makeFile(const std::string& path, uint32_t size, time_t t) {
  HANDLE h = CreateFileW(longForm(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER li;
  li.QuadPart = size;
  FILETIME ft = fileTime(t);
  int ok = (!size || (SetFilePointerEx(h, li, nullptr, FILE_BEGIN) && SetEndOfFile(h))) &&
           SetFileTime(h, nullptr, &ft, &ft);
  CloseHandle(h);
  // Under a loaded Wine the time set on the open handle was seen lost at
  // its close now and then: it is checked, and set again by name.
  for (int k = 0; ok && k < 3 && stampOf(path) != t; k++) ok = setStamp(path, t, 0);
  return ok && stampOf(path) == t;
}

int setSize(const std::string& path, uint64_t size) {
  HANDLE h = CreateFileW(longForm(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER li;
  li.QuadPart = (LONGLONG)size;
  int ok = SetFilePointerEx(h, li, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
}

time_t stampOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(longForm(path).c_str(), GetFileExInfoStandard, &a)) return (time_t)-1;
  ULARGE_INTEGER u;
  u.LowPart = a.ftLastWriteTime.dwLowDateTime;
  u.HighPart = a.ftLastWriteTime.dwHighDateTime;
  return (time_t)(u.QuadPart / 10000000u) - (time_t)11644473600LL;
}

int setReadOnly(const std::string& path) { return setMode(path, 0444); }

int setMode(const std::string& path, int mode) {
  std::wstring p = longForm(path);
  DWORD a = GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return 0;
  a = (mode & 0200) ? a & ~FILE_ATTRIBUTE_READONLY : a | FILE_ATTRIBUTE_READONLY;
  return SetFileAttributesW(p.c_str(), a ? a : FILE_ATTRIBUTE_NORMAL) != 0;
}

// Wine answers CreateSymbolicLink with success and makes nothing; it
// follows the host's own links, so there a Unix link stands in.
int makeLink(const std::string& target, const std::string& path, int dir) {
  std::wstring t = wide(target), p = longForm(path);
  for (wchar_t& c : t)
    if (c == L'/') c = L'\\';
  DWORD flags = (dir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged
  WIN32_FIND_DATAW fd;
  auto there = [&p, &fd]() {  // a link the host made, not one it only said it made
    HANDLE h = FindFirstFileW(p.c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    return h != INVALID_HANDLE_VALUE;
  };
  if (CreateSymbolicLinkW(p.c_str(), t.c_str(), flags) && there()) return 1;
  typedef char* (*UnixName)(const wchar_t*);
  UnixName unixName =
      (UnixName)(void*)GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name");
  char* up = unixName ? unixName(p.c_str()) : nullptr;
  if (!up) return 0;
  std::string to = target;
  for (char& c : to)
    if (c == '\\') c = '/';
  // Wine knows neither the exit code nor the end of a Unix process: a
  // mark made after the link is awaited.
  std::wstring mark = longForm(path + ".made");
  runProg("/bin/sh", {"-c", "ln -s \"$0\" \"$1\" && : >\"$1.made\"", to, up}, ".");
  HeapFree(GetProcessHeap(), 0, up);
  for (int i = 0; i < 500; i++) {
    if (DeleteFileW(mark.c_str())) return 1;
    Sleep(10);
  }
  return 0;
}

void setVar(const char* name, const char* value) {
  // Both the C runtime's copy and the process's own.
  _putenv_s(name, value ? value : "");
  SetEnvironmentVariableA(name, value);
  plat::useHostConfig(plat::readHostConfig());
}

std::string binPath(const std::string& name) {
  char self[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string s(self, n < sizeof self ? n : 0);
  size_t cut = s.find_last_of("\\/");
  cut = cut == std::string::npos ? 0 : s.find_last_of("\\/", cut - 1);
  return (cut == std::string::npos ? std::string() : s.substr(0, cut)) + "\\bin\\" + name + ".exe";
}

RunResult runProg(const std::string& prog, const std::vector<std::string>& args,
                  const std::string& cwd, const std::vector<std::string>& env,
                  const std::string* input, int limit) {
  std::vector<std::wstring> w;
  for (const std::string& a : args) w.push_back(wide(a));
  return runProgWide(prog, w, cwd, env, input, limit);
}

RunResult runProgWide(const std::string& prog, const std::vector<std::wstring>& args,
                      const std::string& cwd, const std::vector<std::string>& env,
                      const std::string* input, int limit) {
  RunResult r;
  std::string cap = makeScratch("tdrrun");
  std::wstring inName = wide(cap + "\\in"), outName = wide(cap + "\\out"),
               errName = wide(cap + "\\err");
  {
    std::ofstream f(inName.c_str(), std::ios::binary);
    if (input) f << *input;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE o =
      CreateFileW(outName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  HANDLE e =
      CreateFileW(errName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  HANDLE in =
      CreateFileW(inName.c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);

  std::wstring cmd;
  quoteArg(&cmd, wide(prog));
  for (const std::wstring& a : args) quoteArg(&cmd, a);

  // This process's environment with env's names replaced or added; names
  // compare case-blind, as the host's do.
  std::vector<std::wstring> vars;
  wchar_t* blk = GetEnvironmentStringsW();
  for (const wchar_t* p = blk; p && *p; p += wcslen(p) + 1) vars.push_back(p);
  if (blk) FreeEnvironmentStringsW(blk);
  for (const std::string& v : env) {
    std::wstring w = wide(v);
    std::wstring key = w.substr(0, w.find(L'=') + 1);
    bool put = false;
    for (std::wstring& x : vars)
      if (x.size() >= key.size() && _wcsnicmp(x.c_str(), key.c_str(), key.size()) == 0) {
        x = w;
        put = true;
      }
    if (!put) vars.push_back(w);
  }
  std::wstring block;
  for (const std::wstring& v : vars) block += v + L'\0';
  block += L'\0';

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = o;
  si.hStdError = e;
  PROCESS_INFORMATION pi{};
  // A host under load (Wine with many processes starting at once) may
  // refuse a start now and then: a start that failed is tried again, as
  // it says nothing of the program.
  bool started = false;
  for (int k = 0; k < 5 && !started && o != INVALID_HANDLE_VALUE && e != INVALID_HANDLE_VALUE;
       k++) {
    if (k) Sleep(200);
    started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                             &block[0], wide(cwd).c_str(), &si, &pi) != 0;
  }
  if (started) {
    if (WaitForSingleObject(pi.hProcess, limit > 0 ? (DWORD)limit * 1000 : INFINITE) !=
        WAIT_OBJECT_0)
      TerminateProcess(pi.hProcess, 128 + 14);  // as SIGALRM ends it on POSIX
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) r.code = (int)code;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  if (o != INVALID_HANDLE_VALUE) CloseHandle(o);
  if (e != INVALID_HANDLE_VALUE) CloseHandle(e);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  r.out = lfEnds(slurpFile(outName));
  r.err = lfEnds(slurpFile(errName));
  removeTree(cap);
  return r;
}
