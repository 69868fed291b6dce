// What the tdrdiff fuzzers share: a scratch disk and working directory
// made once per process, tdrdiff run in-process, and the promises every
// run must keep whatever its input.
//
// The disk is a tree on tmpfs (/dev/shm, else $TMPDIR), mapped as every
// drive A: to Z:, so no run ever walks the host's own root:
//   DATA\F.TXT (3 bytes)  DATA\lower.txt (1)  DATA\SUB\G.TXT (2)
//   DATA\SUB\DEEP\H.TXT (0, read-only)  DATA\EMPTY\
// all stamped 2020-05-06 07:08:10 UTC. The working directory holds the
// run's files; each run happens in it, and the fuzzer's own directory is
// back after it.
#pragma once

#include <string>
#include <vector>

// Makes the disk and the working directory (first call only).
void fuzzSetUp();
std::string fuzzWorkDir();
// Into the working directory for one input, and back.
void fuzzEnter();
void fuzzLeave();

// tdrdiff with args (argv[1] on), in-process: its exit code.
int fuzzRun(const std::vector<std::string>& args);

// Ends the process with a report the fuzzer records, when cond is false.
void fuzzCheck(bool cond, const char* what, const std::string& detail = "");

// Every line of a script a run left, for disk directory C:\DATA\ and
// tdrDir (upper case, no trailing '\'): CR LF ended, a command tdrdiff
// writes, and each tape path of a delete line strictly under tdr-dir with
// no empty, ".", ".." or wildcard component.
void fuzzCheckScript(const std::string& script, const std::string& tdrDir,
                     const std::string& diskDir);

// The promises after any run: no index file left.
void fuzzCheckNoIndex();

std::string fuzzRead(const std::string& name);  // "" when missing
void fuzzWrite(const std::string& name, const std::string& bytes);
