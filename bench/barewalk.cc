// bench_barewalk: the floor of the whole-run benchmark, a bare parallel
// metadata walk -- what the host allows for looking at every entry of a tree.
//
//   bench_barewalk DIR [THREADS] [--uring]
//
// Each thread takes a directory from a shared stack, opens it, reads it with
// getdents64 and stats every entry relative to the directory's descriptor
// (fstatat, no symbolic link followed); the subdirectories it met go back on
// the stack in one step. THREADS defaults to 1. It prints the number of
// entries and the sum of their sizes, so the work cannot be left out, and
// exits 1 when a directory or an entry could not be read.
//
// With --uring (when built with liburing) each thread has an io_uring and
// stats the entries of each getdents64 buffer as one batch of statx
// requests; where the kernel refuses the ring the thread uses fstatat, with
// a note.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef BAREWALK_URING
#include <liburing.h>
#endif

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
  bool uring = false;
};

#ifdef BAREWALK_URING
constexpr unsigned kDepth = 256;

// A ring that fails under way may still hold requests that write into the
// batch's buffers: the walk stops.
void ringFault(int e) {
  std::fprintf(stderr, "bench_barewalk: io_uring: %s\n", strerror(-e));
  std::_Exit(1);
}

// The stats of one getdents64 buffer's entries (names in it), kDepth at a
// time: the results in got, the requests' answers in res.
void statBatch(io_uring* ring, int fd, const std::vector<const char*>& names,
               std::vector<struct statx>& got, std::vector<int>& res) {
  got.resize(names.size());
  res.assign(names.size(), 0);
  for (size_t at = 0; at < names.size();) {
    unsigned n = 0;
    for (; at + n < names.size() && n < kDepth; n++) {
      io_uring_sqe* sqe = io_uring_get_sqe(ring);  // the ring is empty between batches
      if (!sqe) ringFault(-EBUSY);
      io_uring_prep_statx(sqe, fd, names[at + n], AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                          STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME, &got[at + n]);
      sqe->user_data = at + n;
    }
    int e = io_uring_submit_and_wait(ring, n);
    if (e < 0) ringFault(e);
    for (unsigned done = 0; done < n; done++) {
      io_uring_cqe* cqe;
      e = io_uring_wait_cqe(ring, &cqe);
      if (e != 0) ringFault(e);
      res[cqe->user_data] = cqe->res;
      io_uring_cqe_seen(ring, cqe);
    }
    at += n;
  }
}
#endif

void count(const std::string& dir, const char* nm, mode_t mode, uint64_t size,
           std::vector<std::string>& subs, uint64_t& n, uint64_t& sz) {
  n++;
  sz += size;
  if (S_ISDIR(mode)) subs.push_back(dir + "/" + nm);
}

struct Ring {
#ifdef BAREWALK_URING
  io_uring ring;
  bool up = false;
  std::vector<const char*> names;
  std::vector<struct statx> got;
  std::vector<int> res;
#endif
};

void listOne(Walk& w, Ring& r, const std::string& dir, std::vector<std::string>& subs, uint64_t& n,
             uint64_t& sz) {
  (void)r;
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
#ifdef BAREWALK_URING
    if (r.up) {
      r.names.clear();
      for (long at = 0; at < got;) {
        auto* d = reinterpret_cast<Linux64Dirent*>(buf + at);
        at += d->reclen;
        const char* nm = d->name;
        if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
        r.names.push_back(nm);
      }
      statBatch(&r.ring, fd, r.names, r.got, r.res);
      for (size_t i = 0; i < r.names.size(); i++) {
        if (r.res[i] < 0) {
          w.faults++;
          continue;
        }
        count(dir, r.names[i], r.got[i].stx_mode, r.got[i].stx_size, subs, n, sz);
      }
      continue;
    }
#endif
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
      count(dir, nm, st.st_mode, (uint64_t)st.st_size, subs, n, sz);
    }
  }
  close(fd);
}

void worker(Walk& w) {
  std::vector<std::string> subs;
  uint64_t n = 0, sz = 0;
  Ring r;
#ifdef BAREWALK_URING
  if (w.uring) {
    int e = io_uring_queue_init(kDepth, &r.ring, 0);
    r.up = e == 0;
    if (!r.up) std::fprintf(stderr, "bench_barewalk: no io_uring (%s), fstatat\n", strerror(-e));
  }
#endif
  std::unique_lock<std::mutex> lk(w.m);
  for (;;) {
    w.cv.wait(lk, [&] { return !w.stack.empty() || w.busy == 0; });
    if (w.stack.empty()) break;
    std::string dir = std::move(w.stack.back());
    w.stack.pop_back();
    w.busy++;
    lk.unlock();
    listOne(w, r, dir, subs, n, sz);
    lk.lock();
    w.busy--;
    for (std::string& s : subs) w.stack.push_back(std::move(s));
    subs.clear();
    if (!w.stack.empty() || w.busy == 0) w.cv.notify_all();
  }
  lk.unlock();
#ifdef BAREWALK_URING
  if (r.up) io_uring_queue_exit(&r.ring);
#endif
  w.entries += n;
  w.bytes += sz;
}

}  // namespace

int main(int argc, char** argv) {
  Walk w;
  if (argc > 2 && std::strcmp(argv[argc - 1], "--uring") == 0) {
    w.uring = true;
    argc--;
  }
  int threads = argc == 3 ? std::atoi(argv[2]) : 1;
  if ((argc != 2 && argc != 3) || threads < 1 || threads > 256) {
    std::fprintf(stderr, "usage: bench_barewalk DIR [THREADS] [--uring]\n");
    return 2;
  }
#ifndef BAREWALK_URING
  if (w.uring) {
    std::fprintf(stderr, "bench_barewalk: built without liburing\n");
    return 2;
  }
#endif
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
