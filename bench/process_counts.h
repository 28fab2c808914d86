#pragma once
// What a benchmark costs the whole process, beside its time: CPU time of all
// threads, context switches (voluntary and involuntary) and page faults, from
// getrusage.
// Load on the machine barely moves these counts, so they show a hand-off
// that time alone hides behind a busy machine's noise.
//
//   ProcessCounts before = ProcessCounts::now();
//   for (auto _ : state) { ... }
//   (ProcessCounts::now() - before).report(state, units);
//
// report() adds the counters cpu_us, ctx_switches and page_faults, each per
// unit (an event, a line change, …; per iteration by default). Page faults
// in steady work mean memory handed back to the kernel and taken again.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>

struct ProcessCounts {
  double cpuMicroseconds = 0;
  double contextSwitches = 0;
  double pageFaults = 0;

  static ProcessCounts now() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return {micros(usage.ru_utime) + micros(usage.ru_stime),
            static_cast<double>(usage.ru_nvcsw) + static_cast<double>(usage.ru_nivcsw),
            static_cast<double>(usage.ru_minflt) + static_cast<double>(usage.ru_majflt)};
  }

  ProcessCounts operator-(const ProcessCounts &other) const {
    return {cpuMicroseconds - other.cpuMicroseconds, contextSwitches - other.contextSwitches,
            pageFaults - other.pageFaults};
  }

  // Per unit of work; `units` 0 means per iteration.
  void report(benchmark::State &state, double units = 0) const {
    if (units <= 0) units = static_cast<double>(state.iterations());
    if (units <= 0) return;
    state.counters["cpu_us"] = cpuMicroseconds / units;
    state.counters["ctx_switches"] = contextSwitches / units;
    state.counters["page_faults"] = pageFaults / units;
  }
};
