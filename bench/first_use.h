#pragma once
// What a process does once, on its first use of GL and of text, done before
// the benchmarks run, as the viewer does it at start before a user can press
// a key:
//
//   int main(int argc, char **argv) {
//     doFirstUseWork();
//     benchmark::Initialize(&argc, argv);
//     ...
//
// or, in place of BENCHMARK_MAIN():
//
//   int main(int argc, char **argv) { return runBenchmarksAfterFirstUse(argc, argv); }
//
// Left to whichever benchmark comes first, it lands in that benchmark's
// first iteration: about 0.3 s of processor time and 4,000 page faults to
// load, link and set up the software GL driver and make the shared context,
// and some 40 ms more for fontconfig's reading of the system's configuration
// and the first font. That iteration alone may then outlast the minimum time,
// and Google Benchmark reports it as the figure of a single iteration.

#include <benchmark/benchmark.h>

#include "framework/gl_context.h"
#include "platform/text/text.h"

inline void doFirstUseWork() {
  ZemGlContext_performF(nullptr, [](ZemGlContextRef, void *) {});
  zem::text::Lines::make({}, {"first use"}, nullptr);
}

inline int runBenchmarksAfterFirstUse(int argc, char **argv) {
  doFirstUseWork();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
