// bttool: makes, fills, queries, checks and dumps an index file, on the
// library's public operations only.
//
//   bttool create FILE [PGSZ]   new index file, page size PGSZ (2048)
//   bttool load FILE [CACHE]    insert each line of standard input, KEY or
//                               KEY<TAB>DATA (only the LF is stripped)
//   bttool find FILE            for each input line (a key): found<TAB>DATA
//                               or missing
//   bttool check FILE           verify the whole structure
//   bttool dump FILE            the header and every page, human-readable
//
//   bttool --help | --version   the commands, options and exit codes, or
//                               the version
//
// Exit 0 on success, 1 on a usage error, a library error or a fault found.
// Library errors reach standard error through the default error printer;
// a file another run holds is refused at once ("file in use").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/check.h"
#include "platform/brk.h"
#include "platform/env.h"

namespace {

const char kUsage[] =
    "usage: bttool create FILE [PGSZ] | load FILE [CACHE] | find FILE | check FILE | dump FILE\n";

const char kHelp[] =
    "\n"
    "Commands:\n"
    "\tcreate FILE [PGSZ]  a new index file, page size PGSZ (default 2048)\n"
    "\tload FILE [CACHE]   inserts each line of standard input, KEY or\n"
    "\t                    KEY<TAB>DATA (only the LF is cut), in order; a cache\n"
    "\t                    of CACHE pages (default 0: sized from free memory)\n"
    "\tfind FILE           for each line of standard input (a key): found<TAB>DATA\n"
    "\t                    or missing\n"
    "\tcheck FILE          verifies the whole structure\n"
    "\tdump FILE           the header and every page, human-readable\n"
    "\n"
    "Options:\n"
    "\t--help     this text, given alone\n"
    "\t--version  the version, given alone\n"
    "\n"
    "Environment: none.\n"
    "\n"
    "Exit codes:\n"
    "\t0  the command did its work (find: also when keys are missing); or\n"
    "\t   --help or --version\n"
    "\t1  usage error, a library error (\"file in use\" among them), or a fault\n"
    "\t   found\n"
    "\t   or, for find, check and dump, output that could not be written\n"
    "\t   or, for load and find, input that could not be read\n";

int usage() {
  fputs(kUsage, stderr);
  return 1;
}

// A decimal number of at most max; -1 when the text is not one.
long number(const char* s, long max) {
  if (!*s) return -1;
  long v = 0;
  for (; *s; s++) {
    if (*s < '0' || *s > '9') return -1;
    v = v * 10 + (*s - '0');
    if (v > max) return -1;
  }
  return v;
}

// What find, check and dump print is their result: when it cannot all be
// written (a full disk, a closed pipe), the command has failed.
int outputOk() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 1;
  fputs("bttool: cannot write standard output\n", stderr);
  return 0;
}

// Standard input that could not be read to its end (a read error, a
// directory) fails load and find: what came before it still counts.
int inputOk() {
  if (!std::ferror(stdin)) return 1;
  fputs("bttool: cannot read standard input\n", stderr);
  return 0;
}

// Errors go to the default printer; the tool only notes that one came.
int reported = 0;
void noteErr(int16_t code) {
  reported = 1;
  defErrFn(code);
}

// The key record for the bytes of k. A key too long for the record's word
// is cut to 0xFFFF bytes, which no tree accepts or holds.
void keyRec(std::vector<uint8_t>& rec, const char* k, size_t n) {
  if (n > 0xFFFF) n = 0xFFFF;
  rec.resize(kKeyHdr + n);
  keyRecord(rec.data(), k, (uint16_t)n);
}

int create(const char* file, uint16_t pgSz) {
  bTree t(file, pgSz, noteErr);
  if (reported) return 1;
  return t.create(pgSz) ? 0 : 1;
}

int load(const char* file, int16_t cachSz) {
  bTree t(file, 2048, noteErr);
  if (reported || !t.open(cachSz, 0)) return 1;
  std::vector<uint8_t> rec;
  std::string line;
  int ok = 1;
  while (ok && std::getline(std::cin, line)) {
    size_t tab = line.find('\t');
    size_t kn = tab == std::string::npos ? line.size() : tab;
    const char* data = tab == std::string::npos ? "" : line.data() + tab + 1;
    size_t dn = tab == std::string::npos ? 0 : line.size() - tab - 1;
    keyRec(rec, line.data(), kn);
    // 0xFFFF would mean "a complete entry"; any length that large is
    // refused as too large by the tree all the same.
    if (dn > 0xFFFE) dn = 0xFFFE;
    ok = t.insert(rec.data(), (uint16_t)dn, (const uint8_t*)data);
  }
  if (ok && !inputOk()) ok = 0;
  if (!t.close()) ok = 0;
  return ok ? 0 : 1;
}

int find(const char* file) {
  bTree t(file, 2048, noteErr);
  if (reported || !t.open(0, bTree::kModeRO)) return 1;
  std::vector<uint8_t> rec;
  std::string line;
  while (std::getline(std::cin, line)) {
    keyRec(rec, line.data(), line.size());
    const uint8_t* e = t.find(rec.data());
    if (reported) break;
    if (e) {
      uint16_t dn;
      const uint8_t* d = entryData(e, &dn);
      fputs("found\t", stdout);
      fwrite(d, 1, dn, stdout);
      fputc('\n', stdout);
    } else {
      fputs("missing\n", stdout);
    }
  }
  t.close();
  int ok = !reported && inputOk();
  return outputOk() && ok ? 0 : 1;
}

int check(const char* file) {
  std::string fault;
  CheckStats st;
  if (!checkIndex(file, &fault, &st)) {
    fprintf(stderr, "bttool: %s: %s\n", file, fault.c_str());
    return 1;
  }
  printf("sound: %u keys, %u tree pages, %u free pages, depth %d\n", st.keys, st.treePages,
         st.freePages, st.depth);
  return outputOk() ? 0 : 1;
}

int dump(const char* file) {
  std::string fault;
  int ok = dumpIndex(file, stdout, &fault);
  int out = outputOk();
  if (!ok) fprintf(stderr, "bttool: %s: %s\n", file, fault.c_str());
  return ok && out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  plat::openStdStreams();
  plat::rawStdin();
  // A write past the file-size limit fails with its message, and the file
  // keeps its not-closed flag, instead of the process ending mid-write.
  plat::ignoreWriteSignals();
  if (argc == 2 && !strcmp(argv[1], "--help")) {
    fputs(kUsage, stdout);
    fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && !strcmp(argv[1], "--version")) {
    fputs("bttool (tdrdiff) " TDRDIFF_VERSION "\n", stdout);
    return 0;
  }
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  const char* file = argv[2];
  if (cmd == "create" && argc <= 4) {
    long pg = argc == 4 ? number(argv[3], 0xFFFF) : 2048;
    return pg < 0 ? usage() : create(file, (uint16_t)pg);
  }
  if (cmd == "load" && argc <= 4) {
    long cs = argc == 4 ? number(argv[3], 0x7FFF) : 0;
    return cs < 0 ? usage() : load(file, (int16_t)cs);
  }
  if (argc != 3) return usage();
  if (cmd == "find") return find(file);
  if (cmd == "check") return check(file);
  if (cmd == "dump") return dump(file);
  return usage();
}
