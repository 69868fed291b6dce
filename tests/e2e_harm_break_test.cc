// A break at any moment of runs with many listing threads, several runs at
// once so the machine is busy: the run ends 0 with its whole script, or
// 128+n with the out-file as it was, no index and no other file left.
#ifndef _WIN32  // signals sent with kill: a POSIX host's
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/e2e.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const int kLanes = 4;          // runs at once
const int kRunsPerLane = 750;  // thousands in all

// What one lane saw; checked on the test's own thread.
struct Lane {
  std::string work;
  int finished = 0, broken = 0;
  int faulty[2] = {0, 0};           // runs gone wrong, without and with -a
  std::vector<std::string> faults;  // the first few of each kind
};

// Every directory of the tape \BACKUP (64 of them, a file each) is on disk
// unchanged but for one changed file, so a run starts as many listing
// threads as it may and writes two lines.
TEST(HarmBreak, BreakWithManyListingThreads) {
  ScratchDir s;
  DiskTree d(s / "c");
  TapeTree t;
  t.dir("\\BACKUP");
  for (int i = 0; i < 64; i++) {
    std::string dir = "DIR" + std::to_string(100 + i);
    d.file("DATA/" + dir + "/F.TXT", 1);
    t.file("\\BACKUP\\" + dir + "\\F.TXT", 0x20, 1);
  }
  d.file("DATA/NEW.TXT", 1);
  d.file("DATA/CHANGED.TXT", 2);
  t.file("\\BACKUP\\CHANGED.TXT", 0x20, 1);
  if (HasFatalFailure()) return;
  const std::string tdr = s / "t.tdr";
  t.write(tdr);
  const std::string prior = "OLD\r\n";
  const std::string lines = crlf({R"( DEL tp:\BACKUP\CHANGED.TXT)",
                                  R"(copy C:\DATA\CHANGED.TXT tp:\BACKUP\CHANGED.TXT /R/H/O)",
                                  R"(copy C:\DATA\NEW.TXT tp:\BACKUP\NEW.TXT /R/H/O)"});
  const std::string prog = binPath("tdrdiff");
  for (int sig : {SIGINT, SIGTERM}) signal(sig, SIG_DFL);

  // Everything a child needs, made before any fork: the lanes' threads fork.
  std::vector<std::string> env;
  for (char** v = environ; *v; v++)
    if (std::strncmp(*v, "TDRDIFF_", 8) != 0 && std::strncmp(*v, "TZ=", 3) != 0) env.push_back(*v);
  env.push_back(std::string("TZ=") + kE2eTz);
  env.push_back("TDRDIFF_DRIVE_C=" + (s / "c"));
  env.push_back("TDRDIFF_THREADS=64");
  std::vector<char*> ev;
  for (std::string& v : env) ev.push_back(&v[0]);
  ev.push_back(nullptr);
  std::string a0 = "tdrdiff", aa = "-a", disk = "C:\\DATA\\", tdrArg = tdr, dir = "\\BACKUP",
              out = "out";

  std::vector<Lane> lanes(kLanes);
  for (int k = 0; k < kLanes; k++) {
    lanes[k].work = s / ("work" + std::to_string(k));
    fs::create_directories(lanes[k].work);
  }
  auto runLane = [&](Lane& lane) {
    const std::string outPath = lane.work + "/out", idx = lane.work + "/S Y N C. BT";
    const std::string errPath = lane.work + ".err";
    for (int i = 0; i < kRunsPerLane; i++) {
      const bool append = i % 2;
      {
        FILE* f = std::fopen(outPath.c_str(), "wb");
        if (f) {
          std::fputs(prior.c_str(), f);
          std::fclose(f);
        }
      }
      std::vector<char*> av{&a0[0]};
      if (append) av.push_back(&aa[0]);
      for (std::string* p : {&disk, &tdrArg, &dir, &out}) av.push_back(&(*p)[0]);
      av.push_back(nullptr);
      pid_t pid = fork();
      if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int null = open("/dev/null", O_RDWR);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || e < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(e, 2) < 0 ||
            chdir(lane.work.c_str()) != 0)
          _exit(120);
        alarm(300);  // a hang fails the run instead of stopping the suite
        execve(prog.c_str(), av.data(), ev.data());
        _exit(121);
      }
      if (pid < 0) {
        lane.faults.push_back("fork failed");
        return;
      }
      // From the index's first moment on, at a spread of delays, two breaks:
      // while the handler runs the first, the second goes to another thread.
      struct stat st;
      int status = 0;
      bool reaped = false;
      while (stat(idx.c_str(), &st) != 0 && !(reaped = waitpid(pid, &status, WNOHANG) == pid))
        ;
      if (i % 4 < 2) {
        for (volatile int n = 0; n < (i / 4 % 40) * 150; n++)
          ;
      } else {
        usleep((useconds_t)(i / 4 % 40) * 60);
      }
      if (!reaped) {
        kill(pid, SIGTERM);
        kill(pid, SIGINT);
        while (waitpid(pid, &status, 0) != pid)
          ;
      }
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::string got = readText(outPath), err = readText(errPath);
      std::string what = "run " + std::to_string(i) + (append ? " -a" : "") + " exit " +
                         std::to_string(code) + ": ";
      const size_t before = lane.faults.size();
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(lane.work))
        if (e.path().filename() != "out") left.push_back(e.path().filename().string());
      if (!left.empty()) lane.faults.push_back(what + "left " + left[0]);
      if (code == 0) {
        lane.finished++;
        if (got != (append ? prior + lines : lines)) lane.faults.push_back(what + "script " + got);
        if (!err.empty()) lane.faults.push_back(what + "stderr " + err);
      } else if (code == 128 + SIGTERM || code == 128 + SIGINT) {
        lane.broken++;
        if (got != prior) lane.faults.push_back(what + "out-file " + got);
        if (!err.empty() && err != "class bTree: ctrlBreak pressed\n")
          lane.faults.push_back(what + "stderr " + err);
      } else {
        lane.faults.push_back(what + "stderr " + err);
      }
      if (lane.faults.size() > before) lane.faulty[append]++;
      if (lane.faulty[append] > 3) lane.faults.resize(before);
    }
  };
  std::vector<std::thread> th;
  for (Lane& l : lanes) th.emplace_back(runLane, std::ref(l));
  for (std::thread& x : th) x.join();
  int broken = 0, faulty[2] = {0, 0};
  for (const Lane& l : lanes) {
    broken += l.broken;
    faulty[0] += l.faulty[0];
    faulty[1] += l.faulty[1];
    for (const std::string& f : l.faults) ADD_FAILURE() << f;
  }
  EXPECT_EQ(faulty[0], 0) << "runs without -a gone wrong";
  EXPECT_EQ(faulty[1], 0) << "runs with -a gone wrong";
  EXPECT_GT(broken, 0) << "no break met a run";
}

}  // namespace

#endif  // _WIN32
