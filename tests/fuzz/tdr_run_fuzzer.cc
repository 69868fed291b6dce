// The TDR reader and both passes on any bytes: each input is a TDR file,
// compared with the scratch disk (fuzz_run.h) twice, for tdr-dir \BACKUP
// and for the tape root, with -a over an earlier script. A run may end
// with 0, 1 or 255; whatever the end, no index is left, a failed run
// leaves the earlier script as it was, and every line a finished run adds
// is one tdrdiff writes, naming an entry strictly under tdr-dir.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_run.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzEnter();
  fuzzWrite("t.tdr", std::string((const char*)data, size));
  const std::string prior = "OLD\r\n";
  for (const char* tdrDir : {"\\BACKUP", "\\"}) {
    fuzzWrite("out", prior);
    int code = fuzzRun({"-a", "-s", "C:\\DATA\\", "t.tdr", tdrDir, "out"});
    fuzzCheckNoIndex();
    std::string script = fuzzRead("out");
    if (code != 0) {
      fuzzCheck(script == prior, "a failed run changed the script", script);
      continue;
    }
    fuzzCheck(script.compare(0, prior.size(), prior) == 0, "-a lost the earlier script", script);
    fuzzCheckScript(script.substr(prior.size()), tdrDir[1] ? tdrDir : "", "C:\\DATA\\");
  }
  fuzzLeave();
  return 0;
}
