// The break signal, and every other that would end the process: the
// handler's message, what it closes, removes and cuts back, and the exit
// status 128 + the signal number, in the library and in a running tdrdiff;
// and the write signals, which tdrdiff turns into failed writes.
#ifndef _WIN32  // signals sent with kill: a POSIX host's
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "btree/btree.h"
#include "btree/btreeint.h"
#include "gtest/gtest.h"
#include "tests/support/e2e.h"

namespace {

namespace fs = std::filesystem;

// A break signal ignored by whoever started the tests would stay ignored,
// in this process (whose first tree hooks the signals) and in tdrdiff.
void defaultBreaks() {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU}) signal(s, SIG_DFL);
}
struct ResetBreaks {
  ResetBreaks() { defaultBreaks(); }
} resetBreaks;

// In a child: a temporary tree and a writable one, both open with work
// pending, then the signal.
void openTreesAndRaise(int sig) {
  bTreeInt* tmp = new bTreeInt("TMP.BT", 2048, nullptr);
  bTreeInt* wr = new bTreeInt("WR.BT", 2048, nullptr);
  if (!tmp->open(0, (int16_t)0xC000) || !wr->open(20, (int16_t)0x8000)) _exit(3);
  wr->cache->markDirty(wr->cache->getPage(0, 0));
  raise(sig);
  _exit(4);  // not reached: the handler ends the process
}

class BreakSignal : public ::testing::TestWithParam<int> {};

TEST_P(BreakSignal, EndsTheProcessAndDropsTemporaryFiles) {
  ScratchDir s;
  fs::path old = fs::current_path();
  fs::current_path(s.path);
  const int sig = GetParam();
  EXPECT_EXIT(openTreesAndRaise(sig), ::testing::ExitedWithCode(128 + sig),
              "class bTree: ctrlBreak pressed\n");
  // The temporary file is gone. The writable one cannot be flushed safely
  // from a signal, so it is left as abandoned: the next open refuses it.
  EXPECT_FALSE(fs::exists("TMP.BT"));
  std::string wr = readText("WR.BT");
  ASSERT_GT(wr.size(), 12u);
  EXPECT_EQ(wr[12], 1);
  bTree t("WR.BT", 2048, [](int16_t) {});
  EXPECT_EQ(t.open(20, 0), 0);
  EXPECT_EQ(t.error(), 13);
  fs::current_path(old);
}

// Every signal that would end the process from outside, not only the breaks.
INSTANTIATE_TEST_SUITE_P(Signals, BreakSignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGXCPU));

// tdrdiff on a tape of 32,768 files that are all on disk, interrupted
// once its tape pass shows progress: the index file is open by then. With
// eight listing threads they are still at work at that time.
TEST(BreakSignalRun, InterruptedTdrdiff) {
  ScratchDir s;
  DiskTree d(s.path);
  TapeTree tape;
  manyFiles(d, tape, 128);
  if (HasFatalFailure()) return;
  tape.write(s / "tape.tdr");
  const std::string work = s / "work";
  fs::create_directory(work);
  const std::string prog = binPath("tdrdiff"), tdr = s / "tape.tdr", err = s / "err.txt";

  for (const char* threads : {"1", "8"}) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      defaultBreaks();
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      FILE* e = std::freopen(err.c_str(), "w", stderr);
      if (!e || chdir(work.c_str()) != 0) _exit(120);
      setenv("TZ", kE2eTz, 1);
      setenv("TDRDIFF_DRIVE_C", s.path.c_str(), 1);
      setenv("TDRDIFF_THREADS", threads, 1);
      execl(prog.c_str(), "tdrdiff", "C:\\DATA\\", tdr.c_str(), "\\BACKUP", "OUT.TXT",
            (char*)nullptr);
      _exit(121);
    }
    close(out[1]);
    // A progress line ends in a carriage return and is flushed at once.
    std::string seen;
    bool signalled = false;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      seen.append(buf, (size_t)n);
      if (!signalled && seen.find('\r') != std::string::npos) {
        kill(pid, SIGINT);
        signalled = true;
      }
    }
    close(out[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(signalled) << "no progress seen; output: " << seen;
    ASSERT_TRUE(WIFEXITED(st)) << "status " << st;
    EXPECT_EQ(WEXITSTATUS(st), 130) << "the run ended before the signal? threads " << threads;
    EXPECT_EQ(readText(err), "class bTree: ctrlBreak pressed\n") << threads;
    EXPECT_FALSE(fs::exists(work + "/S Y N C. BT")) << threads;
  }
}

