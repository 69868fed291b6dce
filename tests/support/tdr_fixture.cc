#include "tests/support/tdr_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

void fillPadded(char* dst, size_t n, const std::string& s) {
  std::memset(dst, ' ', n);
  std::memcpy(dst, s.data(), s.size() < n ? s.size() : n);
}

}  // namespace

TdrEntry tdrEnt(const std::string& name, uint8_t attr, uint16_t time, uint16_t date,
                uint32_t size) {
  size_t dot = name.find('.');
  TdrEntry e =
      tdrRaw(name.substr(0, dot), dot == std::string::npos ? "" : name.substr(dot + 1), attr);
  e.time = time;
  e.date = date;
  e.size = size;
  return e;
}

TdrEntry tdrRaw(const std::string& name8, const std::string& ext3, uint8_t attr) {
  TdrEntry e{};
  fillPadded(e.name, 8, name8);
  fillPadded(e.ext, 3, ext3);
  e.attr = attr;
  return e;
}

TdrBuild& TdrBuild::dir(uint16_t level, const std::string& name, uint8_t attr) {
  return dir(level, tdrEnt(name, attr));
}

TdrBuild& TdrBuild::dir(uint16_t level, const TdrEntry& e) {
  TdrDirRecord r{};
  r.level = level;
  r.ent = e;
  r.firstFile = (uint16_t)img.files.size();
  img.dirs.push_back(r);
  return *this;
}

TdrBuild& TdrBuild::file(const TdrEntry& e) {
  img.files.push_back(e);
  img.dirs.back().fileCount++;
  return *this;
}

TdrBuild& TdrBuild::file(const std::string& name, uint8_t attr, uint16_t time, uint16_t date,
                         uint32_t size) {
  return file(tdrEnt(name, attr, time, date, size));
}

void TdrBuild::write(const std::string& path, size_t cut) const {
  std::vector<uint8_t> b = bytes();
  if (cut < b.size()) b.resize(cut);
  writeBytes(path, b);
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write((const char*)b.data(), (std::streamsize)b.size());
}

void writeText(const std::string& path, const std::string& s) {
  writeBytes(path, std::vector<uint8_t>(s.begin(), s.end()));
}

std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

ScratchDir::ScratchDir() {
  std::string t = (fs::temp_directory_path() / "tdrtool.XXXXXX").string();
  std::vector<char> b(t.begin(), t.end());
  b.push_back(0);
  if (mkdtemp(b.data())) path = b.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  if (!path.empty()) {
    // Read-only entries must be writable again to go.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
         it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
}

std::string binPath(const std::string& name) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "bin" / name).string();
}

RunResult runProg(const std::string& prog, const std::vector<std::string>& args,
                  const std::string& cwd, const std::vector<std::string>& env) {
  RunResult r;
  ScratchDir cap;
  std::string outName = cap / "out", errName = cap / "err";
  pid_t pid = fork();
  if (pid == 0) {
    int o = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    for (const std::string& v : env) putenv(strdup(v.c_str()));
    std::vector<char*> av;
    av.push_back(strdup(prog.c_str()));
    for (const std::string& a : args) av.push_back(strdup(a.c_str()));
    av.push_back(nullptr);
    execv(prog.c_str(), av.data());
    _exit(127);
  }
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid)
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = readText(outName);
  r.err = readText(errName);
  return r;
}
