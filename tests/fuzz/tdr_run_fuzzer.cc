// The TDR reader and both passes on any bytes: each input is a TDR file,
// compared with the scratch disk (fuzz_run.h) for tdr-dir \BACKUP, for the
// tape root, and for \BACKUP under -c with an exclusion, each with -a over
// an earlier script. A run may end with 0, 1 or 255; whatever the end, no
// index is left, a failed run leaves the earlier script as it was, and
// every line a finished run adds is one tdrdiff writes, naming an entry
// strictly under tdr-dir (and no delete line under -c).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_run.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzEnter();
  fuzzWrite("t.tdr", std::string((const char*)data, size));
  const std::string prior = "OLD\r\n";
  struct Way {
    std::vector<std::string> opts;
    const char* tdrDir;
  } ways[] = {
      {{}, "\\BACKUP"},
      {{}, "\\"},
      {{"-c", "-xSUB\\DEEP"}, "\\BACKUP"},
  };
  for (const Way& w : ways) {
    fuzzWrite("out", prior);
    std::vector<std::string> args = {"-a", "-s"};
    args.insert(args.end(), w.opts.begin(), w.opts.end());
    args.insert(args.end(), {"C:\\DATA\\", "t.tdr", w.tdrDir, "out"});
    int code = fuzzRun(args);
    fuzzCheckNoIndex();
    std::string script = fuzzRead("out");
    if (code != 0) {
      fuzzCheck(script == prior, "a failed run changed the script", script);
      continue;
    }
    fuzzCheck(script.compare(0, prior.size(), prior) == 0, "-a lost the earlier script", script);
    script = script.substr(prior.size());
    fuzzCheckScript(script, w.tdrDir[1] ? w.tdrDir : "", "C:\\DATA\\");
    if (!w.opts.empty())
      fuzzCheck(
          script.find(" DEL ") == std::string::npos && script.find(" RD ") == std::string::npos,
          "-c wrote a delete line", script);
  }
  fuzzLeave();
  return 0;
}
