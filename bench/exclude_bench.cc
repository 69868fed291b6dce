// The exclusion list at its limits: kMaxExcl patterns, each 'Q' and then
// 65,000 '*', the longest run a pattern line can hold, tested against
// paths as the passes hand them over (every one beginning with 'Q', so
// each test reaches the run). Shapes: the run alone, which the first
// pattern matches; and the run then ".Z", which no path matches, so every
// path meets every pattern's run. As added (a run kept as one '*') a test
// costs a few steps a pattern; the raw rows match the same patterns as
// given, the run walked star by star, as each path would cost if runs
// were kept. A row's time covers the four paths; items are paths.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/dosname.h"
#include "tool/exclude.h"

namespace {

const char* const kPaths[] = {"QA", "Q\\SUB\\F.TXT", "QUITE\\A\\DEEPER\\PATH\\NAME.EXT", "Q"};
const int kNPaths = sizeof kPaths / sizeof *kPaths;

std::string pattern(int shape) { return "Q" + std::string(65000, '*') + (shape ? ".Z" : ""); }

void BM_ExclusionsAsAdded(benchmark::State& st) {
  Exclusions x;
  const std::string p = pattern((int)st.range(0));
  for (int i = 0; i < kMaxExcl; i++) x.add(p.c_str());
  for (auto _ : st)
    for (const char* t : kPaths) benchmark::DoNotOptimize(x.match(t));
  st.SetItemsProcessed(st.iterations() * kNPaths);
  st.SetLabel(st.range(0) ? "no pattern matches" : "the first pattern matches");
}
BENCHMARK(BM_ExclusionsAsAdded)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PatternsRaw(benchmark::State& st) {
  const std::vector<std::string> pats(kMaxExcl, pattern((int)st.range(0)));
  for (auto _ : st)
    for (const char* t : kPaths)
      for (const std::string& q : pats)
        if (plat::wildMatch(t, q.c_str(), 0)) break;
  st.SetItemsProcessed(st.iterations() * kNPaths);
  st.SetLabel(st.range(0) ? "no pattern matches" : "the first pattern matches");
}
BENCHMARK(BM_PatternsRaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
