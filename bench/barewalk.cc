// bench_barewalk: the floor of the whole-run benchmark, a bare parallel
// metadata walk -- what the host allows for looking at every entry of a tree.
//
//   bench_barewalk DIR [THREADS]
//
// Each thread takes a directory from a shared stack, opens it, reads it with
// getdents64 and stats every entry relative to the directory's descriptor
// (fstatat, no symbolic link followed); the subdirectories it met go back on
// the stack in one step. THREADS defaults to 1. It prints the number of
// entries and the sum of their sizes, so the work cannot be left out, and
// exits 1 when a directory or an entry could not be read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Linux64Dirent {  // the kernel's linux_dirent64
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

struct Walk {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> stack;
  size_t busy = 0;  // directories taken and not yet done
  std::atomic<uint64_t> entries{0}, bytes{0};
  std::atomic<int> faults{0};
};

void listOne(Walk& w, const std::string& dir, std::vector<std::string>& subs, uint64_t& n,
             uint64_t& sz) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    w.faults++;
    return;
  }
  alignas(8) char buf[32768];
  for (;;) {
    long got = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (got <= 0) {
      if (got < 0) w.faults++;
      break;
    }
    for (long at = 0; at < got;) {
      auto* d = reinterpret_cast<Linux64Dirent*>(buf + at);
      at += d->reclen;
      const char* nm = d->name;
      if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
      struct stat st;
      if (fstatat(fd, nm, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        w.faults++;
        continue;
      }
      n++;
      sz += (uint64_t)st.st_size;
      if (S_ISDIR(st.st_mode)) subs.push_back(dir + "/" + nm);
    }
  }
  close(fd);
}

void worker(Walk& w) {
  std::vector<std::string> subs;
  uint64_t n = 0, sz = 0;
  std::unique_lock<std::mutex> lk(w.m);
  for (;;) {
    w.cv.wait(lk, [&] { return !w.stack.empty() || w.busy == 0; });
    if (w.stack.empty()) break;
    std::string dir = std::move(w.stack.back());
    w.stack.pop_back();
    w.busy++;
    lk.unlock();
    listOne(w, dir, subs, n, sz);
    lk.lock();
    w.busy--;
    for (std::string& s : subs) w.stack.push_back(std::move(s));
    subs.clear();
    if (!w.stack.empty() || w.busy == 0) w.cv.notify_all();
  }
  lk.unlock();
  w.entries += n;
  w.bytes += sz;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = argc == 3 ? std::atoi(argv[2]) : 1;
  if ((argc != 2 && argc != 3) || threads < 1 || threads > 256) {
    std::fprintf(stderr, "usage: bench_barewalk DIR [THREADS]\n");
    return 2;
  }
  Walk w;
  w.stack.push_back(argv[1]);
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; i++) pool.emplace_back(worker, std::ref(w));
  worker(w);
  for (std::thread& t : pool) t.join();
  std::printf("%llu entries, %llu bytes\n", (unsigned long long)w.entries.load(),
              (unsigned long long)w.bytes.load());
  if (w.faults) {
    std::fprintf(stderr, "bench_barewalk: %d directories or entries could not be read\n",
                 w.faults.load());
    return 1;
  }
  return 0;
}
