// The break signal: the handler's message, what it closes and removes, and
// the exit status 128 + the signal number, in the library and in a running
// tdrdiff.
#ifndef _WIN32  // signals sent with kill: a POSIX host's
#include <signal.h>
#include <stdlib.h>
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

std::string bytesOf(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A break signal ignored by whoever started the tests would stay ignored,
// in this process (whose first tree hooks the signals) and in tdrdiff.
void defaultBreaks() {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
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
  std::string wr = bytesOf("WR.BT");
  ASSERT_GT(wr.size(), 12u);
  EXPECT_EQ(wr[12], 1);
  bTree t("WR.BT", 2048, [](int16_t) {});
  EXPECT_EQ(t.open(20, 0), 0);
  EXPECT_EQ(t.error(), 13);
  fs::current_path(old);
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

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
    EXPECT_EQ(bytesOf(err), "class bTree: ctrlBreak pressed\n") << threads;
    EXPECT_FALSE(fs::exists(work + "/S Y N C. BT")) << threads;
  }
}

}  // namespace

#endif  // _WIN32