// A small run: C:\DATA holds F.TXT (changed) and G.TXT (new) against a
// tape \BACKUP holding F.TXT, so the script gets a delete line first.
struct SmallRun {
  ScratchDir s;
  std::string work = s / "work";
  std::string prog = binPath("tdrdiff");
  const std::string prior = "OLD\r\n";
  const std::string lines =
      " DEL tp:\\BACKUP\\F.TXT\r\n"
      "copy C:\\DATA\\F.TXT tp:\\BACKUP\\F.TXT /R/H/O\r\n"
      "copy C:\\DATA\\G.TXT tp:\\BACKUP\\G.TXT /R/H/O\r\n";
  SmallRun() {
    fs::create_directories(s / "c/DATA");
    fs::create_directories(work);
    writeText(s / "c/DATA/F.TXT", "new");
    writeText(s / "c/DATA/G.TXT", "g");
    TdrBuild b;
    b.dir(0, "").dir(1, "BACKUP").file("F.TXT", 0x20, 1, 1, 3);
    b.write(work + "/t.tdr");
  }
  // Starts tdrdiff -a on out-file out; setup runs in the child first.
  template <class F>
  pid_t start(const char* out, F setup) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    defaultBreaks();
    int null = open("/dev/null", O_WRONLY);
    FILE* e = std::freopen((s / "err.txt").c_str(), "w", stderr);
    if (null < 0 || !e || dup2(null, 1) < 0 || chdir(work.c_str()) != 0) _exit(120);
    setenv("TZ", "UTC", 1);
    setenv("TDRDIFF_DRIVE_C", (s / "c").c_str(), 1);
    setup();
    execl(prog.c_str(), "tdrdiff", "-a", "C:\\DATA\\", "t.tdr", "\\BACKUP", out, (char*)nullptr);
    _exit(121);
  }
  static int wait(pid_t pid) {
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  std::string err() { return readText(s / "err.txt"); }
  bool indexLeft() { return fs::exists(work + "/S Y N C. BT"); }
};

// A write to a closed pipe or past the file-size limit fails like any
// other write: the run ends with its message, not killed by the signal,
// and leaves neither the index nor a half script.
TEST(WriteSignals, WriteFailsAndTheRunCleansUp) {
  {
    SmallRun r;  // the script itself goes to a pipe nobody reads
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    pid_t pid = r.start("/dev/stdout", [&] { dup2(p[1], 1); });
    close(p[1]);
    EXPECT_EQ(SmallRun::wait(pid), 255);
    EXPECT_EQ(r.err(), "can't write output file\n/dev/stdout: Broken pipe\n");
    EXPECT_FALSE(r.indexLeft());
  }
  {
    SmallRun r;  // `tdrdiff ... | head -c1`: only the progress output is lost
    writeText(r.work + "/out", r.prior);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    pid_t pid = r.start("out", [&] { dup2(p[1], 1); });
    close(p[1]);
    EXPECT_EQ(SmallRun::wait(pid), 0);
    EXPECT_EQ(r.err(), "");
    EXPECT_FALSE(r.indexLeft());
    EXPECT_EQ(readText(r.work + "/out"), r.prior + r.lines);
  }
  {
    SmallRun r;  // the script grows past the file-size limit (the index stays within)
    std::string big(8100, 'x');
    big += "\r\n";
    writeText(r.work + "/out", big);
    pid_t pid = r.start("out", [] {
      struct rlimit l = {8192, 8192};
      setrlimit(RLIMIT_FSIZE, &l);
    });
    EXPECT_EQ(SmallRun::wait(pid), 255);
    EXPECT_EQ(r.err(), "can't write output file\nout: File too large\n");
    EXPECT_FALSE(r.indexLeft());
    EXPECT_EQ(readText(r.work + "/out"), big);
  }
}

// A break at any moment of a run, the index's creation and open among
// them: no index is left, and the script is whole or as it was before.
TEST(BreakSignalRun, AnyMomentLeavesNoIndexNorHalfScript) {
  SmallRun r;
  const std::string out = r.work + "/out";
  const std::string idx = r.work + "/S Y N C. BT";
  int ended[3] = {0, 0, 0};  // finished, broken by the handler, killed before it
  for (int i = 0; i < 120; i++) {
    writeText(out, r.prior);
    pid_t pid = r.start("out", [] {});
    // Aim at the index's first moments: its creation, then its open.
    struct stat st;
    int status = 0, reaped = 0;
    while (stat(idx.c_str(), &st) != 0 && !(reaped = waitpid(pid, &status, WNOHANG) == pid))
      ;
    if (i < 60) {
      for (volatile int k = 0; k < (i % 12) * 200; k++)
        ;
    } else {
      usleep((useconds_t)(i - 60) * 400);  // later, up to the end of the run
    }
    int code;
    if (reaped) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      kill(pid, SIGTERM);
      code = SmallRun::wait(pid);
    }
    ASSERT_FALSE(r.indexLeft()) << "run " << i << " exit " << code;
    std::string got = readText(out);
    if (code == 0) {
      ended[0]++;
      EXPECT_EQ(got, r.prior + r.lines) << i;
    } else {
      EXPECT_TRUE(code == 128 + SIGTERM) << i << " exit " << code;
      ended[code == 128 + SIGTERM && r.err().find("ctrlBreak") != std::string::npos ? 1 : 2]++;
      EXPECT_EQ(got, r.prior) << "run " << i << " exit " << code;
    }
  }
  EXPECT_GT(ended[1], 0) << "no break met the handler";
}

}  // namespace

#endif  // _WIN32
